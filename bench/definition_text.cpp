// Definition text written by a DynFile over a generated dictionary of 2,000 files of 30 fields
// with keys, through the method table as a 4GL program calls it (string arguments pushed on the
// value stack, string results popped):
//   file_text: DictionaryFileText (slot 4) of every file of the opened dictionary;
//   load_and_text: LoadDictionaryFile (slot 5) and DefinitionText (slot 13) of every file;
//   definition_text: the DefinitionText calls of that pass alone.
// Each is held in the same run against copying the same bytes: memcpy of the texts that the
// pass produced, text by text, into a buffer. Prints bytes per second and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/generated_dictionary.h"
#include "dynfile/dyn_file.h"
#include "dynfile/library_entry.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"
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
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
