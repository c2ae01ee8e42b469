// Keys as SQL columns. Every component of a key is a column of the table's SQL table, filled
// from the record when it is written, with a value whose SQL ordering is the ordering of the
// field's type:
//   BYTE, SHORT, USHORT, LONG, ULONG, TIME   integers
//   DATE                                     year * 10000 + month * 100 + day
//   SREAL, REAL, BFLOAT4, BFLOAT8            reals
//   DECIMAL, PDECIMAL                        the value times 10^places as an integer when the
//                                            digits fit 64 bits, else an ordered byte string
//   STRING, CSTRING, PSTRING                 text without trailing blanks (NOCASE keys compare
//                                            it without case through the column's collation)
//   GROUP, arrays, anything else             the raw bytes
// An OPT key leaves a record out (every component NULL) when all its components are blank or
// zero. Each key has an SQL index over its columns (unique for a key without DUP); a key with
// DUP orders equal values by the record's id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drivers/spandrex/sql.h"
#include "host/drivers/spandrex/table_definition.h"

namespace host::spandrex {

// One value of a key column.
struct KeyValue {
  enum Kind : uint8_t { kNull, kInteger, kReal, kText, kBytes };
  Kind kind = kNull;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;

  bool operator==(const KeyValue& o) const {
    return kind == o.kind && integer == o.integer && real == o.real && bytes == o.bytes;
  }
};

struct KeyColumn {
  std::string name;  // the SQL column ("k1_2"), unquoted
  uint8_t type = 0;
  uint32_t offset = 0;
  uint32_t length = 0;  // bytes of the whole field
  uint32_t places = 0;
  bool array = false;
  bool descending = false;
};

// A key as the table's SQL sees it.
struct KeyLayout {
  uint32_t number = 0;  // 1-based, in the block's key order
  bool unique = false;
  bool optional = false;
  bool nocase = false;
  std::vector<KeyColumn> columns;
  std::string index;  // the SQL index, unquoted

  // Ordered by the record id as last column too (a key with DUP).
  bool ordersById() const { return !unique; }
  // Every component sorts the same way.
  bool uniformDirection() const;
};

// The layout of key k (1-based) of the definition, with columns named "k<k>_<i>" in the SQL
// table dataTable. components overrides the key's own (for a dynamic index).
KeyLayout MakeKeyLayout(const TableDefinition& definition, uint32_t k,
                        const std::vector<int32_t>& components, const std::string& dataTable);

// The key's values in the record. False when an OPT key leaves the record out (the values are
// then all NULL).
bool ExtractKey(const KeyLayout& key, const char* record, std::vector<KeyValue>* values);

// How two rows' values of key compare in its SQL index (each column's direction, NOCASE for a
// key without case): negative, 0 or positive. REQUIRES: both hold one value per column.
int CompareKeyValues(const KeyLayout& key, const std::vector<KeyValue>& a,
                     const std::vector<KeyValue>& b);

void BindKeyValue(Statement& statement, int index, const KeyValue& value);
// The same, where the text of a text value is bound from the record itself (which must then
// stay put until the statement is reset) instead of copied.
void BindKeyValueInPlace(Statement& statement, int index, const KeyColumn& column,
                         const char* record, const KeyValue& value);
void ColumnKeyValue(const Statement& statement, int column, KeyValue* value);

// The SQL column declaration of a key column ("\"k1_1\" COLLATE NOCASE").
std::string ColumnDeclaration(const KeyLayout& key, const KeyColumn& column);

// A field's value as a filter sees it: a number or a text.
struct FieldValue {
  bool isText = false;
  double number = 0;
  std::string text;
};
FieldValue ReadFieldValue(const FieldLayout& field, const char* record);

// Position values and key values travel inside position strings: a self-delimiting encoding.
void EncodeKeyValues(const std::vector<KeyValue>& values, std::string* out);
// False when the bytes are not such an encoding (reads from *at, which moves on).
bool DecodeKeyValues(const std::string& bytes, size_t* at, size_t count,
                     std::vector<KeyValue>* values);

}  // namespace host::spandrex
