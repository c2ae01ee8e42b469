// What the library relies on from a driver library: the DriverRecord it exports under
// ordinal 1, and the description records a driver attaches to a block when it is sent
// "IMPORTFILE" or asked a file's name. All records are little-endian and unaligned; the
// members the library reads are at fixed offsets, the rest belongs to the driver. Texts are
// NUL-terminated and allocated with malloc (null = none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/file_blocks.h"

#pragma pack(push, 1)

struct DriverRecord {
  uint8_t driverOwn0[106];
  void* entry;  // copied into FileBlock::driver of every block for this driver
  uint8_t driverOwn110[32];
  uint32_t fieldInfoSize;  // bytes of one DriverFieldInfo of this driver
  uint32_t keyInfoSize;    // bytes of one DriverKeyInfo
  uint32_t memoInfoSize;   // bytes of one DriverMemoInfo
};

struct DriverFieldInfo {
  uint8_t type;          // run-time type code; 22 GROUP; 0 ends the current group
  uint32_t offset;       // byte offset in the record, 0 = not given; written back
  char* externalName;    // the name on disk, or null
  char* label;           // the field's label, or null
  char* attributes;      // driver attribute text; a first byte 1 keeps an equal external name
  uint32_t memberCount;  // a GROUP: entries that follow and belong to it, nested ones included
  uint32_t count;        // elements (0 or 1: not an array); written back
  uint32_t size;         // bytes of the whole field; written back as one element's size
  uint32_t overlay;      // 0 none; 1 the earlier field at the same offset; n > 1 index n - 1
  uint32_t overNumber;   // 1-based number of the overlaid field as the node shows it; 0 none
  uint32_t index;        // written by the library: the record's position in the field array
  uint8_t driverOwn41;
  union {
    struct {
      uint8_t places;    // DECIMAL, PDECIMAL
      uint8_t byteSize;  // DECIMAL, PDECIMAL: bytes of one element, or of all elements
    } decimal;
    uint32_t length;  // STRING, CSTRING, PSTRING: length of one element, or of all
  } u;
  char* picture;  // STRING types: display picture, or null
};

struct DriverKeyComponent {
  DriverFieldInfo* field;  // null entries are skipped
  int32_t descending;      // non-zero: descending
};

struct DriverKeyInfo {
  uint8_t driverOwn0[4];
  char* externalName;
  char* label;
  DriverKeyComponent* components;
  uint32_t componentCount;
  uint8_t flags;  // DriverKeyFlag bits
};

struct DriverMemoInfo {
  char* externalName;
  char* label;
  uint8_t driverOwn8[4];
  uint32_t size;
  uint32_t flags;  // MemoFlag bits
};

struct DriverFileInfo {
  char* fileName;
  char* label;
  char* owner;
  char* options;
  uint32_t flags;  // DriverFileFlag bits
  uint8_t driverOwn20;
  uint32_t recordSize;  // written by the library
  uint8_t* memos;       // memoCount records of memoInfoSize bytes
  uint32_t memoCount;
  uint8_t* keys;  // keyCount records of keyInfoSize bytes
  uint32_t keyCount;
  uint8_t* fields;  // fieldCount records of fieldInfoSize bytes, a group before its members
  uint32_t fieldCount;
  uint8_t driverOwn49[65];
  FileBlock* block;  // the block the description belongs to
};

#pragma pack(pop)

static_assert(offsetof(DriverRecord, entry) == 106);
static_assert(offsetof(DriverRecord, fieldInfoSize) == 142);
static_assert(offsetof(DriverRecord, keyInfoSize) == 146);
static_assert(offsetof(DriverRecord, memoInfoSize) == 150);

static_assert(offsetof(DriverFieldInfo, offset) == 1);
static_assert(offsetof(DriverFieldInfo, externalName) == 5);
static_assert(offsetof(DriverFieldInfo, label) == 9);
static_assert(offsetof(DriverFieldInfo, attributes) == 13);
static_assert(offsetof(DriverFieldInfo, memberCount) == 17);
static_assert(offsetof(DriverFieldInfo, count) == 21);
static_assert(offsetof(DriverFieldInfo, size) == 25);
static_assert(offsetof(DriverFieldInfo, overlay) == 29);
static_assert(offsetof(DriverFieldInfo, overNumber) == 33);
static_assert(offsetof(DriverFieldInfo, index) == 37);
static_assert(offsetof(DriverFieldInfo, u) == 42);
static_assert(offsetof(DriverFieldInfo, picture) == 46);

static_assert(offsetof(DriverKeyInfo, externalName) == 4);
static_assert(offsetof(DriverKeyInfo, label) == 8);
static_assert(offsetof(DriverKeyInfo, components) == 12);
static_assert(offsetof(DriverKeyInfo, componentCount) == 16);
static_assert(offsetof(DriverKeyInfo, flags) == 20);
static_assert(sizeof(DriverKeyComponent) == 8);

static_assert(offsetof(DriverMemoInfo, label) == 4);
static_assert(offsetof(DriverMemoInfo, size) == 12);
static_assert(offsetof(DriverMemoInfo, flags) == 16);

static_assert(offsetof(DriverFileInfo, label) == 4);
static_assert(offsetof(DriverFileInfo, owner) == 8);
static_assert(offsetof(DriverFileInfo, options) == 12);
static_assert(offsetof(DriverFileInfo, flags) == 16);
static_assert(offsetof(DriverFileInfo, recordSize) == 21);
static_assert(offsetof(DriverFileInfo, memos) == 25);
static_assert(offsetof(DriverFileInfo, memoCount) == 29);
static_assert(offsetof(DriverFileInfo, keys) == 33);
static_assert(offsetof(DriverFileInfo, keyCount) == 37);
static_assert(offsetof(DriverFileInfo, fields) == 41);
static_assert(offsetof(DriverFileInfo, fieldCount) == 45);
static_assert(offsetof(DriverFileInfo, block) == 114);

enum DriverFileFlag : uint32_t {
  kInfoEncrypt = 0x01,
  kInfoCreate = 0x02,
  kInfoReclaim = 0x04,
  kInfoOem = 0x10,
};

enum DriverKeyFlag : uint8_t {
  kInfoKeyDup = 0x01,
  kInfoKeyOpt = 0x02,
  kInfoKeyNocase = 0x04,
  kInfoKeyPrimary = 0x10,
  kInfoKeyIndex = 0x20,
  kInfoKeyIndexNode = 0x40,  // also makes an INDEX node; not carried into the layout
};
