// Key values of BTRIEVE files. Each key of a file is an LMDB database whose keys are the key
// values of the records and whose data are record ids, so the order of a key is the byte order
// of its values: every component is encoded at a fixed width from the field's storage in a form
// whose unsigned byte order (memcmp) is the order of the field's type:
//   BYTE, USHORT, ULONG, TIME      big-endian
//   SHORT, LONG                    big-endian with the sign bit flipped
//   DATE                           year, month, day
//   SREAL, REAL                    the IEEE bits, flipped so that negative values sort first
//   BFLOAT4, BFLOAT8               decoded, then as REAL
//   DECIMAL, PDECIMAL              a sign byte, then the digits (complemented when negative)
//   STRING, groups, arrays         the bytes as they stand (blank padding compares as blanks)
//   CSTRING, PSTRING               the text, zero-filled to the field's length
// NOCASE upper-cases the letters of text components; a descending component has its bytes
// inverted. Because the order lives in the bytes, the databases use LMDB's own key order: no
// comparator has to be set again in every transaction, and LMDB's own tools keep the order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drivers/kit/file_definition.h"

namespace host::btrieve {

struct KeyPart {
  uint8_t type = 0;
  uint32_t offset = 0;
  uint32_t size = 0;  // the field's whole extent
  bool descending = false;
};

class KeyCodec {
 public:
  // The key's parts from its components (field numbers, negative for descending); false when
  // a component names no field of the layout.
  bool Define(const std::vector<kit::FieldLayout>& fields, const std::vector<int32_t>& components,
              uint32_t flags);
  bool unique() const { return (flags_ & kKeyDup) == 0; }
  // The bytes of every value of this key.
  uint32_t width() const { return width_; }

  // The key's value for a record buffer; false when an OPT key leaves the record out (its
  // components are all blank or zero).
  bool Value(const char* record, std::string* value) const;

 private:
  std::vector<KeyPart> parts_;
  uint32_t flags_ = 0;
  uint32_t width_ = 0;
};

}  // namespace host::btrieve
