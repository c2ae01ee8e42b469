// The defaults tables of the node kinds: which property ids each kind carries, in ascending
// order (the order in which they are stored, listed and written), and their default values.
// Every default is 0 or the empty text, except the total type of a TOTAL item (kUnset).
#pragma once

#include <cstdint>

#include "model/property_bag.h"

namespace dynfile {

// The table of a kind, or null for the kinds that carry no properties (lists, references,
// field pairs, search paths) and for unknown codes. All field types share one table.
const PropertyDefaults* DefaultsForKind(int32_t kind);

}  // namespace dynfile
