// CONVERTFILESTRUCTURE over a SPANDREX file of N records (10 fields, 2 keys) into a structure
// with one field retyped (Code: STRING(4) to LONG), one added by an assignment over the old
// record ("Total = OLD:Price * OLD:Qty") and one dropped (Filler), held in the same run against
// SQLite doing the copy itself: one INSERT INTO ... SELECT from the same data table into a new
// table of the same shape in a new database, then the same two index builds.
//
// The reference moves the same rows, record bytes and key columns through SQLite, and cuts each
// record to the new record's size, but it converts no value: SQLite knows nothing of the
// record's types. It is the floor of the work, not the same work.
//
// Rounds of the conversion and of the reference alternate; each round gives one ratio and the
// median is printed with its spread, since the machine may be shared. The peak memory of a
// conversion is measured in a fresh process per size (N / 10 and N records): it must not grow
// with the file.
//
// Environment: DYNFILE_BENCH_RECORDS (N, default 1,000,000), DYNFILE_BENCH_ROUNDS (default 3).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/fair.h"
#include "convert/convert_file_structure.h"
#include "dynfile/dyn_file.h"
#include "dynfile/library_entry.h"
#include "host/runtime/os_paths.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/queues.h"
#include "runtime/value_stack.h"

namespace {

using dynfile::DynFile;
using Clock = std::chrono::steady_clock;

const char kOldDefinition[] =
    "Bench FILE,PRE(BEN),DRIVER('SPANDREX'),CREATE\r\n"
    "ById     KEY(BEN:Id),PRIMARY\r\n"
    "ByCity   KEY(BEN:City,BEN:Day),DUP\r\n"
    "__Record RECORD\r\n"
    "Id         LONG\r\n"
    "Name       STRING(40)\r\n"
    "City       STRING(30)\r\n"
    "Amount     DECIMAL(9,2)\r\n"
    "Qty        LONG\r\n"
    "Day        LONG\r\n"
    "Code       STRING(4)\r\n"
    "Price      DECIMAL(7,2)\r\n"
    "Flags      SHORT\r\n"
    "Filler     STRING(13)\r\n"
    "         END\r\n"
    "       END\r\n";

const char kNewDefinition[] =
    "Bench FILE,PRE(NEW),DRIVER('SPANDREX'),CREATE\r\n"
    "ById     KEY(NEW:Id),PRIMARY\r\n"
    "ByCity   KEY(NEW:City,NEW:Day),DUP\r\n"
    "__Record RECORD\r\n"
    "Id         LONG\r\n"
    "Name       STRING(40)\r\n"
    "City       STRING(30)\r\n"
    "Amount     DECIMAL(9,2)\r\n"
    "Qty        LONG\r\n"
    "Day        LONG\r\n"
    "Code       LONG\r\n"
    "Price      DECIMAL(7,2)\r\n"
    "Flags      SHORT\r\n"
    "Total      DECIMAL(11,2)\r\n"
    "         END\r\n"
    "       END\r\n";

const char kAssignment[] = "Total = OLD:Price * OLD:Qty";

// The old record's bytes up to Filler, which the new record keeps (the retyped Code keeps its
// four bytes), and the new record's size: the reference cuts each record to these.
constexpr int kKeptBytes = 4 + 40 + 30 + 5 + 4 + 4 + 4 + 4 + 2;
constexpr int kNewRecordSize = kKeptBytes + 6;

// The slots used, with the signatures a program calls them by.
using LoadDefinitionTextEntry = void (*)(DynFile*, uint8_t, uint8_t, uint8_t);  // 7
using FieldNumberEntry = int32_t (*)(DynFile*);                                 // 17
using GetFieldEntry = void (*)(DynFile*, int32_t, int32_t, int32_t*);           // 21
using SetFieldEntry = int32_t (*)(DynFile*, int32_t, int32_t);                  // 22
using FileBlockOfEntry = FileBlock* (*)(DynFile*);                              // 64
using KillEntry = void (*)(DynFile*);                                           // 14

template <typename Entry>
Entry Slot(DynFile* f, int slot) {
  return reinterpret_cast<Entry>((*reinterpret_cast<void***>(f))[slot]);
}

void Die(const char* what) {
  std::fprintf(stderr, "bench_convert: %s (error %d)\n", what, Vrk$ERRORCODE());
  std::exit(1);
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  long n = std::strtol(text, nullptr, 10);
  return n >= 1 ? static_cast<uint32_t>(n) : fallback;
}

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

// A DynFile holding a definition from text, as a program makes one.
class Definition {
 public:
  Definition(const char* text, const std::string& hostPath) : file_(CREATEDYNFILE()) {
    std::string name = host::ToRuntimePath(hostPath);
    // The text, the file name and two strings the method ignores: pushed last first.
    Vrk$PushCString("");
    Vrk$PushCString("");
    Vrk$PushString(name.data(), static_cast<uint32_t>(name.size()));
    Vrk$PushCString(text);
    Slot<LoadDefinitionTextEntry>(file_, 7)(file_, 0, 0, 0);
    if (!file_->Ready()) Die("LoadDefinitionText");
  }
  ~Definition() {
    Slot<KillEntry>(file_, 14)(file_);
    delete file_;
  }
  Definition(const Definition&) = delete;
  Definition& operator=(const Definition&) = delete;

  FileBlock* block() { return Slot<FileBlockOfEntry>(file_, 64)(file_); }
  int32_t Field(const char* label) {
    Vrk$PushCString(label);
    int32_t n = Slot<FieldNumberEntry>(file_, 17)(file_);
    if (n == 0) Die("no such field");
    return n;
  }
  void Set(int32_t field, const char* value) {
    Vrk$PushCString(value);
    Slot<SetFieldEntry>(file_, 22)(file_, field, 0);
  }
  std::string Get(int32_t field) {
    Slot<GetFieldEntry>(file_, 21)(file_, field, 0, nullptr);
    DynStr value;
    value.PopString();
    value.clip();
    return std::string(value.str(), value.len());
  }

 private:
  DynFile* file_;
};

// The values of the record with id n, as texts.
struct Values {
  char name[48], city[16], amount[16], qty[12], day[12], code[8], price[16], flags[8];
};

Values ValuesOf(int32_t id) {
  Values v;
  std::snprintf(v.name, sizeof v.name, "Customer %d of the benchmark", id);
  std::snprintf(v.city, sizeof v.city, "City %d", id % 977);
  std::snprintf(v.amount, sizeof v.amount, "%d.%02d", id % 100000, id % 100);
  std::snprintf(v.qty, sizeof v.qty, "%d", id % 100);
  std::snprintf(v.day, sizeof v.day, "%d", 70000 + id % 3650);
  std::snprintf(v.code, sizeof v.code, "%04d", id % 10000);
  std::snprintf(v.price, sizeof v.price, "%d.%02d", id % 1000, (id * 7) % 100);
  std::snprintf(v.flags, sizeof v.flags, "%d", id % 7);
  return v;
}

// The old file of n records, the ids a shuffle of 1..n, filled through the DynFile's fields
// and APPEND, its keys built at the end.
void MakeOldFile(const std::string& path, uint32_t n) {
  RemoveDatabase(path);
  Definition f(kOldDefinition, path);
  FileBlock* b = f.block();
  Vrk$FILE_CREATE(b);
  if (Vrk$ERRORCODE() != 0) Die("CREATE");
  Vrk$FILE_OPEN(b, kAccessReadWrite | kShareDenyWrite);
  if (Vrk$ERRORCODE() != 0) Die("OPEN");
  const char* labels[] = {"Id",  "Name", "City",  "Amount", "Qty",
                          "Day", "Code", "Price", "Flags",  "Filler"};
  int32_t fields[10];
  for (int i = 0; i < 10; ++i) fields[i] = f.Field(labels[i]);
  std::vector<int32_t> ids(n);
  for (uint32_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(i + 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(20240601));
  for (int32_t id : ids) {
    Values v = ValuesOf(id);
    char idText[12];
    std::snprintf(idText, sizeof idText, "%d", id);
    const char* texts[] = {idText, v.name, v.city,  v.amount, v.qty,
                           v.day,  v.code, v.price, v.flags,  "filler"};
    for (int i = 0; i < 10; ++i) f.Set(fields[i], texts[i]);
    Vrk$FILE_APPEND(b);
  }
  if (Vrk$ERRORCODE() != 0) Die("APPEND");
  Vrk$FILE_BUILD(b);
  if (Vrk$ERRORCODE() != 0) Die("BUILD");
  Vrk$FILE_CLOSE(b);
}

// One conversion of the old file into a new file at newPath (removed first); its seconds.
double ConvertOnce(const std::string& oldPath, const std::string& newPath) {
  RemoveDatabase(newPath);
  Definition target(kNewDefinition, newPath);
  QueueBlock* queue = Vrk$NEWqueue(kAssignTextSize);
  char entry[kAssignTextSize];
  std::memset(entry, ' ', sizeof entry);
  std::memcpy(entry, kAssignment, sizeof kAssignment - 1);
  Vrk$ADDqueue(queue, entry);
  std::string oldName = host::ToRuntimePath(oldPath);
  Vrk$clearerror();
  auto start = Clock::now();
  CONVERTFILESTRUCTURE(target.block(), queue, oldName.data(), static_cast<uint32_t>(oldName.size()),
                       nullptr, 0, nullptr, 0, 0, 1);
  double seconds = Since(start);
  if (Vrk$ERRORCODE() != 0) Die("CONVERTFILESTRUCTURE");
  Vrk$DISPOSEqueue(queue);
  return seconds;
}

// The converted file holds every record, with Code as a number and Total computed.
void CheckConverted(const std::string& newPath, uint32_t n) {
  Definition f(kNewDefinition, newPath);
  FileBlock* b = f.block();
  Vrk$FILE_OPEN(b, kAccessRead | kShareDenyNone);
  if (Vrk$ERRORCODE() != 0) Die("OPEN of the converted file");
  if (Vrk$FILE_RECORDS(b) != static_cast<int32_t>(n)) Die("the converted file misses records");
  int32_t idField = f.Field("Id");
  for (int32_t id : {1, static_cast<int32_t>(n / 2 + 1), static_cast<int32_t>(n)}) {
    char idText[12];
    std::snprintf(idText, sizeof idText, "%d", id);
    f.Set(idField, idText);
    Vrk$FILE_GETfk(b, b->keys[0]);
    if (Vrk$ERRORCODE() != 0) Die("GET in the converted file");
    Values v = ValuesOf(id);
    long cents = std::strtol(v.qty, nullptr, 10) * (id % 1000 * 100 + (id * 7) % 100);
    char total[24];
    std::snprintf(total, sizeof total, "%ld.%02ld", cents / 100, cents % 100);
    std::string want = total;
    while (want.back() == '0') want.pop_back();  // the field's text drops trailing zeros
    if (want.back() == '.') want.pop_back();
    std::string code = f.Get(f.Field("Code"));
    std::string got = f.Get(f.Field("Total"));
    if (code != std::to_string(id % 10000) || got != want || f.Get(f.Field("City")) != v.city) {
      std::fprintf(stderr, "record %d: Code %s, Total %s (want %s)\n", id, code.c_str(),
                   got.c_str(), want.c_str());
      Die("a converted record is wrong");
    }
  }
  Vrk$FILE_CLOSE(b);
}

// ---- The reference: SQLite copying the same data table itself ----

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "bench_convert: %s: %s\n", sql.c_str(), message ? message : "");
    std::exit(1);
  }
}

// The SQL of the old file's data table and its indexes, as SPANDREX made them.
struct OldSchema {
  std::string table;                 // the data table's name
  std::string create;                // its CREATE TABLE statement
  std::vector<std::string> indexes;  // its CREATE INDEX statements
};

OldSchema ReadOldSchema(const std::string& oldPath) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(oldPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Die("sqlite3_open of the old file");
  }
  OldSchema schema;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT type, name, sql FROM sqlite_schema WHERE name LIKE 'spx\\_data\\_%' "
                     "ESCAPE '\\' AND sql IS NOT NULL ORDER BY type DESC, name",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string type = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    if (type == "table") {
      schema.table = name;
      schema.create = sql;
    } else {
      schema.indexes.push_back(sql);
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  if (schema.table.empty() || schema.indexes.size() != 2) Die("the old file's tables");
  return schema;
}

// The columns of the data table after "id" and "rec" (the key columns), comma-separated.
std::string KeyColumns(sqlite3* db, const std::string& table) {
  sqlite3_stmt* s = nullptr;
  std::string sql = "PRAGMA old.table_info(\"" + table + "\")";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  std::string columns;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (name == "id" || name == "rec") continue;
    columns += ", \"" + name + "\"";
  }
  sqlite3_finalize(s);
  return columns;
}

// One copy by SQLite into a new database at newPath (removed first); its seconds and rows.
double SqliteCopyOnce(const std::string& oldPath, const OldSchema& schema,
                      const std::string& newPath, int64_t* rows) {
  RemoveDatabase(newPath);
  auto start = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(newPath.c_str(), &db) != SQLITE_OK) Die("sqlite3_open");
  // The settings SPANDREX gives its files.
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  char* attach = sqlite3_mprintf("ATTACH DATABASE %Q AS old", oldPath.c_str());
  Exec(db, attach);
  sqlite3_free(attach);
  std::string columns = KeyColumns(db, schema.table);
  Exec(db, "BEGIN IMMEDIATE");
  Exec(db, schema.create);  // the same table name, in the new database (main)
  Exec(db, "INSERT INTO main.\"" + schema.table + "\"(\"id\", \"rec\"" + columns +
               ") SELECT \"id\", CAST(substr(\"rec\", 1, " + std::to_string(kKeptBytes) +
               ") || zeroblob(" + std::to_string(kNewRecordSize - kKeptBytes) + ") AS BLOB)" +
               columns + " FROM old.\"" + schema.table + "\"");
  *rows = sqlite3_changes(db);
  for (const std::string& index : schema.indexes) Exec(db, index);
  Exec(db, "COMMIT");
  // The index statements name no database: they must have landed beside the new table.
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM main.sqlite_schema WHERE type = 'index'", -1, &s,
                     nullptr);
  if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int(s, 0) != 2)
    Die("the reference's indexes");
  sqlite3_finalize(s);
  Exec(db, "DETACH DATABASE old");
  sqlite3_close(db);
  return Since(start);
}

// ---- Peak memory, in a process of its own per size ----

// "VmHWM" or "VmRSS" of this process, in kB.
long StatusKb(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, n) == 0 && line[n] == ':')
      kb = std::strtol(line + n + 1, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

// The child's side: converts the old file and writes "<rss before> <peak>" in kB to fd.
int MemoryProbe(const char* oldPath, const char* newPath, int fd) {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  long before = StatusKb("VmRSS");
  ConvertOnce(oldPath, newPath);
  long peak = StatusKb("VmHWM");
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  RemoveDatabase(newPath);
  char text[64];
  int length = std::snprintf(text, sizeof text, "%ld %ld", before, peak);
  bool written = write(fd, text, static_cast<size_t>(length)) == length;
  return written ? 0 : 1;
}

struct Memory {
  long before = -1;  // kB resident before the conversion
  long peak = -1;    // kB at the peak of the process
};

// Runs the probe in a fresh process (this program again, told so by its arguments).
Memory MeasureMemory(const std::string& oldPath, const std::string& newPath) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) Die("pipe");
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    close(pipeFds[0]);
    std::string fd = std::to_string(pipeFds[1]);
    const char* args[] = {"bench_convert", "--memory-probe", oldPath.c_str(),
                          newPath.c_str(), fd.c_str(),       nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(args));
    _exit(127);
  }
  close(pipeFds[1]);
  char text[64] = {};
  ssize_t n = read(pipeFds[0], text, sizeof text - 1);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Memory m;
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text, "%ld %ld", &m.before, &m.peak) != 2) {
    Die("the memory probe failed");
  }
  return m;
}

// ---- The runs ----

uint32_t gRecords = 1000000;
std::string gDir;
std::string gOldPath;
OldSchema gSchema;

// Keeps the fastest round of each side.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      std::string name = r.run_name.function_name;
      name = name.substr(0, name.find('/'));
      double t = r.GetAdjustedRealTime();
      if (!seconds.count(name) || t < seconds[name]) seconds[name] = t;
      rounds[name].push_back(t);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;                // the fastest round of each
  std::map<std::string, std::vector<double>> rounds;  // every round, in run order
};

bool gChecked = false;

void BM_Convert(benchmark::State& state) {
  std::string newPath = gDir + "/new.spx";
  for (auto _ : state) state.SetIterationTime(ConvertOnce(gOldPath, newPath));
  if (!gChecked) {
    CheckConverted(newPath, gRecords);
    gChecked = true;
  }
  RemoveDatabase(newPath);
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void BM_SqliteCopy(benchmark::State& state) {
  std::string newPath = gDir + "/reference.db";
  int64_t rows = 0;
  for (auto _ : state) state.SetIterationTime(SqliteCopyOnce(gOldPath, gSchema, newPath, &rows));
  if (rows != int64_t(gRecords)) Die("the reference missed rows");
  RemoveDatabase(newPath);
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--memory-probe") == 0) {
    return MemoryProbe(argv[2], argv[3], std::atoi(argv[4]));
  }
  gRecords = EnvNumber("DYNFILE_BENCH_RECORDS", 1000000);
  uint32_t rounds = EnvNumber("DYNFILE_BENCH_ROUNDS", 3);

  char dir[] = "/tmp/bench_convertXXXXXX";
  if (mkdtemp(dir) == nullptr) Die("mkdtemp");
  gDir = dir;
  gOldPath = gDir + "/old.spx";
  std::string smallPath = gDir + "/small.spx";
  uint32_t smallRecords = std::max<uint32_t>(1, gRecords / 10);

  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  auto made = Clock::now();
  MakeOldFile(gOldPath, gRecords);
  MakeOldFile(smallPath, smallRecords);
  std::printf("old files of %u and %u records made in %.1f s\n", gRecords, smallRecords,
              Since(made));
  gSchema = ReadOldSchema(gOldPath);

  for (uint32_t r = 1; r <= rounds; ++r) {
    std::string round = "/round:" + std::to_string(r);
    benchmark::RegisterBenchmark(("BM_Convert" + round).c_str(), BM_Convert)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_SqliteCopy" + round).c_str(), BM_SqliteCopy)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);

  Memory small = MeasureMemory(smallPath, gDir + "/probe.spx");
  Memory large = MeasureMemory(gOldPath, gDir + "/probe.spx");
  std::error_code ignored;
  std::filesystem::remove_all(gDir, ignored);

  auto& s = reporter.seconds;
  std::printf("records: %u (10 fields, 2 keys), rounds: %u\n", gRecords, rounds);
  if (s.count("BM_Convert") && s.count("BM_SqliteCopy")) {
    std::printf("convert: %.0f records/s; SQLite copy: %.0f records/s\n",
                gRecords / s["BM_Convert"] * 1e3, gRecords / s["BM_SqliteCopy"] * 1e3);
  }
  std::printf(
      "peak memory of a conversion: %u records %ld kB (%ld kB before), %u records %ld kB "
      "(%ld kB before)\n",
      smallRecords, small.peak, small.before, gRecords, large.peak, large.before);
  // The rounds ran in turn (a conversion, then a copy): one ratio per round, their median.
  const auto& a = reporter.rounds["BM_Convert"];
  const auto& b = reporter.rounds["BM_SqliteCopy"];
  if (!a.empty() && a.size() == b.size()) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i) ratios.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    benchfair::Spread r = benchfair::SpreadOf(ratios);
    std::printf("ratio convert vs sqlite_copy: %.2f (spread %.2f to %.2f, %d rounds)\n", r.median,
                r.low, r.high, r.rounds);
  }
  std::printf("ratio convert_peak_memory_%u vs convert_peak_memory_%u: %.2f\n", gRecords,
              smallRecords, double(large.peak) / double(small.peak));
  return 0;
}
