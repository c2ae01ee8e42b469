// The model arena: chunks, the region bitmap and the cache of released chunks.
#include "model/model_arena.h"

#include <new>

#include "errors/error_reporting.h"

#if defined(__SANITIZE_ADDRESS__)
#define DYNFILE_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DYNFILE_ARENA_ASAN 1
#endif
#endif

#if defined(DYNFILE_ARENA_ASAN)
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
constexpr uint32_t kRegionShift = 16;
static_assert((size_t(1) << kRegionShift) == ModelArena::kChunkBytes,
              "a chunk is exactly one region of the bitmap");
// Regions of a 32-bit address space; memory above it (a 64-bit process) is never a chunk.
constexpr uint64_t kRegions = uint64_t(1) << (32 - kRegionShift);
constexpr size_t kAlignment = 8;
constexpr size_t kHeaderBytes =
    (sizeof(ModelArena::Chunk*) * 2 + kAlignment - 1) & ~(kAlignment - 1);

uint8_t gRegions[kRegions / 8];                 // bit set: the region is a chunk
constinit ModelArena::Chunk* gSpare = nullptr;  // released chunks, kept for the next arena
constinit size_t gChunksMade = 0;

inline uint64_t RegionOf(const void* p) { return uint64_t(uintptr_t(p)) >> kRegionShift; }

inline bool IsChunkRegion(uint64_t region) {
  return region < kRegions && (gRegions[region >> 3] & (1u << (region & 7))) != 0;
}

}  // namespace

ModelArena::~ModelArena() { Release(); }

void ModelArena::NewChunk() {
  Chunk* chunk = gSpare;
  if (chunk != nullptr) {
    gSpare = chunk->next;
  } else {
    void* memory = ::operator new(kChunkBytes, std::align_val_t(kChunkBytes), std::nothrow);
    if (memory == nullptr) ReportSystemError(kOutOfMemoryCode);
    uint64_t region = RegionOf(memory);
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

void* ModelArena::Take(size_t size) {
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

bool ModelArena::Holds(const void* p) { return IsChunkRegion(RegionOf(p)); }

ModelArena* ModelArena::OpenArenaOf(const void* p) {
  if (!Holds(p)) return nullptr;
  const Chunk* chunk = reinterpret_cast<const Chunk*>(uintptr_t(p) & ~uintptr_t(kChunkBytes - 1));
  ModelArena* owner = chunk->owner;
  return owner != nullptr && owner->open() ? owner : nullptr;
}

void ModelArena::Forget(void* p, size_t size) { ARENA_POISON(p, size); }

}  // namespace dynfile
