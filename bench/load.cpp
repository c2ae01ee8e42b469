// Loading a generated dictionary of 2,000 files of 30 fields with keys through LoadFile, held
// in the same run against the lexer alone over the same file. Prints MB/s and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/generated_dictionary.h"
#include "bench/fair.h"
#include "dictreader/dict_lexer.h"
#include "dictreader/dict_loader.h"
#include "dictreader/line_source.h"
#include "dynfile/library_entry.h"
#include "model/dictionary_root.h"

namespace {

using namespace dynfile;

using benchdict::kFieldsPerFile;
using benchdict::kFiles;

benchdict::DictionaryFixture gFixture;
std::string gRuntimePath;
size_t gBytes = 0;

void WriteFixture() {
  gFixture.Write(benchdict::GenerateDictionary(), "/tmp/bench_loadXXXXXX");
  gBytes = gFixture.bytes;
  gRuntimePath = gFixture.runtimePath;
}

// One load of the whole dictionary (the time of destroying it is not counted), and one pass
// of the lexer alone over the same file.
double LoadOnce() {
  auto root = std::make_unique<DictionaryRoot>();
  auto start = std::chrono::steady_clock::now();
  if (!LoadFile(root.get(), gRuntimePath.c_str(), nullptr)) std::abort();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Every file is read, and every file's location (a name of its own) is recorded.
  if (root->files().Count() != uint32_t(kFiles)) std::abort();
  if (root->searchPaths().Count() != uint32_t(kFiles)) std::abort();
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
  auto c = benchfair::Compare(21, LoadOnce, LexOnce);
  gFixture.Remove();
  double mb = double(gBytes) / 1e6;
  std::printf("dictionary: %d files of %d fields, %zu bytes\n", kFiles, kFieldsPerFile, gBytes);
  std::printf("load: %.1f MB/s, lexer alone: %.1f MB/s (medians)\n", mb / c.job.median,
              mb / c.reference.median);
  benchfair::PrintRatio("load", "lexer_alone", c);
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
