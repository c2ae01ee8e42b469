// A bulk load of a CSV file through the command-line program (dynfile create, then dynfile
// load), held against the sqlite3 shell importing the same CSV (.import) into a table with the
// same two indexes (a unique one on the id, a case-blind one on the code), both with the same
// storage settings (write-ahead log, synchronous NORMAL). Both sides are whole processes that
// start from no data file and end with the file closed; they run alternately for several
// rounds, and the medians are compared. The program's peak memory is measured at two sizes to
// show that it does not grow with the CSV.
//
//   DYNFILE_BENCH_RECORDS (default 200000), DYNFILE_BENCH_ROUNDS (default 5)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "bench_csv_load: %s\n", why.c_str());
  std::exit(1);
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

const char kDictionary[] =
    "[FILES]\r\n"
    "Item FILE,PRE(ITM),DRIVER('SPANDREX'),NAME('items.spx'),CREATE\r\n"
    "ById KEY(ITM:Id),PRIMARY\r\n"
    "ByCode KEY(ITM:Code),DUP,NOCASE\r\n"
    "__Record RECORD\r\n"
    "Id LONG\r\nCode STRING(10)\r\nName STRING(30)\r\nCity STRING(20)\r\nQty LONG\r\n"
    "Price DECIMAL(9,2)\r\nRate REAL\r\nDay DATE\r\nFlag BYTE\r\nNote STRING(40)\r\n"
    "  END\r\n END\r\n";

const char kSqliteScript[] =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "CREATE TABLE items(Id INTEGER, Code TEXT, Name TEXT, City TEXT, Qty INTEGER, Price NUMERIC,"
    " Rate REAL, Day TEXT, Flag INTEGER, Note TEXT);\n"
    "CREATE UNIQUE INDEX items_id ON items(Id);\n"
    "CREATE INDEX items_code ON items(Code COLLATE NOCASE);\n"
    ".mode csv\n"
    ".import --skip 1 items.csv items\n";

void WriteCsv(const std::string& path, uint32_t rows) {
  static const char* const kCities[] = {"Bern", "Basel", "Zurich", "Geneva", "Lugano", "Chur"};
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Die("cannot write " + path);
  std::fputs("Id,Code,Name,City,Qty,Price,Rate,Day,Flag,Note\n", out);
  uint32_t state = 12345;
  for (uint32_t i = 1; i <= rows; ++i) {
    state = state * 1103515245u + 12345u;
    uint32_t r = state >> 8;
    std::fprintf(out, "%u,C%07u,Customer number %u,%s,%u,%u.%02u,%.3f,20%02u-%02u-%02u,%u,%s\n", i,
                 r % 9000000, i, kCities[r % 6], r % 1000, r % 100000, r % 100, (r % 10000) / 7.0,
                 r % 30, 1 + r % 12, 1 + r % 28, r % 2, (r % 3) ? "regular" : "\"a note, quoted\"");
  }
  if (std::fclose(out) != 0) Die("cannot write " + path);
}

struct RunResult {
  double seconds = 0;
  long peakKb = 0;
};

// Runs a program in dir, its standard input from inputPath when given; dies when it fails.
RunResult Spawn(const std::vector<std::string>& args, const std::string& dir,
                const std::string& inputPath = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!inputPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  std::filesystem::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Die("cannot start " + args[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) Die("wait");
  RunResult result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peakKb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(args[0] + " " + args[1] + " failed");
  return result;
}

void RemoveData(const std::string& dir) {
  for (const char* name : {"items.spx", "items.spx-wal", "items.spx-shm", "items.db",
                           "items.db-wal", "items.db-shm"}) {
    std::filesystem::remove(dir + "/" + name);
  }
}

RunResult DynfileLoad(const std::string& dir) {
  RemoveData(dir);
  RunResult create = Spawn({DYNFILE_PROGRAM, "create", "items.txd", "Item"}, dir);
  RunResult load = Spawn({DYNFILE_PROGRAM, "load", "items.txd", "Item", "items.csv"}, dir);
  return {create.seconds + load.seconds, load.peakKb};
}

RunResult SqliteImport(const std::string& dir) {
  RemoveData(dir);
  return Spawn({"sqlite3", "items.db"}, dir, dir + "/script.sql");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string gDir;
std::map<std::string, std::vector<double>> gSeconds;

void BM_DynfileLoad(benchmark::State& state) {
  for (auto _ : state) {
    double s = DynfileLoad(gDir).seconds;
    state.SetIterationTime(s);
    gSeconds["load"].push_back(s);
  }
}

void BM_Sqlite3Import(benchmark::State& state) {
  for (auto _ : state) {
    double s = SqliteImport(gDir).seconds;
    state.SetIterationTime(s);
    gSeconds["import"].push_back(s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t records = EnvNumber("DYNFILE_BENCH_RECORDS", 200000);
  uint32_t rounds = EnvNumber("DYNFILE_BENCH_ROUNDS", 5);
  char dir[] = "/tmp/bench_csv_loadXXXXXX";
  if (mkdtemp(dir) == nullptr) Die("mkdtemp");
  gDir = dir;
  {
    std::ofstream(gDir + "/items.txd", std::ios::binary) << kDictionary;
    std::ofstream(gDir + "/script.sql", std::ios::binary) << kSqliteScript;
  }
  WriteCsv(gDir + "/items.csv", records);

  // Both sides load every row.
  DynfileLoad(gDir);
  SqliteImport(gDir);

  for (uint32_t r = 1; r <= rounds; ++r) {
    std::string round = "/round:" + std::to_string(r);
    benchmark::RegisterBenchmark(("BM_DynfileLoad" + round).c_str(), BM_DynfileLoad)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Sqlite3Import" + round).c_str(), BM_Sqlite3Import)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  // Peak memory of the load at a fifth of the rows and at all of them.
  long peakAll = DynfileLoad(gDir).peakKb;
  uint32_t fewer = std::max<uint32_t>(1, records / 5);
  WriteCsv(gDir + "/items.csv", fewer);
  long peakFewer = DynfileLoad(gDir).peakKb;
  std::error_code ignored;
  std::filesystem::remove_all(gDir, ignored);

  auto& load = gSeconds["load"];
  auto& import = gSeconds["import"];
  if (load.empty() || import.empty()) return 0;
  auto spread = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
  };
  std::printf("records: %u (10 columns, 2 keys), rounds: %u\n", records, rounds);
  std::printf("dynfile load: median %.3f s (spread %.3f s), %.0f rows/s\n", Median(load),
              spread(load), records / Median(load));
  std::printf("sqlite3 .import: median %.3f s (spread %.3f s), %.0f rows/s\n", Median(import),
              spread(import), records / Median(import));
  std::printf("peak memory of dynfile load: %u rows %ld kB, %u rows %ld kB\n", fewer, peakFewer,
              records, peakAll);
  std::printf("ratio load vs sqlite3_import: %.2f\n", Median(load) / Median(import));
  std::printf("ratio load_peak_memory_%u vs load_peak_memory_%u: %.2f\n", records, fewer,
              double(peakAll) / double(peakFewer));
  return 0;
}
