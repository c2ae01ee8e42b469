// Reading a .DBF file of N records (dBase3: Id N(11), Name C(30), City C(20), Amount N(11,2),
// Born D, Active L) into CSV text, held in the same run against the two programs a user would
// pick for the same job:
//   dbf_read      the dBase3 driver through the run-time's file statements (OPEN, SET, NEXT to
//                 the end, CLOSE), each record's values written as a CSV line to a file;
//   dbf_dump      the same through the command-line program: dynfile dump ... > file;
//   ogr2ogr_csv   GDAL's ogr2ogr -f CSV over the same file;
//   dbfread       python3-dbfread iterating the records, written with Python's csv module.
// Every side reads every record and writes one line of every field's value per record; each
// output is checked to hold N lines. The programs are timed as processes from start to end,
// and so is dbf_dump; dbf_read includes loading nothing but opening and closing the file.
//
// Rounds alternate between the sides; the median of each side's rounds is reported with the
// spread (fastest and slowest), and the ratios take the medians.
//
// Environment: DYNFILE_BENCH_RECORDS (N, default 1,000,000), DYNFILE_BENCH_ROUNDS (default 3),
// DYNFILE_PROGRAM (the command-line program; default: tools/dynfile/dynfile beside bench/).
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
#include "host/runtime/values/day_numbers.h"
#include "host/runtime/values/packed_decimal.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t gRecords = 1000000;
std::string gDir;
std::string gProgram;

std::string DbfPath() { return gDir + "/bench.dbf"; }

void Die(const std::string& what) {
  std::fprintf(stderr, "bench_dbf_read: %s (error %d)\n", what.c_str(), Vrk$ERRORCODE());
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

// The file's block as a program holds one: Id LONG (0), Name STRING(30) (4), City STRING(20)
// (34), Amount DECIMAL(9,2) (54), Born DATE (59), Active BYTE (63).
class BenchFile {
 public:
  BenchFile() : builder_(1) {
    builder_.SetName(host::ToRuntimePath(DbfPath()).c_str());
    builder_.StartGroup(nullptr, nullptr);
    builder_.AddSimple(kTypeLong, "Id", nullptr);
    builder_.AddField(kTypeString, 30, "Name", 0, nullptr, nullptr);
    builder_.AddField(kTypeString, 20, "City", 0, nullptr, nullptr);
    builder_.AddField(kTypeDecimal, 5, "Amount", 2, nullptr, nullptr);
    builder_.AddSimple(kTypeDate, "Born", nullptr);
    builder_.AddSimple(kTypeByte, "Active", nullptr);
    builder_.EndGroup();
    builder_.EndDeclaration();
    builder_.SetRecordSize(64);
    if (builder_.AllocateRecord() != 0) Die("no record buffer");
    DriverRecord* driver = dynfile::LoadDriverRecord("V60db3X.dll");
    if (driver == nullptr) Die("the dBase3 driver cannot be loaded");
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

void MakeFile() {
  BenchFile f;
  Vrk$FILE_CREATE(f.block());
  if (Vrk$ERRORCODE() != 0) Die("CREATE");
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  if (Vrk$ERRORCODE() != 0) Die("OPEN");
  char text[64];
  for (uint32_t i = 1; i <= gRecords; ++i) {
    char* r = f.record();
    std::memset(r, ' ', 64);
    int32_t id = static_cast<int32_t>(i);
    std::memcpy(r, &id, 4);
    int n = std::snprintf(text, sizeof text, "Customer %u", i);
    std::memcpy(r + 4, text, static_cast<size_t>(n));
    n = std::snprintf(text, sizeof text, "City %u", i % 977);
    std::memcpy(r + 34, text, static_cast<size_t>(n));
    std::snprintf(text, sizeof text, "%d.%02u", static_cast<int>(i % 200000) - 100000, i % 100);
    host::StorePacked(reinterpret_cast<uint8_t*>(r + 54), 5, 2, host::PackedLayout::kLeadingSign,
                      text);
    host::StoreDate(reinterpret_cast<uint8_t*>(r + 59),
                    host::DayNumber(host::CivilDate{1900 + static_cast<int>(i % 120),
                                                    1 + static_cast<int>(i % 12),
                                                    1 + static_cast<int>(i % 28)}));
    r[63] = static_cast<char>(i % 2);
    Vrk$FILE_APPEND(f.block());
    if (Vrk$ERRORCODE() != 0) Die("APPEND");
  }
  Vrk$FILE_CLOSE(f.block());
}

// Appends a STRING field's text without trailing blanks, quoted when it holds a comma or a
// quote.
void PutText(std::string* line, const char* at, size_t size) {
  while (size > 0 && at[size - 1] == ' ') --size;
  bool quote = std::memchr(at, ',', size) != nullptr || std::memchr(at, '"', size) != nullptr;
  if (!quote) {
    line->append(at, size);
    return;
  }
  line->push_back('"');
  for (size_t i = 0; i < size; ++i) {
    if (at[i] == '"') line->push_back('"');
    line->push_back(at[i]);
  }
  line->push_back('"');
}

// dbf_read: every record through the driver, its values as CSV lines.
uint64_t DriverReadOnce(const std::string& out) {
  FILE* csv = std::fopen(out.c_str(), "w");
  if (csv == nullptr) Die("cannot write " + out);
  std::fputs("Id,Name,City,Amount,Born,Active\n", csv);
  BenchFile f;
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  if (Vrk$ERRORCODE() != 0) Die("OPEN");
  Vrk$FILE_SET(f.block());
  uint64_t lines = 0;
  std::string line;
  char number[32];
  for (;;) {
    Vrk$FILE_NEXT(f.block());
    if (Vrk$ERRORCODE() != 0) break;
    const char* r = f.record();
    line.clear();
    int32_t id;
    std::memcpy(&id, r, 4);
    line.append(number, static_cast<size_t>(std::snprintf(number, sizeof number, "%d", id)));
    line.push_back(',');
    PutText(&line, r + 4, 30);
    line.push_back(',');
    PutText(&line, r + 34, 20);
    line.push_back(',');
    line += host::LoadPacked(reinterpret_cast<const uint8_t*>(r + 54), 5, 2,
                             host::PackedLayout::kLeadingSign);
    line.push_back(',');
    host::CivilDate d;
    if (host::DateOfDay(host::LoadDate(reinterpret_cast<const uint8_t*>(r + 59)), &d)) {
      line.append(number, static_cast<size_t>(std::snprintf(number, sizeof number,
                                                            "%04d/%02d/%02d", d.year, d.month,
                                                            d.day)));
    }
    line.push_back(',');
    line.push_back(r[63] ? 'T' : 'F');
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), csv);
    ++lines;
  }
  if (Vrk$ERRORCODE() != kErrRecordNotAvailable) Die("NEXT");
  Vrk$clearerror();
  Vrk$FILE_CLOSE(f.block());
  std::fclose(csv);
  return lines;
}

// Runs a shell command line; false when it fails.
bool Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t LinesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n > 0 ? n - 1 : 0;  // without the header line
}

const char kDbfreadScript[] = R"(import csv, sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='latin-1')
with open(sys.argv[2], 'w', newline='') as out:
    w = csv.writer(out)
    w.writerow(t.field_names)
    for r in t:
        w.writerow(r.values())
)";

const char kDictionary[] = R"([DICTIONARY]
VERSION('1.0')

[FILES]
Bench FILE,DRIVER('dBase3'),NAME('bench.dbf')
__Record  RECORD
Id          LONG
Name        STRING(30)
City        STRING(20)
Amount      DECIMAL(9,2)
Born        DATE
Active      BYTE
          END
        END
)";

std::map<std::string, std::vector<double>>& Times() {
  static std::map<std::string, std::vector<double>> times;
  return times;
}

void Check(const char* side, uint64_t lines) {
  if (lines != gRecords) {
    Die(std::string(side) + " wrote " + std::to_string(lines) + " records, not " +
        std::to_string(gRecords));
  }
}

void BM_DbfRead(benchmark::State& state) {
  std::string out = gDir + "/driver.csv";
  for (auto _ : state) {
    auto start = Clock::now();
    uint64_t lines = DriverReadOnce(out);
    double t = Since(start);
    state.SetIterationTime(t);
    Times()["dbf_read"].push_back(t);
    Check("the driver", lines);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void BM_DbfDump(benchmark::State& state) {
  std::string out = gDir + "/dump.csv";
  for (auto _ : state) {
    auto start = Clock::now();
    if (!Shell("cd '" + gDir + "' && '" + gProgram + "' dump bench.txd Bench > dump.csv")) {
      Die("dynfile dump failed");
    }
    double t = Since(start);
    state.SetIterationTime(t);
    Times()["dbf_dump"].push_back(t);
    Check("dynfile dump", LinesOf(out));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void BM_Ogr2ogr(benchmark::State& state) {
  std::string out = gDir + "/ogr.csv";
  for (auto _ : state) {
    std::filesystem::remove(out);
    auto start = Clock::now();
    if (!Shell("ogr2ogr -f CSV '" + out + "' '" + DbfPath() + "'")) Die("ogr2ogr failed");
    double t = Since(start);
    state.SetIterationTime(t);
    Times()["ogr2ogr_csv"].push_back(t);
    Check("ogr2ogr", LinesOf(out));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void BM_Dbfread(benchmark::State& state) {
  std::string out = gDir + "/dbfread.csv";
  for (auto _ : state) {
    auto start = Clock::now();
    if (!Shell("/usr/bin/python3 '" + gDir + "/read.py' '" + DbfPath() + "' '" + out + "'")) {
      Die("dbfread failed");
    }
    double t = Since(start);
    state.SetIterationTime(t);
    Times()["dbfread"].push_back(t);
    Check("dbfread", LinesOf(out));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  gRecords = EnvNumber("DYNFILE_BENCH_RECORDS", 1000000);
  uint32_t rounds = EnvNumber("DYNFILE_BENCH_ROUNDS", 3);
  if (const char* p = std::getenv("DYNFILE_PROGRAM")) {
    gProgram = p;
  } else {
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    gProgram = (self.parent_path().parent_path() / "tools" / "dynfile" / "dynfile").string();
  }
  char dir[] = "/tmp/bench_dbf_readXXXXXX";
  if (mkdtemp(dir) == nullptr) Die("mkdtemp");
  gDir = dir;
  std::ofstream(gDir + "/read.py") << kDbfreadScript;
  std::ofstream(gDir + "/bench.txd") << kDictionary;

  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  auto made = Clock::now();
  MakeFile();
  std::printf("a dBase3 file of %u records (%ju bytes) made in %.1f s\n", gRecords,
              static_cast<uintmax_t>(std::filesystem::file_size(DbfPath())), Since(made));

  for (uint32_t r = 1; r <= rounds; ++r) {
    std::string round = "/round:" + std::to_string(r);
    using Job = void (*)(benchmark::State&);
    const std::pair<std::string, Job> jobs[] = {{"BM_DbfRead", BM_DbfRead},
                                                {"BM_DbfDump", BM_DbfDump},
                                                {"BM_Ogr2ogrCsv", BM_Ogr2ogr},
                                                {"BM_Dbfread", BM_Dbfread}};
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
  ratio("dbf_read", "ogr2ogr_csv");
  ratio("dbf_read", "dbfread");
  ratio("dbf_dump", "ogr2ogr_csv");
  ratio("dbf_dump", "dbfread");
  return 0;
}
