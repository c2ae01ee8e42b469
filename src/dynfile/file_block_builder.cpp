// The block builder.
#include "dynfile/file_block_builder.h"

#include <cstdlib>
#include <cstring>

#include "dynfile/definition_model.h"
#include "errors/error_reporting.h"

namespace dynfile {

namespace {

// Type bytes arrive one at a time through put_byte, so the buffer grows by whole steps rather than
// with each byte.
constexpr uint32_t kTypeBufferStep = 256;

// Grows a malloc'd array of pointers by one entry; false when no memory can be had.
template <typename T>
bool AppendPointer(T*** array, uint32_t count, T* item) {
  // Here count is the number of entries before the call; the caller raises it afterwards. A null
  // array makes realloc allocate a new one. On failure the old array stays intact and *array still
  // points to it.
  T** grown = static_cast<T**>(std::realloc(*array, (count + 1) * sizeof(T*)));
  if (grown == nullptr) return false;
  grown[count] = item;
  *array = grown;
  return true;
}

// Gives the target its own memory. The target is emptied first, so both arguments must not be the
// same object. An empty source or a failed malloc leaves it empty. No terminating zero is added,
// so readers must go by length.
void CopyName(CountedString* to, const CountedString& from) {
  to->text = nullptr;
  to->length = 0;
  if (from.text == nullptr || from.length == 0) return;
  to->text = static_cast<char*>(std::malloc(from.length));
  if (to->text == nullptr) return;
  std::memcpy(to->text, from.text, from.length);
  to->length = from.length;
}

void FreeKeyBlock(KeyBlock* key) {
  if (key == nullptr) return;
  FreeCountedString(&key->externalName);
  FreeCountedString(&key->label);
  std::free(key->components);
  std::free(key);
}

void FreeMemoBlock(MemoBlock* memo) {
  if (memo == nullptr) return;
  FreeCountedString(&memo->externalName);
  FreeCountedString(&memo->label);
  std::free(memo);
}

}  // namespace

// ---- Handles ----

int32_t KeyHandle::AddComponent(int32_t field, int32_t direction) {
  if (key->componentCount == 255) return kBuilderBadFlag;  // the count is a byte
  int32_t* grown = static_cast<int32_t*>(
      std::realloc(key->components, (key->componentCount + 1u) * sizeof(int32_t)));
  if (grown == nullptr) return kBuilderNoMemory;
  key->components = grown;
  // The sign carries the direction: field 3 with direction -1 is stored as -3, with direction 0 or
  // 1 as 3.
  key->components[key->componentCount] = direction < 0 ? -field : field;
  ++key->componentCount;
  return kBuilderOk;
}

// Flags add up over calls and cannot be cleared here. A value that is none of these constants is
// ignored without notice, whereas SetFileFlag answers kBuilderBadFlag.
void KeyHandle::SetFlag(uint32_t flag) {
  switch (flag) {
    case kKeyDup:
    case kKeyOpt:
    case kKeyNocase:
    case kKeyBuilderOnly:
    case kKeyPrimary:
    case kKeyIndex:
    case kKeyIndexWithoutComponents:
      key->flags |= flag;
      break;
    default:
      break;
  }
}

void KeyHandle::SetLabel(const char* text) { SetCountedString(&key->label, text); }
void KeyHandle::SetExternalName(const char* text) { SetCountedString(&key->externalName, text); }

// Replaces the whole flag byte, unlike KeyHandle::SetFlag, so all wanted bits must come in one
// call.
int32_t MemoHandle::SetFlags(uint8_t flags) {
  memo->flags = flags;
  return kBuilderOk;
}

int32_t MemoHandle::SetSize(int32_t size) {
  memo->size = static_cast<uint32_t>(size);
  return kBuilderOk;
}

void MemoHandle::SetLabel(const char* text) { SetCountedString(&memo->label, text); }
void MemoHandle::SetExternalName(const char* text) { SetCountedString(&memo->externalName, text); }

// ---- The builder ----

FileBlockBuilder::FileBlockBuilder(uint8_t setupByte)
    : keyHandles(nullptr),
      keyHandleCount(0),
      memoHandles(nullptr),
      memoHandleCount(0),
      block(static_cast<FileBlock*>(std::calloc(1, sizeof(FileBlock)))),
      typeBuffer(nullptr),
      capacity(0),
      positionAt(0),
      ownsBlock(1) {
  if (block == nullptr) ReportInternalError("Insufficient Memory");
  setup(setupByte, 1);
}

// Works on a block filled elsewhere: its names, key and memo arrays and type bytes are replaced by
// new ones, and the old memory is not freed. As ownsBlock is 0, the new parts outlive the builder.
FileBlockBuilder::FileBlockBuilder(FileBlock* handed, uint8_t setupByte)
    : keyHandles(nullptr),
      keyHandleCount(0),
      memoHandles(nullptr),
      memoHandleCount(0),
      block(handed),
      typeBuffer(nullptr),
      capacity(0),
      positionAt(0),
      ownsBlock(0) {
  // These shallow copies are needed because CopyName empties its target before it reads the
  // source.
  CountedString name = block->name, driverString = block->driverString, owner = block->owner;
  CopyName(&block->name, name);
  CopyName(&block->driverString, driverString);
  CopyName(&block->owner, owner);

  // New key and memo arrays: the old ones, and the blocks in them, stay with their owner.
  KeyBlock** oldKeys = block->keys;
  uint32_t keyCount = block->keyCount;
  block->keys = nullptr;
  block->keyCount = 0;
  for (uint32_t i = 0; i < keyCount; ++i) {
    KeyHandle* handle = AddKey(0);
    if (handle == nullptr) break;
    if (oldKeys && oldKeys[i]) {
      // Only the two names carry over; flags start at 0 and the component list empty, to be filled
      // through the handle.
      CopyName(&handle->key->externalName, oldKeys[i]->externalName);
      CopyName(&handle->key->label, oldKeys[i]->label);
    }
  }
  MemoBlock** oldMemos = block->memos;
  uint32_t memoCount = block->memoCount;
  block->memos = nullptr;
  block->memoCount = 0;
  for (uint32_t i = 0; i < memoCount; ++i) {
    MemoHandle* handle = AddMemo();
    if (handle == nullptr) break;
    if (oldMemos && oldMemos[i]) {
      CopyName(&handle->memo->externalName, oldMemos[i]->externalName);
      CopyName(&handle->memo->label, oldMemos[i]->label);
    }
  }
  block->typeBlock = nullptr;
  setup(setupByte, 1);
}

// The handles are freed in either case, the block and its parts only when this builder allocated
// the block. A handed block keeps its names, keys, memos and type bytes.
FileBlockBuilder::~FileBlockBuilder() {
  if (ownsBlock) {
    FreeCountedString(&block->name);
    FreeCountedString(&block->driverString);
    FreeCountedString(&block->owner);
    std::free(block->typeBlock);
    // Just the pointer arrays go here; the key and memo blocks themselves are freed below through
    // their handles.
    std::free(block->keys);
    std::free(block->memos);
    std::free(block);  // the record buffer is not freed: it goes with the block's contents
  }
  for (uint32_t i = 0; i < keyHandleCount; ++i) {
    KeyHandle* handle = keyHandles[i];
    // AddKey sets owns to 1; for a handed block it drops to 0 here, since the block still points
    // to the key.
    if (handle->owns) handle->owns = ownsBlock;
    if (handle->owns) FreeKeyBlock(handle->key);
    std::free(handle);
  }
  for (uint32_t i = 0; i < memoHandleCount; ++i) {
    MemoHandle* handle = memoHandles[i];
    if (handle->owns) handle->owns = ownsBlock;
    if (handle->owns) FreeMemoBlock(handle->memo);
    std::free(handle);
  }
  std::free(keyHandles);
  std::free(memoHandles);
}

// Makes a zeroed key block and a handle to it, and appends each to its own array. The handle
// belongs to the builder and dies with it, so the caller must not free it.
KeyHandle* FileBlockBuilder::AddKey(uint32_t initialFlags) {
  if (block->keyCount == 255) return nullptr;  // the count is a byte
  KeyHandle* handle = static_cast<KeyHandle*>(std::malloc(sizeof(KeyHandle)));
  KeyBlock* key = static_cast<KeyBlock*>(std::calloc(1, sizeof(KeyBlock)));
  if (handle == nullptr || key == nullptr || !AppendPointer(&keyHandles, keyHandleCount, handle)) {
    std::free(handle);
    std::free(key);
    return nullptr;
  }
  // Counted before the block's own array grows, so the destructor finds the handle even when that
  // append fails.
  ++keyHandleCount;
  handle->key = key;
  handle->owns = 1;
  key->flags = initialFlags;
  key->file = block;
  if (!AppendPointer(&block->keys, block->keyCount, key)) return handle;
  ++block->keyCount;
  return handle;
}

// Follows the steps of AddKey, but a memo gets no link back to its file block.
MemoHandle* FileBlockBuilder::AddMemo() {
  if (block->memoCount == 255) return nullptr;
  MemoHandle* handle = static_cast<MemoHandle*>(std::malloc(sizeof(MemoHandle)));
  MemoBlock* memo = static_cast<MemoBlock*>(std::calloc(1, sizeof(MemoBlock)));
  if (handle == nullptr || memo == nullptr ||
      !AppendPointer(&memoHandles, memoHandleCount, handle)) {
    std::free(handle);
    std::free(memo);
    return nullptr;
  }
  ++memoHandleCount;
  handle->memo = memo;
  handle->owns = 1;
  if (!AppendPointer(&block->memos, block->memoCount, memo)) return handle;
  ++block->memoCount;
  return handle;
}

KeyHandle* FileBlockBuilder::KeyHandleAt(uint32_t i) {
  return i < keyHandleCount ? keyHandles[i] : nullptr;
}

MemoHandle* FileBlockBuilder::MemoHandleAt(uint32_t i) {
  return i < memoHandleCount ? memoHandles[i] : nullptr;
}

int32_t FileBlockBuilder::SetFileFlag(uint32_t flag) {
  switch (flag) {
    case kFileOwner:
    case kFileEncrypt:
    case kFileCreate:
    case kFileReclaim:
    case kFileOem:
      block->flags = static_cast<uint8_t>(block->flags | flag);
      return kBuilderOk;
    default:
      return kBuilderBadFlag;
  }
}

int32_t FileBlockBuilder::SetRecordSize(uint32_t size) {
  block->recordSize = size;
  return kBuilderOk;
}

int32_t FileBlockBuilder::AllocateRecord() {
  // SetRecordSize must come first. malloc(0) may return null, which would pass for a lack of
  // memory, so at least one byte is asked for.
  char* record = static_cast<char*>(std::malloc(block->recordSize ? block->recordSize : 1));
  if (record == nullptr) return kBuilderNoMemory;
  std::memset(record, ' ', block->recordSize);
  block->record = record;
  return kBuilderOk;
}

void FileBlockBuilder::SetName(const char* text) { SetCountedString(&block->name, text); }
void FileBlockBuilder::SetDriverString(const char* text) {
  SetCountedString(&block->driverString, text);
}
void FileBlockBuilder::SetOwner(const char* text) { SetCountedString(&block->owner, text); }

// ---- Byte operations ----

void FileBlockBuilder::EnsureCapacity() {
  // Makes room for the one byte at positionAt: position 0 in an empty buffer gives 256 bytes,
  // position 300 with capacity 256 gives 512.
  if (positionAt < capacity) return;
  uint32_t grown = capacity;
  while (grown <= positionAt) grown += kTypeBufferStep;
  uint8_t* buffer = static_cast<uint8_t*>(std::realloc(typeBuffer, grown));
  if (buffer == nullptr) ReportInternalError("Insufficient Memory");
  // Everything past the old end is zero, also bytes skipped over by a position() jump.
  std::memset(buffer + capacity, 0, grown - capacity);
  typeBuffer = buffer;
  capacity = grown;
  // realloc may have moved the buffer, so the block's pointer is renewed after each growth.
  block->typeBlock = typeBuffer;
}

class_descriptor* FileBlockBuilder::type_control(int32_t) { return this; }
void FileBlockBuilder::free_mem(void* p) { std::free(p); }

uint8_t FileBlockBuilder::get_byte() {
  EnsureCapacity();
  return typeBuffer[positionAt++];
}

void* FileBlockBuilder::get_mem(uint32_t size) { return std::malloc(size); }
void FileBlockBuilder::position(uint32_t p) { positionAt = p; }
// A negative delta works by unsigned wraparound: position 10 with delta -3 gives 7.
void FileBlockBuilder::positionr(int32_t delta) { positionAt += static_cast<uint32_t>(delta); }

void FileBlockBuilder::put_byte(uint8_t b) {
  EnsureCapacity();
  typeBuffer[positionAt++] = b;
}

uint32_t FileBlockBuilder::tell() { return positionAt; }
uint32_t FileBlockBuilder::type_size(uint8_t type) { return Vrk$TypeSize(type); }

// Only the one byte at the position is assured, and the pointer holds no longer than until the
// next growth.
uint8_t* FileBlockBuilder::current_pointer() {
  EnsureCapacity();
  return typeBuffer + positionAt;
}

// ---- Clearing a block ----

void ClearFileBlock(FileBlock* block) {
  // Empties the block but leaves the FileBlock itself to the caller. The destructor of a builder
  // that owns the block must not run afterwards: it would free the same keys and memos again
  // through its handles.
  if (block == nullptr) return;
  FreeCountedString(&block->name);
  FreeCountedString(&block->driverString);
  FreeCountedString(&block->owner);
  std::free(block->typeBlock);
  block->typeBlock = nullptr;
  std::free(block->record);
  block->record = nullptr;
  // The blocks are reached through the block's own arrays, as there are no handles here, so they
  // must go before the array that lists them.
  for (uint32_t i = 0; i < block->keyCount && block->keys; ++i) FreeKeyBlock(block->keys[i]);
  std::free(block->keys);
  block->keys = nullptr;
  block->keyCount = 0;
  for (uint32_t i = 0; i < block->memoCount && block->memos; ++i) FreeMemoBlock(block->memos[i]);
  std::free(block->memos);
  block->memos = nullptr;
  block->memoCount = 0;
}

}  // namespace dynfile
