// Building a FileBlock from a FILE node of the dictionary model: the record laid out through a
// NodeClassDesc, the keys by their numbers, the memos and blobs, the names and flags. The block
// stands on the BuiltBlockList under a list name that is unique among the blocks built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/file_blocks.h"

namespace dynfile {

class FileNode;

// The longest label a field can be laid out under.
inline constexpr size_t kMaxLayoutLabel = 99;
// The largest record, and so the largest field, a definition may lay out: the run-time gives a
// record's size to programs as a long.
inline constexpr uint32_t kLargestRecord = 0x7FFFFFFF;

// Builds the block of node for the driver library (a file name such as "V60spxX.dll"). Null,
// with error 53, when the node is null, the driver cannot be had, or the definition cannot be
// laid out: a label longer than a layout label allows, or a field or record larger than
// kLargestRecord (both shown in a message naming the field; nothing record-sized is allocated),
// or no memory for the record buffer.
FileBlock* BuildBlockFromNode(FileNode* node, const char* driverLibrary);

}  // namespace dynfile
