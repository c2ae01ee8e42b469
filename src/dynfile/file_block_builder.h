// FileBlockBuilder: a class_descriptor that writes the type block straight into a FileBlock
// and adds keys and memos to it. The driver import fills blocks with it.
//
// Ownership: a builder that created its block frees all of it when destroyed (but the record
// buffer, which goes to whoever takes the block); a builder handed a block leaves every key and
// memo block in that block. Keys and memos are reached through handles that the builder owns.
#pragma once

#include <cstdint>

#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"

namespace dynfile {

// A key of the block being built, with the flag that says whether the handle owns it.
struct KeyHandle {
  KeyBlock* key;
  uint8_t owns;

  // Appends a component: the field number, negated when direction is negative.
  int32_t AddComponent(int32_t field, int32_t direction);
  // Ors an accepted flag (1, 2, 4, 8, 16, 0x4000, 0x8000) into the key; others are ignored.
  void SetFlag(uint32_t flag);
  void SetLabel(const char* text);
  void SetExternalName(const char* text);
};

struct MemoHandle {
  MemoBlock* memo;
  uint8_t owns;

  int32_t SetFlags(uint8_t flags);
  int32_t SetSize(int32_t size);
  void SetLabel(const char* text);
  void SetExternalName(const char* text);
};

// Results of the builder's operations.
enum BuilderResult : int32_t {
  kBuilderOk = 0,
  kBuilderNoMemory = 8,
  kBuilderBadFlag = 47,
};

class FileBlockBuilder : public class_descriptor {
 public:
  // A new, zero-filled block of its own.
  explicit FileBlockBuilder(uint8_t setupByte);
  // Over a block it is handed: names, keys and memos are replaced by private copies that keep
  // only their names; the replaced storage stays with its previous owner.
  FileBlockBuilder(FileBlock* block, uint8_t setupByte);
  ~FileBlockBuilder();

  KeyHandle* AddKey(uint32_t initialFlags);
  MemoHandle* AddMemo();
  KeyHandle* KeyHandleAt(uint32_t i);
  MemoHandle* MemoHandleAt(uint32_t i);

  int32_t SetFileFlag(uint32_t flag);  // 1, 2, 4, 8 or 32; anything else answers 47
  int32_t SetRecordSize(uint32_t size);
  int32_t AllocateRecord();  // blank-filled; 8 when no memory can be had
  void SetName(const char* text);
  void SetDriverString(const char* text);
  void SetOwner(const char* text);
  FileBlock* Block() { return block; }

  // The byte operations, redirected into the block's type buffer.
  class_descriptor* type_control(int32_t code) override;
  void free_mem(void* p) override;
  uint8_t get_byte() override;
  void* get_mem(uint32_t size) override;
  void position(uint32_t p) override;
  void positionr(int32_t delta) override;
  void put_byte(uint8_t b) override;
  uint32_t tell() override;
  uint32_t type_size(uint8_t type) override;
  // Slot 12: the address of the current byte, with room for it.
  virtual uint8_t* current_pointer();

  // ---- Members, in this order ----
  KeyHandle** keyHandles;
  uint32_t keyHandleCount;
  MemoHandle** memoHandles;
  uint32_t memoHandleCount;
  FileBlock* block;
  uint8_t* typeBuffer;  // always also block->typeBlock
  uint32_t capacity;
  uint32_t positionAt;
  uint8_t ownsBlock;

 private:
  void EnsureCapacity();
};

// Frees everything hung on a block (names, type block, record, keys with their names and
// components, memos with their names, both arrays) and zeroes those members. Null is ignored.
void ClearFileBlock(FileBlock* block);

}  // namespace dynfile
