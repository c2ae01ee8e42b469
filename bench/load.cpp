// Loading a generated dictionary of 2,000 files of 30 fields with keys through LoadFile, held
// in the same run against the lexer alone over the same file. Prints MB/s and the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "dictreader/dict_lexer.h"
#include "dictreader/dict_loader.h"
#include "dictreader/line_source.h"
#include "dynfile/library_entry.h"
#include "host/runtime/os_paths.h"
#include "model/dictionary_root.h"

namespace {

using namespace dynfile;

constexpr int kFiles = 2000;
constexpr int kFieldsPerFile = 30;

std::string GenerateDictionary() {
  static const char* kTypes[] = {
      "LONG",          "STRING(30)", "STRING(@s20)", "DECIMAL(11,2)", "DATE",
      "TIME",          "REAL",       "SHORT",        "BYTE",          "CSTRING(40)",
      "PDECIMAL(7,2)", "ULONG",      "USHORT",       "SREAL",         "PSTRING(12)",
  };
  std::string text = "[DICTIONARY]\r\n        VERSION '1'\r\n[FILES]\r\n";
  char line[256];
  for (int f = 0; f < kFiles; ++f) {
    std::snprintf(line, sizeof line,
                  "File%04d FILE,PRE(P%04d),DRIVER('SPANDREX'),NAME('DATA\\F%04d'),CREATE "
                  "! File number %d\r\n",
                  f, f, f, f);
    text += line;
    std::snprintf(line, sizeof line,
                  "ById     KEY(P%04d:F00),NOCASE,PRIMARY\r\n"
                  "ByName   KEY(-P%04d:F01,+P%04d:F02),DUP\r\n"
                  "Notes    MEMO(1000)\r\n"
                  "__Record RECORD\r\n",
                  f, f, f);
    text += line;
    for (int i = 0; i < kFieldsPerFile; ++i) {
      std::snprintf(line, sizeof line, "F%02d        %s,PICTURE(@n10),PROMPT('Field %d:')\r\n", i,
                    kTypes[i % 15], i);
      text += line;
    }
    text += "         END\r\n       END\r\n";
  }
  return text;
}

std::string gHostPath;
std::string gRuntimePath;
size_t gBytes = 0;

void WriteFixture() {
  std::string text = GenerateDictionary();
  gBytes = text.size();
  char dir[] = "/tmp/bench_loadXXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  gHostPath = std::string(dir) + "/big.txd";
  std::FILE* f = std::fopen(gHostPath.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
  gRuntimePath = host::ToRuntimePath(gHostPath);
}

// One load of the whole dictionary (the time of destroying it is not counted), and one pass
// of the lexer alone over the same file.
double LoadOnce() {
  auto root = std::make_unique<DictionaryRoot>();
  auto start = std::chrono::steady_clock::now();
  if (!LoadFile(root.get(), gRuntimePath.c_str(), nullptr)) std::abort();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (root->files().Count() != uint32_t(kFiles)) std::abort();
  return seconds;
}

double LexOnce() {
  auto start = std::chrono::steady_clock::now();
  StreamLineSource source;
  if (!source.stream().Open(gRuntimePath.c_str(), nullptr)) std::abort();
  DictLexer lexer(&source);
  uint32_t tokens = 0;
  do {
    lexer.Next();
    ++tokens;
  } while (lexer.kind() != TokenKind::EndOfFile);
  benchmark::DoNotOptimize(tokens);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto root = std::make_unique<DictionaryRoot>();
    state.ResumeTiming();
    if (!LoadFile(root.get(), gRuntimePath.c_str(), nullptr)) std::abort();
    benchmark::DoNotOptimize(root->files().Count());
    state.PauseTiming();
    root.reset();  // destroying the dictionary is not part of loading it
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes));
}

void BM_LexOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LexOnce());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes));
}

BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  WriteFixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio comes from loads and lexer passes taken in turn, the fastest of each: the machine
  // may be shared, and taking turns exposes both to the same conditions.
  double load = 1e9, lex = 1e9;
  for (int round = 0; round < 10; ++round) {
    load = std::min(load, LoadOnce());
    lex = std::min(lex, LexOnce());
  }
  std::remove(gHostPath.c_str());
  rmdir(gHostPath.substr(0, gHostPath.rfind('/')).c_str());
  double mb = double(gBytes) / 1e6;
  std::printf("dictionary: %d files of %d fields, %zu bytes\n", kFiles, kFieldsPerFile, gBytes);
  std::printf("load: %.1f MB/s, lexer alone: %.1f MB/s\n", mb / load, mb / lex);
  std::printf("ratio load vs lexer_alone: %.2f\n", load / lex);
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
