// The model arena: chunks, the region bitmap and the cache of released chunks.
#include "model/model_arena.h"

#include <cstddef>
#include <new>

#include "errors/error_reporting.h"

#if defined(DYNFILE_ARENA_CHECKED)
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace dynfile {

// A chunk starts with its header; the blocks follow.
struct ModelArena::Chunk {
  ModelArena* owner;  // null while the chunk waits in the cache
  Chunk* next;
};

namespace {

constexpr int32_t kOutOfMemoryCode = 10;  // as for every model allocation
constexpr size_t kHeaderBytes = 16;
static_assert(sizeof(ModelArena::Chunk) <= kHeaderBytes, "the header fits its room");
static_assert(offsetof(ModelArena::Chunk, owner) == 0, "the owner is a chunk's first word");

constinit ModelArena::Chunk* gSpare = nullptr;  // released chunks, kept for the next arena
constinit size_t gChunksMade = 0;

}  // namespace

uint8_t ModelArena::gRegions[ModelArena::kRegions / 8];

ModelArena::~ModelArena() { Release(); }

void ModelArena::NewChunk() {
  static_assert((size_t(1) << kRegionShift) == kChunkBytes,
                "a chunk is exactly one region of the bitmap");
  Chunk* chunk = gSpare;
  if (chunk != nullptr) {
    gSpare = chunk->next;
  } else {
    void* memory = ::operator new(kChunkBytes, std::align_val_t(kChunkBytes), std::nothrow);
    if (memory == nullptr) ReportSystemError(kOutOfMemoryCode);
    uint64_t region = uint64_t(uintptr_t(memory)) >> kRegionShift;
    if (region >= kRegions) {
      // Past the bitmap's reach: such memory is never handed out (the caller uses the heap).
      ::operator delete(memory, std::align_val_t(kChunkBytes));
      return;
    }
    gRegions[region >> 3] = uint8_t(gRegions[region >> 3] | (1u << (region & 7)));
    ++gChunksMade;
    chunk = static_cast<Chunk*>(memory);
    ARENA_POISON(static_cast<unsigned char*>(memory) + kHeaderBytes, kChunkBytes - kHeaderBytes);
  }
  chunk->owner = this;
  chunk->next = chunks_;
  chunks_ = chunk;
  ++chunkCount_;
  next_ = reinterpret_cast<unsigned char*>(chunk) + kHeaderBytes;
  end_ = reinterpret_cast<unsigned char*>(chunk) + kChunkBytes;
}

void* ModelArena::TakeFromNewChunk(size_t size) {
  if (size > kLargestBlock) return nullptr;
  size_t bytes = (size + kAlignment - 1) & ~(kAlignment - 1);
  if (bytes == 0) bytes = kAlignment;
  if (size_t(end_ - next_) < bytes) {
    // The rest of the chunk is left unused (less than this block).
    NewChunk();
    if (size_t(end_ - next_) < bytes) return nullptr;
  }
  void* block = next_;
  next_ += bytes;
  ARENA_UNPOISON(block, size);
  return block;
}

void ModelArena::Release() {
  while (Chunk* chunk = chunks_) {
    chunks_ = chunk->next;
    chunk->owner = nullptr;
    chunk->next = gSpare;
    gSpare = chunk;
    // The header stays readable: the leak checker follows the chain of spare chunks through it.
    ARENA_POISON(reinterpret_cast<unsigned char*>(chunk) + kHeaderBytes,
                 kChunkBytes - kHeaderBytes);
  }
  chunkCount_ = 0;
  next_ = end_ = nullptr;
}

size_t ModelArena::ChunksMade() { return gChunksMade; }

void ModelArena::Forget(void* p, size_t size) { ARENA_POISON(p, size); }

}  // namespace dynfile
