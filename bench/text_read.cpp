// Reading a file of N records (Id LONG, Name STRING(30), City STRING(20), Amount DECIMAL(9,2),
// Born DATE, Active BYTE) through the BASIC and DOS drivers, each held in the same run against
// what a competent engineer or a user would use instead for the same bytes:
//   basic_read   the BASIC driver through the run-time's file statements (OPEN, SET, NEXT to the
//                end, CLOSE): every line split and every value converted into its field;
//   python_csv   Python's csv module over the same file, every value converted (int, Decimal,
//                int, int) as the driver converts it;
//   dos_read     the DOS driver, the same statements over the same records as raw bytes;
//   plain_read   a plain program reading the DOS file in 64 KB blocks with fread and copying
//                each record into a record buffer.
// Each side sums the records' Id fields, which is checked against the expected sum, so that no
// side can skip records. python_csv is timed as a process from start to end.
//
// Rounds alternate between the sides; the median of each side's rounds is reported with the
// spread (fastest and slowest), and the ratios take the medians.
//
// Environment: DYNFILE_BENCH_RECORDS (N, default 1,000,000), DYNFILE_BENCH_ROUNDS (default 3).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "drivers/driver_library_cache.h"
#include "dynfile/file_block_builder.h"
#include "dynfile/library_entry.h"
#include "host/runtime/os_paths.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecordSize = 64;
uint32_t gRecords = 1000000;
std::string gDir;

std::string BasicPath() { return gDir + "/bench.csv"; }
std::string DosPath() { return gDir + "/bench.bin"; }

void Die(const std::string& what) {
  std::fprintf(stderr, "bench_text_read: %s (error %d)\n", what.c_str(), Vrk$ERRORCODE());
  std::exit(1);
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n >= 1 ? static_cast<uint32_t>(n) : fallback;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint64_t ExpectedSum() { return static_cast<uint64_t>(gRecords) * (gRecords + 1) / 2; }

// A block of the file as a program holds one: Id (0), Name (4), City (34), Amount (54),
// Born (59), Active (63).
class BenchFile {
 public:
  BenchFile(const std::string& path, const char* library) : builder_(1) {
    builder_.SetName(host::ToRuntimePath(path).c_str());
    builder_.StartGroup(nullptr, nullptr);
    builder_.AddSimple(kTypeLong, "Id", nullptr);
    builder_.AddField(kTypeString, 30, "Name", 0, nullptr, nullptr);
    builder_.AddField(kTypeString, 20, "City", 0, nullptr, nullptr);
    builder_.AddField(kTypeDecimal, 5, "Amount", 2, nullptr, nullptr);
    builder_.AddSimple(kTypeDate, "Born", nullptr);
    builder_.AddSimple(kTypeByte, "Active", nullptr);
    builder_.EndGroup();
    builder_.EndDeclaration();
    builder_.SetRecordSize(kRecordSize);
    if (builder_.AllocateRecord() != 0) Die("no record buffer");
    DriverRecord* driver = dynfile::LoadDriverRecord(library);
    if (driver == nullptr) Die(std::string("the driver ") + library + " cannot be loaded");
    block()->driver = driver->entry;
  }
  ~BenchFile() {
    VRK$FILE_DESTROY(block(), 0);
    std::free(block()->record);
    block()->record = nullptr;
  }
  FileBlock* block() { return builder_.Block(); }
  char* record() { return block()->record; }

 private:
  dynfile::FileBlockBuilder builder_;
};

// The BASIC file written as text, then copied record by record into the DOS file.
void MakeFiles() {
  {
    FILE* out = std::fopen(BasicPath().c_str(), "wb");
    if (out == nullptr) Die("cannot write " + BasicPath());
    for (uint32_t i = 1; i <= gRecords; ++i) {
      std::fprintf(out, "%u,\"Customer %u\",\"City %u\",%d.%02u,%u,%u\r\n", i, i, i % 977,
                   static_cast<int>(i % 200000) - 100000, i % 100, 40000 + i % 40000, i % 2);
    }
    std::fclose(out);
  }
  BenchFile from(BasicPath(), "V60basX.dll");
  BenchFile to(DosPath(), "V60dosX.dll");
  Vrk$FILE_CREATE(to.block());
  Vrk$FILE_OPEN(to.block(), kAccessReadWrite | kShareDenyWrite);
  Vrk$FILE_OPEN(from.block(), kAccessRead | kShareDenyNone);
  if (Vrk$ERRORCODE() != 0) Die("OPEN");
  Vrk$FILE_SET(from.block());
  for (;;) {
    Vrk$FILE_NEXT(from.block());
    if (Vrk$ERRORCODE() != 0) break;
    std::memcpy(to.record(), from.record(), kRecordSize);
    Vrk$FILE_APPEND(to.block());
    if (Vrk$ERRORCODE() != 0) Die("APPEND");
  }
  if (Vrk$ERRORCODE() != kErrRecordNotAvailable) Die("NEXT while making the files");
  Vrk$clearerror();
  Vrk$FILE_CLOSE(from.block());
  Vrk$FILE_CLOSE(to.block());
}

int32_t IdOf(const char* record) {
  int32_t id;
  std::memcpy(&id, record, 4);
  return id;
}

// basic_read and dos_read: every record through the driver.
uint64_t DriverReadOnce(const std::string& path, const char* library) {
  BenchFile f(path, library);
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  if (Vrk$ERRORCODE() != 0) Die("OPEN");
  Vrk$FILE_SET(f.block());
  uint64_t sum = 0;
  for (;;) {
    Vrk$FILE_NEXT(f.block());
    if (Vrk$ERRORCODE() != 0) break;
    sum += static_cast<uint64_t>(IdOf(f.record()));
  }
  if (Vrk$ERRORCODE() != kErrRecordNotAvailable) Die("NEXT");
  Vrk$clearerror();
  Vrk$FILE_CLOSE(f.block());
  return sum;
}

// plain_read: the DOS file's records with fread, each copied into a record buffer.
uint64_t PlainReadOnce() {
  FILE* in = std::fopen(DosPath().c_str(), "rb");
  if (in == nullptr) Die("cannot read " + DosPath());
  std::vector<char> block(1 << 16);
  char record[kRecordSize];
  uint64_t sum = 0;
  size_t kept = 0;  // bytes of a record carried over from the last block
  for (;;) {
    size_t got = std::fread(block.data() + kept, 1, block.size() - kept, in);
    if (got == 0) break;
    size_t have = kept + got, at = 0;
    for (; at + kRecordSize <= have; at += kRecordSize) {
      std::memcpy(record, block.data() + at, kRecordSize);
      sum += static_cast<uint64_t>(IdOf(record));
    }
    kept = have - at;
    std::memmove(block.data(), block.data() + at, kept);
  }
  std::fclose(in);
  return sum;
}

const char kPythonScript[] = R"(import csv, sys
from decimal import Decimal
total = 0
with open(sys.argv[1], newline='', encoding='latin-1') as f:
    for r in csv.reader(f):
        i, name, city, amount, born, active = int(r[0]), r[1], r[2], Decimal(r[3]), int(r[4]), int(r[5])
        total += i
print(total)
)";

uint64_t PythonReadOnce() {
  std::string command = "/usr/bin/python3 '" + gDir + "/read.py' '" + BasicPath() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) Die("python3 cannot be run");
  unsigned long long sum = 0;
  int read = std::fscanf(pipe, "%llu", &sum);
  int status = ::pclose(pipe);
  if (read != 1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("python3 failed");
  return sum;
}

std::map<std::string, std::vector<double>>& Times() {
  static std::map<std::string, std::vector<double>> times;
  return times;
}

template <typename Read>
void Measure(benchmark::State& state, const char* side, Read read) {
  for (auto _ : state) {
    auto start = Clock::now();
    uint64_t sum = read();
    double t = Since(start);
    state.SetIterationTime(t);
    Times()[side].push_back(t);
    if (sum != ExpectedSum()) Die(std::string(side) + " read a wrong sum of ids");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void BM_BasicRead(benchmark::State& s) {
  Measure(s, "basic_read", [] { return DriverReadOnce(BasicPath(), "V60basX.dll"); });
}
void BM_PythonCsv(benchmark::State& s) { Measure(s, "python_csv", PythonReadOnce); }
void BM_DosRead(benchmark::State& s) {
  Measure(s, "dos_read", [] { return DriverReadOnce(DosPath(), "V60dosX.dll"); });
}
void BM_PlainRead(benchmark::State& s) { Measure(s, "plain_read", PlainReadOnce); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  gRecords = EnvNumber("DYNFILE_BENCH_RECORDS", 1000000);
  uint32_t rounds = EnvNumber("DYNFILE_BENCH_ROUNDS", 3);
  char dir[] = "/tmp/bench_text_readXXXXXX";
  if (mkdtemp(dir) == nullptr) Die("mkdtemp");
  gDir = dir;
  std::ofstream(gDir + "/read.py") << kPythonScript;

  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  auto made = Clock::now();
  MakeFiles();
  std::printf("a BASIC file of %u records (%ju bytes) and its DOS copy made in %.1f s\n", gRecords,
              static_cast<uintmax_t>(std::filesystem::file_size(BasicPath())), Since(made));

  for (uint32_t r = 1; r <= rounds; ++r) {
    std::string round = "/round:" + std::to_string(r);
    using Job = void (*)(benchmark::State&);
    const std::pair<std::string, Job> jobs[] = {{"BM_BasicRead", BM_BasicRead},
                                                {"BM_PythonCsv", BM_PythonCsv},
                                                {"BM_DosRead", BM_DosRead},
                                                {"BM_PlainRead", BM_PlainRead}};
    for (const auto& [name, fn] : jobs) {
      benchmark::RegisterBenchmark((name + round).c_str(), fn)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(gDir, ignored);

  std::printf("records: %u, rounds: %u (median, fastest-slowest)\n", gRecords, rounds);
  for (const auto& [side, times] : Times()) {
    std::printf("  %-12s %8.0f ms (%.0f-%.0f)\n", side.c_str(), Median(times) * 1e3,
                *std::min_element(times.begin(), times.end()) * 1e3,
                *std::max_element(times.begin(), times.end()) * 1e3);
  }
  auto ratio = [](const char* job, const char* reference) {
    if (!Times().count(job) || !Times().count(reference)) return;
    std::printf("ratio %s vs %s: %.3f\n", job, reference,
                Median(Times()[job]) / Median(Times()[reference]));
  };
  ratio("basic_read", "python_csv");
  ratio("dos_read", "plain_read");
  return 0;
}
