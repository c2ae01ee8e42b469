// Loading a generated dictionary of 2,000 files of 30 fields with keys through LoadFile, held
// in the same run against the lexer alone over the same file. Prints MB/s and the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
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

void BM_LoadFile(benchmark::State& state) {
  for (auto _ : state) {
    auto root = std::make_unique<DictionaryRoot>();
    if (!LoadFile(root.get(), gRuntimePath.c_str(), nullptr)) std::abort();
    if (root->files().Count() != uint32_t(kFiles)) std::abort();
    benchmark::DoNotOptimize(root->files().Count());
    // Destroying the dictionary is not part of loading it.
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes));
}

void BM_LexOnly(benchmark::State& state) {
  for (auto _ : state) {
    StreamLineSource source;
    if (!source.stream().Open(gRuntimePath.c_str(), nullptr)) std::abort();
    DictLexer lexer(&source);
    uint32_t tokens = 0;
    do {
      lexer.Next();
      ++tokens;
    } while (lexer.kind() != TokenKind::EndOfFile);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes));
}

BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LexOnly)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps the best real time per iteration of every benchmark for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      // The fastest repetition: the machine may be shared with other work.
      std::string name = r.run_name.function_name;
      double t = r.GetAdjustedRealTime();
      if (!seconds.count(name) || t < seconds[name]) seconds[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  WriteFixture();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::remove(gHostPath.c_str());
  rmdir(gHostPath.substr(0, gHostPath.rfind('/')).c_str());
  auto& s = reporter.seconds;
  if (s.count("BM_LoadFile") && s.count("BM_LexOnly")) {
    // Real times are in the benchmarks' unit (milliseconds).
    double mb = double(gBytes) / 1e6;
    std::printf("dictionary: %d files of %d fields, %zu bytes\n", kFiles, kFieldsPerFile, gBytes);
    std::printf("load: %.1f MB/s, lexer alone: %.1f MB/s\n", mb / (s["BM_LoadFile"] / 1e3),
                mb / (s["BM_LexOnly"] / 1e3));
    std::printf("ratio load vs lexer_alone: %.2f\n", s["BM_LoadFile"] / s["BM_LexOnly"]);
  }
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
