// The description of a file that the driver attaches to a block (FileBlock::importInfo): a
// DriverFileInfo with its DriverFieldInfo, DriverKeyInfo and DriverMemoInfo records, laid out
// as the library reads them, every text a malloc'd copy. "IMPORTFILE" describes a .DBF file
// from its columns (a field per column, a memo per memo column, no keys: the file keeps none);
// the file-name request describes the block's own definition.
//
// The library may rewrite members and take texts over or replace them; ReleaseDescription
// frees whatever texts are left, found through bookkeeping kept in the record's driver-owned
// bytes, not through the counts the library can see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/driver_interface.h"
#include "runtime/file_blocks.h"

namespace host::dbf {

// Each record followed by padding so that every record's pointer members keep the alignment
// of the first record's (the sizes are the ones the DriverRecord announces).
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

struct DescribedField {
  uint8_t type = 0;
  uint32_t offset = 0;
  uint32_t size = 0;  // one element
  uint32_t count = 1;
  uint32_t places = 0;
  uint32_t memberCount = 0;
  uint32_t overlay = 0;  // the overlaid field's index + 1, 0 none
  std::string label;
  std::string externalName;  // the column's name, so that a label the import renames keeps it
  std::string picture;  // without "@"
};

struct DescribedKey {
  std::string label, externalName;
  uint8_t flags = 0;                // DriverKeyFlag bits
  std::vector<int32_t> components;  // field numbers (1-based), negative for descending
};

struct DescribedMemo {
  std::string label, externalName;
  uint32_t size = 0;
  uint32_t flags = 0;  // MemoFlag bits
};

struct Description {
  std::string fileName;
  std::string options;
  uint32_t fileFlags = 0;  // DriverFileFlag bits
  uint32_t recordSize = 0;
  std::vector<DescribedField> fields;
  std::vector<DescribedKey> keys;
  std::vector<DescribedMemo> memos;
};

// The block's own definition as a description; false when it has no sound layout.
bool DescribeBlock(const FileBlock& block, Description* out);

// A new description record for the block; null when memory ran out.
DriverFileInfo* MakeDescription(const Description& description, const FileBlock& block);
bool IsOurDescription(const void* info);
void ReleaseDescription(DriverFileInfo* info);

}  // namespace host::dbf
