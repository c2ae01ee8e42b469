// The run-time's table of bound names: each name (compared without regard to case, trailing
// blanks dropped) keeps a wrapper of its own over the storage it was bound to, so the caller's
// wrapper may be destroyed right after binding. The table is emptied when the host starts and
// stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/value_wrappers.h"

namespace host {

// The wrapper bound to the name, or null. It stays the table's.
const VarUfo* FindBinding(std::string_view name);
// A number that changes whenever a name is bound, unbound or the table is emptied (never 0),
// so that a caller may keep what FindBinding gave while the number stays the same.
uint64_t BindingGeneration();
size_t BindingCount();
void ClearBindings();

}  // namespace host
