// The SPANDREX driver through the run-time's file statements, held against SQLite doing the
// same work through its own API in the same run:
//   APPEND of N records of 100 bytes, then BUILD of the key (and CLOSE), against inserting the
//   same records and key values in one transaction and creating the same unique index;
//   a full scan in key order (SET, NEXT to the end) against an ordered SELECT;
//   100,000 random GETs by key against a prepared lookup.
// Both sides copy each record they read into a buffer, and both databases run with the same
// settings (write-ahead log, synchronous NORMAL). N is 1,000,000, or SPANDREX_BENCH_RECORDS.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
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

// Times the same build, scan and lookup work on two stores and prints how their times compare.
// main fills one shuffled id list and one lookup list, and both sides draw on them, with
// MakeRecord turning each id into the same bytes for either store. The build benchmarks leave
// their files in the temporary folder for the read benchmarks, and the Ensure functions create a
// file when its build has not run. RatioReporter collects the times while the benchmarks run, and
// main prints the ratios from it after the folder is gone.
constexpr uint32_t kRecordSize = 100;

uint32_t gRecords = 1000000;
uint32_t gLookups = 100000;
std::string gDir;
std::vector<int32_t> gIds;     // the ids in the order they are added (a shuffle of 1..N)
std::vector<int32_t> gLookup;  // the ids looked up
// Set once a complete file is on disk, so that the scan and the lookups reuse it instead of
// building it again.
bool gSpandrexBuilt = false;
bool gSqliteBuilt = false;

std::string SpandrexPath() { return gDir + "/bench.spx"; }
std::string SqlitePath() { return gDir + "/reference.db"; }

void Die(const char* what) {
  // The number printed is the run-time's error code even when an SQLite call failed; Exec passes
  // SQLite's own message as the text.
  std::fprintf(stderr, "bench_spandrex: %s (error %d)\n", what, Vrk$ERRORCODE());
  std::exit(1);
}

// The record of id n: Id LONG, Name STRING(40), City STRING(30), Amount DECIMAL(9,2), Qty LONG,
// Day LONG, Filler STRING(13).
void MakeRecord(int32_t id, char* record) {
  // Blanks go in first because the string fields are copied without a terminator and rely on them
  // as padding; the filler at offset 87 stays blank. For id 1234 the code below gives "City 257"
  // (1234 - 977), a quantity of 34 and a day of 71234.
  std::memset(record, ' ', kRecordSize);
  std::memcpy(record, &id, 4);
  char text[48];
  int n = std::snprintf(text, sizeof text, "Customer %d of the benchmark", id);
  std::memcpy(record + 4, text, std::min(n, 40));
  n = std::snprintf(text, sizeof text, "City %d", id % 977);
  std::memcpy(record + 44, text, std::min(n, 30));
  // The five bytes of the packed decimal must be cleared of blanks, which are not zero digits. The
  // last byte then holds the digit 1 and the last digit of the id: 0x14 for id 1234.
  std::memset(record + 74, 0, 5);
  record[78] = static_cast<char>(0x10 | (id % 10));
  int32_t qty = id % 100, day = 70000 + id % 3650;
  // Offsets 79 and 83 are not multiples of four, so the numbers are copied bytewise rather than
  // stored through an int32_t pointer.
  std::memcpy(record + 79, &qty, 4);
  std::memcpy(record + 83, &day, 4);
}

// A block for the benchmark file as a program holds one.
class BenchFile {
 public:
  BenchFile() : builder_(1) {
    builder_.SetName(host::ToRuntimePath(SpandrexPath()).c_str());
    // The fields must be declared in the order and sizes MakeRecord writes: 4 + 40 + 30 + 5 + 4 +
    // 4 + 13 = 100 bytes, which is kRecordSize. A change to one needs the same change in the
    // other.
    builder_.StartGroup(nullptr, nullptr);
    builder_.AddSimple(kTypeLong, "B:Id", nullptr);
    builder_.AddField(kTypeString, 40, "B:Name", 0, nullptr, nullptr);
    builder_.AddField(kTypeString, 30, "B:City", 0, nullptr, nullptr);
    builder_.AddField(kTypeDecimal, 5, "B:Amount", 2, nullptr, nullptr);
    builder_.AddSimple(kTypeLong, "B:Qty", nullptr);
    builder_.AddSimple(kTypeLong, "B:Day", nullptr);
    builder_.AddField(kTypeString, 13, "B:Filler", 0, nullptr, nullptr);
    builder_.EndGroup();
    dynfile::KeyHandle* key = builder_.AddKey(kKeyPrimary);
    key->SetLabel("B:ById");
    // The first argument is the field's position counted from one, so the key is made of Id alone.
    key->AddComponent(1, 1);
    builder_.EndDeclaration();
    builder_.SetRecordSize(kRecordSize);
    builder_.AllocateRecord();
    DriverRecord* driver = dynfile::LoadDriverRecord("V60spxX.dll");
    if (driver == nullptr) Die("no SPANDREX driver");
    block()->driver = driver->entry;
  }
  ~BenchFile() {
    VRK$FILE_DESTROY(block(), 0);
    std::free(block()->record);
    // The block belongs to builder_, which is destroyed after this body, so it must not be left
    // holding a pointer to freed memory.
    block()->record = nullptr;
  }
  FileBlock* block() { return builder_.Block(); }
  KeyBlock* key() { return block()->keys[0]; }

 private:
  dynfile::FileBlockBuilder builder_;
};

void RemoveFile(const std::string& path) {
  // SQLite can keep a log, shared memory or a journal beside the database, and a leftover one must
  // not meet a fresh file. The result of remove is ignored, since a name that does not exist is
  // the normal case.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

// ---- SPANDREX ----

void BM_SpandrexAppendBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    RemoveFile(SpandrexPath());
    {
      BenchFile f;
      Vrk$FILE_CREATE(f.block());
      if (Vrk$ERRORCODE() != 0) Die("CREATE");
      Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
      if (Vrk$ERRORCODE() != 0) Die("OPEN");
      // Creating and opening the file are not counted; closing it and destroying the block at the
      // end of the scope are.
      state.ResumeTiming();
      for (uint32_t i = 0; i < gRecords; ++i) {
        MakeRecord(gIds[i], f.block()->record);
        Vrk$FILE_APPEND(f.block());
      }
      if (Vrk$ERRORCODE() != 0) Die("APPEND");
      Vrk$FILE_BUILD(f.block());
      if (Vrk$ERRORCODE() != 0) Die("BUILD");
      Vrk$FILE_CLOSE(f.block());
    }
  }
  gSpandrexBuilt = true;
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

// Called ahead of the timing loop, so a build made here does not count towards the scan or the
// lookups. The block is closed and destroyed on return, before the caller opens the file for
// reading.
void EnsureSpandrex() {
  if (gSpandrexBuilt) return;
  RemoveFile(SpandrexPath());
  BenchFile f;
  Vrk$FILE_CREATE(f.block());
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  for (uint32_t i = 0; i < gRecords; ++i) {
    MakeRecord(gIds[i], f.block()->record);
    Vrk$FILE_APPEND(f.block());
  }
  Vrk$FILE_BUILD(f.block());
  Vrk$FILE_CLOSE(f.block());
  if (Vrk$ERRORCODE() != 0) Die("building the file");
  gSpandrexBuilt = true;
}

void BM_SpandrexKeyScan(benchmark::State& state) {
  EnsureSpandrex();
  BenchFile f;
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  if (Vrk$ERRORCODE() != 0) Die("OPEN");
  char copy[kRecordSize];
  uint64_t sum = 0;
  for (auto _ : state) {
    uint32_t n = 0;
    Vrk$FILE_SETk(f.key());
    // Any error code ends the loop, the end of the file as well as a real failure; the count below
    // tells them apart, because a scan cut short has fewer than gRecords records.
    for (Vrk$FILE_NEXT(f.block()); Vrk$ERRORCODE() == 0; Vrk$FILE_NEXT(f.block())) {
      std::memcpy(copy, f.block()->record, kRecordSize);
      sum += static_cast<uint8_t>(copy[0]);
      ++n;
    }
    if (n != gRecords) Die("the scan missed records");
  }
  benchmark::DoNotOptimize(sum);
  Vrk$FILE_CLOSE(f.block());
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void BM_SpandrexGet(benchmark::State& state) {
  EnsureSpandrex();
  BenchFile f;
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  if (Vrk$ERRORCODE() != 0) Die("OPEN");
  char copy[kRecordSize];
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int32_t id : gLookup) {
      // The lookup takes its key value from the record buffer, so the id goes into the Id field
      // first. The rest of the buffer still holds the previous record, which does no harm as the
      // key has no other field.
      std::memcpy(f.block()->record, &id, 4);
      Vrk$FILE_GETfk(f.block(), f.key());
      if (Vrk$ERRORCODE() != 0) Die("GET");
      std::memcpy(copy, f.block()->record, kRecordSize);
      sum += static_cast<uint8_t>(copy[4]);
    }
  }
  benchmark::DoNotOptimize(sum);
  Vrk$FILE_CLOSE(f.block());
  state.SetItemsProcessed(int64_t(state.iterations()) * gLookup.size());
}

// ---- SQLite by itself ----

sqlite3* OpenReference() {
  sqlite3* db = nullptr;
  if (sqlite3_open(SqlitePath().c_str(), &db) != SQLITE_OK) Die("sqlite3_open");
  // The synchronous level belongs to the connection and is not stored in the database, so it has
  // to be set at each open.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
               nullptr);
  return db;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
}

void SqliteInsertIndex() {
  sqlite3* db = OpenReference();
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, rec BLOB NOT NULL, k)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  // The id column is not bound, so SQLite numbers the rows in insertion order while k holds the
  // shuffled id. Reading by k therefore goes through the index t_k, not the table's own order.
  sqlite3_prepare_v2(db, "INSERT INTO t(rec, k) VALUES(?1, ?2)", -1, &insert, nullptr);
  char record[kRecordSize];
  for (uint32_t i = 0; i < gRecords; ++i) {
    MakeRecord(gIds[i], record);
    // SQLITE_STATIC makes SQLite use the buffer without copying it, so it must stay unchanged
    // until the step is done; it is refilled only in the next round, after the reset.
    sqlite3_bind_blob(insert, 1, record, kRecordSize, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, gIds[i]);
    if (sqlite3_step(insert) != SQLITE_DONE) Die("insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The index is made after the rows, as BUILD follows the APPENDs on the other side, and inside
  // the same transaction.
  Exec(db, "CREATE UNIQUE INDEX t_k ON t(k)");
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

void BM_SqliteInsertIndex(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    RemoveFile(SqlitePath());
    state.ResumeTiming();
    SqliteInsertIndex();
  }
  gSqliteBuilt = true;
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void EnsureSqlite() {
  if (gSqliteBuilt) return;
  RemoveFile(SqlitePath());
  SqliteInsertIndex();
  gSqliteBuilt = true;
}

void BM_SqliteOrderedScan(benchmark::State& state) {
  EnsureSqlite();
  sqlite3* db = OpenReference();
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, rec, k FROM t ORDER BY k", -1, &scan, nullptr);
  char copy[kRecordSize];
  uint64_t sum = 0;
  for (auto _ : state) {
    uint32_t n = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      // The blob's pointer is valid only until the statement is stepped or reset, so the record is
      // copied out at once.
      std::memcpy(copy, sqlite3_column_blob(scan, 1), kRecordSize);
      sum += static_cast<uint8_t>(copy[0]) + static_cast<uint64_t>(sqlite3_column_int64(scan, 2));
      ++n;
    }
    // Rewinds the finished statement so that a further iteration would scan from the first row
    // again.
    sqlite3_reset(scan);
    if (n != gRecords) Die("the reference scan missed records");
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(scan);
  sqlite3_close(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void BM_SqliteLookup(benchmark::State& state) {
  EnsureSqlite();
  sqlite3* db = OpenReference();
  sqlite3_stmt* get = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, rec FROM t WHERE k = ?1", -1, &get, nullptr);
  char copy[kRecordSize];
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int32_t id : gLookup) {
      sqlite3_bind_int64(get, 1, id);
      if (sqlite3_step(get) != SQLITE_ROW) Die("lookup");
      std::memcpy(copy, sqlite3_column_blob(get, 1), kRecordSize);
      sum += static_cast<uint8_t>(copy[4]);
      // A statement must be reset before a new value can be bound to it.
      sqlite3_reset(get);
    }
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(get);
  sqlite3_close(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * gLookup.size());
}

BENCHMARK(BM_SpandrexAppendBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
BENCHMARK(BM_SqliteInsertIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
BENCHMARK(BM_SpandrexKeyScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteOrderedScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SpandrexGet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Keeps the best real time of every benchmark for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // With repetitions the library also reports aggregates such as the mean and the median; only
      // measured runs may compete for the best time.
      if (r.run_type != Run::RT_Iteration) continue;
      // The bare function name, without the iteration and repetition suffixes, is what main looks
      // up.
      std::string name = r.run_name.function_name;
      double t = r.GetAdjustedRealTime();
      if (!seconds.count(name) || t < seconds[name]) seconds[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The times are in each benchmark's display unit, milliseconds for those registered here. The
  // unit cancels out in a ratio only while both sides use the same one.
  std::map<std::string, double> seconds;
};

void Ratio(std::map<std::string, double>& s, const char* job, const char* a, const char* reference,
           const char* b) {
  // A benchmark left out by a command-line filter has no time, and its line is then not printed.
  // Times of 450 and 900 print 0.50: the first side took half as long.
  if (s.count(a) && s.count(b) && s[b] > 0) {
    std::printf("ratio %s vs %s: %.2f\n", job, reference, s[a] / s[b]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* n = std::getenv("SPANDREX_BENCH_RECORDS")) {
    long records = std::strtol(n, nullptr, 10);
    // Text that is not a number gives 0 and leaves the default in place.
    if (records >= 1) gRecords = static_cast<uint32_t>(records);
  }
  gLookups = std::min<uint32_t>(100000, gRecords);
  gIds.resize(gRecords);
  for (uint32_t i = 0; i < gRecords; ++i) gIds[i] = static_cast<int32_t>(i + 1);
  // A fixed seed repeats the same order and lookups from run to run.
  std::mt19937 random(20240601);
  std::shuffle(gIds.begin(), gIds.end(), random);
  std::uniform_int_distribution<int32_t> pick(1, static_cast<int32_t>(gRecords));
  // Ids are drawn with repeats allowed, but always from 1..N, so each lookup has a record to find
  // and a miss is treated as fatal.
  for (uint32_t i = 0; i < gLookups; ++i) gLookup.push_back(pick(random));

  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/bench_spandrexXXXXXX";
  if (mkdtemp(dir) == nullptr) Die("mkdtemp");
  gDir = dir;

  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The blocks live inside the benchmark functions, so they are all destroyed by the time the
  // library is detached.
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);

  std::error_code ignored;
  std::filesystem::remove_all(gDir, ignored);
  auto& s = reporter.seconds;
  std::printf("records: %u of %u bytes, lookups: %u\n", gRecords, kRecordSize, gLookups);
  Ratio(s, "append_build", "BM_SpandrexAppendBuild", "sqlite_insert_index", "BM_SqliteInsertIndex");
  Ratio(s, "key_scan", "BM_SpandrexKeyScan", "sqlite_ordered_scan", "BM_SqliteOrderedScan");
  Ratio(s, "get_by_key", "BM_SpandrexGet", "sqlite_lookup", "BM_SqliteLookup");
  return 0;
}
