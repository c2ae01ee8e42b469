// How a block's record meets a .DBF record: which column each field of the layout reads and
// writes, what columns a CREATE makes for a layout, and the value conversions between the
// run-time's storage and the columns' bytes.
//
// Columns for a layout (CREATE), field by field in layout order:
//   STRING, CSTRING, PSTRING  C of the characters the field holds (Clipper: up to 65535)
//   DECIMAL, PDECIMAL         N with the field's digits, a place for the sign and one for the
//                             point; FoxPro: Y for DECIMAL(19,4)
//   LONG, ULONG, SHORT, USHORT N(11), N(10), N(6), N(5); FoxPro: I for LONG
//   BYTE                      L: 0 is F, 1 is T (other values are refused when written)
//   SREAL, REAL, BFLOAT4/8    dBase4: F(20,10); FoxPro: B; dBase3, Clipper: N(20,10)
//   DATE                      D (YYYYMMDD, blanks for no date)
//   GROUP of DATE and TIME    FoxPro: T (day number and milliseconds); elsewhere, and any
//                             other group: its members are columns, the group is not
//   MEMO, BLOB                M (binary memos and blobs only where the memo file counts
//                             lengths: dBase4, FoxPro)
// A field that overlays an earlier one shares its bytes and has no column. The column's name
// is the field's label without its prefix (a NAME given to the field is its label here): at
// most 10 letters, digits or "_", starting with a letter, stored in upper case. Arrays, TIME
// alone, and anything the flavour has no column for are refused with the field named.
//
// Binding at OPEN: every field that would have a column must find a column of its name
// (compared without case) of a type it can take; every memo and blob a memo column. Columns
// that no field names are left as they are by PUT and blank in records that ADD makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drivers/dbf/dbf_format.h"
#include "host/drivers/kit/file_definition.h"
#include "runtime/file_blocks.h"

namespace host::dbf {

// One field of a block's layout (its label as laid out, with its prefix).
using LayoutField = kit::FieldLayout;

// The block's fields in layout order (field n is at n - 1); false when it has no sound layout
// or a field lies outside the record.
bool ReadLayoutFields(const FileBlock& block, std::vector<LayoutField>* fields);

// A label without its prefix ("CUS:Name" gives "Name").
std::string BareName(const std::string& label);
std::string Upper(std::string text);

// How one column is bound to the block.
struct ColumnBinding {
  enum Kind : uint8_t { kField, kStamp, kMemo };
  Kind kind = kField;
  uint32_t column = 0;  // index into the header's columns
  uint8_t type = 0;     // the field's run-time type (kField)
  uint32_t offset = 0;  // the field (kField), or its DATE member (kStamp)
  uint32_t size = 0;
  uint32_t places = 0;
  uint32_t timeOffset = 0;  // kStamp: the TIME member
  uint32_t memo = 0;        // kMemo: index into the block's memos
  bool blob = false;
  bool binary = false;
};

struct Binding {
  std::vector<ColumnBinding> columns;  // the bound columns, in column order
  std::vector<int32_t> memoColumn;     // per memo of the block: index into columns, -1 none
};

// The columns a CREATE makes for the block in this flavour. Empty on success, else why the
// flavour cannot hold the definition (naming the field).
std::string PlanColumns(const FileBlock& block, Flavour flavour, std::vector<Column>* columns);

// Binds the block to the file's columns. Empty on success, else what does not agree.
std::string BindColumns(const FileBlock& block, const Header& header, Binding* binding);

// Record bytes (the whole record, deletion flag first) into the block's record buffer, and
// back. Memo columns are left to the caller. Encode names the field whose value does not fit.
void DecodeFields(const Binding& binding, const Header& header, const char* raw, char* record);
std::string EncodeFields(const Binding& binding, const Header& header, const char* record,
                         char* raw);

// A memo column's block number (0: none); false when the column holds something else.
bool MemoPointer(const Column& column, const char* raw, uint32_t* block);
void PutMemoPointer(const Column& column, uint32_t block, char* raw);

// One field of an imported description, made from a column.
struct ImportedField {
  uint8_t type = 0;
  uint32_t size = 0;    // bytes
  uint32_t places = 0;  // DECIMAL
  std::string label;
  uint32_t memberCount = 0;  // a GROUP (the T column: its DATE and TIME)
  bool column = true;        // false for the T column's members, which have no column
};

// The fields that describe the file's non-memo columns, in column order.
std::vector<ImportedField> ImportedFields(const Header& header);

}  // namespace host::dbf
