// How a record becomes a row of a typed table and back.
//
// Every simple field is a column of its natural SQL type; an array is one column per element
// ("Phone_1", "Phone_2"), a group is flattened into its members, and a field that overlays an
// earlier one has no column of its own (its bytes are the earlier field's). Column names are
// the labels without their prefix (a label "FLD_code", which is how a column named with a
// reserved word comes back from "IMPORTFILE", names the column "code"). Every table the driver
// makes also has the column "dynfile_row", an identity that keeps the order in which rows were
// added (table order) and tells rows with equal keys apart.
//
//   BYTE SHORT           SMALLINT          DECIMAL PDECIMAL(d,p)  NUMERIC(d,p)
//   USHORT LONG          INTEGER           DATE                   DATE (no date: NULL)
//   ULONG                BIGINT            TIME                   TIME (no time: NULL)
//   SREAL BFLOAT4        REAL              STRING(n)              VARCHAR(n), trailing blanks
//   REAL BFLOAT8         DOUBLE PRECISION  CSTRING PSTRING(n)     VARCHAR(n - 1)   not kept
//   MEMO                 TEXT; a binary memo BYTEA (PostgreSQL) or BLOB
//   BLOB                 BYTEA (PostgreSQL) or BLOB
//
// Texts sort by their bytes in PostgreSQL too (COLLATE "C"), as keys do in every other driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drivers/kit/file_definition.h"
#include "host/drivers/odbc/odbc_connection.h"
#include "runtime/file_blocks.h"

namespace host::odbc {

inline constexpr char kRowColumn[] = "dynfile_row";

// The type of a column that holds a text memo (a memo's buffer, not the record).
inline constexpr uint8_t kMemoColumn = 0xF0;
// The type of a column that holds a binary memo: its bytes, unpadded, as a binary value.
inline constexpr uint8_t kBinaryMemoColumn = 0xF1;
// The type of a column that holds a blob: its bytes, kept by the driver beside the block.
inline constexpr uint8_t kBlobColumn = 0xF2;

struct Column {
  std::string name;  // unquoted
  uint8_t type = 0;
  uint32_t offset = 0;
  uint32_t size = 0;  // bytes of the value in the record
  uint32_t places = 0;
  int32_t memo = -1;     // a memo column: the memo's index in the block's memo array
  bool nullable = true;  // the table's column may hold NULL (as far as its catalog tells)
};

// The columns of a definition; fieldColumns[i] lists the columns inside field i (a group's
// members included). False with *problem for a field the driver cannot hold.
bool ColumnsOf(const kit::FileDefinition& definition, std::vector<Column>* columns,
               std::vector<std::vector<size_t>>* fieldColumns, std::string* problem);

// The column's SQL type in a CREATE TABLE of the dialect.
std::string ColumnType(const Column& column, Dialect dialect);
// The column's type as a bound parameter.
ParamType ParamTypeOf(const Column& column);

// The column's value in the record, as text (nullopt: NULL).
Cell ValueOf(const Column& column, const char* record);
// Stores a value read from the table into the record.
void StoreValue(const Column& column, const Cell& value, char* record);
// The same for a block: a field column in its record, a memo column in its memo's buffer (the
// text without the blanks that pad it; read back padded with blanks).
Cell ValueOf(const Column& column, const FileBlock& file);
void StoreValue(const Column& column, const Cell& value, FileBlock* file);

}  // namespace host::odbc
