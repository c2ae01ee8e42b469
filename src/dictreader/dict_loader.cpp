// The loader: the file name, the password slots, the wait cursor, and the dispatch of sections.
#include "dictreader/dict_loader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dictreader/password_blocks.h"
#include "dictreader/section_readers.h"
#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "runtime/windows_api.h"

namespace dynfile {
namespace {

// Header names longer than this cannot name a section; the rest is passed over.
constexpr uint32_t kMaxHeaderName = 64;

// The root receives the password that opened a protected library.
class RootPasswordReceiver final : public PasswordReceiver {
 public:
  explicit RootPasswordReceiver(DictionaryRoot* root) : root_(root) {}
  void ReceivePassword(const std::string& password) override {
    root_->SetText(kPropPassword, password.c_str());
  }

 private:
  DictionaryRoot* root_;
};

// Puts the previous cursor back when the load ends, however it ends.
class WaitCursor {
 public:
  WaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(previous_); }

 private:
  HCURSOR previous_;
};

// Copies name into out (kLoadNameCapacity bytes) and adds ".TXR" when its last part has no
// dot (the first character of the name is never taken for one). False when it does not fit.
bool MakeLoadName(const char* name, char* out) {
  size_t length = std::strlen(name);
  bool hasDot = false;
  for (size_t i = length; i-- > 1;) {
    char c = name[i];
    if (c == '\\' || c == ':') break;
    if (c == '.') {
      hasDot = true;
      break;
    }
  }
  const char* extension = hasDot ? "" : ".TXR";
  size_t total = length + std::strlen(extension);
  if (total >= kLoadNameCapacity) return false;
  std::memcpy(out, name, length);
  std::memcpy(out + length, extension, std::strlen(extension) + 1);
  return true;
}

}  // namespace

DictLoader::DictLoader() {
  readers_.AdoptAndAppend(new LibraryReader);
  readers_.AdoptAndAppend(new FilesReader);
  readers_.AdoptAndAppend(new AliasesReader);
  readers_.AdoptAndAppend(new RelationsReader);
  readers_.AdoptAndAppend(new ReportViewsReader);
  readers_.AdoptAndAppend(new DictionaryReader);
  readers_.AdoptAndAppend(new SourcesReader);
  readers_.AdoptAndAppend(new SearchPathsReader);
  readers_.AdoptAndAppend(new ExternalsReader);
}

DictLoader::~DictLoader() = default;

SectionReader* DictLoader::ReaderFor(const char* name, uint32_t length) {
  for (uint32_t i = 0; i < readers_.Count(); ++i) {
    auto* reader = static_cast<SectionReader*>(readers_.At(i));
    if (reader->MatchesName(std::string_view(name, length))) return reader;
  }
  return nullptr;
}

bool DictLoader::Load(DictionaryRoot* root, const char* name) {
  if (!source_.stream().Open(name, PasswordCallback)) {
    source_.stream().Close();
    return false;
  }
  int32_t result = Dispatch(root);
  source_.stream().Close();
  return result != 0;
}

int32_t DictLoader::Dispatch(DictionaryRoot* root) {
  LineSource& s = source_;
  s.Advance();  // past the new source's line feed: the first line is loaded
  int32_t result = 1;
  while (result != 0) {
    char c = s.Current();
    if (c == kEndOfText) break;
    if (c != '[') {
      s.Advance();
      continue;
    }
    s.Advance();
    char name[kMaxHeaderName];
    uint32_t length = 0;
    for (c = s.Current(); c != ']' && c != '\n' && c != kEndOfText; c = s.Current()) {
      if (length < kMaxHeaderName) name[length] = c;
      ++length;
      s.Advance();
    }
    if (c == kEndOfText) break;
    s.Refill();  // the rest of the header line is ignored
    SectionReader* reader = length <= kMaxHeaderName ? ReaderFor(name, length) : nullptr;
    if (reader == nullptr) continue;
    int32_t r = reader->ReadSection(root, &s);
    result = r == 0 ? 0 : std::max(result, r);
    s.Rewind();  // the line on which the reader stopped is scanned again
  }
  return result;
}

bool LoadFile(DictionaryRoot* root, const char* name, const char* password) {
  char loadName[kLoadNameCapacity] = "";
  if (name != nullptr && name[0] != '\0' && !MakeLoadName(name, loadName)) return false;

  // The password slots: what the callback offers, and who is told the password used.
  SetCallerPassword(password);
  RootPasswordReceiver receiver(root);
  bool tellRoot = root->HasProperty(kPropPassword);
  SetPasswordReceiver(tellRoot ? &receiver : nullptr);

  root->DropNotedFileLocations();  // only the files of this load are noted
  bool loaded;
  {
    WaitCursor cursor;
    DictLoader loader;
    // The nodes made from here on are laid out in the root's arena.
    ArenaLoad arena(root->arena());
    loaded = loader.Load(root, loadName);
  }
  SetPasswordReceiver(nullptr);  // the receiver lives only as long as this load
  if (!loaded) {
    root->DropNotedFileLocations();
    return false;
  }

  root->SetText(kPropName, loadName);
  ArenaLoad arena(root->arena());
  root->RecordFileLocations();
  return true;
}

bool ReadFileText(DictionaryRoot* root, const char* text, uint32_t length) {
  TextLineSource source(text, length);
  FilesReader reader;
  ArenaLoad arena(root->arena());
  bool read = reader.ReadSection(root, &source) != 0;
  root->DropNotedFileLocations();  // this read records no locations
  return read;
}

}  // namespace dynfile
