// What the import and the description of a block share when they make FILE nodes: the node
// kind of a run-time type code, and taking the labels' common prefix out into the file's PRE.
#pragma once

#include <cstdint>

namespace dynfile {

class FileNode;

// The field node kind of a run-time type code (GROUP included), or 0 for a code without one.
int32_t FieldKindOfType(uint8_t type);

// Who takes part in finding the labels' common prefix.
enum class PrefixScope {
  kRecord,         // the record's labels (memos included); keys only lose it
  kRecordAndKeys,  // the record's labels, then keys and indexes, all of them
};

// Finds the qualifier that the labels share (the first non-empty label's qualifier, reduced by
// every other label) and, when it is at least one character and its colon, makes it the file's
// PRE and prefix length, and takes it off every record label and off every key and index label
// that starts with it. Nothing changes for an empty record.
void TakeOutLabelPrefix(FileNode* file, PrefixScope scope);

}  // namespace dynfile
