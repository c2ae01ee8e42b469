// How SPANDREX keeps its files. One physical file is one SQLite database (write-ahead log,
// synchronous NORMAL: every commit survives a killed process). The database holds any number
// of tables; "db.spx\!orders" names the table "orders" of "db.spx", and a name without "\!"
// names the file's default table (whose name is empty). Table names compare without case.
//
// Inside the database:
//   spandrex_tables   one row per table: its name, a serial number, record size, file flags
//                     and the record layout (the type block's bytes)
//   spandrex_keys     the keys of each table: label, external name, flags, components
//   spandrex_memos    the memos and blobs of each table: label, external name, flags, size
//   spx_data_<serial> the records of one table: "id" (the record's id, never reused while
//                     the table lives), "rec" (the record's bytes), "m<i>" (memo or blob i)
//                     and "k<k>_<c>" (component c of key k, see key_columns.h)
//   spx_data_<serial>_k<k>  the SQL index of key k
// The database's application id marks it as a SPANDREX file; any other database, or a file
// that is no database at all, is refused with an error.
//
// A Database is shared by every block that uses the same physical file in this process
// (found by its real path), so that all of them see one transaction state. It is closed when
// its last user releases it. Unguarded: one thread at a time. (A fill's writer thread, below,
// has the connection only while no other call of the driver uses it.)
//
// Filling a new file: a physical file that CREATE has just made in this process, opened next
// by one block that writes and denies every other open, is filled without the write-ahead
// log: the connection holds the file's lock alone (no other process can open it meanwhile),
// its batches go through a rollback journal, and the pages are written once instead of to the
// log and again into the file (pages past the file's old end are never journaled, so a file
// that grows costs no second write). Each batch's commit is synced as in the log, so a killed
// process or a power cut still leaves every batch committed before (the journal rolls the
// open one back on the next open). The last close of the file goes back to the write-ahead
// log.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/drivers/kit/worker_thread.h"
#include "host/drivers/spandrex/key_columns.h"
#include "host/drivers/spandrex/sql.h"
#include "host/drivers/spandrex/table_definition.h"

namespace host::spandrex {

// How long (ms) a statement waits for a file that another connection holds, unless the
// driver string's BUSY=ms says otherwise.
inline constexpr int kDefaultBusyTimeout = 2000;

// The application id ("SPX1") in the SQLite header that marks a database as a SPANDREX file.
inline constexpr int32_t kApplicationId = 0x53505831;

// A run-time name split into its physical file (a path of this machine) and its table.
struct FileName {
  std::string path;   // host path of the physical file
  std::string table;  // empty: the default table
  bool hasTable = false;
};
// kErrNone, or kErrInvalidFileName for an empty name.
int32_t ParseFileName(const CountedString& name, FileName* out);
int32_t ParseFileName(const std::string& runtimeName, FileName* out);

class Database;

// What opens a file whose definition has an OWNER: the owner, and whether a file that is made
// is encrypted with it (ENCRYPT). The owner is the passphrase of an encrypted file, from which
// the cipher library derives the key (with a salt of the file's own); it is never stored.
struct FileSecret {
  std::string owner;
  bool encrypt = false;
};

// Fill mode's APPEND (Database::FlushAppends): rows per INSERT; at most rows per group handed
// to the writer, and the bytes of records a group aims at (a group is large enough that
// handing it over costs little beside writing it); the groups of a table, and the bytes of
// records they aim at together (enough rows to go on with while the writer commits a batch).
inline constexpr uint32_t kInsertRows = 64;
inline constexpr uint32_t kGroupRows = 16 * kInsertRows;
inline constexpr uint32_t kGroupBytes = 256 * 1024;
inline constexpr uint32_t kMostGroups = 16;
inline constexpr uint32_t kGroupsBytes = 4 * 1024 * 1024;

// One table of an open database, shared by the blocks that have it open.
struct TableState {
  Database* database = nullptr;
  std::string name;  // as stored
  int64_t serial = 0;
  std::string dataTable;  // unquoted
  TableDefinition definition;
  std::vector<KeyLayout> keys;  // one per key of the definition; empty columns for a dynamic one
  std::vector<size_t> recordMemos;  // the memo entries read with the record (not the blobs)
  uint32_t users = 0;
  // False while APPEND has the SQL indexes dropped (BUILD creates them again).
  bool indexesPresent = true;
  // A file filled alone keeps the index of a key whose rows arrive in the index's own order
  // (each row's key after the last one's): such rows go to the index's end, which costs less
  // than building it afterwards. The first row out of order drops that index, as APPEND drops
  // the others at once. While keepsOrder, kept[k-1] tells whether key k's index is kept and
  // lastKey[k-1] holds the key values of the last row appended (empty before the first). Only
  // APPEND and DELETE run while it lasts (neither can put a value past lastKey into a kept
  // index); any other write ends it (Database::StopKeepingOrder).
  bool keepsOrder = false;
  std::vector<bool> kept;
  std::vector<std::vector<KeyValue>> lastKey;
  std::vector<KeyValue> keyScratch;  // the row's values while they are compared

  // Fill mode's APPEND (see Database::FlushAppends): rows wait in a ring of groups of up to
  // groupRows rows each, written by INSERTs of up to kInsertRows rows (insertGroup). APPEND
  // adds rows to groups[filling]; a full group goes to the database's writer, and APPEND goes
  // on with the next group while the writer writes the groups before.
  struct AppendGroup {
    // One record per row: the INSERT's parameters refer to these bytes (and to the key texts
    // inside them) instead of copies of their own. Sized when the group starts.
    std::vector<char> records;
    uint32_t rows = 0;
  };
  std::vector<AppendGroup> groups;  // declared before the statements, so that they outlive them
  uint32_t groupRows = 0;
  uint32_t filling = 0;
  // The key values of the rows of one INSERT, made by whoever writes a group (the writer, or
  // the program once it has waited for the writer).
  std::vector<std::vector<KeyValue>> insertKeys;
  // The next row will get id nextId. It is read from the table when a group starts, unless
  // the groups before went to the writer (their rows take the ids before it).
  int64_t nextId = 0;
  bool idsFollow = false;

  // Prepared on first use, finalized when the table state goes.
  Statement insert;
  Statement insertGroup;
  uint32_t groupWidth = 0;  // parameters per row
  Statement lastId;
  Statement update;
  Statement remove;
  Statement byId;
  Statement count;
  std::vector<Statement> getByKey;  // per key
  std::vector<Statement> blobById;  // per memo entry (blobs only)
};

class Database {
 public:
  ~Database();

  sqlite3* db() const { return db_; }
  // True when the file is encrypted (and was opened with its key).
  bool encrypted() const { return keyed_; }
  const std::string& path() const { return path_; }
  bool readOnly() const { return readOnly_; }

  // Every write bumps the generation, so that open scans know to find their place again.
  uint64_t generation() const { return generation_; }
  void Wrote() { ++generation_; }

  // The run-time's transaction frame: one SQLite transaction shared by every block of this
  // database that joined the frame. The first to join begins it (committing an APPEND batch
  // first), the last to leave commits or rolls it back. Each member holds a user of the
  // database, so that a block closed inside the frame does not close the connection (which
  // would roll the frame back). While the frame is open, APPEND batches and catalog work run
  // inside it.
  bool frameOpen() const { return frameMembers_ > 0; }
  int32_t JoinFrame();
  // Leaves the frame and releases the member's user of the database (which may go with it).
  // The last to leave commits, unless any member left with a rollback; a failed COMMIT rolls
  // the frame back. REQUIRES: the caller joined the frame.
  int32_t LeaveFrame(bool commit);

  // APPEND's batch: a transaction that stays open over many appends.
  bool batchOpen() const { return batchOpen_; }
  int32_t BeginBatch();
  // Commits an open batch (nothing when none is open).
  int32_t CommitBatch();
  // The batch is gone: SQLite rolled it back when a statement in it failed.
  void BatchRolledBack() {
    batchOpen_ = false;
    batchRows = 0;
  }
  uint32_t batchRows = 0;

  // While a file is filled, APPEND keeps its rows in groups written by one multi-row INSERT
  // (TableState's insertGroup) instead of running a statement per row: a statement's start
  // and end cost more than writing the row. A full group is written by the database's writer
  // thread while the program makes the next rows; the rows reach the table before anything
  // else happens on the file (every other statement of the driver, a commit, a close), which
  // first waits for the writer and writes the rows still waiting. The connection is the
  // writer's while it writes: nothing else uses it until FlushAppends has waited for it. The
  // writer also commits each full batch while APPEND goes on with the next (the commit of the
  // next batch waits for it: a killed process loses at most the batch being committed and the
  // open one). A failed write or
  // commit is reported by the next APPEND that hands a group over, or by the next statement;
  // the open batch is rolled back with every row waiting (and a batch whose commit failed goes
  // too), as when a single APPEND fails.
  // Rows of table wait in its groups (called by the driver's APPEND).
  void GroupStarted(TableState* table) { grouped_ = table; }
  // True while rows of table wait in its groups or are being written: its kept indexes
  // (TableState's keepsOrder, kept, lastKey, indexesPresent) are then the writer's, which
  // checks each row's order as it writes it.
  bool Grouping(const TableState* table) const { return grouped_ == table; }
  // The full group table->groups[table->filling] goes to the writer; APPEND goes on with the
  // next group (once the writer has written it, when all are full). kErrNone, or the error of
  // a group written before (the batch rolled back).
  int32_t WriteGroupBehind(TableState* table);
  // The same, when the batch is full: the writer also commits it and begins the next, which
  // APPEND fills meanwhile. A failed commit is reported as a failed write.
  int32_t CommitBehind(TableState* table);
  // Waits for the writer and writes the waiting rows, if any. kErrNone, or the write's error
  // (the batch rolled back).
  int32_t FlushAppends();

  // The table state of a table (shared); null with an error code when it does not exist or its
  // definition is damaged.
  int32_t AcquireTable(const std::string& name, TableState** out);
  void ReleaseTable(TableState* table);
  // True when a table state of that name is in use.
  bool TableInUse(const std::string& name) const;
  uint32_t users() const { return users_; }

  // Catalog work (the database must be writable). Each runs in a transaction of its own.
  int32_t CreateTable(const std::string& name, const TableDefinition& definition);
  int32_t DropTable(const std::string& name);
  int32_t RenameTable(const std::string& from, const std::string& to);
  // The owner of a table of a file that is not encrypted: a salted password hash in the
  // catalog (never the text). SetOwner stores it (an empty owner removes it); CheckOwner is
  // kErrNone when the table has none or owner matches it, else kErrInvalidPassword.
  int32_t SetOwner(const std::string& table, const std::string& owner);
  int32_t CheckOwner(const std::string& table, const std::string& owner);
  // Reads a table's definition without making a table state.
  int32_t ReadDefinition(const std::string& name, TableDefinition* out, int64_t* serial);
  // The number of tables in the catalog, and of other tables besides the driver's own.
  int32_t CountTables(int64_t* tables, int64_t* foreign);

  // Scans that are stepping through results. Schema changes and the end of a transaction
  // reset them first; the generation moves on, so that each finds its place again.
  void ScanStarted(Statement* scan);
  void ScanEnded(Statement* scan);
  void ResetScans();

  // Filling a new file (see above) whose one table is table. BeginFill leaves the write-ahead
  // log and takes the file's lock for this connection; false (and the file as it was) when it
  // cannot, because another connection has the file. EndFill goes back to the log, syncing the
  // file; an error leaves the file as a killed process would. A file whose fill never ended
  // is removed by RemoveUnfinished.
  bool filling() const { return filling_; }
  bool BeginFill(const std::string& table);
  int32_t EndFill();

  // Drops the table's key indexes (APPEND) or creates the missing ones (BUILD). keepOrder:
  // the indexes that can take rows in their order stay, kept as TableState describes; for an
  // empty table only.
  int32_t DropIndexes(TableState* table, bool keepOrder = false);
  int32_t CreateIndexes(TableState* table, int32_t onlyKey /* 0: all */);
  // APPEND of a row that does not wait in a group, while table keeps indexes in order: the
  // row's key values (in record) are checked against the last row's; a kept index that the row
  // would not extend at its end is dropped (the rows waiting in groups are written first).
  int32_t KeepOrder(TableState* table, const char* record);
  // Ends the keeping of indexes in order; with dropKept, the kept indexes go too, as APPEND
  // would have dropped them.
  int32_t StopKeepingOrder(TableState* table, bool dropKept);

 private:
  friend int32_t AcquireDatabase(const std::string&, bool, Database**, const FileSecret&);
  friend void ReleaseDatabase(Database*);
  Database() = default;
  int32_t Configure(bool create);
  // After a ROLLBACK: the tables' indexes are as the rollback left them.
  void RefreshIndexState();
  // Hands the filling group of table to the writer, which writes it and, with commit, ends
  // the batch and begins the next.
  int32_t HandOver(TableState* table, bool commit);
  // Waits for the group being written behind, if any; a failed write is handled as below.
  int32_t WaitForWriter();
  // A group's INSERT failed with rc: the batch goes with every waiting row of table.
  int32_t GroupFailed(TableState* table, int rc);

  std::string path_;
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  bool keyed_ = false;
  // A hash of the owner the file was keyed with, to check later users' owners against.
  std::string keyHash_;
  uint32_t users_ = 0;
  uint64_t generation_ = 0;
  bool batchOpen_ = false;
  bool filling_ = false;
  std::string fillTable_;            // the table of the file being filled
  bool fillCatalogChanged_ = false;  // a table was made, dropped or renamed during the fill
  bool fillPending_ = false;         // a fill was begun and has not ended
  uint32_t frameMembers_ = 0;
  bool frameRollback_ = false;  // a member left with a rollback: the frame rolls back
  std::vector<Statement*> scans_;
  TableState* grouped_ = nullptr;  // the table whose groups hold rows (or are being written)
  // Writes full groups behind APPEND. writerTable_ is the table of the group it was given;
  // writerResult_ SQLite's result code of its work (SQLITE_DONE when all of it went well),
  // read once the writer is waited for.
  kit::WorkerThread writer_;
  TableState* writerTable_ = nullptr;
  int writerResult_ = SQLITE_DONE;
  std::atomic<bool> writerFailed_{false};  // set by the writer as its work fails
  // The writer's piece (kit::WorkerThread::given) that commits the last batch given to it, 0
  // when none is given since the writer was waited for.
  uint64_t lastCommit_ = 0;
  std::map<std::string, std::unique_ptr<TableState>> tables_;  // by upper-case name
};

// The shared database of a physical file. create: a missing file is made (an empty SPANDREX
// database, encrypted with the owner when secret.encrypt and an owner is given); otherwise a
// missing file is kErrFileNotFound and a missing directory kErrPathNotFound. An encrypted file
// opens with its owner only: a wrong or missing owner is kErrInvalidPassword, also when the
// file is open already in this process.
int32_t AcquireDatabase(const std::string& hostPath, bool create, Database** out,
                        const FileSecret& secret = {});
void ReleaseDatabase(Database* database);
// CREATE made this physical file, new, in this process: the next open may fill it (above).
void NoteMadeHere(const std::string& hostPath);
// True, once, when CREATE made this file in this process, it is still the same file and no
// open came since.
bool TakeMadeHere(const std::string& hostPath);

// A file that this process made and filled alone, whose fill did not end (a write failed, as
// on a full disk), holds nothing that anyone relies on; it may still need its journal rolled
// back, which the same failure can keep from working. True when the name is such a file's
// table, no block has the file open, and the file and its journal are gone.
bool RemoveUnfinished(const std::string& hostPath, const std::string& table);

// The database of a physical file when some block uses it now, else null.
Database* OpenDatabaseFor(const std::string& hostPath);
// Closes every database (the driver is going away).
void CloseAllDatabases();

// The SQL of a key's index (CREATE [UNIQUE] INDEX ...).
std::string IndexSql(const TableState& table, const KeyLayout& key);

// The real path of a physical file (its directory resolved), or the path as given when the
// directory does not exist.
std::string CanonicalPath(const std::string& hostPath);

}  // namespace host::spandrex
