// SPANDREX databases: the shared connections, the catalog of tables and the SQL tables and
// indexes behind them.
#include "host/drivers/spandrex/spandrex_store.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/drivers/kit/library_lifetime.h"
#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"

namespace host::spandrex {

namespace {

constexpr int32_t kFormatVersion = 1;
constexpr const char kTableSeparator[] = "\\!";
// A connection is used by one thread at a time (the driver is), so it goes without the mutex
// that would guard it against several.
constexpr int kConnectionFlags = SQLITE_OPEN_NOMUTEX;

constexpr const char kCatalogSql[] =
    "CREATE TABLE IF NOT EXISTS spandrex_tables("
    " name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    " serial INTEGER NOT NULL UNIQUE,"
    " record_size INTEGER NOT NULL,"
    " file_flags INTEGER NOT NULL,"
    " layout BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS spandrex_keys("
    " serial INTEGER NOT NULL, number INTEGER NOT NULL, label TEXT NOT NULL,"
    " external_name TEXT NOT NULL, flags INTEGER NOT NULL, components TEXT NOT NULL,"
    " PRIMARY KEY(serial, number));"
    "CREATE TABLE IF NOT EXISTS spandrex_memos("
    " serial INTEGER NOT NULL, number INTEGER NOT NULL, label TEXT NOT NULL,"
    " external_name TEXT NOT NULL, flags INTEGER NOT NULL, size INTEGER NOT NULL,"
    " PRIMARY KEY(serial, number));";

// The owners of tables of files that are not encrypted, as password hashes. Made when the
// first owner is stored, so that files without owners keep the catalog they had.
constexpr const char kOwnersSql[] =
    "CREATE TABLE IF NOT EXISTS spandrex_owners("
    " name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, hash TEXT NOT NULL)";

// Kept until the library is unloaded: the driver may be stopped during the process's exit.
std::map<std::string, Database*>& Databases() {
  static auto* databases = kit::KeepUntilUnload(new std::map<std::string, Database*>);
  return *databases;
}

// What identifies a file that CREATE made: a file put in its place has another identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size;
  }
};

bool IdentityOf(const std::string& path, FileIdentity* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<int64_t>(st.st_size);
  return true;
}

// The files that CREATE made new in this process and that no open has used since, by real path.
std::map<std::string, FileIdentity>& MadeHere() {
  static auto* made = kit::KeepUntilUnload(new std::map<std::string, FileIdentity>);
  return *made;
}

// The files that this process filled alone and whose fill did not end, by real path: the file
// as the fill left it and its one table, upper-case.
struct Unfinished {
  FileIdentity file;
  std::string table;
};
std::map<std::string, Unfinished>& UnfinishedHere() {
  static auto* unfinished = kit::KeepUntilUnload(new std::map<std::string, Unfinished>);
  return *unfinished;
}

// Runs a one-row PRAGMA to its end (a journal mode change commits after its row) and gives
// its text; SQLite's result code.
int PragmaText(sqlite3* db, const char* sql, std::string* text) {
  text->clear();
  Statement s;
  int rc = s.Prepare(db, sql);
  if (rc != SQLITE_OK) return rc;
  while ((rc = s.Step()) == SQLITE_ROW) *text = s.ColumnText(0);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string Upper(const std::string& s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return u;
}

std::string DataTableName(int64_t serial) { return "spx_data_" + std::to_string(serial); }

bool Exists(const std::string& path, bool* isDirectory) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A single-value query; SQLite's result code.
int QueryInt(sqlite3* db, const char* sql, int64_t* value) {
  Statement s;
  int rc = s.Prepare(db, sql);
  if (rc != SQLITE_OK) return rc;
  rc = s.Step();
  if (rc == SQLITE_ROW) {
    *value = s.ColumnInt(0);
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The memo entries that are read with the record; blobs are read when asked for.
std::vector<size_t> RecordMemos(const TableDefinition& d) {
  std::vector<size_t> memos;
  for (size_t i = 0; i < d.memos.size(); ++i) {
    if (!d.memos[i].blob()) memos.push_back(i);
  }
  return memos;
}

std::vector<KeyLayout> KeyLayouts(const TableDefinition& d, const std::string& dataTable) {
  std::vector<KeyLayout> keys;
  for (uint32_t k = 1; k <= d.keys.size(); ++k) {
    keys.push_back(MakeKeyLayout(d, k, d.keys[k - 1].components, dataTable));
  }
  return keys;
}

// Runs body inside a transaction of its own: committed when it answers kErrNone, rolled back
// otherwise. Inside an open transaction (the run-time's frame) it is a savepoint of it, so
// that a failed step leaves the rest of the frame as it was.
template <typename Body>
int32_t InTransaction(sqlite3* db, Body body) {
  if (!sqlite3_get_autocommit(db)) {
    int rc = Exec(db, "SAVEPOINT spandrex_step");
    if (rc != SQLITE_OK) return ErrorFromSql(db, rc);
    int32_t result = body();
    if (result != kErrNone) Exec(db, "ROLLBACK TO spandrex_step");
    Exec(db, "RELEASE spandrex_step");
    return result;
  }
  int rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return ErrorFromSql(db, rc);
  int32_t result = body();
  if (result == kErrNone) {
    rc = Exec(db, "COMMIT");
    if (rc == SQLITE_OK) return kErrNone;
    result = ErrorFromSql(db, rc);
  }
  Exec(db, "ROLLBACK");
  return result;
}

}  // namespace

int32_t ParseFileName(const std::string& runtimeName, FileName* out) {
  *out = FileName();
  std::string name(runtimeName);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  size_t cut = name.find(kTableSeparator);
  std::string file = name;
  if (cut != std::string::npos) {
    file = name.substr(0, cut);
    out->table = name.substr(cut + sizeof kTableSeparator - 1);
    out->hasTable = !out->table.empty();
  }
  // A name with a 0 byte inside would name another file than it says.
  if (file.empty() || name.find('\0') != std::string::npos) return kErrInvalidFileName;
  out->path = ToHostPath(file);
  if (out->path.empty()) return kErrInvalidFileName;
  return kErrNone;
}

int32_t ParseFileName(const CountedString& name, FileName* out) {
  if (name.text == nullptr || name.length == 0) {
    *out = FileName();
    return kErrInvalidFileName;
  }
  return ParseFileName(std::string(name.text, name.length), out);
}

std::string CanonicalPath(const std::string& hostPath) {
  std::string directory = DirectoryOf(hostPath);
  size_t slash = hostPath.find_last_of('/');
  std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
#if defined(_WIN32)
  char resolved[4096];
  if (::_fullpath(resolved, directory.c_str(), sizeof resolved) == nullptr) return hostPath;
  std::string path(resolved);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#else
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) == nullptr) return hostPath;
  std::string path(resolved);
#endif
  if (path.empty() || path.back() != '/') path += '/';
  return path + base;
}

namespace {

// The path as the path part of a "file:" URI: the characters that a URI gives a meaning
// ("%", "?", "#") are written as %XX escapes.
std::string UriEscaped(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (path.size() > 1 && path[1] == ':') out += '/';  // a drive: "file:/C:/..."
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '%' || c == '?' || c == '#' || u < 0x20 || u >= 0x7F) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// ---- Databases ----

Database::~Database() {
  WaitForWriter();
  writer_.Stop();
  ResetScans();
  tables_.clear();  // finalizes every statement before the connection goes
  if (db_ != nullptr) sqlite3_close_v2(db_);
  // A fill that did not end leaves a file that nobody relies on (RemoveUnfinished).
  if (fillPending_ && !fillCatalogChanged_) {
    FileIdentity file;
    if (IdentityOf(path_, &file)) UnfinishedHere()[path_] = Unfinished{file, Upper(fillTable_)};
  }
}

int32_t Database::Configure(bool create) {
  sqlite3_busy_timeout(db_, kDefaultBusyTimeout);
  sqlite3_extended_result_codes(db_, 1);
  int64_t applicationId = 0, version = 0, pages = 0;
  // The first read of the file: a file that is not a database fails here.
  int rc = QueryInt(db_, "PRAGMA page_count", &pages);
  if (rc == SQLITE_OK) rc = QueryInt(db_, "PRAGMA application_id", &applicationId);
  if (rc == SQLITE_OK) rc = QueryInt(db_, "PRAGMA user_version", &version);
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);

  if (pages == 0) {
    // An empty database: it becomes a SPANDREX file when the driver writes to it.
    if (!create || readOnly_) return kErrNone;
    std::string init = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                       ";PRAGMA user_version=" + std::to_string(kFormatVersion) + ";";
    rc = Exec(db_, init.c_str());
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  } else if (applicationId != kApplicationId) {
    return DriverError("not a SPANDREX file: " + path_);
  } else if (version > kFormatVersion) {
    return DriverError("SPANDREX file of a newer format: " + path_);
  }
  if (!readOnly_) {
    rc = Exec(db_, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;");
    if (rc == SQLITE_OK) rc = Exec(db_, kCatalogSql);
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  }
  return kErrNone;
}

namespace {

// The hash that an owner is compared by while its file is open (kept in memory only).
std::string OwnerHash(const std::string& owner) {
  unsigned char hash[crypto_generichash_BYTES];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(owner.data()),
                     owner.size(), nullptr, 0);
  return std::string(reinterpret_cast<const char*>(hash), sizeof hash);
}

// True when the file's first page looks like one the cipher wrote: a random salt where SQLite
// writes its header text, and after it the header's page size and the page layout left in the
// clear, with the bytes the cipher reserves on every page.
bool LooksEncrypted(const std::string& path) {
  unsigned char header[24];
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got != sizeof header || std::memcmp(header, "SQLite format 3", 15) == 0) return false;
  uint32_t pageSize = (uint32_t(header[16]) << 8) | header[17];
  if (pageSize == 1) pageSize = 65536;
  bool powerOfTwo = pageSize >= 512 && (pageSize & (pageSize - 1)) == 0;
  return powerOfTwo && header[20] > 0 && header[21] == 64 && header[22] == 32 &&
         header[23] == 32;
}

}  // namespace

int32_t AcquireDatabase(const std::string& hostPath, bool create, Database** out,
                        const FileSecret& secret) {
  *out = nullptr;
  if (sodium_init() < 0) return kErrNoMemory;
  std::string path = CanonicalPath(hostPath);
  auto found = Databases().find(path);
  if (found != Databases().end()) {
    Database* d = found->second;
    if (d->keyed_ && (secret.owner.empty() ||
                      sodium_memcmp(OwnerHash(secret.owner).data(), d->keyHash_.data(),
                                    d->keyHash_.size()) != 0)) {
      return kErrInvalidPassword;
    }
    ++d->users_;
    *out = d;
    return kErrNone;
  }
  bool isDirectory = false;
  bool existed = Exists(path, &isDirectory);
  if (!existed) {
    bool directory = false;
    if (!Exists(DirectoryOf(path), &directory) || !directory) return kErrPathNotFound;
    if (!create) return kErrFileNotFound;
    // A new file needs a folder that can be written, as every driver answers for it.
    if (::access(DirectoryOf(path).c_str(), W_OK) != 0) return kErrAccessDenied;
  } else if (isDirectory) {
    return kErrAccessDenied;
  }

  // A new file is keyed from the start when it is to be encrypted; an existing one is first
  // read without a key, and with the owner's when it turns out to be no plain database.
  bool key = !existed && secret.encrypt && !secret.owner.empty();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<Database> d(new Database);
    d->path_ = path;
    int rc = SQLITE_OK;
    bool fileWritable = ::access(path.c_str(), W_OK) == 0;
    bool folderWritable = ::access(DirectoryOf(path).c_str(), W_OK) == 0;
    if (Exists(path, nullptr) && !(fileWritable && folderWritable)) {
      // Writing needs both the file and its folder (for the journal beside it). Without them
      // the file is opened for reading only; in a folder that cannot be written the journal
      // files cannot be made either, so the file is read as one that nobody changes meanwhile.
      if (create) return kErrAccessDenied;
      d->readOnly_ = true;
      std::string name = folderWritable ? path : "file:" + UriEscaped(path) + "?immutable=1";
      rc = sqlite3_open_v2(name.c_str(), &d->db_,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | kConnectionFlags, nullptr);
    } else {
      int flags = SQLITE_OPEN_READWRITE | kConnectionFlags | (create ? SQLITE_OPEN_CREATE : 0);
      rc = sqlite3_open_v2(path.c_str(), &d->db_, flags, nullptr);
    }
    if (rc != SQLITE_OK) return ErrorFromSql(d->db_, rc);
    if (key) {
      rc = sqlite3_key(d->db_, secret.owner.data(), static_cast<int>(secret.owner.size()));
      if (rc != SQLITE_OK) return ErrorFromSql(d->db_, rc);
      d->keyed_ = true;
      d->keyHash_ = OwnerHash(secret.owner);
    }
    int32_t result = d->Configure(create);
    if (result != kErrNone) {
      bool notADatabase = (sqlite3_errcode(d->db_) & 0xFF) == SQLITE_NOTADB;
      if (!notADatabase || !existed) return result;
      // Nothing of the file's contents goes into the answer: a wrong owner and a missing one
      // are the same invalid password.
      if (key) return kErrInvalidPassword;
      if (secret.owner.empty()) {
        return LooksEncrypted(path) ? kErrInvalidPassword
                                    : DriverError("not a SPANDREX file: " + path);
      }
      key = true;
      continue;
    }
    d->users_ = 1;
    *out = d.get();
    Databases()[path] = d.release();
    UnfinishedHere().erase(path);  // opened and read: a file like any other now
    return kErrNone;
  }
  return kErrInvalidPassword;
}

void ReleaseDatabase(Database* database) {
  if (database == nullptr || database->users_ == 0) return;
  if (--database->users_ > 0) return;
  database->CommitBatch();
  database->EndFill();
  Databases().erase(database->path_);
  delete database;
}

void NoteMadeHere(const std::string& hostPath) {
  std::string path = CanonicalPath(hostPath);
  FileIdentity identity;
  if (IdentityOf(path, &identity)) MadeHere()[path] = identity;
}

bool TakeMadeHere(const std::string& hostPath) {
  auto found = MadeHere().find(CanonicalPath(hostPath));
  if (found == MadeHere().end()) return false;
  FileIdentity now;
  bool same = IdentityOf(found->first, &now) && now == found->second;
  MadeHere().erase(found);
  return same;
}

Database* OpenDatabaseFor(const std::string& hostPath) {
  auto found = Databases().find(CanonicalPath(hostPath));
  return found == Databases().end() ? nullptr : found->second;
}

void CloseAllDatabases() {
  for (auto& [path, database] : Databases()) {
    database->CommitBatch();
    database->EndFill();
    delete database;
  }
  Databases().clear();
  MadeHere().clear();
  UnfinishedHere().clear();
}

bool Database::BeginFill(const std::string& table) {
  if (filling_ || readOnly_ || batchOpen_ || frameMembers_ > 0 || !sqlite3_get_autocommit(db_)) {
    return false;
  }
  int64_t tables = 0, foreign = 0;
  if (CountTables(&tables, &foreign) != kErrNone || tables != 1 || foreign != 0) return false;
  // From here the file counts as unfinished until the fill ends (or never began): a write that
  // fails on the way out of the log can leave a journal to roll back.
  fillTable_ = table;
  fillCatalogChanged_ = false;
  fillPending_ = true;
  // Leaving the log needs the only connection to the file; the lock then stays with this one
  // until the fill ends, so that no other process comes in between two batches.
  if (Exec(db_, "PRAGMA locking_mode=EXCLUSIVE") != SQLITE_OK) {
    fillPending_ = false;
    return false;
  }
  std::string mode;
  if (PragmaText(db_, "PRAGMA journal_mode=DELETE", &mode) != SQLITE_OK || mode != "delete" ||
      Exec(db_, "BEGIN EXCLUSIVE") != SQLITE_OK) {
    Exec(db_, "PRAGMA locking_mode=NORMAL");
    // Back in the log without a fault: the file is as it was.
    if (PragmaText(db_, "PRAGMA journal_mode=WAL", &mode) == SQLITE_OK && mode == "wal") {
      fillPending_ = false;
    }
    return false;
  }
  Exec(db_, "COMMIT");
  // In a rollback journal only FULL syncs the journal before the pages it guards are
  // overwritten: a batch committed during the fill survives a power cut as one in the log does.
  Exec(db_, "PRAGMA synchronous=FULL");
  filling_ = true;
  return true;
}

bool RemoveUnfinished(const std::string& hostPath, const std::string& table) {
  std::string path = CanonicalPath(hostPath);
  auto found = UnfinishedHere().find(path);
  if (found == UnfinishedHere().end() || OpenDatabaseFor(path) != nullptr) return false;
  // The file as the fill left it: another process that opened it since would have rolled its
  // journal back or written to it (and made a log beside it).
  FileIdentity now, log;
  if (!IdentityOf(path, &now) || !(now == found->second.file) ||
      IdentityOf(path + "-wal", &log) || Upper(table) != found->second.table) {
    return false;
  }
  UnfinishedHere().erase(found);
  if (std::remove(path.c_str()) != 0) return false;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return true;
}

int32_t Database::EndFill() {
  if (!filling_) return kErrNone;
  // Tried once: a fill that fails here leaves the file unfinished, whatever a second try says.
  filling_ = false;
  int32_t result = CommitBatch();
  writer_.Stop();  // no thread is left behind a file that is not being filled
  if (result != kErrNone) return result;
  ResetScans();
  // Entering the log writes the file's header in a synced transaction, which syncs every page
  // written before it.
  int rc = Exec(db_, "PRAGMA locking_mode=NORMAL;PRAGMA synchronous=FULL");
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  std::string mode;
  rc = PragmaText(db_, "PRAGMA journal_mode=WAL", &mode);
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  if (mode != "wal") return DriverError("the file could not be made durable: " + path_);
  fillPending_ = false;
  rc = Exec(db_, "PRAGMA synchronous=NORMAL");
  return rc == SQLITE_OK ? kErrNone : ErrorFromSql(db_, rc);
}

void Database::ScanStarted(Statement* scan) {
  for (Statement* s : scans_) {
    if (s == scan) return;
  }
  scans_.push_back(scan);
}

void Database::ScanEnded(Statement* scan) {
  for (size_t i = 0; i < scans_.size(); ++i) {
    if (scans_[i] == scan) {
      scans_.erase(scans_.begin() + static_cast<long>(i));
      return;
    }
  }
}

void Database::ResetScans() {
  for (Statement* s : scans_) sqlite3_reset(s->get());
  scans_.clear();
  ++generation_;
}

int32_t Database::JoinFrame() {
  if (readOnly_) return kErrAccessDenied;
  if (frameMembers_ == 0) {
    int32_t result = CommitBatch();
    if (result != kErrNone) return result;
    int rc = Exec(db_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    frameRollback_ = false;
  }
  ++frameMembers_;
  ++users_;
  return kErrNone;
}

int32_t Database::LeaveFrame(bool commit) {
  int32_t result = kErrNone;
  if (!commit) frameRollback_ = true;
  if (--frameMembers_ == 0) {
    ResetScans();
    if (!frameRollback_) {
      int rc = Exec(db_, "COMMIT");
      if (rc != SQLITE_OK) {
        result = ErrorFromSql(db_, rc);
        frameRollback_ = true;
      }
    }
    if (frameRollback_ && !sqlite3_get_autocommit(db_)) {
      Exec(db_, "ROLLBACK");
      RefreshIndexState();
    }
    frameRollback_ = false;
  }
  ReleaseDatabase(this);  // may delete this
  return result;
}

void Database::RefreshIndexState() {
  for (auto& [name, table] : tables_) {
    bool present = true;
    for (const KeyLayout& key : table->keys) {
      if (key.columns.empty()) continue;
      Statement s;
      bool found = s.Prepare(db_, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND "
                                  "name = ?1") == SQLITE_OK;
      if (found) {
        s.BindText(1, key.index);
        found = s.Step() == SQLITE_ROW;
      }
      present = present && found;
      // Kept in order again when the rollback brought it back: it holds the rows of the
      // batches before, whose keys the last values still bound.
      if (table->keepsOrder) table->kept[key.number - 1] = found;
    }
    table->indexesPresent = present;
  }
}

int32_t Database::BeginBatch() {
  if (batchOpen_) return kErrNone;
  // Inside the frame the appends are part of the frame's transaction.
  if (frameMembers_ > 0) return kErrNone;
  int rc = Exec(db_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  batchOpen_ = true;
  batchRows = 0;
  return kErrNone;
}

namespace {

// DROP INDEX of a key: SQLite's result code, with nothing reported (the writer runs it too).
int DropIndexSql(sqlite3* db, const KeyLayout& key) {
  return Exec(db, ("DROP INDEX IF EXISTS " + QuoteIdentifier(key.index)).c_str());
}

// For a key whose index the table keeps in order: whether a row with these values extends the
// index at its end, and then they are the key's last values. A key without DUP takes no equal
// values (BUILD reports them); with DUP equal values follow each other by id, which grows.
bool ExtendsKeptOrder(TableState& table, const KeyLayout& key,
                      const std::vector<KeyValue>& values) {
  std::vector<KeyValue>& last = table.lastKey[key.number - 1];
  int order = last.empty() ? 1 : CompareKeyValues(key, values, last);
  if (order < 0 || (order == 0 && key.unique)) return false;
  last = values;
  return true;
}

// Drops the kept index of a key that a row would not extend: SQLite's result code.
int DropKeptIndex(sqlite3* db, TableState& table, const KeyLayout& key) {
  int rc = DropIndexSql(db, key);
  if (rc != SQLITE_OK) return rc;
  table.kept[key.number - 1] = false;
  table.indexesPresent = false;
  table.keepsOrder = std::find(table.kept.begin(), table.kept.end(), true) != table.kept.end();
  return SQLITE_OK;
}

// Writes the rows of group by the table's INSERT of kInsertRows rows, bound a part of the group
// at a time; in the last part, the parameters of missing rows stay unbound and the INSERT
// passes them over. SQLite's result code (SQLITE_DONE: all written); the first failure ends the
// writing. Runs on the writer thread as well: it reports nothing to the run-time's error state.
int WriteGroup(TableState& table, TableState::AppendGroup& group) {
  Statement& s = table.insertGroup;
  sqlite3* db = table.database->db();
  const uint32_t size = table.definition.recordSize;
  const size_t keyCount = table.keys.size();
  const uint32_t rows = group.rows;
  group.rows = 0;
  std::vector<std::vector<KeyValue>>& keys = table.insertKeys;
  keys.resize(size_t{kInsertRows} * keyCount);
  for (uint32_t first = 0; first < rows; first += kInsertRows) {
    const uint32_t end = std::min(rows, first + kInsertRows);
    // The key values of the part's rows, each checked against the row before it for the
    // indexes kept in order; a kept index that a row would not extend at its end is dropped
    // before the part is written.
    for (uint32_t r = first; r < end; ++r) {
      const char* record = group.records.data() + size_t{r} * size;
      for (size_t k = 0; k < keyCount; ++k) {
        const KeyLayout& key = table.keys[k];
        std::vector<KeyValue>& values = keys[(r - first) * keyCount + k];
        ExtractKey(key, record, &values);
        if (!table.keepsOrder || !table.kept[key.number - 1]) continue;
        if (ExtendsKeptOrder(table, key, values)) continue;
        int rc = DropKeptIndex(db, table, key);
        if (rc != SQLITE_OK) return rc;
      }
    }
    for (uint32_t r = first; r < end; ++r) {
      const char* record = group.records.data() + size_t{r} * size;
      int p = static_cast<int>((r - first) * table.groupWidth) + 1;
      s.BindBlobStatic(p++, record, size);
      for (size_t k = 0; k < keyCount; ++k) {
        const KeyLayout& key = table.keys[k];
        const std::vector<KeyValue>& values = keys[(r - first) * keyCount + k];
        for (size_t i = 0; i < values.size(); ++i) {
          BindKeyValueInPlace(s, p++, key.columns[i], record, values[i]);
        }
      }
    }
    int rc = s.Step();
    s.Reset();
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_DONE;
}

}  // namespace

int32_t Database::GroupFailed(TableState* table, int rc) {
  int32_t result = ErrorFromSql(db_, rc);
  for (TableState::AppendGroup& g : table->groups) g.rows = 0;
  table->idsFollow = false;
  grouped_ = nullptr;
  // The failed write took the batch with it, or left it open without the group's rows, which
  // were reported appended: either way the whole batch goes, as when a single APPEND fails.
  if (batchOpen_) {
    ResetScans();
    if (!sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
    BatchRolledBack();
    RefreshIndexState();
  }
  return result;
}

int32_t Database::WaitForWriter() {
  if (writerTable_ == nullptr) return kErrNone;
  writer_.Wait();
  TableState* table = writerTable_;
  writerTable_ = nullptr;
  lastCommit_ = 0;
  int rc = writerResult_;
  writerResult_ = SQLITE_DONE;
  writerFailed_.store(false, std::memory_order_relaxed);
  return rc == SQLITE_DONE ? kErrNone : GroupFailed(table, rc);
}

int32_t Database::HandOver(TableState* table, bool commit) {
  // A failure of the writer is reported as soon as it is known.
  if (writerFailed_.load(std::memory_order_acquire)) return WaitForWriter();
  // Open scans end here, before the writer commits or drops an index: the connection is the
  // writer's while it works.
  if (!scans_.empty()) {
    int32_t result = WaitForWriter();
    if (result != kErrNone) return result;
    ResetScans();
  }
  // A batch is committed only once the commit of the one before has ended, so that a killed
  // process loses at most the batch being committed and the open one.
  if (commit && writerTable_ != nullptr && lastCommit_ != 0) {
    writer_.WaitUntilEnded(lastCommit_);
    if (writerFailed_.load(std::memory_order_acquire)) return WaitForWriter();
  }
  if (commit) {
    batchRows = 0;
    ++generation_;
  }
  TableState::AppendGroup* group = &table->groups[table->filling];
  table->filling = (table->filling + 1) % static_cast<uint32_t>(table->groups.size());
  table->idsFollow = true;
  writerTable_ = table;
  // Once a piece has failed, the pieces after it write nothing: the batch they belong to goes.
  auto work = [this, table, group, commit] {
    if (writerResult_ != SQLITE_DONE) {
      group->rows = 0;
      return;
    }
    int rc = WriteGroup(*table, *group);
    if (rc == SQLITE_DONE && commit) {
      rc = Exec(db_, "COMMIT");
      if (rc == SQLITE_OK) rc = Exec(db_, "BEGIN IMMEDIATE");
      if (rc == SQLITE_OK) rc = SQLITE_DONE;
    }
    writerResult_ = rc;
    if (rc != SQLITE_DONE) writerFailed_.store(true, std::memory_order_release);
  };
  // The group APPEND fills next must be written: at most all the others wait for the writer.
  if (writer_.Start(work, table->groups.size() - 1)) {
    if (commit) lastCommit_ = writer_.given();
    return kErrNone;
  }
  int32_t result = WaitForWriter();  // no thread to do it: done here
  if (result != kErrNone) return result;
  writerTable_ = table;
  work();
  return WaitForWriter();
}

int32_t Database::WriteGroupBehind(TableState* table) { return HandOver(table, false); }

int32_t Database::CommitBehind(TableState* table) { return HandOver(table, true); }

int32_t Database::FlushAppends() {
  if (grouped_ == nullptr) return kErrNone;
  TableState* table = grouped_;
  int32_t result = WaitForWriter();
  if (result != kErrNone) return result;
  grouped_ = nullptr;
  table->idsFollow = false;
  TableState::AppendGroup& group = table->groups[table->filling];
  if (group.rows == 0) return kErrNone;
  ResetScans();  // the writing may drop an index, which no open scan may stand in the way of
  int rc = WriteGroup(*table, group);
  return rc == SQLITE_DONE ? kErrNone : GroupFailed(table, rc);
}

int32_t Database::CommitBatch() {
  int32_t flushed = FlushAppends();
  if (flushed != kErrNone || !batchOpen_) return flushed;
  ResetScans();
  if (sqlite3_get_autocommit(db_)) {
    // A statement of the batch failed and SQLite rolled the batch back with it.
    BatchRolledBack();
    return DriverError("the records appended since the last commit were rolled back by a failed "
                       "write");
  }
  int rc = Exec(db_, "COMMIT");
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  batchOpen_ = false;
  batchRows = 0;
  return kErrNone;
}

// ---- The catalog ----

int32_t Database::ReadDefinition(const std::string& name, TableDefinition* out, int64_t* serial) {
  *out = TableDefinition();
  Statement s;
  int rc = s.Prepare(db_,
                     "SELECT serial, record_size, file_flags, layout FROM spandrex_tables "
                     "WHERE name = ?1");
  // A database without a catalog (an empty file) has no tables.
  if (rc != SQLITE_OK) {
    int64_t tables = 0;
    QueryInt(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'spandrex_tables'", &tables);
    return tables == 0 ? kErrFileNotFound : ErrorFromSql(db_, rc);
  }
  s.BindText(1, name);
  rc = s.Step();
  if (rc == SQLITE_DONE) return kErrFileNotFound;
  if (rc != SQLITE_ROW) return ErrorFromSql(db_, rc);
  *serial = s.ColumnInt(0);
  int64_t recordSize = s.ColumnInt(1);
  out->fileFlags = static_cast<uint8_t>(s.ColumnInt(2));
  out->layout = s.ColumnText(3);
  if (recordSize < 0 || recordSize > UINT32_MAX || !ReadLayout(out)) {
    return DriverError("the definition of the file is damaged");
  }
  out->recordSize = static_cast<uint32_t>(recordSize);
  for (const FieldLayout& f : out->fields) {
    if (f.offset + FieldExtent(f) > out->recordSize) {
      return DriverError("the definition of the file is damaged");
    }
  }

  Statement keys;
  rc = keys.Prepare(db_,
                    "SELECT label, external_name, flags, components FROM spandrex_keys "
                    "WHERE serial = ?1 ORDER BY number");
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  keys.BindInt(1, *serial);
  while ((rc = keys.Step()) == SQLITE_ROW) {
    KeyDefinition k;
    k.label = keys.ColumnText(0);
    k.externalName = keys.ColumnText(1);
    k.flags = static_cast<uint32_t>(keys.ColumnInt(2));
    bool sound = ComponentsFromText(keys.ColumnText(3), &k.components) &&
                 (k.dynamic() || !k.components.empty()) && out->keys.size() < 255;
    for (int32_t c : k.components) {
      int64_t n = c < 0 ? -static_cast<int64_t>(c) : c;
      if (n < 1 || n > static_cast<int64_t>(out->fields.size())) sound = false;
    }
    if (!sound) return DriverError("the definition of the file's keys is damaged");
    out->keys.push_back(std::move(k));
  }
  if (rc != SQLITE_DONE) return ErrorFromSql(db_, rc);

  Statement memos;
  rc = memos.Prepare(db_,
                     "SELECT label, external_name, flags, size FROM spandrex_memos "
                     "WHERE serial = ?1 ORDER BY number");
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  memos.BindInt(1, *serial);
  while ((rc = memos.Step()) == SQLITE_ROW) {
    MemoDefinition m;
    m.label = memos.ColumnText(0);
    m.externalName = memos.ColumnText(1);
    m.flags = static_cast<uint8_t>(memos.ColumnInt(2));
    int64_t size = memos.ColumnInt(3);
    if (size < 0 || size > UINT32_MAX || out->memos.size() >= 255) {
      return DriverError("the definition of the file's memos is damaged");
    }
    m.size = static_cast<uint32_t>(size);
    out->memos.push_back(std::move(m));
  }
  if (rc != SQLITE_DONE) return ErrorFromSql(db_, rc);
  return kErrNone;
}

int32_t Database::CountTables(int64_t* tables, int64_t* foreign) {
  *tables = 0;
  *foreign = 0;
  int rc = QueryInt(db_,
                    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                    "'spx\\_data\\_%' ESCAPE '\\' AND name NOT LIKE 'spandrex\\_%' ESCAPE '\\' "
                    "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                    foreign);
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  int64_t catalog = 0;
  rc = QueryInt(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'spandrex_tables'", &catalog);
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  if (catalog == 0) return kErrNone;
  rc = QueryInt(db_, "SELECT count(*) FROM spandrex_tables", tables);
  return rc == SQLITE_OK ? kErrNone : ErrorFromSql(db_, rc);
}

std::string IndexSql(const TableState& table, const KeyLayout& key) {
  std::string sql =
      key.unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ";
  sql += QuoteIdentifier(key.index) + " ON " + QuoteIdentifier(table.dataTable) + "(";
  for (size_t i = 0; i < key.columns.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdentifier(key.columns[i].name);
    if (key.columns[i].descending) sql += " DESC";
  }
  // Equal entries of a key with DUP follow each other in the order they were added: every
  // entry of an SQL index ends with its row's id, which orders them. (Files of earlier
  // versions name "id" as a last column too; the order and the plans are the same.)
  sql += ")";
  if (key.optional) sql += " WHERE " + QuoteIdentifier(key.columns.front().name) + " IS NOT NULL";
  return sql;
}

int32_t Database::SetOwner(const std::string& table, const std::string& owner) {
  if (owner.empty()) {
    Statement remove;
    if (remove.Prepare(db_, "DELETE FROM spandrex_owners WHERE name = ?1", false) != SQLITE_OK) {
      return kErrNone;  // no owners table: nothing to remove
    }
    sqlite3_bind_text(remove.get(), 1, table.data(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    int rc = sqlite3_step(remove.get());
    return rc == SQLITE_DONE ? kErrNone : ErrorFromSql(db_, rc);
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, owner.data(), owner.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return kErrNoMemory;
  }
  int rc = Exec(db_, kOwnersSql);
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  Statement put;
  rc = put.Prepare(db_, "INSERT OR REPLACE INTO spandrex_owners(name, hash) VALUES(?1, ?2)", false);
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  sqlite3_bind_text(put.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(put.get(), 2, hash, -1, SQLITE_TRANSIENT);
  rc = sqlite3_step(put.get());
  sodium_memzero(hash, sizeof hash);
  return rc == SQLITE_DONE ? kErrNone : ErrorFromSql(db_, rc);
}

int32_t Database::CheckOwner(const std::string& table, const std::string& owner) {
  if (keyed_) return kErrNone;  // the key was the check
  Statement get;
  if (get.Prepare(db_, "SELECT hash FROM spandrex_owners WHERE name = ?1", false) != SQLITE_OK) {
    return kErrNone;  // no owners table: no table of the file has an owner
  }
  sqlite3_bind_text(get.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(get.get());
  if (rc == SQLITE_DONE) return kErrNone;
  if (rc != SQLITE_ROW) return ErrorFromSql(db_, rc);
  const char* hash = reinterpret_cast<const char*>(sqlite3_column_text(get.get(), 0));
  if (hash == nullptr || owner.empty()) return kErrInvalidPassword;
  return crypto_pwhash_str_verify(hash, owner.data(), owner.size()) == 0 ? kErrNone
                                                                          : kErrInvalidPassword;
}

int32_t Database::CreateTable(const std::string& name, const TableDefinition& definition) {
  if (filling_) fillCatalogChanged_ = true;
  ResetScans();
  return InTransaction(db_, [&]() -> int32_t {
    TableDefinition old;
    int64_t serial = 0;
    int32_t found = ReadDefinition(name, &old, &serial);
    if (found == kErrNone) {
      int32_t dropped = DropTable(name);
      if (dropped != kErrNone) return dropped;
    } else if (found != kErrFileNotFound && found != kErrFileSystem) {
      return found;
    } else if (found == kErrFileSystem) {
      // A damaged definition is replaced along with its table.
      int32_t dropped = DropTable(name);
      if (dropped != kErrNone) return dropped;
    }
    int64_t next = 0;
    int rc = QueryInt(db_, "SELECT coalesce(max(serial), 0) + 1 FROM spandrex_tables", &next);
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    TableState shape;
    shape.dataTable = DataTableName(next);
    shape.definition = definition;
    shape.keys = KeyLayouts(definition, shape.dataTable);

    std::string create = "CREATE TABLE " + QuoteIdentifier(shape.dataTable) +
                         "(\"id\" INTEGER PRIMARY KEY, \"rec\" BLOB NOT NULL";
    for (size_t i = 0; i < definition.memos.size(); ++i) {
      create += ", " + QuoteIdentifier("m" + std::to_string(i + 1)) + " BLOB";
    }
    for (const KeyLayout& key : shape.keys) {
      for (const KeyColumn& column : key.columns) create += ", " + ColumnDeclaration(key, column);
    }
    create += ")";
    rc = Exec(db_, create.c_str());
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    for (const KeyLayout& key : shape.keys) {
      if (key.columns.empty()) continue;
      rc = Exec(db_, IndexSql(shape, key).c_str());
      if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    }

    Statement t;
    rc = t.Prepare(db_,
                   "INSERT INTO spandrex_tables(name, serial, record_size, file_flags, layout) "
                   "VALUES(?1, ?2, ?3, ?4, ?5)");
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    t.BindText(1, name);
    t.BindInt(2, next);
    t.BindInt(3, definition.recordSize);
    t.BindInt(4, definition.fileFlags);
    t.BindBlob(5, definition.layout.data(), definition.layout.size());
    rc = t.Step();
    if (rc != SQLITE_DONE) return ErrorFromSql(db_, rc);

    Statement k;
    rc = k.Prepare(db_,
                   "INSERT INTO spandrex_keys(serial, number, label, external_name, flags, "
                   "components) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    for (size_t i = 0; i < definition.keys.size(); ++i) {
      const KeyDefinition& key = definition.keys[i];
      k.Reset();
      k.BindInt(1, next);
      k.BindInt(2, static_cast<int64_t>(i + 1));
      k.BindText(3, key.label);
      k.BindText(4, key.externalName);
      k.BindInt(5, key.flags);
      k.BindText(6, ComponentsToText(key.components));
      rc = k.Step();
      if (rc != SQLITE_DONE) return ErrorFromSql(db_, rc);
    }

    Statement m;
    rc = m.Prepare(db_,
                   "INSERT INTO spandrex_memos(serial, number, label, external_name, flags, size) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    for (size_t i = 0; i < definition.memos.size(); ++i) {
      const MemoDefinition& memo = definition.memos[i];
      m.Reset();
      m.BindInt(1, next);
      m.BindInt(2, static_cast<int64_t>(i + 1));
      m.BindText(3, memo.label);
      m.BindText(4, memo.externalName);
      m.BindInt(5, memo.flags);
      m.BindInt(6, memo.size);
      rc = m.Step();
      if (rc != SQLITE_DONE) return ErrorFromSql(db_, rc);
    }
    return kErrNone;
  });
}

int32_t Database::DropTable(const std::string& name) {
  if (filling_) fillCatalogChanged_ = true;
  // Part of the caller's transaction when one is open; else one of its own.
  auto body = [&]() -> int32_t {
    Statement s;
    int rc = s.Prepare(db_, "SELECT serial FROM spandrex_tables WHERE name = ?1");
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    s.BindText(1, name);
    rc = s.Step();
    if (rc == SQLITE_DONE) return kErrFileNotFound;
    if (rc != SQLITE_ROW) return ErrorFromSql(db_, rc);
    int64_t serial = s.ColumnInt(0);
    s.Finalize();
    std::string drop = "DROP TABLE IF EXISTS " + QuoteIdentifier(DataTableName(serial));
    rc = Exec(db_, drop.c_str());
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    for (const char* sql : {"DELETE FROM spandrex_keys WHERE serial = ?1",
                            "DELETE FROM spandrex_memos WHERE serial = ?1",
                            "DELETE FROM spandrex_tables WHERE serial = ?1"}) {
      Statement d;
      rc = d.Prepare(db_, sql);
      if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
      d.BindInt(1, serial);
      rc = d.Step();
      if (rc != SQLITE_DONE) return ErrorFromSql(db_, rc);
    }
    return kErrNone;
  };
  ResetScans();
  if (!sqlite3_get_autocommit(db_)) return body();
  return InTransaction(db_, body);
}

int32_t Database::RenameTable(const std::string& from, const std::string& to) {
  if (filling_) fillCatalogChanged_ = true;
  return InTransaction(db_, [&]() -> int32_t {
    TableDefinition d;
    int64_t serial = 0;
    if (!(Upper(from) == Upper(to))) {
      int32_t target = ReadDefinition(to, &d, &serial);
      if (target == kErrNone || target == kErrFileSystem) return kErrAccessDenied;
    }
    Statement s;
    int rc = s.Prepare(db_, "UPDATE spandrex_tables SET name = ?2 WHERE name = ?1");
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
    s.BindText(1, from);
    s.BindText(2, to);
    rc = s.Step();
    if (rc != SQLITE_DONE) return ErrorFromSql(db_, rc);
    return sqlite3_changes(db_) == 1 ? kErrNone : kErrFileNotFound;
  });
}

// ---- Table states ----

int32_t Database::AcquireTable(const std::string& name, TableState** out) {
  *out = nullptr;
  std::string upper = Upper(name);
  auto found = tables_.find(upper);
  if (found != tables_.end()) {
    ++found->second->users;
    *out = found->second.get();
    return kErrNone;
  }
  auto table = std::make_unique<TableState>();
  table->database = this;
  table->name = name;
  int32_t result = ReadDefinition(name, &table->definition, &table->serial);
  if (result != kErrNone) return result;
  table->dataTable = DataTableName(table->serial);
  table->keys = KeyLayouts(table->definition, table->dataTable);
  table->recordMemos = RecordMemos(table->definition);
  table->getByKey.resize(table->keys.size());
  table->blobById.resize(table->definition.memos.size());

  // The indexes are missing while an APPEND batch has them dropped.
  Statement s;
  int rc = s.Prepare(db_, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = ?1");
  if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  for (const KeyLayout& key : table->keys) {
    if (key.columns.empty()) continue;
    s.Reset();
    s.BindText(1, key.index);
    rc = s.Step();
    if (rc != SQLITE_ROW) return ErrorFromSql(db_, rc);
    if (s.ColumnInt(0) == 0) table->indexesPresent = false;
  }
  table->users = 1;
  *out = table.get();
  tables_[upper] = std::move(table);
  ++users_;
  return kErrNone;
}

void Database::ReleaseTable(TableState* table) {
  if (table == nullptr || table->users == 0) return;
  if (--table->users > 0) return;
  if (grouped_ == table) CommitBatch();
  tables_.erase(Upper(table->name));
  ReleaseDatabase(this);
}

bool Database::TableInUse(const std::string& name) const {
  return tables_.find(Upper(name)) != tables_.end();
}

namespace {

int32_t DropIndex(sqlite3* db, const KeyLayout& key) {
  int rc = DropIndexSql(db, key);
  return rc == SQLITE_OK ? kErrNone : ErrorFromSql(db, rc);
}

}  // namespace

int32_t Database::DropIndexes(TableState* table, bool keepOrder) {
  ResetScans();
  table->keepsOrder = false;
  table->kept.assign(table->keys.size(), false);
  table->lastKey.assign(table->keys.size(), {});
  bool dropped = false;
  for (const KeyLayout& key : table->keys) {
    if (key.columns.empty()) continue;
    // An OPT key's index leaves rows out; it is built afterwards as before.
    if (keepOrder && !key.optional) {
      table->kept[key.number - 1] = true;
      table->keepsOrder = true;
      continue;
    }
    int32_t result = DropIndex(db_, key);
    if (result != kErrNone) return result;
    dropped = true;
  }
  table->indexesPresent = !dropped;
  return kErrNone;
}

int32_t Database::KeepOrder(TableState* table, const char* record) {
  std::vector<KeyValue>& values = table->keyScratch;
  for (const KeyLayout& key : table->keys) {
    if (!table->kept[key.number - 1]) continue;
    ExtractKey(key, record, &values);
    if (ExtendsKeptOrder(*table, key, values)) continue;
    int32_t result = FlushAppends();
    if (result != kErrNone) return result;
    ResetScans();
    int rc = DropKeptIndex(db_, *table, key);
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  }
  return kErrNone;
}

int32_t Database::StopKeepingOrder(TableState* table, bool dropKept) {
  if (!table->keepsOrder) return kErrNone;
  table->keepsOrder = false;
  if (!dropKept) return kErrNone;
  ResetScans();
  for (const KeyLayout& key : table->keys) {
    if (!table->kept[key.number - 1]) continue;
    int32_t result = DropIndex(db_, key);
    if (result != kErrNone) return result;
    table->indexesPresent = false;
  }
  return kErrNone;
}

int32_t Database::CreateIndexes(TableState* table, int32_t onlyKey) {
  ResetScans();
  for (const KeyLayout& key : table->keys) {
    if (key.columns.empty()) continue;
    if (onlyKey != 0 && key.number != static_cast<uint32_t>(onlyKey)) continue;
    int rc = Exec(db_, IndexSql(*table, key).c_str());
    if (rc != SQLITE_OK) return ErrorFromSql(db_, rc);
  }
  if (onlyKey == 0) {
    table->indexesPresent = true;
    table->keepsOrder = false;
  }
  return kErrNone;
}

}  // namespace host::spandrex
