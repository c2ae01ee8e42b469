// FILE, KEY, INDEX and key component nodes: lookups, numbering and the FILE's statements.
#include "model/file_node.h"

#include "dictreader/keywords.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/library_settings.h"
#include "model/model_text.h"
#include "model/node_defaults.h"
#include "model/text_writer.h"

namespace dynfile {
namespace {
// Keeps a FILE's keys, indexes and record fields in three lists, finds them by name or number and
// writes them out as source text. Field and key lookups first pass the name through StripPrefix,
// so names with and without this file's own prefix reach the same node. WriteChildren takes keys
// from KeyByNumber rather than from the lists, so item numbers, not list positions, decide the
// order. Those numbers must run from 20001 without a gap, because every walk over them ends at the
// first number that is not found.
constexpr int32_t kFirstKeyNumber = 20001;
}  // namespace

// ---- FileNode ----

FileNode::FileNode(DictionaryRoot* dictionary)
    : DictNode(kKindFile, DefaultsForKind(kKindFile)), dictionary_(dictionary), prefixLength_(0) {}

FileNode::~FileNode() = default;

uint32_t FileNode::KeywordId() const { return kKwFile; }

DictNode* FileNode::CreateNode(int32_t kind) {
  return dictionary_ ? dictionary_->CreateNode(kind) : CreateModelNode(kind, nullptr);
}

void FileNode::AddField(FieldType* field) {
  field->SetParent(this);
  record_.AdoptAndAppend(field);
}

void FileNode::AddKey(KeyNode* key) {
  key->SetFile(this);
  (key->kind() == kKindIndex ? indexes_ : keys_).AdoptAndAppend(key);
}

std::string_view FileNode::StripPrefix(std::string_view name) {
  std::string_view prefix = GetTextView(kPropPrefix);
  // The name must be longer than the prefix, which keeps the index of the colon test in range.
  // With PRE "CUS", "cus:Name" gives "Name", while "CUSTOMER" stays whole because its fourth
  // character is not a colon. The result is a view into the caller's text, not a copy.
  if (!prefix.empty() && name.size() > prefix.size() && StartsWithNoCase(name, prefix) &&
      name[prefix.size()] == ':') {
    return name.substr(prefix.size() + 1);
  }
  return name;
}

FieldType* FileNode::FindField(std::string_view name) {
  // Cuts the subscript and the blanks before it, so "CUS:Line [2]" becomes "CUS:Line" and then,
  // with PRE "CUS", "Line".
  size_t bracket = name.find('[');
  if (bracket != std::string_view::npos) {
    name = name.substr(0, bracket);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  }
  name = StripPrefix(name);
  for (uint32_t i = 0; i < record_.Count(); ++i) {
    if (FieldType* found = static_cast<FieldType*>(record_.At(i))->FindByName(name)) {
      return found;
    }
  }
  return nullptr;
}

KeyNode* FileNode::FindKey(std::string_view name) {
  name = StripPrefix(name);
  for (uint32_t i = 0; i < keys_.Count(); ++i) {
    auto* key = static_cast<KeyNode*>(keys_.At(i));
    if (SameTextNoCase(key->GetTextView(kPropLabel), name)) return key;
  }
  return nullptr;
}

FieldType* FileNode::FindNth(int32_t n, uint32_t mask) {
  if (n < 0) return nullptr;
  int32_t counter = n;
  for (uint32_t i = 0; i < record_.Count(); ++i) {
    if (FieldType* found = static_cast<FieldType*>(record_.At(i))->FindNth(counter, mask)) {
      return found;
    }
  }
  return nullptr;
}

KeyNode* FileNode::KeyByNumber(int32_t n, bool visibleOnly) {
  if (n < 0) return nullptr;
  if (visibleOnly) {
    // Hidden keys use up a number but not a position. If 20001 is hidden and 20002 and 20003 are
    // not, n = 1 skips the first, counts the second as 0 and returns 20003.
    int32_t counted = 0;
    for (int32_t i = 0;; ++i) {
      KeyNode* key = KeyByNumber(i, false);
      if (key == nullptr) return nullptr;
      if (!key->IsHidden() && counted++ == n) return key;
    }
  }
  int32_t number = kFirstKeyNumber + n;
  // Should a key and an index carry the same number, the key wins because its list is searched
  // first.
  for (ChildList* list : {&keys_, &indexes_}) {
    for (uint32_t i = 0; i < list->Count(); ++i) {
      auto* key = static_cast<KeyNode*>(list->At(i));
      if (key->GetNumber(kPropItemNumber) == number) return key;
    }
  }
  return nullptr;
}

void FileNode::WriteChildren(DynStr& out, uint32_t flags) {
  uint32_t depth = WriterDepth(flags);
  // Children must not inherit the pass flags, which select a part of this file's own output. A
  // call with neither flag writes the keys, then calls itself once for each pass.
  uint32_t childFlags = flags & ~(kWriteMemoPass | kWriteRecordPass);
  if (flags & kWriteMemoPass) {
    // The memos and blobs, which are not part of the record.
    for (uint32_t i = 0; i < record_.Count(); ++i) {
      auto* field = static_cast<FieldType*>(record_.At(i));
      if ((field->TypeFlags() & kTypeMemoOrBlob) == 0) continue;
      out.cat("\r\n");
      field->WriteText(out, WithDepth(childFlags, depth + 1));
    }
    return;
  }
  if (flags & kWriteRecordPass) {
    out.cat("\r\n__Record  RECORD");
    for (uint32_t i = 0; i < record_.Count(); ++i) {
      auto* field = static_cast<FieldType*>(record_.At(i));
      // The reverse of the memo pass's test, so each entry of the record list is written in
      // exactly one of the two passes.
      if ((field->TypeFlags() & kTypeMemoOrBlob) != 0) continue;
      out.cat("\r\n");
      // Fields go two levels below the file because the RECORD line stands between them; the
      // EndLine after the loop uses the RECORD's own level.
      field->WriteText(out, WithDepth(childFlags, depth + 2));
    }
    EndLine(out, WithDepth(childFlags, depth + 1));
    return;
  }
  for (int32_t n = 0;; ++n) {
    KeyNode* key = KeyByNumber(n, false);
    if (key == nullptr) break;
    out.cat("\r\n");
    key->WriteText(out, WithDepth(flags, depth + 1));
  }
  WriteChildren(out, flags | kWriteMemoPass);
  WriteChildren(out, flags | kWriteRecordPass);
  EndLine(out, flags);
}

// ---- KeyNode and IndexNode ----

KeyNode::KeyNode() : KeyNode(kKindKey) {}

KeyNode::KeyNode(int32_t kind) : DictNode(kind, DefaultsForKind(kind)), file_(nullptr) {}

KeyNode::~KeyNode() = default;

uint32_t KeyNode::KeywordId() const { return kKwKey; }

void KeyNode::WriteArguments(DynStr& out) {
  bool first = true;
  for (uint32_t i = 0; i < components_.Count(); ++i) {
    auto* component = static_cast<KeyComponentNode*>(components_.At(i));
    // Components without a linked field are left out. The separator therefore depends on first and
    // not on the index, or a skipped first component would leave a leading comma.
    if (component->field() == nullptr) continue;
    if (!first) out.catc(',');
    first = false;
    if (component->GetNumber(kPropDescending) != 0) out.catc('-');
    component->field()->WriteQualifiedName(out, 0);
  }
}

void KeyNode::AddComponent(KeyComponentNode* component) {
  component->SetKey(this);
  components_.AdoptAndAppend(component);
}

bool KeyNode::IsHidden() {
  const ReportLibrarySettings& settings = LibrarySettings();
  // Outside end-user mode no key is hidden, whatever its HIDE says. The settings are read on each
  // call, so visible positions in KeyByNumber can shift when they change.
  return settings.endUserMode &&
         (GetNumber(kPropHide) != 0 || (settings.option2 && *GetText(kPropDescription) == '\0'));
}

IndexNode::IndexNode() : KeyNode(kKindIndex) {}

uint32_t IndexNode::KeywordId() const { return kKwIndex; }

// ---- KeyComponentNode ----

KeyComponentNode::KeyComponentNode()
    : DictNode(kKindKeyComponent, DefaultsForKind(kKindKeyComponent)),
      key_(nullptr),
      field_(nullptr) {}

}  // namespace dynfile
