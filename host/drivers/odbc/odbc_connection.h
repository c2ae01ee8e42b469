// Connections and statements of the ODBC driver, on the platform's ODBC driver manager.
//
// A connection is opened from a block's OWNER: a connection string ("Driver=...;Server=...")
// or a data source name ("shop", taken as "DSN=shop"). A password missing from it may come
// from the environment (DYNFILE_ODBC_PWD) or from the data source's own configuration. Blocks
// with the same connection text share one connection (reference counted), so that a
// transaction frame over several tables of one database is one transaction of the server.
//
// Every failure becomes error 90 whose text is the engine's SQLSTATE and message, with the
// password taken out of it: no password is ever written to a message.
//
// Values travel as text both ways (bound parameters of SQL_C_CHAR with the column's SQL type,
// result columns handed out as text), so that one path serves every engine; NULL is a value
// without text. Integers of PostgreSQL are fetched in binary form and written as text by the
// statement, which costs far less than the engine's driver making the text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include "host/drivers/kit/worker_thread.h"

namespace host::odbc {

enum class Dialect { kPostgres, kSqlite, kOther };

using Cell = std::optional<std::string>;  // one value; nullopt is NULL

// What a bound parameter is to the engine.
struct ParamType {
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLSMALLINT cType = SQL_C_CHAR;  // SQL_C_BINARY sends the bytes as they are
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

class Connection;

// One statement handle. REQUIRES: the connection outlives the statement.
class Statement {
 public:
  // On the connection's reader thread (Connection::StartReader) a statement neither waits for
  // the reader nor reports a failure to the run-time's error state (another thread owns
  // that): its caller learns only that it failed.
  explicit Statement(Connection* connection) : connection_(connection) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // kErrNone or error 90 with the engine's text.
  int32_t Prepare(const std::string& sql);
  // Executes the prepared statement with these parameters (one row of them).
  int32_t Execute(const std::vector<ParamType>& types, const std::vector<Cell>& values);
  // Executes sql at once with these parameters (one row of them).
  int32_t Run(const std::string& sql, const std::vector<ParamType>& types,
              const std::vector<Cell>& values);
  // The next row of the result: true with *row filled (every column as text), false at the
  // end; *error is kErrNone unless the fetch failed.
  bool Fetch(std::vector<Cell>* row, int32_t* error);
  // REQUIRES: before the first Fetch of a result. Every value is read in pieces, none through
  // a bound buffer (for values longer than the engine says their columns hold).
  void ReadInPieces() { inPieces_ = true; }
  // A value of the last row fetched was longer than its bound buffer and came cut short.
  bool truncated() const { return truncated_; }
  // Rows the last statement changed (-1 unknown).
  int64_t RowCount();
  void CloseCursor();
  SQLHSTMT handle();

  // The SQLSTATE of the last failure of this statement ("" none).
  const std::string& lastState() const { return lastState_; }

 private:
  int32_t Allocate();
  // Closes what the statement had open and binds these parameters.
  int32_t Bind(const std::vector<ParamType>& types, const std::vector<Cell>& values);
  int32_t Check(SQLRETURN rc, const char* what);
  // Every call of the statement's handle starts here: the connection's reader ends first.
  void Claim();

  Connection* connection_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::vector<std::string> buffers_;  // parameter texts, alive until the next Execute
  std::vector<SQLLEN> indicators_;
  // Result columns, bound lazily column by column for a block of rows: column c of row r at
  // columns_[c][r * widths_[c]], its length in indicators_[c][r].
  std::vector<std::unique_ptr<char[]>> columns_;
  std::vector<std::vector<SQLLEN>> columnIndicators_;
  std::vector<size_t> widths_;
  std::vector<char> binary_;  // per column: read as bytes, not as text
  // How each bound column arrives: as text, or in binary form that is turned into text.
  enum : char { kText, kLong, kBigint };
  std::vector<char> kinds_;
  static size_t BinaryToText(char kind, const char* value, char* text, size_t room);
  SQLULEN rowsInBlock_ = 0;  // rows the last block fetch gave
  SQLULEN nextInBlock_ = 0;  // the next of them to hand out
  bool blockDone_ = false;   // the last block fetch reached the end
  SQLSMALLINT columnCount_ = -1;
  bool truncated_ = false;
  bool inPieces_ = false;
  std::string lastState_;
};

class Connection {
 public:
  // The connection for the block's OWNER text, shared with other blocks that give the same.
  static int32_t Acquire(const std::string& owner, Connection** out);
  // Gives a connection back; the last release disconnects.
  static void Release(Connection* connection);

  Dialect dialect() const { return dialect_; }
  SQLHDBC handle() const { return dbc_; }

  // Runs statements that return no rows.
  int32_t Execute(const std::string& sql);

  // Error 90 from the diagnostics of a handle: "SQLSTATE: message" of each record, password
  // removed, after what. *state receives the first SQLSTATE.
  int32_t Fail(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& what,
               std::string* state = nullptr);
  // The text without the connection's password and without any "PWD=" value.
  std::string Scrub(const std::string& text) const;

  // Transactions of the server. Autocommit is on outside them.
  int32_t Begin();
  int32_t End(bool commit);
  bool inTransaction() const { return transaction_; }

  // Runs work on a thread of its own while the caller goes on: a read ahead, whose statement
  // is one of the reader's. Every other use of the connection waits for the work to end
  // first, so that the connection's calls still run one at a time. False (work not run) when
  // no thread can be started.
  bool StartReader(std::function<void()> work);
  // Waits until the reader's work (if any) has ended.
  void WaitForReader();
  // True on the reader's own thread.
  bool OnReader() const { return reader_.OnWorker(); }

  // A second connection to the same database, with the same text, for reads ahead in order:
  // while this connection's reader reads one range of rows, the side's reads the next. Made
  // on first use, connected by its own reader (Connect), closed with this connection; null
  // once it could not connect. Its statements run only on its reader, and it never reports
  // to the run-time's error state. It sees only what is committed: no read of a connection in
  // a transaction goes there, and Begin waits for its reader as for this one's.
  Connection* Side();
  // On the side's reader: connects it if it is not yet; false (nothing reported) when it
  // cannot, and from then on Side() gives null.
  bool ConnectSide();
  ~Connection();

  // A transaction frame of the run-time has this many blocks in it.
  int frameMembers = 0;
  // A part of the frame was rolled back or failed: the frame ends rolled back.
  bool frameFailed = false;

 private:
  Connection() = default;
  int32_t Connect(const std::string& text);

  std::string key_;
  std::string password_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  Dialect dialect_ = Dialect::kOther;
  bool transaction_ = false;
  int references_ = 0;
  std::unique_ptr<Connection> side_;
  bool quiet_ = false;                       // a side: failures are not reported
  std::atomic<bool> sideUnusable_{false};  // a side that could not connect
  // The reader: declared last, so that it ends before anything its work may touch.
  kit::WorkerThread reader_;
};

// Frees the driver manager's environment. REQUIRES: every connection is released.
void ReleaseEnvironment();

// A quoted identifier: "name" with every inner quote doubled.
std::string Quote(const std::string& name);

// True for an SQLSTATE (or message) of a unique key that would be duplicated.
bool IsDuplicateKey(const std::string& state, const std::string& message);

}  // namespace host::odbc
