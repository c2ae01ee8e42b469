// A block's table as the driver's SQL sees it: the columns, the keys as ordered column lists,
// the row identity, and the statements built from them. Every name in a statement is a quoted
// identifier and every value a bound parameter, so no text of a definition or a record can
// change what a statement does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drivers/kit/anchor.h"
#include "host/drivers/kit/file_definition.h"
#include "host/drivers/odbc/odbc_columns.h"
#include "host/drivers/odbc/odbc_connection.h"
#include "runtime/file_blocks.h"

namespace host::odbc {

struct KeyShape {
  std::vector<size_t> columns;  // indexes into TableShape::columns
  std::vector<bool> descending;
  bool unique = false;
  bool nocase = false;
  bool primary = false;
  std::string index;  // the index's name, unquoted
};

struct TableShape {
  std::string schema, name;  // unquoted; schema may be empty
  std::string table;         // quoted and qualified, for statements
  std::vector<Column> columns;
  std::vector<ParamType> types;       // of each column
  std::vector<KeyShape> keys;         // one per key of the block; a dynamic index has no columns
  bool rowColumn = true;              // the table has "dynfile_row"
  std::vector<std::string> identity;  // the row identity's expressions, quoted
  std::vector<ParamType> identityTypes;
  std::vector<size_t> identityColumns;  // without the row column: the columns of the identity
  // A batch of rows read in order comes as one text, the engine's form of each row value (its
  // order values, then its columns), a line each: PostgreSQL, columns of types whose text is
  // the same either way, no memo. Each value and each row passes the engine's ODBC driver at a
  // cost; one long text costs about one.
  bool packedRows = false;
  // A value came longer than the catalog's size of its column (another program's text in a
  // column that does not enforce it): rows are read a value at a time, in pieces.
  bool readInPieces = false;
  // The labels of the block's fields and the columns each field's values fill, by field.
  std::vector<std::string> fieldLabels;
  std::vector<std::vector<size_t>> fieldColumns;
};

// Gives the dynamic key its components: field labels (with or without the prefix), each with
// an optional sign (- descending), separated by commas. kErrNoSuchField for a label of no
// field or a field without columns.
int32_t ShapeDynamicKey(TableShape* shape, int key, const std::string& components);
// Statements that (re)make the index of one key.
std::vector<std::string> IndexSql(const TableShape& shape, Dialect dialect, int key);

// The text of a batch of packed rows: a row value a line, "(v1,v2,...)\n(...)". A value that
// holds a line break is quoted, so rows are told apart only while the values are read.
// Where the last row of the text starts; *rows the number of rows.
size_t LastPackedRow(const char* text, size_t length, size_t* rows);
// Reads the row at *at: its first firstCount values into *first, the next restCount into *rest.
// An empty value is NULL, a quoted one has its doubled quotes and backslashes undone. *at ends
// at the next row. False when the text there is no such row.
bool ReadPackedRow(const char* text, size_t length, size_t* at, size_t firstCount,
                   std::vector<Cell>* first, size_t restCount, std::vector<Cell>* rest);

// The shape of the block's definition (before the table is looked at).
int32_t ShapeOfBlock(const FileBlock& file, TableShape* shape);
// Checks the table against the shape: every column there; finds the row identity.
int32_t MatchTable(Connection* connection, TableShape* shape);
// Statements that make the table anew.
std::vector<std::string> CreateSql(const TableShape& shape, Dialect dialect);
std::string ReindexSql(const TableShape& shape, Dialect dialect, int key);
const std::vector<ParamType>& ColumnTypes(const TableShape& shape);
// INSERT of rows rows; with returning, a single row gives back its row column (PostgreSQL).
std::string InsertSql(const TableShape& shape, Dialect dialect, uint32_t rows,
                      bool returning = true);

struct SelectStatement {
  std::string sql;
  std::vector<ParamType> types;
  std::vector<Cell> values;
};
// Values of an order: its key's values then the identity (table order: the identity alone).
size_t OrderWidth(const TableShape& shape, int key);
SelectStatement BuildSelect(const TableShape& shape, Dialect dialect, int key, bool forward,
                            kit::ReadStart start, const std::vector<Cell>& anchor, uint32_t limit);
// The order values of the row rows places past after (an index's walk, no row read), as one
// packed row (ReadPackedRow): the last row of a range of rows that another read can take as
// its end while the range after it is read at the same time. No row: fewer are left.
SelectStatement BuildBorder(const TableShape& shape, Dialect dialect, int key, bool forward,
                            const std::vector<Cell>& after, uint32_t rows);
// REQUIRES: shape.packedRows. The packed rows past after up to and with last, in the order's
// direction; with last empty, up to limit rows past after.
SelectStatement BuildRange(const TableShape& shape, Dialect dialect, int key, bool forward,
                           const std::vector<Cell>& after, const std::vector<Cell>& last,
                           uint32_t limit);
SelectStatement BuildGet(const TableShape& shape, Dialect dialect, int key,
                         const std::vector<Cell>& keyValues);
SelectStatement BuildByIdentity(const TableShape& shape, Dialect dialect,
                                const std::vector<Cell>& identity);
std::vector<Cell> OrderValuesOf(const TableShape& shape, Dialect dialect, int key,
                                const std::vector<Cell>& cells);

using ChangeStatement = SelectStatement;
// UPDATE (or DELETE) of the row with identity, only while its columns hold was.
ChangeStatement BuildChange(const TableShape& shape, Dialect dialect, bool remove,
                            const std::vector<Cell>& fresh, const std::vector<Cell>& identity,
                            const std::vector<Cell>& was);

// "IMPORTFILE": the definition of an existing table from the connection's description.
int32_t DescribeTable(Connection* connection, const std::string& name,
                      kit::FileDefinition* definition);

}  // namespace host::odbc
