// The definition of a file as a block declares it: the record layout (the type block, as the
// block's class_descriptor wrote it), the record size, the keys with their flags and
// components, and the memos and blobs. A driver reads it from the block at CREATE (and keeps
// it, or what its format can hold), checks at OPEN that the block agrees with what the file
// keeps, and describes the file from it for "IMPORTFILE" (file_description.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/file_blocks.h"

namespace host::kit {

// One field of the layout as ClassDesc reads it (field numbers are 1-based: fields[n - 1]).
struct FieldLayout {
  uint8_t type = 0;
  uint32_t offset = 0;
  uint32_t size = 0;   // one element
  uint32_t count = 1;  // elements: the product of the dimensions
  uint32_t places = 0;
  uint32_t memberCount = 0;  // a GROUP: its members, nested ones included
  std::vector<uint32_t> dimensions;
  std::string label;
  std::string picture;  // without the leading "@"
  // The name the file keeps for the field (a column's own name), when it has one apart from
  // the label: the import keeps it, so that a field it relabels still finds its column.
  std::string externalName;
};

struct KeyDefinition {
  std::string label;
  std::string externalName;
  uint32_t flags = 0;               // KeyFlag bits
  std::vector<int32_t> components;  // field numbers, negative for descending
  // An index whose components are given when it is built.
  bool dynamic() const { return (flags & kKeyIndexWithoutComponents) != 0; }
};

struct MemoDefinition {
  std::string label;
  std::string externalName;
  uint8_t flags = 0;  // MemoFlag bits
  uint32_t size = 0;
  bool blob() const { return (flags & kMemoBlob) != 0; }
};

struct FileDefinition {
  std::string layout;  // the type block's bytes
  uint32_t recordSize = 0;
  uint8_t fileFlags = 0;
  std::vector<FieldLayout> fields;
  std::vector<KeyDefinition> keys;
  std::vector<MemoDefinition> memos;
  // The driver options a description gives (what the file keeps of its own, such as its code
  // page); none: the block's driver string.
  std::optional<std::string> options;
};

// Fills fields from layout; false when the bytes are not a sound type block.
bool ReadLayout(FileDefinition* definition);

// The definition a block declares; kErrNone, or kErrInvalidRecordDeclaration when the block
// has no sound layout, a record smaller than its layout, or a key whose components do not
// name fields inside the record.
int32_t DefinitionFromBlock(const FileBlock& block, FileDefinition* out);

// True when two definitions lay out the same records and keys: record size, every field's
// type, offset, size and dimensions, every key's flags and components (those of a dynamic
// index aside), every memo's flags and size. Labels and names may differ.
bool SameStructure(const FileDefinition& a, const FileDefinition& b);

// The bytes a field takes in the record, all elements included.
uint64_t FieldExtent(const FieldLayout& f);

// Field numbers of components, as text ("3,-5") and back; false for text that is not such a
// list.
std::string ComponentsToText(const std::vector<int32_t>& components);
bool ComponentsFromText(const std::string& text, std::vector<int32_t>* components);

}  // namespace host::kit
