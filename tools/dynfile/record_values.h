// The values of a record as the program shows and reads them: the record's shape (its columns
// for CSV and its tree for JSON), each field formatted straight from the record buffer into
// an output buffer, and each value parsed straight into the record buffer.
//
// Value forms (the README lists them for users):
//   integers                    decimal
//   DECIMAL, PDECIMAL           exact, with every place ("3.50")
//   REAL, SREAL, BFLOAT4/8      the shortest text that reads back as the same value
//   DATE                        YYYY-MM-DD, TIME HH:MM:SS (.cc when hundredths are not zero);
//                               empty for no date or time; with raw, the day and time numbers
//   strings                     without trailing blanks
//   binary memos and blobs      base64
// With pictures, a field that has a display picture is written and read through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dynfile/session.h"
#include "tools/dynfile/text_encoding.h"

namespace dynfile_cli {

struct ValueOptions {
  bool raw = false;
  bool pictures = false;
  TextEncoding encoding = TextEncoding::kUtf8;
};

// One value of a record: an element of a field, a memo or a blob.
struct Column {
  enum Kind { kField, kMemo, kBlob };
  Kind kind = kField;
  std::string name;   // as CSV headers name it: Label, Label[2], Label[1,3]
  int32_t field = 0;  // field number (kField)
  uint8_t type = 0;
  uint32_t offset = 0;  // of this element in the record
  uint32_t size = 0;    // of one element; of the memo for a memo
  uint32_t places = 0;
  std::string picture;
  uint8_t number = 0;   // memo or blob number
  bool binary = false;  // a binary memo or a blob
};

// The record as a JSON tree: objects for the record and its groups, arrays for dimensions,
// values that name their column.
struct ShapeNode {
  enum Kind { kValue, kObject, kArray };
  Kind kind = kValue;
  std::string name;  // the member's name inside an object (UTF-8)
  size_t column = 0;
  std::vector<ShapeNode> children;
};

struct RecordShape {
  std::vector<Column> columns;  // fields in record order (arrays element by element), memos,
                                // blobs
  ShapeNode root;               // an object
};

// The shape of the definition the handle holds. With the number of the dictionary file it was
// loaded from, fields take their display pictures from the dictionary (the run-time layout
// keeps only those of strings).
RecordShape ShapeOf(DynFileHandle& f, int32_t dictionaryFile = 0);

// How a value goes into JSON.
enum class JsonKind { kNumber, kString, kNull };

// A value as text: fields are read from the record, memos and blobs from the handle. The text
// is the data file's 8-bit text for strings (not yet encoded), base64 for binary values.
// text is cleared first; its storage is reused.
JsonKind FormatValue(DynFileHandle& f, const Column& c, const char* record,
                     const ValueOptions& options, std::string* text);

// Appends a JSON string literal of UTF-8 text.
void AppendJsonString(std::string* out, std::string_view utf8);

// Parses text (in the options' encoding) into the column: fields straight into the record,
// memos and blobs through the handle. Empty on success, else why the value was refused
// ("\"12abc\" is not a number", "does not fit in STRING(30)").
std::string ParseValue(DynFileHandle& f, const Column& c, std::string_view text, char* record,
                       const ValueOptions& options, std::string* scratch);

// The column's type for messages: STRING(30), LONG, DECIMAL(9,2).
std::string TypeText(const Column& c);

void AppendBase64(std::string* out, std::string_view bytes);
bool DecodeBase64(std::string_view text, std::string* bytes);

}  // namespace dynfile_cli
