// The data file a block names, as a path of this machine.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/file_blocks.h"

namespace host::kit {

// The block's file name with trailing blanks and NULs cut, in this machine's form. Answers
// kErrInvalidFileName for an empty name or one with a 0 byte inside (which no path can hold).
int32_t HostPathOf(const FileBlock* file, std::string* path);

}  // namespace host::kit
