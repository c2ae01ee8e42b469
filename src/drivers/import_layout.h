// The record layout of a driver's description: the import rebuilds a FileBlock from the
// DriverFileInfo that a driver attached (fields laid out level by level, overlays, arrays,
// element sizes, memos and keys), and writes what it decided back into the description's field
// records (offsets, element sizes, counts, indexes), which the driver then reads.
#pragma once

#include "runtime/driver_interface.h"

namespace dynfile {

// Rebuilds info->block from the description: names, flags, the record layout, memos, keys.
// The block's previous texts, arrays and type block are not freed (they stay with whoever made
// them); the block's importInfo points to info afterwards.
void RebuildBlockFromDescription(DriverFileInfo* info, const DriverRecord& record);

}  // namespace dynfile
