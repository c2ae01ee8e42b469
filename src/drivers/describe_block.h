// Describing a run-time FileBlock as a FILE node of the dictionary model, so that the node can
// write the definition back as dictionary text: the file's names and flags, its fields (with
// groups, arrays and overlays), memos, blobs and keys with their linked fields, the common
// prefix of the labels taken out, and the driver's name asked of the driver itself.
//
// Fields are numbered 1, 2, ... depth first, memos and blobs 10001, ..., keys and indexes
// 20001, ... in the block's order, as a definition read from text is numbered, so that the
// node writes every key.
#pragma once

#include "runtime/file_blocks.h"

namespace dynfile {

class FileNode;

// Fills a new, empty FILE node from the block. Reports nothing.
void DescribeFileBlock(FileNode* file, FileBlock* block);

// The driver's name, as the block's driver answers "REGISTER" (with the address of its name,
// or a number at or below 65535 when it has none to give); null when it gives none. The error
// code stays as it was: asking is no operation of the program's.
const char* AskDriverName(FileBlock* block);

}  // namespace dynfile
