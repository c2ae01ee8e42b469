// Table shapes and the statements built from them.
#include "host/drivers/odbc/odbc_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "host/drivers/kit/driver_base.h"
#include "host/drivers/kit/index_components.h"
#include "host/runtime/error_state.h"
#include "runtime/error_code.h"

namespace host::odbc {
namespace {

int32_t Fail(const std::string& text) {
  SetFileError(kErrFileSystem, text);
  return kErrFileSystem;
}

bool IsText(const Column& c) {
  return c.type == kTypeString || c.type == kTypeCstring || c.type == kTypePstring;
}

// A date or time of no day or no time (0 in the record) is NULL in its column. In a key it
// orders as a value below every date or time, so that a key order never meets NULL: a row
// comparison with NULL in it is neither true nor false, and the rows past it would be skipped.
// Its index is made on the same expression.
bool NullOrdersAsValue(const Column& c) {
  return c.nullable && (c.type == kTypeDate || c.type == kTypeTime);
}

// PostgreSQL's TIME has no value below midnight, and midnight is a time of its own (1 in the
// record): there such a time orders as its interval since midnight, and no time as one below.
bool OrdersAsInterval(const Column& c, Dialect dialect) {
  return dialect == Dialect::kPostgres && c.type == kTypeTime;
}

std::string NullStandIn(const Column& c, Dialect dialect) {
  bool sqlite = dialect == Dialect::kSqlite;
  if (c.type == kTypeDate) return sqlite ? "'0001-01-01'" : "DATE '0001-01-01'";
  return sqlite ? "'00:00:00'" : "INTERVAL '-00:00:01'";
}

// The expression a key column orders by.
std::string KeyExpression(const TableShape& s, const KeyShape& key, size_t i, Dialect dialect) {
  const Column& c = s.columns[key.columns[i]];
  std::string name = Quote(c.name);
  if (NullOrdersAsValue(c)) {
    if (OrdersAsInterval(c, dialect)) name = "CAST(" + name + " AS INTERVAL)";
    return "COALESCE(" + name + ", " + NullStandIn(c, dialect) + ")";
  }
  if (!key.nocase || !IsText(c)) return name;
  return dialect == Dialect::kSqlite ? name + " COLLATE NOCASE" : "lower(" + name + ")";
}

// A date or time of PostgreSQL travels as text and is made a date or time by the server:
// its ODBC driver would rewrite the text of a date parameter through its own form, which has
// no room for "infinity" or a year past 9999.
bool TravelsAsText(const Column& c, Dialect dialect) {
  return dialect == Dialect::kPostgres && (c.type == kTypeDate || c.type == kTypeTime);
}

std::string TypedParameter(const Column& c, Dialect dialect) {
  if (!TravelsAsText(c, dialect)) return "?";
  return c.type == kTypeDate ? "CAST(? AS DATE)" : "CAST(? AS TIME)";
}

ParamType TextParameter() {
  ParamType t;
  t.sqlType = SQL_VARCHAR;
  t.size = 32;
  return t;
}

std::string KeyParameter(const TableShape& s, const KeyShape& key, size_t i, Dialect dialect) {
  const Column& c = s.columns[key.columns[i]];
  if (NullOrdersAsValue(c)) {
    // A record's time and an order value read back (an interval's text) both read as one.
    std::string value =
        OrdersAsInterval(c, dialect) ? "CAST(? AS INTERVAL)" : TypedParameter(c, dialect);
    return "COALESCE(" + value + ", " + NullStandIn(c, dialect) + ")";
  }
  if (TravelsAsText(c, dialect)) return TypedParameter(c, dialect);
  if (key.nocase && IsText(c) && dialect != Dialect::kSqlite) return "lower(?)";
  return "?";
}

struct Order {
  std::vector<std::string> expressions;
  // Selected as the server's text: PostgreSQL's driver rewrites a date it hands over as text
  // through its own form, which has no room for "infinity" or a year past 9999.
  std::vector<bool> selectAsText;
  std::vector<std::string> parameters;
  std::vector<bool> descending;
  std::vector<ParamType> types;
  // The part's column may hold NULL, and its expression gives it as NULL.
  std::vector<bool> nullable;
  // Where the engine sorts NULL: above every value (PostgreSQL) or below (SQLite), the same
  // whichever way an index or an ORDER BY runs.
  bool nullsHigh = true;
  bool AnyNullable() const {
    return std::find(nullable.begin(), nullable.end(), true) != nullable.end();
  }
};

Order OrderOf(const TableShape& s, Dialect dialect, int key, bool withIdentity) {
  Order o;
  o.nullsHigh = dialect != Dialect::kSqlite;
  if (key > 0) {
    const KeyShape& k = s.keys[static_cast<size_t>(key - 1)];
    for (size_t i = 0; i < k.columns.size(); ++i) {
      const Column& c = s.columns[k.columns[i]];
      o.selectAsText.push_back(TravelsAsText(c, dialect));
      o.expressions.push_back(KeyExpression(s, k, i, dialect));
      o.parameters.push_back(KeyParameter(s, k, i, dialect));
      o.descending.push_back(k.descending[i]);
      o.types.push_back(TravelsAsText(c, dialect) ? TextParameter() : s.types[k.columns[i]]);
      o.nullable.push_back(c.nullable && !NullOrdersAsValue(c));
    }
  }
  if (withIdentity) {
    for (size_t i = 0; i < s.identity.size(); ++i) {
      o.selectAsText.push_back(false);
      o.expressions.push_back(s.identity[i]);
      o.parameters.push_back("?");
      o.descending.push_back(false);
      o.types.push_back(s.identityTypes[i]);
      // The row column and SQLite's rowid are never NULL; a unique key that stands in for them
      // may be, as far as the catalog tells.
      o.nullable.push_back(i < s.identityColumns.size() &&
                           s.columns[s.identityColumns[i]].nullable);
    }
  }
  return o;
}

std::string ColumnList(const TableShape& s) {
  std::string list;
  for (size_t i = 0; i < s.columns.size(); ++i) {
    if (i) list += ", ";
    list += Quote(s.columns[i].name);
  }
  return list;
}

// Rows past (or at) values in an order that has parts which may be NULL. A comparison with
// NULL is neither true nor false, so the rows past a NULL (or past a value where NULLs follow)
// would never be met by a row comparison. Spelled out part by part instead: the parts before
// part i equal the values (IS NULL where the value is NULL) and part i past its value, where
// NULL sorts as the engine sorts it (Order::nullsHigh). A part that cannot be NULL compares as
// it always does.
std::string NullAwareCondition(const Order& o, const std::vector<Cell>& values, bool forward,
                               bool inclusive, SelectStatement* out) {
  size_t n = o.expressions.size();
  // A term's parameters, in the order its text names them; added to *out only if it is kept.
  SelectStatement term;
  auto bind = [&](size_t j) {
    term.types.push_back(o.types[j]);
    term.values.push_back(values[j]);
    return o.parameters[j];
  };
  auto equal = [&](size_t j) {
    if (o.nullable[j] && !values[j]) return o.expressions[j] + " IS NULL";
    return o.expressions[j] + " = " + bind(j);
  };
  // No row is past part i's value when the value is NULL and NULL comes last: going up when
  // it sorts high, going down when it sorts low.
  auto nonePast = [&](size_t i) {
    return o.nullable[i] && !values[i] && (forward != o.descending[i]) == o.nullsHigh;
  };
  // Part i past its value (one that some row can be past).
  auto past = [&](size_t i) -> std::string {
    bool up = forward != o.descending[i];
    const std::string& e = o.expressions[i];
    if (o.nullable[i] && !values[i]) return e + " IS NOT NULL";
    std::string compare = e + (up ? " > " : " < ") + bind(i);
    // NULLs follow every value going up when they sort high, and going down when low.
    if (o.nullable[i] && up == o.nullsHigh) return "(" + compare + " OR " + e + " IS NULL)";
    return compare;
  };
  std::string where;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n && !inclusive) break;
    if (i < n && nonePast(i)) continue;  // the term is false for every row, prefix and all
    term.types.clear();
    term.values.clear();
    std::string text;
    for (size_t j = 0; j < i; ++j) text += (j ? " AND " : "") + equal(j);
    if (i < n) text += (i ? " AND " : "") + past(i);
    out->types.insert(out->types.end(), term.types.begin(), term.types.end());
    out->values.insert(out->values.end(), term.values.begin(), term.values.end());
    where += (where.empty() ? "" : " OR ") + ("(" + (text.empty() ? "TRUE" : text) + ")");
  }
  return where.empty() ? "(1 = 0)" : "(" + where + ")";
}

// Rows past (or at) values in the order's direction, as a condition: a row comparison where
// every component runs the same way, else the comparison spelled out component by component.
// Its parameters are added to *out.
std::string Condition(const Order& o, const std::vector<Cell>& values, bool forward,
                      bool inclusive, SelectStatement* out) {
  if (o.AnyNullable()) return NullAwareCondition(o, values, forward, inclusive, out);
  size_t n = o.expressions.size();
  bool uniform = true;
  for (size_t i = 1; i < n; ++i) uniform = uniform && o.descending[i] == o.descending[0];
  auto op = [&](size_t i) { return (forward != o.descending[i]) ? ">" : "<"; };
  if (uniform) {
    std::string left, right;
    for (size_t i = 0; i < n; ++i) {
      left += (i ? ", " : "") + o.expressions[i];
      right += (i ? ", " : "") + o.parameters[i];
      out->types.push_back(o.types[i]);
      out->values.push_back(values[i]);
    }
    return "(" + left + ") " + op(0) + (inclusive ? "=" : "") + " (" + right + ")";
  }
  std::string where;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n && !inclusive) break;
    std::string term;
    for (size_t j = 0; j < i && j < n; ++j) {
      term += (j ? " AND " : "") + o.expressions[j] + " = " + o.parameters[j];
      out->types.push_back(o.types[j]);
      out->values.push_back(values[j]);
    }
    if (i < n) {
      term += (i ? " AND " : "") + o.expressions[i] + " " + op(i) + " " + o.parameters[i];
      out->types.push_back(o.types[i]);
      out->values.push_back(values[i]);
    }
    where += (where.empty() ? "" : " OR ") + ("(" + term + ")");
  }
  return "(" + where + ")";
}

void Compare(const Order& o, const std::vector<Cell>& values, bool forward, bool inclusive,
             SelectStatement* out) {
  out->sql += " WHERE " + Condition(o, values, forward, inclusive, out);
}

std::string OrderBy(const Order& o, bool forward) {
  std::string sql = " ORDER BY ";
  for (size_t i = 0; i < o.expressions.size(); ++i) {
    if (i) sql += ", ";
    sql += o.expressions[i] + ((forward != o.descending[i]) ? " ASC" : " DESC");
  }
  return sql;
}

std::string SelectList(const Order& o, const TableShape& s) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < o.expressions.size(); ++i) {
    sql += o.selectAsText[i] ? "(" + o.expressions[i] + ")::text, " : o.expressions[i] + ", ";
  }
  return sql + ColumnList(s) + " FROM " + s.table;
}

// The row as one row-value text: the order's values first, then every column. A row value
// writes each value with its type's own text, the same text a cast to text gives.
std::string PackedSelectList(const Order& o, const TableShape& s) {
  std::string sql = "SELECT ROW(";
  for (const std::string& e : o.expressions) sql += e + ", ";
  return sql + ColumnList(s) + ")::text FROM " + s.table;
}

// The rows of a packed select joined into one text, a line each. The array of a subquery's
// rows holds them in the subquery's order (an aggregate's own ORDER BY would sort them again
// and cost more than the rest of the statement).
std::string JoinedRows(const std::string& select) {
  return "SELECT array_to_string(ARRAY(" + select + "), chr(10))";
}

ParamType RowType() {
  ParamType t;
  t.sqlType = SQL_BIGINT;
  return t;
}

}  // namespace

int32_t ShapeOfBlock(const FileBlock& file, TableShape* s) {
  *s = TableShape();
  std::string name = kit::TrimmedText(file.name);
  if (name.empty()) return kErrInvalidFileName;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    s->schema = name.substr(0, dot);
    size_t inner = s->schema.rfind('.');
    if (inner != std::string::npos) s->schema = s->schema.substr(inner + 1);  // catalog left out
    s->name = name.substr(dot + 1);
    s->table = Quote(s->schema) + "." + Quote(s->name);
  } else {
    s->name = name;
    s->table = Quote(name);
  }
  kit::FileDefinition definition;
  int32_t result = kit::DefinitionFromBlock(file, &definition);
  if (result != kErrNone) return result;
  std::vector<std::vector<size_t>>& fieldColumns = s->fieldColumns;
  std::string problem;
  if (!ColumnsOf(definition, &s->columns, &fieldColumns, &problem)) return Fail(problem);
  for (const kit::FieldLayout& f : definition.fields) s->fieldLabels.push_back(f.label);
  // Memos follow the fields, each a column of its own.
  for (size_t m = 0; m < definition.memos.size(); ++m) {
    const kit::MemoDefinition& memo = definition.memos[m];
    Column c;
    std::string label = memo.label;
    size_t colon = label.rfind(':');
    c.name = colon == std::string::npos ? label : label.substr(colon + 1);
    c.type = memo.blob()                       ? kBlobColumn
             : (memo.flags & kMemoBinary) != 0 ? kBinaryMemoColumn
                                               : kMemoColumn;
    c.size = memo.size;
    c.memo = static_cast<int32_t>(m);
    for (const Column& other : s->columns) {
      if (other.name == c.name) return Fail("two fields give the column name " + c.name);
    }
    s->columns.push_back(c);
  }
  for (const Column& c : s->columns) s->types.push_back(ParamTypeOf(c));
  for (size_t k = 0; k < definition.keys.size(); ++k) {
    const kit::KeyDefinition& d = definition.keys[k];
    KeyShape key;
    key.unique = (d.flags & (kKeyDup | kKeyOpt)) == 0;
    key.nocase = (d.flags & kKeyNocase) != 0;
    key.primary = (d.flags & kKeyPrimary) != 0;
    key.index = s->name + "_k" + std::to_string(k + 1);
    if (!d.dynamic()) {
      for (int32_t component : d.components) {
        size_t field = static_cast<size_t>(component < 0 ? -component : component) - 1;
        if (field >= fieldColumns.size()) continue;
        for (size_t c : fieldColumns[field]) {
          key.columns.push_back(c);
          key.descending.push_back(component < 0);
        }
      }
    }
    s->keys.push_back(key);
  }
  s->identity = {Quote(kRowColumn)};
  s->identityTypes = {RowType()};
  return kErrNone;
}

int32_t MatchTable(Connection* connection, TableShape* s) {
  Statement statement(connection);
  SQLHSTMT h = nullptr;
  int32_t result = statement.Prepare("SELECT 1");  // a handle for the catalog call
  if (result != kErrNone) return result;
  h = statement.handle();
  std::vector<SQLCHAR> schema(s->schema.begin(), s->schema.end()),
      table(s->name.begin(), s->name.end());
  schema.push_back(0);
  table.push_back(0);
  SQLRETURN rc = SQLColumns(h, nullptr, 0, s->schema.empty() ? nullptr : schema.data(),
                            s->schema.empty() ? 0 : SQL_NTS, table.data(), SQL_NTS, nullptr, 0);
  if (!SQL_SUCCEEDED(rc))
    return connection->Fail(SQL_HANDLE_STMT, h, "cannot read the table's columns");
  std::set<std::string> present;
  std::map<std::string, std::string> typeNames;
  std::set<std::string> notNull;
  std::vector<Cell> row;
  while (statement.Fetch(&row, &result)) {
    // Names given to the catalog are patterns: keep only this very table.
    if (row.size() < 4 || !row[2] || *row[2] != s->name) continue;
    if (!s->schema.empty() && (!row[1] || *row[1] != s->schema)) continue;
    if (row[3]) present.insert(*row[3]);
    if (row[3] && row.size() > 5 && row[5]) typeNames[*row[3]] = *row[5];
    if (row[3] && row.size() > 10 && row[10] && *row[10] == "0") notNull.insert(*row[3]);
  }
  if (result != kErrNone) return result;
  if (present.empty()) return kErrFileNotFound;
  for (const Column& c : s->columns) {
    if (present.count(c.name) == 0) {
      return Fail("the table " + s->name + " has no column " + c.name +
                  ": it does not match the file's definition");
    }
  }
  s->rowColumn = present.count(kRowColumn) != 0;
  for (Column& c : s->columns) c.nullable = notNull.count(c.name) == 0;
  // Types whose text in a row value is the very text their own column gives (a boolean's is
  // not: "t" there, "1" from the driver).
  static const std::set<std::string> kSameText = {"int2",   "int4", "int8", "numeric", "varchar",
                                                  "bpchar", "date", "time", "float4",  "float8"};
  s->packedRows = connection->dialect() == Dialect::kPostgres;
  for (const Column& c : s->columns) {
    auto type = typeNames.find(c.name);
    if (c.memo >= 0 || type == typeNames.end() || kSameText.count(type->second) == 0) {
      s->packedRows = false;
    }
  }
  if (!s->rowColumn) {
    s->identity.clear();
    s->identityTypes.clear();
    // Rows are told apart by the primary key, or the first unique key.
    const KeyShape* chosen = nullptr;
    for (const KeyShape& k : s->keys) {
      if (k.primary && k.unique && !k.columns.empty()) chosen = &k;
    }
    for (const KeyShape& k : s->keys) {
      if (chosen == nullptr && k.unique && !k.nocase && !k.columns.empty()) chosen = &k;
    }
    if (chosen != nullptr) {
      for (size_t c : chosen->columns) {
        s->identity.push_back(Quote(s->columns[c].name));
        s->identityTypes.push_back(s->types[c]);
        s->identityColumns.push_back(c);
      }
    } else if (connection->dialect() == Dialect::kSqlite) {
      s->identity = {"rowid"};
      s->identityTypes = {RowType()};
    } else {
      return Fail("the table " + s->name + " has no column " + kRowColumn +
                  " and the file no unique key: its rows cannot be told apart");
    }
  }
  return kErrNone;
}

namespace {

// CREATE INDEX of a key.
std::string CreateIndex(const TableShape& s, Dialect dialect, const KeyShape& key) {
  std::string indexSchema =
      s.schema.empty() || dialect != Dialect::kSqlite ? std::string() : Quote(s.schema) + ".";
  std::string onTable = dialect == Dialect::kSqlite ? Quote(s.name) : s.table;
  std::string index = std::string("CREATE ") + (key.unique ? "UNIQUE " : "") + "INDEX " +
                      indexSchema + Quote(key.index) + " ON " + onTable + " (";
  for (size_t i = 0; i < key.columns.size(); ++i) {
    index +=
        (i ? ", " : "") + KeyExpression(s, key, i, dialect) + (key.descending[i] ? " DESC" : "");
  }
  return index + ")";
}

}  // namespace

std::vector<std::string> CreateSql(const TableShape& s, Dialect dialect) {
  std::vector<std::string> sql;
  sql.push_back("DROP TABLE IF EXISTS " + s.table);
  const KeyShape* primary = nullptr;
  for (const KeyShape& k : s.keys) {
    if (k.primary && k.unique && !k.nocase && !k.columns.empty()) primary = &k;
  }
  std::string create = "CREATE TABLE " + s.table + " (" + Quote(kRowColumn) + " ";
  if (dialect == Dialect::kSqlite) {
    create += "INTEGER PRIMARY KEY AUTOINCREMENT";
  } else {
    create += "BIGINT GENERATED BY DEFAULT AS IDENTITY";
    create += primary ? " UNIQUE NOT NULL" : " PRIMARY KEY";
  }
  // A key's column is never NULL as the driver writes it (a record has no NULL but a date or
  // time of none), so it is declared so: reads in key order then compare whole row values,
  // which an index serves. Another program's NULL there is refused instead of being met in an
  // order that needs a slower condition for it.
  std::set<size_t> keyColumns;
  for (const KeyShape& k : s.keys) keyColumns.insert(k.columns.begin(), k.columns.end());
  for (size_t i = 0; i < s.columns.size(); ++i) {
    const Column& c = s.columns[i];
    create += ", " + Quote(c.name) + " " + ColumnType(c, dialect);
    if (keyColumns.count(i) != 0 && c.type != kTypeDate && c.type != kTypeTime) {
      create += " NOT NULL";
    }
  }
  bool primaryConstraint = primary != nullptr && dialect != Dialect::kSqlite;
  if (primaryConstraint) {
    create += ", PRIMARY KEY (";
    for (size_t i = 0; i < primary->columns.size(); ++i) {
      create += (i ? ", " : "") + Quote(s.columns[primary->columns[i]].name);
    }
    create += ")";
  }
  sql.push_back(create + ")");
  for (size_t k = 0; k < s.keys.size(); ++k) {
    const KeyShape& key = s.keys[k];
    if (key.columns.empty() || (primaryConstraint && &key == primary)) continue;
    sql.push_back(CreateIndex(s, dialect, key));
  }
  return sql;
}

std::vector<std::string> IndexSql(const TableShape& s, Dialect dialect, int key) {
  const KeyShape& k = s.keys[static_cast<size_t>(key - 1)];
  std::string index = (s.schema.empty() ? std::string() : Quote(s.schema) + ".") + Quote(k.index);
  return {"DROP INDEX IF EXISTS " + index, CreateIndex(s, dialect, k)};
}

int32_t ShapeDynamicKey(TableShape* s, int key, const std::string& text) {
  auto upper = [](std::string t) {
    for (char& c : t) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return t;
  };
  KeyShape& k = s->keys[static_cast<size_t>(key - 1)];
  // A field that has no column of its own (a group) names no component.
  auto fieldNumber = [&](const std::string& part) -> uint32_t {
    for (size_t f = 0; f < s->fieldLabels.size(); ++f) {
      const std::string& label = s->fieldLabels[f];
      size_t colon = label.rfind(':');
      std::string bare = colon == std::string::npos ? label : label.substr(colon + 1);
      if (upper(label) == upper(part) || upper(bare) == upper(part)) {
        return s->fieldColumns[f].empty() ? 0 : static_cast<uint32_t>(f + 1);
      }
    }
    return 0;
  };
  std::vector<int32_t> components;
  int32_t result = kit::ParseIndexComponents(text, fieldNumber, &components);
  if (result != kErrNone) return result;
  std::vector<size_t> columns;
  std::vector<bool> descending;
  for (int32_t component : components) {
    size_t field = static_cast<size_t>(component < 0 ? -component : component) - 1;
    for (size_t c : s->fieldColumns[field]) {
      columns.push_back(c);
      descending.push_back(component < 0);
    }
  }
  k.columns = std::move(columns);
  k.descending = std::move(descending);
  // Duplicates are the rule for an index made while the program runs.
  k.unique = false;
  k.primary = false;
  return kErrNone;
}

std::string ReindexSql(const TableShape& s, Dialect dialect, int key) {
  if (key > 0 && !s.keys[static_cast<size_t>(key - 1)].columns.empty()) {
    const KeyShape& k = s.keys[static_cast<size_t>(key - 1)];
    std::string index = (s.schema.empty() ? std::string() : Quote(s.schema) + ".") + Quote(k.index);
    return dialect == Dialect::kSqlite ? "REINDEX " + index : "REINDEX INDEX " + index;
  }
  return dialect == Dialect::kSqlite ? "REINDEX " + s.table : "REINDEX TABLE " + s.table;
}

const std::vector<ParamType>& ColumnTypes(const TableShape& s) { return s.types; }

std::string InsertSql(const TableShape& s, Dialect dialect, uint32_t rows, bool returning) {
  std::string one = "(";
  for (size_t i = 0; i < s.columns.size(); ++i) one += i ? ", ?" : "?";
  one += ")";
  std::string sql = "INSERT INTO " + s.table + " (" + ColumnList(s) + ") VALUES ";
  sql.reserve(sql.size() + rows * (one.size() + 2));
  for (uint32_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + one;
  if (returning && rows == 1 && s.rowColumn && dialect == Dialect::kPostgres) {
    sql += " RETURNING " + Quote(kRowColumn);
  }
  return sql;
}

size_t OrderWidth(const TableShape& s, int key) {
  return (key > 0 ? s.keys[static_cast<size_t>(key - 1)].columns.size() : 0) + s.identity.size();
}

SelectStatement BuildSelect(const TableShape& s, Dialect dialect, int key, bool forward,
                            kit::ReadStart start, const std::vector<Cell>& anchor, uint32_t limit) {
  Order full = OrderOf(s, dialect, key, true);
  SelectStatement out;
  out.sql = s.packedRows ? PackedSelectList(full, s) : SelectList(full, s);
  switch (start) {
    case kit::ReadStart::kFirst:
      break;
    case kit::ReadStart::kAfter:
    case kit::ReadStart::kAtOrAfter:
      if (anchor.size() == full.expressions.size()) {
        Compare(full, anchor, forward, start == kit::ReadStart::kAtOrAfter, &out);
      }
      break;
    case kit::ReadStart::kAtValue: {
      Order keyOnly = OrderOf(s, dialect, key, false);
      if (anchor.size() == keyOnly.expressions.size() && !anchor.empty()) {
        Compare(keyOnly, anchor, forward, true, &out);
      }
      break;
    }
  }
  out.sql += OrderBy(full, forward) + " LIMIT " + std::to_string(limit);
  if (s.packedRows) out.sql = JoinedRows(out.sql);
  return out;
}

SelectStatement BuildBorder(const TableShape& s, Dialect dialect, int key, bool forward,
                            const std::vector<Cell>& after, uint32_t rows) {
  Order full = OrderOf(s, dialect, key, true);
  SelectStatement out;
  // One row value, as the rows of a range give their order values.
  out.sql = "SELECT ROW(";
  for (size_t i = 0; i < full.expressions.size(); ++i) {
    out.sql += (i ? ", " : "") + full.expressions[i];
  }
  out.sql += ")::text FROM " + s.table;
  Compare(full, after, forward, false, &out);
  out.sql += OrderBy(full, forward) + " OFFSET " + std::to_string(rows > 0 ? rows - 1 : 0) +
             " LIMIT 1";
  return out;
}

SelectStatement BuildRange(const TableShape& s, Dialect dialect, int key, bool forward,
                           const std::vector<Cell>& after, const std::vector<Cell>& last,
                           uint32_t limit) {
  Order full = OrderOf(s, dialect, key, true);
  SelectStatement out;
  out.sql = PackedSelectList(full, s);
  Compare(full, after, forward, false, &out);
  // Not past last: at or before it in the order's direction.
  if (!last.empty()) out.sql += " AND " + Condition(full, last, !forward, true, &out);
  out.sql += OrderBy(full, forward);
  if (last.empty()) out.sql += " LIMIT " + std::to_string(limit);
  out.sql = JoinedRows(out.sql);
  return out;
}

SelectStatement BuildGet(const TableShape& s, Dialect dialect, int key,
                         const std::vector<Cell>& keyValues) {
  Order full = OrderOf(s, dialect, key, true);
  Order keyOnly = OrderOf(s, dialect, key, false);
  SelectStatement out;
  out.sql = SelectList(full, s) + " WHERE ";
  const KeyShape& k = s.keys[static_cast<size_t>(key - 1)];
  for (size_t i = 0; i < keyOnly.expressions.size(); ++i) {
    out.sql += (i ? " AND " : "") + keyOnly.expressions[i] + " = " + keyOnly.parameters[i];
    out.types.push_back(keyOnly.types[i]);
    out.values.push_back(keyValues[i]);
    // The index finds the stand-in of NULL; the value itself tells NULL from midnight.
    const Column& c = s.columns[k.columns[i]];
    if (NullOrdersAsValue(c)) {
      out.sql +=
          " AND " + Quote(c.name) +
          (dialect == Dialect::kSqlite ? " IS ?"
                                       : " IS NOT DISTINCT FROM " + TypedParameter(c, dialect));
      out.types.push_back(keyOnly.types[i]);
      out.values.push_back(keyValues[i]);
    }
  }
  out.sql += OrderBy(full, true) + " LIMIT 1";
  return out;
}

SelectStatement BuildByIdentity(const TableShape& s, Dialect dialect,
                                const std::vector<Cell>& identity) {
  Order ids = OrderOf(s, dialect, 0, true);
  SelectStatement out;
  out.sql = SelectList(ids, s) + " WHERE ";
  for (size_t i = 0; i < ids.expressions.size(); ++i) {
    out.sql += (i ? " AND " : "") + ids.expressions[i] + " = ?";
    out.types.push_back(ids.types[i]);
    out.values.push_back(identity[i]);
  }
  return out;
}

size_t LastPackedRow(const char* text, size_t length, size_t* rows) {
  // Inside a quoted value every quote is doubled, so quotes alone tell where values start and
  // end; backslashes are doubled too and hold no quote.
  size_t last = 0;
  *rows = length > 0 ? 1 : 0;
  bool quoted = false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\n' && !quoted) {
      last = i + 1;
      ++*rows;
    }
  }
  return last;
}

namespace {

// Reads count values of a row value at *at into *cells, the last one closing the row.
bool ReadPackedValues(const char* text, size_t length, size_t* at, size_t count, bool closes,
                      std::vector<Cell>* cells) {
  cells->resize(count);
  size_t i = *at;
  for (size_t n = 0; n < count; ++n) {
    Cell& cell = (*cells)[n];
    if (i >= length) return false;
    if (text[i] == '"') {
      if (!cell) cell.emplace();
      std::string& value = *cell;
      value.clear();
      ++i;
      for (;;) {
        // A run of plain characters at once.
        size_t from = i;
        while (i < length && text[i] != '"' && text[i] != '\\') ++i;
        value.append(text + from, i - from);
        if (i >= length) return false;
        if (text[i] == '\\' || (i + 1 < length && text[i + 1] == '"')) {
          if (i + 1 >= length) return false;
          value += text[i + 1];
          i += 2;
        } else {
          ++i;  // the closing quote
          break;
        }
      }
    } else {
      size_t from = i;
      while (i < length && text[i] != ',' && text[i] != ')') ++i;
      if (i == from) {
        cell.reset();
      } else if (cell) {
        cell->assign(text + from, i - from);
      } else {
        cell.emplace(text + from, i - from);
      }
    }
    if (i >= length || text[i] != (n + 1 < count || !closes ? ',' : ')')) return false;
    ++i;
  }
  *at = i;
  return true;
}

}  // namespace

bool ReadPackedRow(const char* text, size_t length, size_t* at, size_t firstCount,
                   std::vector<Cell>* first, size_t restCount, std::vector<Cell>* rest) {
  size_t i = *at;
  if (i >= length || text[i] != '(' || firstCount + restCount == 0) return false;
  ++i;
  if (!ReadPackedValues(text, length, &i, firstCount, restCount == 0, first)) return false;
  if (!ReadPackedValues(text, length, &i, restCount, true, rest)) return false;
  if (i < length) {
    if (text[i] != '\n' || i + 1 == length) return false;
    ++i;
  }
  *at = i;
  return true;
}

std::vector<Cell> OrderValuesOf(const TableShape&, Dialect, int, const std::vector<Cell>& cells) {
  // Key values are compared through the key's own expression (lower() of a NOCASE key on
  // both sides), so the record's values serve as they are.
  return cells;
}

ChangeStatement BuildChange(const TableShape& s, Dialect dialect, bool remove,
                            const std::vector<Cell>& fresh, const std::vector<Cell>& identity,
                            const std::vector<Cell>& was) {
  ChangeStatement out;
  if (remove) {
    out.sql = "DELETE FROM " + s.table;
  } else {
    out.sql = "UPDATE " + s.table + " SET ";
    for (size_t i = 0; i < s.columns.size(); ++i) {
      out.sql += (i ? ", " : "") + Quote(s.columns[i].name) + " = ?";
      out.types.push_back(s.types[i]);
      out.values.push_back(fresh[i]);
    }
  }
  out.sql += " WHERE ";
  for (size_t i = 0; i < s.identity.size(); ++i) {
    out.sql += (i ? " AND " : "") + s.identity[i] + " = ?";
    out.types.push_back(s.identityTypes[i]);
    out.values.push_back(identity[i]);
  }
  // The row must still hold what was read. Reals read as text may not give back every bit in
  // SQLite, so there they are left out of the check.
  for (size_t i = 0; i < s.columns.size() && i < was.size(); ++i) {
    const Column& c = s.columns[i];
    bool real = c.type == kTypeSreal || c.type == kTypeReal || c.type == kTypeBfloat4 ||
                c.type == kTypeBfloat8;
    if (real && dialect == Dialect::kSqlite) continue;
    std::string name = Quote(c.name);
    if (!was[i]) {
      out.sql += " AND " + name + " IS NULL";
      continue;
    }
    out.sql += " AND " + name + (dialect == Dialect::kSqlite ? " IS ?" : " IS NOT DISTINCT FROM ?");
    out.types.push_back(s.types[i]);
    out.values.push_back(was[i]);
  }
  return out;
}

}  // namespace host::odbc
