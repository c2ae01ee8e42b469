// "IMPORTFILE": an existing table described from the connection's catalog. Columns come from
// SQLColumns, the primary key from SQLPrimaryKeys and the other indexes from SQLStatistics.
//
//   SMALLINT TINYINT BIT       SHORT          DATE               DATE
//   INTEGER                    LONG           TIME               TIME
//   BIGINT                     DECIMAL(19,0)  CHAR VARCHAR (n)   STRING(n)
//   REAL                       SREAL          long text          STRING(n), n as the engine
//   FLOAT DOUBLE               REAL                              reports it (at most 65000)
//   NUMERIC DECIMAL (p,s)      DECIMAL(p,s)   TIMESTAMP          STRING(26)
//
// The SQLite driver reports a NUMERIC(p,s) column as a double of the wrong size, so there the
// declared type's name ("numeric(9,2)") gives the digits. The row column "dynfile_row" is the
// driver's own and not a field; an index with a column that is not a field (an expression) is
// left out.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/drivers/odbc/odbc_tables.h"
#include "host/runtime/error_state.h"
#include "runtime/error_code.h"

namespace host::odbc {
namespace {

// Records the text as the file error and hands back the same code, so a caller can report and
// return in one statement.
int32_t Fail(const std::string& text) {
  SetFileError(kErrFileSystem, text);
  return kErrFileSystem;
}

// Only A to Z change. Bytes of other letters stay as they are, whatever the encoding or locale.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// A NULL cell counts as 0, which FieldOf then treats as a size or digit count that was not given.
long Number(const Cell& cell) { return cell ? std::strtol(cell->c_str(), nullptr, 10) : 0; }

// Digits and places from a type name such as "numeric(9,2)"; false when it has none.
bool DigitsFromName(const std::string& name, long* digits, long* places) {
  std::string lower = Lower(name);
  // rfind with position 0 tests only the start of the name, so a type that merely contains
  // "numeric" is not taken.
  if (lower.rfind("numeric", 0) != 0 && lower.rfind("decimal", 0) != 0) return false;
  int d = 0, p = 0;
  size_t open = lower.find('(');
  if (open == std::string::npos) return false;
  // "numeric(9,2)" gives n = 2, so 9 digits and 2 places; "numeric(9)" gives n = 1 and no places.
  // Without a leading number the outputs stay untouched.
  int n = std::sscanf(lower.c_str() + open, "(%d,%d)", &d, &p);
  if (n < 1) return false;
  *digits = d;
  *places = n == 2 ? p : 0;
  return true;
}

// The field for a column, or false with *problem.
bool FieldOf(const std::string& name, int type, long size, long digits, const std::string& typeName,
             Dialect dialect, kit::FieldLayout* f, std::string* problem) {
  f->label = name;
  long p = 0, s = 0;
  bool numericByName = DigitsFromName(typeName, &p, &s);
  // The declared digits replace the reported type before the switch, so the column takes the
  // decimal case below. Other dialects keep what the catalog reported.
  if (dialect == Dialect::kSqlite && numericByName) {
    type = SQL_NUMERIC;
    size = p;
    digits = s;
  }
  switch (type) {
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
      f->type = kTypeShort;
      f->size = 2;
      return true;
    case SQL_INTEGER:
      f->type = kTypeLong;
      f->size = 4;
      return true;
    case SQL_BIGINT:
      // 19 digits hold every signed 64-bit value, the largest being 9223372036854775807; the
      // decimal case does the rest.
      size = 19;
      digits = 0;
      [[fallthrough]];
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // An absent size arrives here as 0 and also becomes 31. The order of these checks matters:
      // places are limited by the digits already corrected, so they never exceed them.
      if (size <= 0 || size > 31) size = 31;  // the widest DECIMAL
      if (digits < 0) digits = 0;
      if (digits > size) digits = size;
      f->type = kTypeDecimal;
      // Two digits to a byte with half a byte over: 9 digits take 5 bytes, 19 take 10 and 31 take
      // 16.
      f->size = static_cast<uint32_t>(size / 2 + 1);
      f->places = static_cast<uint32_t>(digits);
      return true;
    }
    case SQL_REAL:
      f->type = kTypeSreal;
      f->size = 4;
      return true;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      f->type = kTypeReal;
      f->size = 8;
      return true;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      f->type = kTypeDate;
      f->size = 4;
      return true;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      f->type = kTypeTime;
      f->size = 4;
      return true;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      f->type = kTypeString;
      // Room for "YYYY-MM-DD hh:mm:ss.ffffff": 10 + 1 + 8 + 1 + 6 characters.
      f->size = 26;
      return true;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      // Text whose length the engine does not give becomes STRING(255).
      if (size <= 0) size = 255;
      if (size > 65000) size = 65000;
      f->type = kTypeString;
      f->size = static_cast<uint32_t>(size);
      return true;
    default:
      *problem = "column " + name + " has the type " + typeName + ", which no field can hold";
      return false;
  }
}

struct CatalogCall {
  explicit CatalogCall(Connection* c) : statement(c) {}
  Statement statement;
  SQLHSTMT handle = nullptr;
};

}  // namespace

// Three catalog reads fill *definition. Columns must come first: the primary key and the indexes
// find their field numbers in fieldOf, and a column missing there makes its key unusable. On an
// error *definition may be partly filled.
int32_t DescribeTable(Connection* connection, const std::string& fullName,
                      kit::FileDefinition* definition) {
  *definition = kit::FileDefinition();
  std::string schema, name = fullName;
  size_t dot = fullName.rfind('.');
  // "db.sales.orders" gives the name "orders" and the schema "sales", the catalog part being
  // dropped. A dot at either end does not split the name.
  if (dot != std::string::npos && dot > 0 && dot + 1 < fullName.size()) {
    schema = fullName.substr(0, dot);
    size_t inner = schema.rfind('.');
    if (inner != std::string::npos) schema = schema.substr(inner + 1);
    name = fullName.substr(dot + 1);
  }
  if (name.empty()) return kErrInvalidFileName;
  // The ODBC calls take pointers to non-const characters, and SQL_NTS needs the closing zero. Both
  // buffers serve all three catalog calls.
  std::vector<SQLCHAR> s(schema.begin(), schema.end()), t(name.begin(), name.end());
  s.push_back(0);
  t.push_back(0);
  // A null schema leaves the search unrestricted, so tables of the same name in several schemas
  // may answer.
  SQLCHAR* schemaArg = schema.empty() ? nullptr : s.data();
  SQLSMALLINT schemaLength = schema.empty() ? 0 : SQL_NTS;

  // Columns.
  std::map<std::string, size_t> fieldOf;  // column name -> field index
  {
    Statement statement(connection);
    int32_t result = statement.Prepare("SELECT 1");
    if (result != kErrNone) return result;
    SQLHSTMT h = statement.handle();
    if (!SQL_SUCCEEDED(
            SQLColumns(h, nullptr, 0, schemaArg, schemaLength, t.data(), SQL_NTS, nullptr, 0))) {
      return connection->Fail(SQL_HANDLE_STMT, h, "cannot read the table's columns");
    }
    std::vector<Cell> row;
    uint32_t offset = 0;
    std::string problem;
    while (statement.Fetch(&row, &result)) {
      // The catalog takes "_" as any one character, so asking for "order_1" may also bring the
      // columns of "orderx1"; the exact comparison drops them.
      if (row.size() < 9 || !row[2] || *row[2] != name || !row[3]) continue;
      if (!schema.empty() && (!row[1] || *row[1] != schema)) continue;
      if (*row[3] == kRowColumn) continue;
      if (fieldOf.count(*row[3]) != 0) continue;  // the same table in another schema
      int type = static_cast<int>(Number(row[4]));
      // Tested before FieldOf, which has no case for binary types and would fail the whole import.
      if (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY) {
        // Bytes of any length: a blob of the file.
        bool seen = false;
        // Blobs are not entered in fieldOf, so a repeat from another schema has to be looked for
        // among the memos.
        for (const kit::MemoDefinition& m : definition->memos) seen = seen || m.label == *row[3];
        if (seen) continue;
        kit::MemoDefinition m;
        m.label = *row[3];
        m.flags = kMemoBlob;
        definition->memos.push_back(m);
        continue;
      }
      kit::FieldLayout f;
      if (!FieldOf(*row[3], type, Number(row[6]), Number(row[8]),
                   row[5] ? *row[5] : std::string("?"), connection->dialect(), &f, &problem)) {
        return Fail(problem);
      }
      // Fields lie end to end without padding: a SHORT then a LONG get offsets 0 and 2, and a
      // record size of 6.
      f.offset = offset;
      offset += f.size;
      // Taken before push_back, so the size is the zero-based index of the field about to be
      // added.
      fieldOf[f.label] = definition->fields.size();
      definition->fields.push_back(f);
    }
    // Fetch returns false at the end of the rows and on an error alike; only result tells them
    // apart.
    if (result != kErrNone) return result;
    // The catalog call succeeds with no rows for a table that does not exist, so this is where it
    // is noticed.
    if (definition->fields.empty()) return kErrFileNotFound;
    definition->recordSize = offset;
  }

  // The primary key.
  std::vector<int32_t> primary;
  std::string primaryName;
  {
    Statement statement(connection);
    int32_t result = statement.Prepare("SELECT 1");
    if (result != kErrNone) return result;
    SQLHSTMT h = statement.handle();
    // If the call does not succeed, that is no error here: the table is described without a
    // primary key.
    if (SQL_SUCCEEDED(SQLPrimaryKeys(h, nullptr, 0, schemaArg, schemaLength, t.data(), SQL_NTS))) {
      std::vector<Cell> row;
      // Ordered by the position in the key, so the components come out right whatever order the
      // rows arrive in.
      std::map<long, int32_t> bySequence;
      bool usable = true;
      while (statement.Fetch(&row, &result)) {
        if (row.size() < 5 || !row[2] || *row[2] != name || !row[3]) continue;
        if (*row[3] == kRowColumn || fieldOf.count(*row[3]) == 0) {
          // One column that is not a field spoils the whole key, since the remaining columns alone
          // need not be unique.
          usable = false;
          continue;
        }
        // Components count from 1 because their sign carries the direction, and 0 could not be
        // negated.
        bySequence[Number(row[4])] = static_cast<int32_t>(fieldOf[*row[3]] + 1);
        if (row.size() > 5 && row[5]) primaryName = *row[5];
      }
      for (auto& [sequence, field] : bySequence) primary.push_back(field);
      if (!usable) primary.clear();
    }
  }
  if (!primary.empty()) {
    kit::KeyDefinition key;
    key.label = primaryName.empty() ? name + "_pkey" : primaryName;
    key.flags = kKeyPrimary;
    key.components = primary;
    // Added before the other indexes, so a primary key is the first key of the definition.
    definition->keys.push_back(key);
  }

  // The other indexes.
  {
    Statement statement(connection);
    int32_t result = statement.Prepare("SELECT 1");
    if (result != kErrNone) return result;
    SQLHSTMT h = statement.handle();
    if (!SQL_SUCCEEDED(SQLStatistics(h, nullptr, 0, schemaArg, schemaLength, t.data(), SQL_NTS,
                                     SQL_INDEX_ALL, SQL_QUICK))) {
      return connection->Fail(SQL_HANDLE_STMT, h, "cannot read the table's indexes");
    }
    struct Index {
      bool unique = false;
      bool usable = true;
      std::map<long, int32_t> components;
    };
    // A vector keeps the indexes, and so the keys, in the order the catalog first names them; a
    // map would sort them by name.
    std::vector<std::pair<std::string, Index>> indexes;
    std::vector<Cell> row;
    while (statement.Fetch(&row, &result)) {
      if (row.size() < 10 || !row[2] || *row[2] != name || !row[5]) continue;
      // This row holds statistics of the table itself and describes no index.
      if (Number(row[6]) == SQL_TABLE_STAT) continue;
      auto it = indexes.begin();
      while (it != indexes.end() && it->first != *row[5]) ++it;
      if (it == indexes.end()) {
        indexes.push_back({*row[5], Index()});
        // push_back may move the elements, so the iterator is taken anew.
        it = indexes.end() - 1;
        it->second.unique = Number(row[3]) == 0;
      }
      if (!row[8] || fieldOf.count(*row[8]) == 0) {
        it->second.usable = false;  // an expression, or the row column
        continue;
      }
      int32_t field = static_cast<int32_t>(fieldOf[*row[8]] + 1);
      // An index on field 2 ascending and field 3 descending becomes the components 2, -3.
      bool descending = row.size() > 9 && row[9] && *row[9] == "D";
      it->second.components[Number(row[7])] = descending ? -field : field;
    }
    if (result != kErrNone) return result;
    for (auto& [indexName, index] : indexes) {
      if (!index.usable || index.components.empty()) continue;
      kit::KeyDefinition key;
      key.label = indexName;
      key.flags = index.unique ? 0u : static_cast<uint32_t>(kKeyDup);
      for (auto& [sequence, field] : index.components) key.components.push_back(field);
      // The engine's own index behind the primary key is listed here as well and would give the
      // same key twice. One that differs in column order or direction is kept.
      if (!primary.empty() && key.components == primary && index.unique) continue;
      definition->keys.push_back(key);
    }
  }
  return kErrNone;
}

}  // namespace host::odbc
