// The block pool: one free list per size, slabs carved from the front.
#include "model/block_pool.h"

#include <cstdlib>

#include "errors/error_reporting.h"
#include "model/model_arena.h"

namespace dynfile {
namespace {

constexpr int32_t kOutOfMemoryCode = 10;  // as for every model allocation
constexpr size_t kClasses = kPoolLargest / kPoolGranule;
constexpr size_t kSlabBytes = 65536;

struct FreeBlock {
  FreeBlock* next;
};

struct Slab {
  Slab* previous;  // the slabs stay listed: kept, not lost
  alignas(16) unsigned char bytes[kSlabBytes - 16];
};

struct Pool {
  FreeBlock* free[kClasses];
  Slab* slabs;
  unsigned char* next;
  unsigned char* end;
};

constinit Pool gPool = {};  // plain data: nothing to construct or destroy

inline size_t ClassOf(size_t size) { return (size + kPoolGranule - 1) / kPoolGranule; }

void* HeapBlock(size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) ReportSystemError(kOutOfMemoryCode);
  return block;
}

}  // namespace

void* TakeBlock(size_t size) {
  if (!kPooled || size > kPoolLargest) return HeapBlock(size);
  size_t sizeClass = ClassOf(size != 0 ? size : 1);
  Pool& pool = gPool;
  if (FreeBlock* block = pool.free[sizeClass - 1]) {
    pool.free[sizeClass - 1] = block->next;
    return block;
  }
  size_t bytes = sizeClass * kPoolGranule;
  if (size_t(pool.end - pool.next) < bytes) {
    // The rest of the old slab is left unused (less than one block of this size).
    Slab* slab = static_cast<Slab*>(HeapBlock(sizeof(Slab)));
    slab->previous = pool.slabs;
    pool.slabs = slab;
    pool.next = slab->bytes;
    pool.end = slab->bytes + sizeof slab->bytes;
  }
  void* block = pool.next;
  pool.next += bytes;
  return block;
}

void GiveBlock(void* block, size_t size) {
  if (block == nullptr) return;
  if (ModelArena::Holds(block)) {
    ModelArena::Forget(block, size);  // reclaimed with its arena
    return;
  }
  if (!kPooled || size > kPoolLargest) {
    std::free(block);
    return;
  }
  size_t sizeClass = ClassOf(size != 0 ? size : 1);
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  freed->next = gPool.free[sizeClass - 1];
  gPool.free[sizeClass - 1] = freed;
}

}  // namespace dynfile
