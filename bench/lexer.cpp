// Lexing a dictionary text of 8 MB or more from a file, held in the same run against a plain
// scan of the same file's characters (read in 16 KB chunks, each character looked up in a
// class table and counted by class, as the first step of any scanner), and against reading
// the file character by character through DictStream alone. Prints tokens per second and both
// ratios.
#include <benchmark/benchmark.h>

#include <array>
#include <cctype>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/fair.h"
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

// One pass of each job over the whole text.
uint64_t LexOnce() {
  StreamLineSource source;
  if (!source.stream().Open(gRuntimePath.c_str(), nullptr)) std::abort();
  DictLexer lexer(&source);
  uint64_t tokens = 0;
  do {
    lexer.Next();
    ++tokens;
  } while (lexer.kind() != TokenKind::EndOfFile);
  benchmark::DoNotOptimize(lexer.token().id);
  return tokens;
}

uint32_t CharReadOnce() {
  DictStream stream;
  if (!stream.Open(gRuntimePath.c_str(), nullptr)) std::abort();
  uint32_t sum = 0;
  char c;
  while (stream.ReadChar(&c)) sum += uint8_t(c);
  return sum;
}

// The plain scan: every character of the file classified (letter, digit, blank, line end,
// other) and the classes counted.
uint32_t PlainScanOnce() {
  static const auto kClasses = [] {
    std::array<uint8_t, 256> c{};
    for (int i = 0; i < 256; ++i) {
      c[i] = std::isalpha(i) ? 1 : std::isdigit(i) ? 2 : (i == ' ' || i == '\t') ? 3 : i == '\n' ? 4 : 0;
    }
    return c;
  }();
  std::FILE* f = std::fopen(gHostPath.c_str(), "rb");
  if (f == nullptr) std::abort();
  uint32_t counts[5] = {};
  char buffer[16384];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    for (size_t i = 0; i < got; ++i) ++counts[kClasses[uint8_t(buffer[i])]];
  }
  std::fclose(f);
  return counts[0] + counts[1] * 3 + counts[2] * 5 + counts[3] * 7 + counts[4] * 11;
}

void BM_Lex(benchmark::State& state) {
  uint64_t tokens = 0;
  for (auto _ : state) tokens += LexOnce();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes.size()));
  state.counters["tokens_per_s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}

void BM_StreamCharRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CharReadOnce());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes.size()));
}

void BM_PlainScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PlainScanOnce());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes.size()));
}

BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCharRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  WriteFixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  uint64_t tokens = 0;
  auto lexPass = [&] { return benchfair::Seconds([&] { tokens = LexOnce(); }); };
  auto scan = benchfair::Compare(11, lexPass, [] {
    return benchfair::Seconds([] { benchmark::DoNotOptimize(PlainScanOnce()); });
  });
  auto read = benchfair::Compare(11, lexPass, [] {
    return benchfair::Seconds([] { benchmark::DoNotOptimize(CharReadOnce()); });
  });
  std::remove(gHostPath.c_str());
  rmdir(gHostPath.substr(0, gHostPath.rfind('/')).c_str());
  std::printf("dictionary text: %zu bytes, %llu tokens, %.1f million tokens per second\n",
              gBytes.size(), static_cast<unsigned long long>(tokens),
              double(tokens) / scan.job.median / 1e6);
  benchfair::PrintRatio("lex", "plain_character_scan", scan);
  benchfair::PrintRatio("lex", "dictstream_char_read", read);
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
