// The host's view descriptors and view driver, beyond the run-time's calls in runtime/views.h.
//
// A view descriptor block (what ViewDesc::YieldBlock hands out) is a ViewDescriptorBlock. The
// host keeps every block it handed out, one per distinct content, until it stops, so a block
// stays valid for as long as any ViewBlock may point at it.
//
// The view driver keeps its state in the ViewBlock's run-time words: runtime0 is 1 while the
// view is open, runtime8 counts the records delivered since the view was last started.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/file_blocks.h"
#include "runtime/views.h"

namespace host {

#pragma pack(push, 1)
struct ViewDescriptorBlock {
  char magic[4];                     // "VWD1"
  uint32_t fileCount;                // files declared, at most kViewFileSlots
  FileBlock* files[kViewFileSlots];  // files[0] is the primary file
  uint32_t projectedAll;             // bit i: every field of file i is projected
};
#pragma pack(pop)

static_assert(offsetof(ViewDescriptorBlock, fileCount) == 4);
static_assert(offsetof(ViewDescriptorBlock, files) == 8);
static_assert(offsetof(ViewDescriptorBlock, projectedAll) == 8 + 4 * kViewFileSlots);

// The block, when it is one that ViewDesc::YieldBlock handed out; null otherwise.
const ViewDescriptorBlock* AsViewDescriptor(const void* block);
// The number of distinct descriptor blocks the host holds.
size_t ViewDescriptorCount();
// Releases every descriptor block (at host start and stop).
void ClearViewDescriptors();

}  // namespace host
