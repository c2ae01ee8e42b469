// The values of a record one by one, as the comma-separated format writes them: every field
// that is not a group, in declaration order, groups flattened into their members and arrays
// taken element by element (a dimensioned group repeats its members once per element). A field
// laid over bytes that an earlier field already covers (OVER) is left out, so that each byte of
// the record is written once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/file_blocks.h"

namespace host::text {

struct RecordColumn {
  std::string name;     // the field's label, with [i] or [i,j] for an element
  uint32_t offset = 0;  // in the record buffer
  uint32_t size = 0;    // of one element
  uint32_t places = 0;
  uint8_t type = 0;
};

// The columns of a block's layout. false when the layout names a type that has no storage
// here, or a field that lies outside recordSize; *problem then says which.
bool RecordColumnsOf(const uint8_t* typeBlock, uint32_t recordSize,
                     std::vector<RecordColumn>* columns, std::string* problem);

// True for the string types, which the comma-separated format writes in quotes.
bool IsStringType(uint8_t type);

}  // namespace host::text
