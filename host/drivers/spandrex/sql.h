// The driver's thin layer over SQLite: a prepared statement that finalizes itself, quoting of
// identifiers, and the translation of SQLite's result codes into the run-time's error codes.
//
// Every value reaches SQL as a bound parameter; identifiers are always written through
// QuoteIdentifier, so that no name can change what a statement does.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace host::spandrex {

// "name" with every " doubled.
std::string QuoteIdentifier(std::string_view name);

// The run-time error code for an SQLite result code: 40 for a unique constraint, 5 for a file
// that is locked or read-only, 8 when memory ran out; anything else is error 90 with SQLite's
// own code and message (host::SetFileError), and so is answered as kErrFileSystem.
int32_t ErrorFromSql(sqlite3* db, int rc);
// Error 90 with a message of the driver's own (for damaged definitions and the like).
int32_t DriverError(const std::string& message);

class Statement {
 public:
  Statement() = default;
  ~Statement() { Finalize(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      Finalize();
      stmt_ = other.stmt_;
      other.stmt_ = nullptr;
    }
    return *this;
  }

  // SQLite's result code; the statement is empty on failure. persistent: kept for many uses.
  int Prepare(sqlite3* db, std::string_view sql, bool persistent = false);
  void Finalize();
  bool ready() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  // Resets the statement and clears its bindings.
  void Reset();
  int Step() { return sqlite3_step(stmt_); }

  // Parameters are numbered from 1.
  void BindInt(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void BindReal(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void BindNull(int i) { sqlite3_bind_null(stmt_, i); }
  void BindText(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // Binds without copying: the bytes must stay put until the statement is reset.
  void BindTextStatic(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void BindBlob(int i, const void* p, size_t n) {
    // A zero-length blob is bound as an empty blob, never as NULL.
    if (n == 0) {
      sqlite3_bind_zeroblob(stmt_, i, 0);
    } else {
      sqlite3_bind_blob(stmt_, i, p, static_cast<int>(n), SQLITE_TRANSIENT);
    }
  }
  // Binds without copying: the bytes must stay put until the statement is reset.
  void BindBlobStatic(int i, const void* p, size_t n) {
    if (n == 0) {
      sqlite3_bind_zeroblob(stmt_, i, 0);
    } else {
      sqlite3_bind_blob(stmt_, i, p, static_cast<int>(n), SQLITE_STATIC);
    }
  }

  // Columns are numbered from 0.
  int64_t ColumnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string_view ColumnBytes(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n))
             : std::string_view();
  }
  std::string ColumnText(int i) const { return std::string(ColumnBytes(i)); }
  int ColumnType(int i) const { return sqlite3_column_type(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs SQL text without results (one or more statements). SQLite's result code.
int Exec(sqlite3* db, const char* sql);

}  // namespace host::spandrex
