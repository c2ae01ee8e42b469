// The run-time's control blocks of a file: FileBlock, KeyBlock and MemoBlock, with the
// CountedString that every name inside them uses. The run-time and its drivers work on these
// blocks directly, so every offset below is fixed and checked at compile time. Members that the
// library never touches are named for who uses them and are left zero by the library.
//
// Ownership: texts and arrays hung on a block are allocated with malloc and released with free
// by the block's owner (the library for blocks it built, the program for blocks it declared).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform.h"

#pragma pack(push, 1)

// A pointer and a 32-bit length; no terminator, may hold trailing blanks. With length 0 the
// pointer may be null.
struct CountedString {
  char* text;
  uint32_t length;
};

struct FileBlock;

// One key or index of a file, 33 bytes.
struct KeyBlock {
  CountedString externalName;  // the key's NAME attribute (may be empty)
  CountedString label;         // the key's label, qualified with the prefix and a colon
  void* runtime;               // 0 when created; the import keeps its DriverKeyInfo here
  uint32_t flags;              // KeyFlag bits
  uint8_t componentCount;
  int32_t* components;  // field numbers, negated for descending components
  FileBlock* file;      // back pointer to the owning block
};

// One memo or blob of a file, 30 bytes.
struct MemoBlock {
  CountedString externalName;  // NAME attribute (may be empty)
  CountedString label;         // label, qualified with the prefix
  char* buffer;                // the value buffer; supplied by the run-time, null when created
  void* importInfo;            // the import keeps its DriverMemoInfo here
  uint8_t ordinal;             // 1-based position among the file's memos and blobs
  uint8_t flags;               // MemoFlag bits
  uint32_t size;               // size of a MEMO in bytes
};

// The run-time's block of one file, 76 bytes.
struct FileBlock {
  uint32_t runtime0;           // the run-time's own (the host keeps its open-file state here)
  void* driver;                // the driver's entry, from the driver library's DriverRecord
  uint32_t runtime8;           // set to 0 when the block is built from a dictionary
  void* importInfo;            // DriverFileInfo attached by a driver (import only)
  CountedString name;          // the file's name on disk
  CountedString driverString;  // the driver's option string
  CountedString owner;         // the owner (password of an encrypted file)
  char* record;                // the record buffer
  uint32_t recordSize;
  uint8_t* typeBlock;  // the record layout, written by class_descriptor
  KeyBlock** keys;     // keyCount pointers
  MemoBlock** memos;   // memoCount pointers, memos and blobs in declaration order
  uint8_t keyCount;
  uint8_t memoCount;
  uint8_t flags;        // FileFlag bits
  uint8_t importFlags;  // ImportFlag bits
  uint32_t driverWord;  // driver-side word, cleared by the import before it asks a name
  uint8_t runtime68[8];
};

#pragma pack(pop)

static_assert(sizeof(CountedString) == 8);
static_assert(offsetof(CountedString, length) == 4);

static_assert(sizeof(KeyBlock) == 33);
static_assert(offsetof(KeyBlock, externalName) == 0);
static_assert(offsetof(KeyBlock, label) == 8);
static_assert(offsetof(KeyBlock, runtime) == 16);
static_assert(offsetof(KeyBlock, flags) == 20);
static_assert(offsetof(KeyBlock, componentCount) == 24);
static_assert(offsetof(KeyBlock, components) == 25);
static_assert(offsetof(KeyBlock, file) == 29);

static_assert(sizeof(MemoBlock) == 30);
static_assert(offsetof(MemoBlock, externalName) == 0);
static_assert(offsetof(MemoBlock, label) == 8);
static_assert(offsetof(MemoBlock, buffer) == 16);
static_assert(offsetof(MemoBlock, importInfo) == 20);
static_assert(offsetof(MemoBlock, ordinal) == 24);
static_assert(offsetof(MemoBlock, flags) == 25);
static_assert(offsetof(MemoBlock, size) == 26);

static_assert(sizeof(FileBlock) == 76);
static_assert(offsetof(FileBlock, driver) == 4);
static_assert(offsetof(FileBlock, runtime8) == 8);
static_assert(offsetof(FileBlock, importInfo) == 12);
static_assert(offsetof(FileBlock, name) == 16);
static_assert(offsetof(FileBlock, driverString) == 24);
static_assert(offsetof(FileBlock, owner) == 32);
static_assert(offsetof(FileBlock, record) == 40);
static_assert(offsetof(FileBlock, recordSize) == 44);
static_assert(offsetof(FileBlock, typeBlock) == 48);
static_assert(offsetof(FileBlock, keys) == 52);
static_assert(offsetof(FileBlock, memos) == 56);
static_assert(offsetof(FileBlock, keyCount) == 60);
static_assert(offsetof(FileBlock, memoCount) == 61);
static_assert(offsetof(FileBlock, flags) == 62);
static_assert(offsetof(FileBlock, importFlags) == 63);
static_assert(offsetof(FileBlock, driverWord) == 64);

// File flags (FileBlock::flags).
enum FileFlag : uint8_t {
  kFileOwner = 0x01,
  kFileEncrypt = 0x02,
  kFileCreate = 0x04,
  kFileReclaim = 0x08,
  kFileOem = 0x20,
};

// FileBlock::importFlags: set while a driver is asked for a description, and on every copy of
// a block handed to VRK$FILE_DESTROY by the import.
enum ImportFlag : uint8_t {
  kImportAsking = 0x02,
};

// Key flags (KeyBlock::flags).
enum KeyFlag : uint32_t {
  kKeyDup = 0x0001,
  kKeyOpt = 0x0002,
  kKeyNocase = 0x0004,
  kKeyBuilderOnly = 0x0008,  // accepted by the builder, never set from a dictionary
  kKeyPrimary = 0x0010,
  kKeyIndex = 0x4000,
  kKeyIndexWithoutComponents = 0x8000,
};

// Memo flags (MemoBlock::flags).
enum MemoFlag : uint8_t {
  kMemoMemo = 0x01,
  kMemoBinary = 0x02,
  kMemoBlob = 0x04,
};

// Run-time type codes that the library writes or tests.
enum TypeCode : uint8_t {
  kTypeByte = 1,
  kTypeShort = 2,
  kTypeUshort = 3,
  kTypeDate = 4,
  kTypeTime = 5,
  kTypeLong = 6,
  kTypeUlong = 7,
  kTypeSreal = 8,
  kTypeReal = 9,
  kTypeDecimal = 10,
  kTypePdecimal = 11,
  kTypeBfloat4 = 13,
  kTypeBfloat8 = 14,
  kTypeString = 18,
  kTypeCstring = 19,
  kTypePstring = 20,
  kTypeGroup = 22,
};
