// The names of the run-time's type codes ("LONG", "GROUP", ...), as the run-time's field type
// property gives them and as programs print them.
#pragma once

#include <cstdint>

namespace host {

// The type's name; the empty text for a code the run-time does not know.
const char* TypeName(uint8_t type);

}  // namespace host
