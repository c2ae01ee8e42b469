// The comma-separated form of a record: one value per column (record_columns.h), separated by
// commas; strings in double quotes with quotes inside doubled, numbers as plain text. Values
// travel between text and the record through the run-time's own conversions (push the stored
// value, pop it as text; push the text, assign it to the field).
//
// Reading is strict: a value that the field cannot hold as it was written (text that is not a
// number for a number, a number beyond the field's range or places, a string longer than the
// field) is refused with a text that names the field, rather than stored cut or clamped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/drivers/text/record_columns.h"

namespace host::text {

// Appends the values of the record to *line (no line end).
void EncodeBasicRecord(const std::vector<RecordColumn>& columns, const char* record,
                       std::string* line);

// What decoding keeps between records, so that reading a file allocates nothing per record.
struct BasicScratch {
  struct Value {
    std::string_view text;  // into the record's text, or into unquoted
    bool quoted = false;
    bool rewritten = false;  // held doubled quotes: its text is unquoted[at, at + length)
    size_t at = 0;
    size_t length = 0;
  };
  std::vector<Value> values;
  std::string unquoted;
  std::string record;
};

// Fills the record from the text of one record (its line end taken off). The record is changed
// only when the whole text reads. false with *problem ("field Name: ...", "3 values, the record
// has 4") when it does not.
bool DecodeBasicRecord(const std::vector<RecordColumn>& columns, std::string_view text,
                       char* record, uint32_t recordSize, BasicScratch* scratch,
                       std::string* problem);

// The longest text that a record of these columns can take, with some room for numbers written
// by other programs; a longer line is not a record of the file.
uint64_t LongestBasicRecord(const std::vector<RecordColumn>& columns);

}  // namespace host::text
