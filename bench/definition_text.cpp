// Definition text written by a DynFile over a generated dictionary of 2,000 files of 30 fields
// with keys, through the method table as a 4GL program calls it (string arguments pushed on the
// value stack, string results popped):
//   file_text: DictionaryFileText (slot 4) of every file of the opened dictionary;
//   load_and_text: LoadDictionaryFile (slot 5) and DefinitionText (slot 13) of every file;
//   definition_text: the DefinitionText calls of that pass alone.
// DefinitionText is held against a plain formatter written here, the program a competent
// engineer would write to print the same definition: it reads the same FileBlock (its name,
// keys and memos, and the fields through the layout descriptor that the DynFile keeps over the
// type block, which DefinitionText reads too) and prints the same bytes with std::to_chars and
// memcpy into one buffer; every text it prints is checked equal to the method's. The two
// alternate, pass by pass, over every file.
// The memcpy figures (copying the finished texts) stay as the floor of delivering the bytes,
// without an aim. Prints bytes per second and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fair.h"
#include "bench/generated_dictionary.h"
#include "dynfile/dyn_file.h"
#include "dynfile/library_entry.h"
#include "host/runtime/value_stack.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_blocks.h"
#include "runtime/value_stack.h"

namespace {

using dynfile::DynFile;
using Clock = std::chrono::steady_clock;

// The slots used, with the signatures a program calls them by.
using OpenDictionaryEntry = void (*)(DynFile*);                                 // 0
using DictionaryFileCountEntry = int32_t (*)(DynFile*);                         // 1
using DictionaryFileTextEntry = void (*)(DynFile*, int32_t);                    // 4
using LoadDictionaryFileEntry = void (*)(DynFile*, int32_t, uint8_t, int32_t);  // 5
using DefinitionTextEntry = void (*)(DynFile*);                                 // 13
using KillEntry = void (*)(DynFile*);                                           // 14

DynFile* gFile = nullptr;
int32_t gCount = 0;

template <typename Entry>
Entry Slot(int slot) {
  return reinterpret_cast<Entry>((*reinterpret_cast<void***>(gFile))[slot]);
}

void Die(const char* what) {
  std::fprintf(stderr, "bench_definition_text: %s (error %d)\n", what, Vrk$ERRORCODE());
  std::exit(1);
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The texts of the last pass of each job, for the copies and the checks.
struct Texts {
  std::vector<std::string> texts;
  size_t bytes = 0;
};

// One pass of DictionaryFileText over every file; the texts kept when asked.
double FileTextPass(Texts* keep) {
  auto fileText = Slot<DictionaryFileTextEntry>(4);
  size_t bytes = 0;
  auto start = Clock::now();
  for (int32_t n = 1; n <= gCount; ++n) {
    fileText(gFile, n);
    DynStr text;
    text.PopString();
    bytes += text.len();
    if (keep) keep->texts.emplace_back(text.str(), text.len());
  }
  double seconds = Since(start);
  if (keep) keep->bytes = bytes;
  benchmark::DoNotOptimize(bytes);
  return seconds;
}

// One pass of LoadDictionaryFile and DefinitionText over every file. Answers the time of the
// whole pass; *textSeconds gets the time of the DefinitionText calls (and their pops) alone.
double LoadAndTextPass(double* textSeconds, Texts* keep) {
  auto load = Slot<LoadDictionaryFileEntry>(5);
  auto definitionText = Slot<DefinitionTextEntry>(13);
  size_t bytes = 0;
  double inText = 0;
  auto start = Clock::now();
  for (int32_t n = 1; n <= gCount; ++n) {
    // The file name, then the two strings the method ignores: pushed last first.
    Vrk$PushCString("");
    Vrk$PushCString("");
    Vrk$PushCString("");
    load(gFile, n, 0, 0);
    if (gFile->file == nullptr) Die("LoadDictionaryFile");
    auto textStart = Clock::now();
    definitionText(gFile);
    DynStr text;
    text.PopString();
    inText += Since(textStart);
    bytes += text.len();
    if (keep) keep->texts.emplace_back(text.str(), text.len());
  }
  double seconds = Since(start);
  if (keep) keep->bytes = bytes;
  if (textSeconds) *textSeconds = inText;
  benchmark::DoNotOptimize(bytes);
  return seconds;
}

// The reference: the same texts copied one by one into a buffer.
double CopyPass(const Texts& texts, std::vector<char>* buffer) {
  auto start = Clock::now();
  size_t at = 0;
  for (const std::string& t : texts.texts) {
    std::memcpy(buffer->data() + at, t.data(), t.size());
    at += t.size();
  }
  benchmark::ClobberMemory();
  return Since(start);
}

Texts gFileTexts;
Texts gDefinitionTexts;
std::vector<char> gBuffer;

void BM_DictionaryFileText(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(FileTextPass(nullptr));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gFileTexts.bytes));
}

void BM_CopyFileTexts(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(CopyPass(gFileTexts, &gBuffer));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gFileTexts.bytes));
}

void BM_LoadAndDefinitionText(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(LoadAndTextPass(nullptr, nullptr));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gDefinitionTexts.bytes));
}

void BM_CopyDefinitionTexts(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(CopyPass(gDefinitionTexts, &gBuffer));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gDefinitionTexts.bytes));
}

BENCHMARK(BM_DictionaryFileText)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFileTexts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndDefinitionText)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyDefinitionTexts)->UseManualTime()->Unit(benchmark::kMillisecond);

// A text of the dictionary has the file's label, its keys and its last field; the definition
// text of a loaded file names its driver. Guards against measuring empty or cut texts.
void CheckTexts() {
  if (int32_t(gFileTexts.texts.size()) != gCount ||
      int32_t(gDefinitionTexts.texts.size()) != gCount) {
    Die("a pass missed files");
  }
  for (int32_t n = 0; n < gCount; ++n) {
    char label[16], field[16];
    std::snprintf(label, sizeof label, "File%04d", n);
    std::snprintf(field, sizeof field, "F%02d", benchdict::kFieldsPerFile - 1);
    for (const std::string* t : {&gFileTexts.texts[n], &gDefinitionTexts.texts[n]}) {
      if (t->find("ByName") == std::string::npos || t->find(field) == std::string::npos) {
        Die("a text lacks its keys or fields");
      }
    }
    if (gFileTexts.texts[n].find(label) == std::string::npos) Die("a text lacks its file");
    if (gDefinitionTexts.texts[n].find("SPANDREX") == std::string::npos) {
      Die("a definition text lacks its driver");
    }
  }
}


// ---- The plain formatter ----

// One buffer that grows, written with memcpy and std::to_chars.
class Out {
 public:
  void Clear() { n_ = 0; }
  void Put(const char* p, size_t len) {
    Room(len);
    std::memcpy(b_.data() + n_, p, len);
    n_ += len;
  }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  void Put(char c) {
    Room(1);
    b_[n_++] = c;
  }
  void Number(uint32_t v) {
    Room(12);
    n_ = size_t(std::to_chars(b_.data() + n_, b_.data() + n_ + 12, v).ptr - b_.data());
  }
  // Blanks up to the column counted from the line's start; at least one.
  void Column(size_t lineStart, size_t column) {
    size_t at = n_ - lineStart;
    size_t blanks = at < column ? column - at : 1;
    Room(blanks);
    std::memset(b_.data() + n_, ' ', blanks);
    n_ += blanks;
  }
  // A quoted literal with the run-time's escapes.
  void Quoted(std::string_view s) {
    Put('\'');
    for (char c : s) {
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '\'' || c == '<' || c == '{') {
        Put(c);
        Put(c);
      } else if (u < 32) {
        Put('<');
        Number(u);
        Put('>');
      } else {
        Put(c);
      }
    }
    Put('\'');
  }
  size_t size() const { return n_; }
  const char* data() const { return b_.data(); }

 private:
  void Room(size_t more) {
    if (n_ + more > b_.size()) b_.resize(std::max(b_.size() * 2, n_ + more + 4096));
  }
  std::vector<char> b_ = std::vector<char>(65536);
  size_t n_ = 0;
};

std::string_view View(const CountedString& s) {
  return std::string_view(s.text ? s.text : "", s.text ? s.length : 0);
}
std::string_view WithoutPrefix(std::string_view label) {
  size_t colon = label.find(':');
  return colon == std::string_view::npos ? label : label.substr(colon + 1);
}

void Line(Out& out, size_t* lineStart) {
  out.Put("\r\n", 2);
  *lineStart = out.size();
}

// The type of a field as the dictionary writes it.
void TypeOf(Out& out, const field_descriptor& f) {
  switch (f.type) {
    case kTypeByte: out.Put("BYTE"); return;
    case kTypeShort: out.Put("SHORT"); return;
    case kTypeUshort: out.Put("USHORT"); return;
    case kTypeDate: out.Put("DATE"); return;
    case kTypeTime: out.Put("TIME"); return;
    case kTypeLong: out.Put("LONG"); return;
    case kTypeUlong: out.Put("ULONG"); return;
    case kTypeSreal: out.Put("SREAL"); return;
    case kTypeReal: out.Put("REAL"); return;
    case kTypeDecimal:
    case kTypePdecimal:
      out.Put(f.type == kTypeDecimal ? "DECIMAL(" : "PDECIMAL(");
      out.Number(f.size * 2 - 1);
      out.Put(',');
      out.Number(f.places);
      out.Put(')');
      return;
    case kTypeString:
    case kTypeCstring:
    case kTypePstring:
      out.Put(f.type == kTypeString ? "STRING(" : f.type == kTypeCstring ? "CSTRING(" : "PSTRING(");
      if (f.picture[0] != '\0') {
        if (f.picture[0] != '@') out.Put('@');
        out.Put(f.picture, std::strlen(f.picture));
      } else {
        out.Number(f.size);
      }
      out.Put(')');
      return;
    default:
      out.Put("?");
  }
}

// The definition text of a block, as DefinitionText gives it for the blocks of the generated
// dictionary: the FILE line, keys, memos, then the record's fields (groups nested).
void PlainDefinitionText(const FileBlock& b, class_descriptor& layout, std::string_view driver,
                         Out& out) {
  out.Clear();
  std::string_view name = View(b.name);
  size_t slash = name.find_last_of("\\/:");
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  base = base.substr(0, base.find('.'));
  const field_descriptor* record = layout.FieldDesc(0);
  const field_descriptor* first = layout.FieldDesc(1);
  std::string_view prefix = first ? std::string_view(first->label) : std::string_view();
  prefix = prefix.substr(0, prefix.find(':'));

  size_t lineStart = 0;
  out.Put(base);
  out.Column(lineStart, 8);
  out.Put("FILE,PRE(");
  out.Put(prefix);
  out.Put("),DRIVER(");
  out.Quoted(driver);
  out.Put(')');
  if (b.flags & kFileCreate) out.Put(",CREATE");
  out.Put(",NAME(");
  out.Quoted(name);
  out.Put(')');
  Line(out, &lineStart);
  for (uint8_t k = 0; k < b.keyCount; ++k) {
    const KeyBlock& key = *b.keys[k];
    out.Put(WithoutPrefix(View(key.label)));
    out.Column(lineStart, 10);
    out.Put(key.flags & kKeyIndex ? "INDEX(" : "KEY(");
    for (uint8_t c = 0; c < key.componentCount; ++c) {
      if (c) out.Put(',');
      int32_t n = key.components[c];
      if (n < 0) out.Put('-');
      const field_descriptor* f = layout.FieldDesc(static_cast<uint32_t>(n < 0 ? -n : n));
      out.Put(f->label, std::strlen(f->label));
    }
    out.Put(')');
    if (key.flags & kKeyDup) out.Put(",DUP");
    if (key.flags & kKeyNocase) out.Put(",NOCASE");
    if (key.flags & kKeyOpt) out.Put(",OPT");
    if (key.flags & kKeyPrimary) out.Put(",PRIMARY");
    Line(out, &lineStart);
  }
  for (uint8_t m = 0; m < b.memoCount; ++m) {
    const MemoBlock& memo = *b.memos[m];
    out.Put(WithoutPrefix(View(memo.label)));
    out.Column(lineStart, 10);
    out.Put(memo.flags & kMemoBinary ? "BLOB" : "MEMO(");
    if (!(memo.flags & kMemoBinary)) {
      out.Number(memo.size);
      out.Put(')');
    }
    Line(out, &lineStart);
  }
  // The record has no label of its own in the layout; the writer names it __Record.
  out.Put(record->label[0] != '\0' ? WithoutPrefix(record->label) : std::string_view("__Record"));
  out.Column(lineStart, 10);
  out.Put("RECORD");
  Line(out, &lineStart);
  // Open groups: the number of members each still has to see.
  std::vector<uint32_t> open;
  uint32_t count = layout.NFields();
  for (uint32_t n = 1; n <= count; ++n) {
    const field_descriptor& f = *layout.FieldDesc(n);
    size_t depth = 2 + open.size();
    out.Put(WithoutPrefix(f.label));
    out.Column(lineStart, 8 + 2 * depth);
    if (f.type == kTypeGroup) {
      out.Put("GROUP");
    } else {
      TypeOf(out, f);
    }
    for (int d = 0; d < f.dimensionCount; ++d) {
      out.Put(d == 0 ? ",DIM(" : ",");
      out.Number(f.dimensions[d]);
      if (d + 1 == f.dimensionCount) out.Put(')');
    }
    Line(out, &lineStart);
    for (uint32_t& left : open) --left;
    if (f.type == kTypeGroup) open.push_back(f.memberCount);
    while (!open.empty() && open.back() == 0) {
      open.pop_back();
      out.Column(lineStart, 8 + 2 * (2 + open.size()));
      out.Put("END");
      Line(out, &lineStart);
    }
  }
  out.Column(lineStart, 10);
  out.Put("END");
  Line(out, &lineStart);
  out.Column(lineStart, 8);
  out.Put("END");  // the text ends without a line end
}

// One pass over every file: LoadDictionaryFile (not timed), then the timed part, the method's
// DefinitionText and its pop, or the plain formatter. Answers the timed seconds. With check,
// every plain text is compared with the method's.
double DefinitionPass(bool plain, bool check) {
  auto load = Slot<LoadDictionaryFileEntry>(5);
  auto definitionText = Slot<DefinitionTextEntry>(13);
  static Out out;
  double timed = 0;
  size_t bytes = 0;
  for (int32_t n = 1; n <= gCount; ++n) {
    Vrk$PushCString("");
    Vrk$PushCString("");
    Vrk$PushCString("");
    load(gFile, n, 0, 0);
    if (gFile->file == nullptr) Die("LoadDictionaryFile");
    auto start = Clock::now();
    if (plain) {
      PlainDefinitionText(*gFile->file, *gFile->layout, "SPANDREX", out);
      bytes += out.size();
      timed += Since(start);
    } else {
      definitionText(gFile);
      DynStr text;
      text.PopString();
      bytes += text.len();
      timed += Since(start);
    }
    if (check) {
      PlainDefinitionText(*gFile->file, *gFile->layout, "SPANDREX", out);
      definitionText(gFile);
      DynStr text;
      text.PopString();
      if (std::string_view(text.str(), text.len()) != std::string_view(out.data(), out.size())) {
        std::fprintf(stderr, "plain text:\n%.*s\nDefinitionText:\n%.*s\n", int(out.size()),
                     out.data(), int(text.len()), text.str());
        Die("the plain formatter prints other bytes than DefinitionText");
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  return timed;
}

double MBps(size_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  benchdict::DictionaryFixture fixture;
  fixture.Write(benchdict::GenerateDictionary(), "/tmp/bench_deftextXXXXXX");

  gFile = CREATEDYNFILE();
  // The dictionary's name, then its password: pushed last first.
  Vrk$PushCString("");
  Vrk$PushString(fixture.runtimePath.data(), uint32_t(fixture.runtimePath.size()));
  Slot<OpenDictionaryEntry>(0)(gFile);
  gCount = Slot<DictionaryFileCountEntry>(1)(gFile);
  if (gCount != benchdict::kFiles) Die("the dictionary did not open");

  FileTextPass(&gFileTexts);
  LoadAndTextPass(nullptr, &gDefinitionTexts);
  CheckTexts();
  gBuffer.resize(std::max(gFileTexts.bytes, gDefinitionTexts.bytes));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  // The ratios come from the jobs and their copies taken in turn, the fastest round of each:
  // the machine may be shared, and taking turns exposes both to the same conditions.
  double fileText = 1e9, fileCopy = 1e9, loadText = 1e9, text = 1e9, textCopy = 1e9;
  for (int round = 0; round < 10; ++round) {
    fileText = std::min(fileText, FileTextPass(nullptr));
    fileCopy = std::min(fileCopy, CopyPass(gFileTexts, &gBuffer));
    double textOnly = 0;
    loadText = std::min(loadText, LoadAndTextPass(&textOnly, nullptr));
    text = std::min(text, textOnly);
    textCopy = std::min(textCopy, CopyPass(gDefinitionTexts, &gBuffer));
  }
  DefinitionPass(true, true);
  auto fair = benchfair::Compare(
      9, [] { return DefinitionPass(false, false); }, [] { return DefinitionPass(true, false); });
  if (host::StackDepth() != 0) Die("value stack not balanced");
  Slot<KillEntry>(14)(gFile);
  delete gFile;
  fixture.Remove();

  std::printf("dictionary: %d files of %d fields, %zu bytes\n", benchdict::kFiles,
              benchdict::kFieldsPerFile, fixture.bytes);
  std::printf("DictionaryFileText: %zu bytes of text, %.1f MB/s; memcpy of them: %.1f MB/s\n",
              gFileTexts.bytes, MBps(gFileTexts.bytes, fileText), MBps(gFileTexts.bytes, fileCopy));
  std::printf(
      "LoadDictionaryFile + DefinitionText: %zu bytes of text, %.1f MB/s (DefinitionText alone "
      "%.1f MB/s); memcpy of them: %.1f MB/s\n",
      gDefinitionTexts.bytes, MBps(gDefinitionTexts.bytes, loadText),
      MBps(gDefinitionTexts.bytes, text), MBps(gDefinitionTexts.bytes, textCopy));
  std::printf("ratio dictionary_file_text vs memcpy: %.2f\n", fileText / fileCopy);
  std::printf("ratio load_and_definition_text vs memcpy: %.2f\n", loadText / textCopy);
  std::printf("ratio definition_text vs memcpy: %.2f\n", text / textCopy);
  std::printf("DefinitionText %.1f MB/s, the plain formatter %.1f MB/s (medians)\n",
              MBps(gDefinitionTexts.bytes, fair.job.median),
              MBps(gDefinitionTexts.bytes, fair.reference.median));
  benchfair::PrintRatio("definition_text", "plain_formatter", fair);
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
