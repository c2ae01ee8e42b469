// Adding records one by one: a program creates a SPANDREX file of 10 fields with a unique key
// and a duplicate key of two components, sets the fields of each record through SetField and
// adds it with the ADD file statement, then closes the file. Held against SQLite doing the same
// in a new database: CREATE TABLE of the same ten columns, the same two indexes, then the same
// rows inserted through one prepared statement in one transaction, and the database closed.
// Both sides start from no file and end with the file closed, and their rounds alternate.
//
// Two ratios: the records added inside one transaction frame (BEGIN before the first ADD,
// COMMIT after the last), the same work as the reference's one transaction; and each ADD on
// its own, made permanent one by one, as a program without a frame gets it.
//
// Environment: DYNFILE_BENCH_ADD_RECORDS (default 20,000), DYNFILE_BENCH_ADD_ROUNDS (default 5).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fair.h"
#include "dynfile/dyn_file.h"
#include "dynfile/library_entry.h"
#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/value_stack.h"

namespace {

using dynfile::DynFile;

const char kDefinition[] =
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
const char* kLabels[] = {"Id", "Name", "City", "Amount", "Qty", "Day", "Code", "Price", "Flags",
                         "Filler"};
constexpr int kColumns = 10;

using LoadDefinitionTextEntry = void (*)(DynFile*, uint8_t, uint8_t, uint8_t);  // 7
using KillEntry = void (*)(DynFile*);                                           // 14
using FieldNumberEntry = int32_t (*)(DynFile*);                                 // 17
using SetFieldEntry = int32_t (*)(DynFile*, int32_t, int32_t);                  // 22
using FileBlockOfEntry = FileBlock* (*)(DynFile*);                              // 64

template <typename Entry>
Entry Slot(DynFile* f, int slot) {
  return reinterpret_cast<Entry>((*reinterpret_cast<void***>(f))[slot]);
}

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_add: %s (error %d)\n", what, Vrk$ERRORCODE());
  std::exit(1);
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  long n = text ? std::strtol(text, nullptr, 10) : 0;
  return n >= 1 ? static_cast<uint32_t>(n) : fallback;
}

// The rows, as the texts both sides are given.
std::vector<std::vector<std::string>> MakeRows(uint32_t n) {
  std::vector<std::vector<std::string>> rows(n);
  char buffer[64];
  for (uint32_t i = 0; i < n; ++i) {
    int id = static_cast<int>(i + 1);
    auto& r = rows[i];
    r.push_back(std::to_string(id));
    std::snprintf(buffer, sizeof buffer, "Customer %d Longname", (id * 7919) % 100000);
    r.push_back(buffer);
    r.push_back("City " + std::to_string(id % 500));
    std::snprintf(buffer, sizeof buffer, "%d.%02d", (id * 37) % 1000000, id % 100);
    r.push_back(buffer);
    r.push_back(std::to_string(id % 97 + 1));
    r.push_back(std::to_string(70000 + id % 3000));
    r.push_back(std::to_string(id % 10000));
    std::snprintf(buffer, sizeof buffer, "%d.%02d", (id * 13) % 10000, id % 100);
    r.push_back(buffer);
    r.push_back(std::to_string(id % 32000));
    r.push_back("f" + std::to_string(id % 1000));
  }
  return rows;
}

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

// The job: create, open, SetField and ADD per record, close.
double AddThroughFileStatements(const std::string& path,
                                const std::vector<std::vector<std::string>>& rows, bool framed) {
  RemoveDatabase(path);
  return benchfair::Seconds([&] {
    DynFile* file = CREATEDYNFILE();
    std::string name = host::ToRuntimePath(path);
    Vrk$PushCString("");
    Vrk$PushCString("");
    Vrk$PushString(name.data(), static_cast<uint32_t>(name.size()));
    Vrk$PushCString(kDefinition);
    Slot<LoadDefinitionTextEntry>(file, 7)(file, 0, 0, 0);
    FileBlock* b = Slot<FileBlockOfEntry>(file, 64)(file);
    if (b == nullptr) Die("LoadDefinitionText");
    int32_t fields[kColumns];
    for (int c = 0; c < kColumns; ++c) {
      Vrk$PushCString(kLabels[c]);
      fields[c] = Slot<FieldNumberEntry>(file, 17)(file);
      if (fields[c] == 0) Die("no such field");
    }
    auto setField = Slot<SetFieldEntry>(file, 22);
    Vrk$FILE_CREATE(b);
    if (Vrk$ERRORCODE() != 0) Die("CREATE");
    Vrk$FILE_OPEN(b, kAccessReadWrite | kShareDenyWrite);
    if (Vrk$ERRORCODE() != 0) Die("OPEN");
    if (framed) {
      Vrk$TRANSACTION_BEGIN(1, &b);
      if (Vrk$ERRORCODE() != 0) Die("BEGIN");
    }
    for (const auto& row : rows) {
      for (int c = 0; c < kColumns; ++c) {
        Vrk$PushString(row[c].data(), static_cast<uint32_t>(row[c].size()));
        setField(file, fields[c], 0);
      }
      Vrk$FILE_ADD(b);
      if (Vrk$ERRORCODE() != 0) Die("ADD");
    }
    if (framed) {
      Vrk$TRANSACTION_COMMIT();
      if (Vrk$ERRORCODE() != 0) Die("COMMIT");
    }
    if (Vrk$FILE_RECORDS(b) != static_cast<int32_t>(rows.size())) Die("records missing");
    Vrk$FILE_CLOSE(b);
    Slot<KillEntry>(file, 14)(file);
    delete file;
  });
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "bench_add: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The reference: the same table, indexes and rows in SQLite, one prepared INSERT, one
// transaction.
double InsertThroughSqlite(const std::string& path,
                           const std::vector<std::vector<std::string>>& rows) {
  RemoveDatabase(path);
  return benchfair::Seconds([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Die("sqlite3_open");
    Check(sqlite3_exec(db,
                       "CREATE TABLE bench(Id INTEGER NOT NULL, Name TEXT, City TEXT, Amount "
                       "NUMERIC, Qty INTEGER, Day INTEGER, Code TEXT, Price NUMERIC, Flags "
                       "INTEGER, Filler TEXT);"
                       "CREATE UNIQUE INDEX bench_id ON bench(Id);"
                       "CREATE INDEX bench_city ON bench(City, Day);",
                       nullptr, nullptr, nullptr),
          db, "CREATE");
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO bench VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert,
                             nullptr),
          db, "prepare");
    for (const auto& row : rows) {
      for (int c = 0; c < kColumns; ++c) {
        sqlite3_bind_text(insert, c + 1, row[c].data(), static_cast<int>(row[c].size()),
                          SQLITE_STATIC);
      }
      Check(sqlite3_step(insert), db, "INSERT");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "COMMIT");
    sqlite3_close(db);
  });
}

}  // namespace

int main() {
  uint32_t n = EnvNumber("DYNFILE_BENCH_ADD_RECORDS", 20000);
  int rounds = static_cast<int>(EnvNumber("DYNFILE_BENCH_ADD_ROUNDS", 5));
  char dir[] = "/tmp/bench_addXXXXXX";
  if (mkdtemp(dir) == nullptr) Die("mkdtemp");
  std::string spx = std::string(dir) + "/add.spx";
  std::string db = std::string(dir) + "/add.db";
  auto rows = MakeRows(n);

  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  auto framed = benchfair::Compare(
      rounds, [&] { return AddThroughFileStatements(spx, rows, true); },
      [&] { return InsertThroughSqlite(db, rows); });
  auto single = benchfair::Compare(
      rounds, [&] { return AddThroughFileStatements(spx, rows, false); },
      [&] { return InsertThroughSqlite(db, rows); });
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  std::printf("add: %u records of %d fields; in one frame %.3f s (%.3f to %.3f), one by one "
              "%.3f s (%.3f to %.3f), SQLite %.3f s (%.3f to %.3f)\n",
              n, kColumns, framed.job.median, framed.job.low, framed.job.high, single.job.median,
              single.job.low, single.job.high, framed.reference.median, framed.reference.low,
              framed.reference.high);
  benchfair::PrintRatio("add_in_transaction", "sqlite3_prepared_insert", framed);
  benchfair::PrintRatio("add_one_by_one", "sqlite3_prepared_insert", single);
  return 0;
}
