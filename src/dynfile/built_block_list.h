// The BuiltBlockList: every FileBlock that this library built (from a dictionary, from
// definition text or through a driver's import) stands on this process-wide list, newest
// first, under a list name that is unique without regard to case. A block on the list belongs
// to the library and is destroyed when the definition that holds it is released.
#pragma once

#include <string>
#include <string_view>

#include "runtime/file_blocks.h"

namespace dynfile {

// The first of P, P2, P3, ... that no entry holds (compared without case).
std::string UniqueListName(std::string_view prefix);
// A new zero-filled FileBlock on the list under the name; null when no memory can be had.
FileBlock* AddBuiltBlock(std::string_view listName);
bool IsBuiltBlock(const FileBlock* block);
// Takes the block off the list and destroys it: the driver releases it first (the error code
// is kept across that), then everything hung on it and the block itself are freed. A block not
// on the list is left alone; answers whether it was destroyed.
bool DestroyBuiltBlock(FileBlock* block);
// Number of entries (for tests and diagnostics).
size_t BuiltBlockCount();

}  // namespace dynfile
