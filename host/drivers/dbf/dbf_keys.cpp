// Ordered key values of records.
#include "host/drivers/dbf/dbf_keys.h"

namespace host::dbf {

// Starting at record number 0 reaches the value's first entry; the scan then passes over recno's
// own entry.
bool KeyIndex::Conflicts(const std::string& value, uint32_t recno) const {
  if (!unique()) return false;
  auto it = entries_.lower_bound({value, 0});
  while (it != entries_.end() && it->first == value) {
    if (it->second != recno) return true;
    ++it;
  }
  return false;
}

}  // namespace host::dbf
