// The driver's keys: in-memory indexes over the record numbers of a .DBF file. The flavours'
// own index files are many and each flavour's own, so none is read or written: every key of
// the block is built when the file is opened (and again by BUILD) from the live records, and
// ADD, PUT and DELETE keep it current. APPEND leaves the keys alone until BUILD.
//
// A key's value is the kit's byte string that compares (memcmp) in the key's order
// (kit/key_values.h). Entries are (value, record number), so that equal values of a DUP key come in file order.
// A key without DUP refuses a second record with the same value. An OPT key leaves out a
// record whose components are all blank or zero.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/drivers/dbf/dbf_columns.h"
#include "host/drivers/kit/key_values.h"

namespace host::dbf {

using KeyEntry = std::pair<std::string, uint32_t>;  // value, record number

class KeyIndex {
 public:
  // The key's parts from its components (field numbers, negative for descending); false when
  // a component names no field of the layout.
  bool Define(const std::vector<LayoutField>& fields, const std::vector<int32_t>& components,
              uint32_t flags) {
    entries_.clear();
    return values_.Define(fields, components, flags);
  }
  bool defined() const { return values_.defined(); }
  bool unique() const { return values_.unique(); }

  // The key's value for a record buffer; false when an OPT key leaves the record out.
  bool Value(const char* record, std::string* value) const {
    return values_.Value(record, value);
  }

  void Clear() { entries_.clear(); }
  void Insert(const std::string& value, uint32_t recno) { entries_.emplace(value, recno); }
  void Erase(const std::string& value, uint32_t recno) { entries_.erase({value, recno}); }
  // True when another record than recno holds this value (a key without DUP).
  bool Conflicts(const std::string& value, uint32_t recno) const;

  const std::set<KeyEntry>& entries() const { return entries_; }
  bool built = false;  // false for an index still waiting for its components

 private:
  kit::KeyValues values_;
  std::set<KeyEntry> entries_;
};

}  // namespace host::dbf
