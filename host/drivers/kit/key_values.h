// Key values as byte strings that sort (by memcmp) in the run-time's key order, for drivers
// that keep their keys in ordered byte containers (an in-memory set, a B+tree, a database).
//
// Each component is encoded at a fixed width from the field's storage: integers and dates
// big-endian with the sign flipped, reals by their ordered bit pattern, decimals by sign and
// digits, CSTRING and PSTRING up to their length and zero-filled, STRING and groups as they
// stand (upper-cased for a NOCASE key), and the bytes of a descending component inverted.
// Because every component has a fixed width, a value never is a prefix of another of the same
// key, and comparing two values byte by byte compares their components one after the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drivers/kit/file_definition.h"

namespace host::kit {

class KeyValues {
 public:
  // The key's parts from its components (field numbers, negative for descending) and flags
  // (KeyFlag bits); false when a component names no field of fields.
  bool Define(const std::vector<FieldLayout>& fields, const std::vector<int32_t>& components,
              uint32_t flags);
  bool defined() const { return !parts_.empty(); }
  bool unique() const { return (flags_ & kKeyDup) == 0; }
  uint32_t flags() const { return flags_; }
  // The width of every value of the key.
  uint32_t width() const { return width_; }

  // The key's value for a record buffer (of at least the record size the fields were read
  // from); false when an OPT key leaves the record out (all its components blank or zero).
  bool Value(const char* record, std::string* value) const;

 private:
  struct Part {
    uint8_t type = 0;
    uint32_t offset = 0;
    uint32_t size = 0;  // the field's whole extent
    bool descending = false;
  };
  std::vector<Part> parts_;
  uint32_t flags_ = 0;
  uint32_t width_ = 0;
};

// The components of a dynamic index as BUILD gives them: field labels (with or without the
// prefix, any case), each optionally signed ("-" descending), separated by commas. False for a
// text that names a field the definition does not have, or no field at all.
bool ComponentsFromLabels(const std::vector<FieldLayout>& fields, const std::string& text,
                          std::vector<int32_t>* components);

}  // namespace host::kit
