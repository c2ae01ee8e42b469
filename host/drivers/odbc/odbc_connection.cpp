// Connections, statements and the engine's diagnostics.
#include "host/drivers/odbc/odbc_connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>
#endif

#include "host/drivers/kit/library_lifetime.h"
#include "host/runtime/error_state.h"
#include "runtime/error_code.h"

namespace host::odbc {
namespace {

// Column values longer than this are read in pieces instead of through a bound buffer.
constexpr SQLULEN kLongestBoundColumn = 4096;
// Rows fetched at a time into bound buffers, and the bytes those buffers may take.
constexpr SQLULEN kRowsPerBlock = 256;
constexpr size_t kBlockBytes = 1 << 20;

SQLHENV env = SQL_NULL_HENV;

// Writes n as decimal digits at the end of [text, end); returns where they start.
char* DigitsBefore(char* end, uint64_t n, int width) {
  char* at = end;
  // 32-bit steps where they suffice: a 64-bit division is a library call on this machine.
  if (n <= UINT32_MAX) {
    uint32_t m = static_cast<uint32_t>(n);
    do {
      *--at = static_cast<char>('0' + m % 10);
      m /= 10;
      --width;
    } while (m != 0 || width > 0);
    return at;
  }
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
    --width;
  } while (n != 0 || width > 0);
  return at;
}

}  // namespace

// The text of an integer the engine's driver gave in binary form: the same text its own
// conversion would give.
size_t Statement::BinaryToText(char kind, const char* value, char* text, size_t room) {
  char buffer[32];
  char* end = buffer + sizeof buffer;
  int64_t n = 0;
  if (kind == kLong) {
    SQLINTEGER v;
    std::memcpy(&v, value, sizeof v);
    n = v;
  } else {
    SQLBIGINT v;
    std::memcpy(&v, value, sizeof v);
    n = v;
  }
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  char* at = DigitsBefore(end, magnitude, 1);
  if (n < 0) *--at = '-';
  size_t length = static_cast<size_t>(end - at);
  if (length > room) length = room;
  std::memcpy(text, at, length);
  return length;
}

namespace {

// The driver manager keeps process-wide caches (its configuration, its drivers' settings) that
// it never frees; unloaded with this driver it would leave them behind unreachable every time.
// So it stays loaded for the process, while this driver may come and go.
void KeepDriverManager() {
#if !defined(_WIN32)
  static bool kept = false;
  if (kept) return;
  kept = true;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&SQLAllocHandle), &info) != 0 && info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
  }
#endif
}

// The same for the engine's ODBC driver, which the driver manager would unload with the last
// connection (name is its file name as the connection reports it), and for the driver
// manager's installer library that the engine's driver reads its settings with.
void KeepEngineDriver(const std::string& name) {
#if !defined(_WIN32)
  struct Search {
    std::string name;
    std::vector<std::string> paths;
  } search{name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        std::string path = info->dlpi_name ? info->dlpi_name : "";
        size_t slash = path.rfind('/');
        std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if ((!s->name.empty() && base == s->name) || base.rfind("libodbcinst.", 0) == 0) {
          s->paths.push_back(path);
        }
        return 0;
      },
      &search);
  for (const std::string& path : search.paths) {
    dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
#else
  (void)name;
#endif
}

SQLHENV Environment() {
  if (env == SQL_NULL_HENV) {
    KeepDriverManager();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
      env = SQL_NULL_HENV;
      return env;
    }
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  return env;
}

std::map<std::string, Connection*>& Pool() {
  static auto* pool = kit::KeepUntilUnload(new std::map<std::string, Connection*>);
  return *pool;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// The value of attribute name (upper case) in a connection string, or "" (found false).
std::string AttributeOf(const std::string& text, const std::string& name, bool* found) {
  *found = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    // A value in braces may hold semicolons.
    size_t eq = part.find('=');
    if (eq != std::string::npos) {
      std::string key = part.substr(0, eq);
      while (!key.empty() && key.front() == ' ') key.erase(0, 1);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      if (Upper(key) == name) {
        size_t valueAt = at + eq + 1;
        if (valueAt < text.size() && text[valueAt] == '{') {
          size_t close = text.find('}', valueAt);
          if (close != std::string::npos) {
            *found = true;
            return text.substr(valueAt + 1, close - valueAt - 1);
          }
        }
        *found = true;
        return part.substr(eq + 1);
      }
    }
    at = end + 1;
  }
  return std::string();
}

}  // namespace

void ReleaseEnvironment() {
  if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  env = SQL_NULL_HENV;
}

std::string Quote(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

bool IsDuplicateKey(const std::string& state, const std::string& message) {
  if (state == "23505") return true;
  // SQLite's driver gives a general SQLSTATE; its message names the constraint.
  if (message.find("UNIQUE constraint failed") != std::string::npos) return true;
  return state.rfind("23", 0) == 0 && (message.find("UNIQUE") != std::string::npos ||
                                       message.find("unique") != std::string::npos);
}

// Connection ---------------------------------------------------------------------------------

int32_t Connection::Acquire(const std::string& owner, Connection** out) {
  *out = nullptr;
  std::string text = owner;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) {
    SetFileError(kErrFileSystem,
                 "no connection: OWNER must give an ODBC connection string or a data source name");
    return kErrFileSystem;
  }
  if (text.find('=') == std::string::npos) text = "DSN=" + text;
  auto it = Pool().find(text);
  if (it != Pool().end()) {
    ++it->second->references_;
    *out = it->second;
    return kErrNone;
  }
  auto* connection = new Connection;
  connection->key_ = text;
  int32_t result = connection->Connect(text);
  if (result != kErrNone) {
    delete connection;
    return result;
  }
  connection->references_ = 1;
  Pool()[text] = connection;
  *out = connection;
  return kErrNone;
}

void Connection::Release(Connection* connection) {
  if (connection == nullptr || --connection->references_ > 0) return;
  connection->WaitForReader();
  if (Connection* side = connection->side_.get()) {
    side->WaitForReader();
    if (side->dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(side->dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, side->dbc_);
    }
    connection->side_.reset();
  }
  Pool().erase(connection->key_);
  if (connection->transaction_) connection->End(false);
  SQLDisconnect(connection->dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, connection->dbc_);
  delete connection;
}

Connection* Connection::Side() {
  if (side_ && side_->sideUnusable_) return nullptr;
  if (!side_) {
    side_.reset(new Connection);
    side_->key_ = key_;
    side_->quiet_ = true;
    side_->dialect_ = dialect_;
  }
  return side_.get();
}

bool Connection::ConnectSide() {
  if (dbc_ != SQL_NULL_HDBC) return true;
  if (sideUnusable_ || Connect(key_) != kErrNone) {
    sideUnusable_ = true;
    return false;
  }
  return true;
}

int32_t Connection::Connect(const std::string& given) {
  SQLHENV env = Environment();
  if (env == SQL_NULL_HENV) {
    if (!quiet_) SetFileError(kErrFileSystem, "the ODBC driver manager cannot be started");
    return kErrFileSystem;
  }
  std::string text = given;
  bool found = false;
  password_ = AttributeOf(text, "PWD", &found);
  if (!found) password_ = AttributeOf(text, "PASSWORD", &found);
  if (!found) {
    const char* fromEnvironment = std::getenv("DYNFILE_ODBC_PWD");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
      password_ = fromEnvironment;
      if (!text.empty() && text.back() != ';') text += ';';
      text += "PWD={" + password_ + "}";
    }
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
    dbc_ = SQL_NULL_HDBC;
    if (!quiet_) {
      SetFileError(kErrFileSystem, "the ODBC driver manager cannot make a connection handle");
    }
    return kErrFileSystem;
  }
  SQLCHAR completed[1024];
  SQLSMALLINT completedLength = 0;
  std::vector<SQLCHAR> in(text.begin(), text.end());
  in.push_back(0);
  SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, in.data(), SQL_NTS, completed, sizeof completed,
                                  &completedLength, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    int32_t result = Fail(SQL_HANDLE_DBC, dbc_, "cannot connect");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    return result;
  }
  SQLCHAR name[128] = {0};
  SQLSMALLINT nameLength = 0;
  SQLGetInfo(dbc_, SQL_DRIVER_NAME, name, sizeof name, &nameLength);
  KeepEngineDriver(reinterpret_cast<char*>(name));
  std::memset(name, 0, sizeof name);
  SQLGetInfo(dbc_, SQL_DBMS_NAME, name, sizeof name, &nameLength);
  std::string dbms = Upper(reinterpret_cast<char*>(name));
  if (dbms.find("POSTGRES") != std::string::npos) {
    dialect_ = Dialect::kPostgres;
  } else if (dbms.find("SQLITE") != std::string::npos) {
    dialect_ = Dialect::kSqlite;
  }
  return kErrNone;
}

std::string Connection::Scrub(const std::string& text) const {
  std::string out = text;
  if (password_.size() >= 1) {
    for (size_t at = out.find(password_); at != std::string::npos; at = out.find(password_, at)) {
      out.replace(at, password_.size(), "***");
      at += 3;
    }
  }
  // Any PWD=... that a driver echoes, with or without our password in it.
  std::string upper = Upper(out);
  for (const char* name : {"PWD=", "PASSWORD="}) {
    for (size_t at = upper.find(name); at != std::string::npos; at = upper.find(name, at + 1)) {
      size_t from = at + std::strlen(name);
      size_t end = out.find(';', from);
      if (end == std::string::npos) end = out.size();
      out.replace(from, end - from, "***");
      upper = Upper(out);
    }
  }
  return out;
}

int32_t Connection::Fail(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& what,
                         std::string* firstState) {
  std::string text = what;
  std::string first;
  for (SQLSMALLINT record = 1; record <= 8; ++record) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {0};
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (first.empty()) first = reinterpret_cast<char*>(state);
    std::string m = reinterpret_cast<char*>(message);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    text += (record == 1 ? ": " : "; ") + std::string(reinterpret_cast<char*>(state)) + ": " + m;
  }
  if (firstState != nullptr) *firstState = first;
  if (!quiet_) SetFileError(kErrFileSystem, Scrub(text));
  return kErrFileSystem;
}

bool Connection::StartReader(std::function<void()> work) { return reader_.Start(std::move(work)); }

void Connection::WaitForReader() { reader_.Wait(); }

Connection::~Connection() = default;

int32_t Connection::Execute(const std::string& sql) {
  Statement statement(this);
  return statement.Run(sql, {}, {});
}

int32_t Connection::Begin() {
  if (transaction_) return kErrNone;
  WaitForReader();
  // A side's statement could wait for a lock the transaction takes, and the transaction's end
  // for the side: none runs while it is open.
  if (side_) side_->WaitForReader();
  SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_DBC, dbc_, "cannot start a transaction");
  transaction_ = true;
  return kErrNone;
}

int32_t Connection::End(bool commit) {
  if (!transaction_) return kErrNone;
  WaitForReader();
  int32_t result = kErrNone;
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  if (!SQL_SUCCEEDED(rc)) {
    result = Fail(SQL_HANDLE_DBC, dbc_, commit ? "cannot commit" : "cannot roll back");
    if (commit) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  }
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  transaction_ = false;
  return result;
}

// Statement ----------------------------------------------------------------------------------

Statement::~Statement() {
  if (stmt_ == SQL_NULL_HSTMT) return;
  Claim();
  SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

void Statement::Claim() {
  if (!connection_->OnReader()) connection_->WaitForReader();
}

SQLHSTMT Statement::handle() {
  Claim();
  return stmt_;
}

int32_t Statement::Allocate() {
  Claim();
  if (stmt_ != SQL_NULL_HSTMT) return kErrNone;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_->handle(), &stmt_))) {
    if (connection_->OnReader()) return kErrFileSystem;
    return connection_->Fail(SQL_HANDLE_DBC, connection_->handle(), "cannot make a statement");
  }
  return kErrNone;
}

int32_t Statement::Check(SQLRETURN rc, const char* what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return kErrNone;
  if (connection_->OnReader()) return kErrFileSystem;
  return connection_->Fail(SQL_HANDLE_STMT, stmt_, what, &lastState_);
}

int32_t Statement::Prepare(const std::string& sql) {
  int32_t result = Allocate();
  if (result != kErrNone) return result;
  columnCount_ = -1;
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back(0);
  return Check(SQLPrepare(stmt_, text.data(), SQL_NTS), "cannot prepare a statement");
}

int32_t Statement::Bind(const std::vector<ParamType>& types, const std::vector<Cell>& values) {
  lastState_.clear();
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_UNBIND);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  columnCount_ = -1;
  columns_.clear();
  buffers_.assign(values.size(), std::string());
  indicators_.assign(values.size(), 0);
  for (size_t i = 0; i < values.size(); ++i) {
    const ParamType& t = types[i];
    if (values[i]) {
      buffers_[i] = *values[i];
      indicators_[i] = static_cast<SQLLEN>(buffers_[i].size());
    } else {
      indicators_[i] = SQL_NULL_DATA;
    }
    SQLULEN size = t.size;
    if (size == 0) size = buffers_[i].size() > 0 ? buffers_[i].size() : 1;
    SQLRETURN rc =
        SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, t.cType,
                         t.sqlType, size, t.digits, const_cast<char*>(buffers_[i].data()),
                         static_cast<SQLLEN>(buffers_[i].size()), &indicators_[i]);
    int32_t result = Check(rc, "cannot bind a value");
    if (result != kErrNone) return result;
  }
  return kErrNone;
}

int32_t Statement::Execute(const std::vector<ParamType>& types, const std::vector<Cell>& values) {
  Claim();
  int32_t result = Bind(types, values);
  if (result != kErrNone) return result;
  return Check(SQLExecute(stmt_), "statement failed");
}

// Executed directly rather than prepared first: a statement run once costs the server one
// round trip instead of two (a prepared statement is described before it runs).
int32_t Statement::Run(const std::string& sql, const std::vector<ParamType>& types,
                       const std::vector<Cell>& values) {
  int32_t result = Allocate();
  if (result == kErrNone) result = Bind(types, values);
  if (result != kErrNone) return result;
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back(0);
  return Check(SQLExecDirect(stmt_, text.data(), SQL_NTS), "statement failed");
}

bool Statement::Fetch(std::vector<Cell>* row, int32_t* error) {
  *error = kErrNone;
  Claim();
  if (columnCount_ < 0) {
    columnCount_ = 0;
    rowsInBlock_ = nextInBlock_ = 0;
    blockDone_ = false;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &columnCount_))) columnCount_ = 0;
    // Bound buffers for a block of rows when every column is short; else each value is read in
    // pieces, a row at a time.
    bool bind = columnCount_ > 0 && !inPieces_;
    std::vector<SQLULEN> sizes(static_cast<size_t>(columnCount_));
    std::vector<SQLSMALLINT> types(static_cast<size_t>(columnCount_));
    binary_.assign(static_cast<size_t>(columnCount_), 0);
    for (SQLSMALLINT c = 0; c < columnCount_; ++c) {
      SQLCHAR name[8];
      SQLSMALLINT nameLength, type, digits, nullable;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(c + 1), name, sizeof name, &nameLength, &type,
                     &size, &digits, &nullable);
      bool bytes = type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
      binary_[static_cast<size_t>(c)] = bytes;
      // Bytes are read in pieces as bytes: a bound text buffer would stop at a zero byte.
      if (type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || bytes || size == 0 ||
          size > kLongestBoundColumn) {
        bind = false;
      }
      sizes[static_cast<size_t>(c)] = size;
      types[static_cast<size_t>(c)] = type;
    }
    SQLULEN block = 1;
    if (bind) {
      // As many rows as fit the buffers' bound, wide rows fewer at a time.
      size_t rowBytes = 1;
      for (SQLSMALLINT c = 0; c < columnCount_; ++c) {
        rowBytes += sizes[static_cast<size_t>(c)] * 4 + 64;
      }
      block = std::clamp<SQLULEN>(kBlockBytes / rowBytes, 1, kRowsPerBlock);
      if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE,
                                        reinterpret_cast<SQLPOINTER>(block), 0))) {
        block = 1;
      }
      SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &rowsInBlock_, 0);
      columns_.resize(static_cast<size_t>(columnCount_));
      columnIndicators_.resize(static_cast<size_t>(columnCount_));
      widths_.resize(static_cast<size_t>(columnCount_));
      kinds_.assign(static_cast<size_t>(columnCount_), kText);
      for (SQLSMALLINT c = 0; c < columnCount_; ++c) {
        size_t i = static_cast<size_t>(c);
        // Integers of an engine whose columns hold only their type come in binary form and
        // are written as text here: the engine's driver is much slower at making their text
        // itself. (Not dates: "infinity" and years past 9999 have no binary form there.)
        // Room for any number's text and for multi-byte characters.
        SQLSMALLINT cType = SQL_C_CHAR;
        widths_[i] = sizes[i] * 4 + 64;
        if (connection_->dialect() == Dialect::kPostgres) {
          switch (types[i]) {
            case SQL_TINYINT:
            case SQL_SMALLINT:
            case SQL_INTEGER:
              kinds_[i] = kLong;
              cType = SQL_C_SLONG;
              widths_[i] = sizeof(SQLINTEGER);
              break;
            case SQL_BIGINT:
              kinds_[i] = kBigint;
              cType = SQL_C_SBIGINT;
              widths_[i] = sizeof(SQLBIGINT);
              break;
            default:
              break;
          }
        }
        // Not cleared first: the driver writes every value it reports the length of.
        columns_[i] = std::make_unique_for_overwrite<char[]>(widths_[i] * block);
        columnIndicators_[i].assign(block, 0);
        SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(c + 1), cType, columns_[i].get(),
                   static_cast<SQLLEN>(widths_[i]), columnIndicators_[i].data());
      }
    }
  }
  if (!columns_.empty()) {
    if (nextInBlock_ >= rowsInBlock_) {
      if (blockDone_) return false;
      rowsInBlock_ = nextInBlock_ = 0;
      SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) return false;
      if (!SQL_SUCCEEDED(rc)) {
        *error = Check(rc, "cannot read a row");
        return false;
      }
      if (rowsInBlock_ == 0) return false;
    }
    SQLULEN r = nextInBlock_++;
    truncated_ = false;
    row->resize(static_cast<size_t>(columnCount_));
    for (size_t c = 0; c < static_cast<size_t>(columnCount_); ++c) {
      Cell& cell = (*row)[c];
      SQLLEN n = columnIndicators_[c][r];
      if (n == SQL_NULL_DATA) {
        cell.reset();
        continue;
      }
      const char* value = columns_[c].get() + r * widths_[c];
      if (kinds_[c] != kText) {
        char text[32];
        size_t length = BinaryToText(kinds_[c], value, text, sizeof text);
        if (cell) {
          cell->assign(text, length);
        } else {
          cell.emplace(text, length);
        }
        continue;
      }
      bool cut = n < 0 || static_cast<size_t>(n) >= widths_[c];
      truncated_ = truncated_ || cut;
      size_t length = cut ? strnlen(value, widths_[c]) : static_cast<size_t>(n);
      if (cell) {
        cell->assign(value, length);
      } else {
        cell.emplace(value, length);
      }
    }
    return true;
  }
  SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    *error = Check(rc, "cannot read a row");
    return false;
  }
  row->resize(static_cast<size_t>(columnCount_));
  for (SQLSMALLINT c = 0; c < columnCount_; ++c) {
    Cell& cell = (*row)[static_cast<size_t>(c)];
    bool bytes = binary_[static_cast<size_t>(c)] != 0;
    // Read straight into the value: a first piece, then the rest at once when the engine's
    // driver says how long it is (a batch of rows as one text is long). A text piece ends in
    // a terminating zero that is no part of the value; a byte piece fills its room.
    std::string value;
    bool isNull = false;
    size_t have = 0, room = 4096;
    for (;;) {
      size_t terminator = bytes ? 0 : 1;
      value.resize(have + room + terminator);
      SQLLEN n = 0;
      rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(c + 1), bytes ? SQL_C_BINARY : SQL_C_CHAR,
                      value.data() + have, static_cast<SQLLEN>(room + terminator), &n);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        *error = Check(rc, "cannot read a value");
        return false;
      }
      if (n == SQL_NULL_DATA) {
        isNull = true;
        break;
      }
      size_t left = n == SQL_NO_TOTAL ? SIZE_MAX : static_cast<size_t>(n);
      size_t got = left > room ? room : left;
      have += got;
      if (rc == SQL_SUCCESS) break;
      room = left == SIZE_MAX || left <= got ? room * 2 : left - got;
    }
    if (isNull) {
      cell.reset();
    } else {
      value.resize(have);
      cell = std::move(value);
    }
  }
  return true;
}

int64_t Statement::RowCount() {
  Claim();
  SQLLEN n = -1;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt_, &n))) return -1;
  return n;
}

void Statement::CloseCursor() {
  Claim();
  if (stmt_ != SQL_NULL_HSTMT) SQLFreeStmt(stmt_, SQL_CLOSE);
}

}  // namespace host::odbc
