// The description of a file that a driver attaches to a block (FileBlock::importInfo) when it
// is sent "IMPORTFILE" or asked the name of a block without one: a DriverFileInfo with its
// DriverFieldInfo, DriverKeyInfo and DriverMemoInfo records, laid out as the library reads
// them, every text a malloc'd copy.
//
// Fields come in the layout's order, a group before its members; each gives its offset, its
// whole size and element count, its label and external name (when the definition has one),
// and for a field that overlays an earlier one the overlaid field's index + 1 in both overlay
// and overNumber. Keys point at their component fields; memos give their flags and sizes. The
// options are the definition's, or else the block's driver string.
//
// The library may rewrite members and take texts over (leaving null behind) or replace them
// with texts of its own malloc; ReleaseDescription frees whatever texts are left and the
// records themselves, found through bookkeeping the driver keeps in its own part of the
// DriverFileInfo, not through the counts the library can see.
#pragma once

#include <string>

#include "host/drivers/kit/file_definition.h"
#include "runtime/driver_interface.h"

namespace host::kit {

// The records as the driver lays them out: each library record followed by padding, so that
// every record's pointer members keep the alignment of the first record's (the sizes are
// the ones the DriverRecord announces).
#pragma pack(push, 1)
struct FieldRecord {
  DriverFieldInfo info;
  uint8_t padding[2];
};
struct KeyRecord {
  DriverKeyInfo info;
  uint8_t padding[3];
};
struct MemoRecord {
  DriverMemoInfo info;
};
#pragma pack(pop)
static_assert(sizeof(FieldRecord) % 4 == 0 && sizeof(KeyRecord) % 4 == 0 &&
              sizeof(MemoRecord) % 4 == 0);

// A new description of the definition for block; null when memory ran out.
DriverFileInfo* MakeDescription(const FileDefinition& definition, const std::string& fileName,
                                const FileBlock& block);

// True when info is a description made by this driver and not yet released.
bool IsOurDescription(const void* info);

// Frees a description made by MakeDescription (null, and anything else, is ignored).
void ReleaseDescription(DriverFileInfo* info);

}  // namespace host::kit
