// Lexing a dictionary text of 8 MB or more from a file, held in the same run against reading the
// same file character by character through DictStream alone and against a plain memchr line
// count of the same bytes in memory. Prints tokens per second and both ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "dictreader/dict_lexer.h"
#include "dictreader/line_source.h"
#include "dynfile/library_entry.h"
#include "host/runtime/os_paths.h"

namespace {

using namespace dynfile;

// A dictionary of FILE definitions in the usual shape: attributes, comments, keys, a record of
// fields with pictures, literals and numbers. Labels repeat every 400 files so that the name
// table stays small.
std::string GenerateDictionary(size_t minimumBytes) {
  static const char* kFields[][2] = {
      {"ID", "LONG,PICTURE(@n10)"},
      {"NAME", "STRING(30),PICTURE(@s30)"},
      {"STREET", "STRING(40)"},
      {"CITY", "STRING(25),PICTURE(@s25)"},
      {"ZIP", "STRING(@P#####P)"},
      {"BALANCE", "DECIMAL(11,2),PICTURE(@n-14.2)"},
      {"OPENED", "DATE,PICTURE(@d2)"},
      {"AT", "TIME,PICTURE(@t1)"},
      {"RATE", "REAL,PICTURE(@n8.4)"},
      {"FLAGS", "BYTE"},
      {"NOTE", "CSTRING(80),NAME('Note ''text''')"},
  };
  std::string text = "[DICTIONARY]\r\nVERSION 3\r\n[FILES]\r\n";
  char line[256];
  for (size_t n = 0; text.size() < minimumBytes; ++n) {
    unsigned id = unsigned(n % 400);
    std::snprintf(line, sizeof line,
                  "CUSTOMER%03u FILE,PRE(C%03u),DRIVER('SPANDREX'),NAME('CUST%03u.SPX'),CREATE\r\n"
                  "! Customers of region %u, kept since 1.5E3 days\r\n",
                  id, id, id, id);
    text += line;
    std::snprintf(line, sizeof line,
                  "BY_NAME      KEY(C%03u:NAME,-C%03u:ID),DUP,NOCASE,OPT\r\n"
                  "BY_ID        KEY(C%03u:ID),PRIMARY\r\n"
                  "NOTES        MEMO(2000)\r\n"
                  "RECORD       RECORD\r\n",
                  id, id, id);
    text += line;
    for (const auto& f : kFields) {
      std::snprintf(line, sizeof line, "%-14s %s\r\n", f[0], f[1]);
      text += line;
    }
    text += "             END\r\n           END\r\n\r\n";
  }
  return text;
}

std::string gHostPath;
std::string gRuntimePath;
std::string gBytes;

void WriteFixture() {
  gBytes = GenerateDictionary(8u << 20);
  char dir[] = "/tmp/bench_lexerXXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  gHostPath = std::string(dir) + "/big.txd";
  std::FILE* f = std::fopen(gHostPath.c_str(), "wb");
  if (f == nullptr || std::fwrite(gBytes.data(), 1, gBytes.size(), f) != gBytes.size())
    std::abort();
  std::fclose(f);
  gRuntimePath = host::ToRuntimePath(gHostPath);
}

void BM_Lex(benchmark::State& state) {
  uint64_t tokens = 0;
  for (auto _ : state) {
    StreamLineSource source;
    if (!source.stream().Open(gRuntimePath.c_str(), nullptr)) std::abort();
    DictLexer lexer(&source);
    do {
      lexer.Next();
      ++tokens;
    } while (lexer.kind() != TokenKind::EndOfFile);
    benchmark::DoNotOptimize(lexer.token().id);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes.size()));
  state.counters["tokens_per_s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}

void BM_StreamCharRead(benchmark::State& state) {
  for (auto _ : state) {
    DictStream stream;
    if (!stream.Open(gRuntimePath.c_str(), nullptr)) std::abort();
    uint32_t sum = 0;
    char c;
    while (stream.ReadChar(&c)) sum += uint8_t(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes.size()));
}

void BM_MemchrLineCount(benchmark::State& state) {
  for (auto _ : state) {
    const char* p = gBytes.data();
    const char* end = p + gBytes.size();
    size_t lines = 0;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes.size()));
}

BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_StreamCharRead)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_MemchrLineCount)->Unit(benchmark::kMillisecond)->Repetitions(5);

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
  if (s.count("BM_Lex") && s.count("BM_StreamCharRead") && s.count("BM_MemchrLineCount")) {
    std::printf("dictionary text: %zu bytes\n", gBytes.size());
    std::printf("ratio lex vs dictstream_char_read: %.2f\n", s["BM_Lex"] / s["BM_StreamCharRead"]);
    std::printf("ratio lex vs memchr_line_count: %.2f\n", s["BM_Lex"] / s["BM_MemchrLineCount"]);
  }
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
