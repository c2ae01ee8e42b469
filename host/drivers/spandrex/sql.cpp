// The SQLite layer of the SPANDREX driver.
#include "host/drivers/spandrex/sql.h"

#include "host/runtime/error_state.h"
#include "runtime/error_code.h"

namespace host::spandrex {

// The two reserved characters are the outer quotes; each inner quote adds one more, so a"b becomes
// "a""b" and an empty name becomes "".
std::string QuoteIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

int32_t ErrorFromSql(sqlite3* db, int rc) {
  // The low byte of an extended result code is its primary code: SQLITE_CONSTRAINT_UNIQUE, 2067,
  // gives 19, SQLITE_CONSTRAINT. The duplicate-key test needs the whole rc; a bare 19 ends as a
  // file system error.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kErrNone;
    case SQLITE_CONSTRAINT:
      if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
        return kErrDuplicateKey;
      }
      break;
    case SQLITE_BUSY:
      // Another connection held the file for the whole busy timeout.
      return kErrFileLocked;
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrAccessDenied;
    case SQLITE_NOMEM:
      return kErrNoMemory;
    default:
      break;
  }
  // sqlite3_errmsg describes the connection's latest call, so translate a failure before using db
  // again.
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  SetFileError(rc, message ? message : sqlite3_errstr(rc));
  return kErrFileSystem;
}

int32_t DriverError(const std::string& message) {
  SetFileError(kErrFileSystem, message);
  return kErrFileSystem;
}

int Statement::Prepare(sqlite3* db, std::string_view sql, bool persistent) {
  // Preparing overwrites stmt_, so a statement still held would leak without this.
  Finalize();
  return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                            persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
}

void Statement::Finalize() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

void Statement::Reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings; clearing them makes every parameter NULL and drops pointers
  // bound without copying.
  sqlite3_clear_bindings(stmt_);
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace host::spandrex
