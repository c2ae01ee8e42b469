// What the import and the description of a block share when they make FILE nodes: the node
// kind of a run-time type code, memo and key nodes, and taking the labels' common prefix out
// into the file's PRE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dynfile {

class FieldType;
class FileNode;

// Appends a MEMO (or, with blob, a BLOB) node to the file's record: NAME, label, BINARY, size
// and its number.
void AddMemoNode(FileNode* file, bool blob, const char* externalName, const char* label,
                 bool binary, uint32_t size, int32_t number);

// One component of a key: the field it names (null when there is none), its direction, and
// the name it gives the field (null: none).
struct KeyPart {
  FieldType* field;
  bool descending;
  const char* name;
};

// Appends a KEY (or INDEX) node with the key flags (kKeyDup, kKeyOpt, kKeyPrimary, kKeyNocase)
// and components, numbered *nextNumber, which then moves on. A key with a part that names no
// field is not made at all (false), and takes no number.
bool AddKeyNode(FileNode* file, bool index, const char* externalName, const char* label,
                uint32_t flags, const std::vector<KeyPart>& parts, int32_t* nextNumber);

// A label that reads back as one: an external name made into letters, digits, '_' and ':'
// (every other byte becomes '_', and a leading digit gets a '_' before it). The node keeps the
// name as it was in its NAME.
std::string SafeLabel(const char* text);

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
