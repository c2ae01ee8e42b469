// ModelArena: the memory of one dictionary's nodes, written in the order a load makes them.
//
// A load makes tens of thousands of nodes, their property texts and their list arrays, and
// frees them all together when the dictionary goes. The arena hands them out one after the
// other from 64 KB chunks (bump allocation, no free lists), so a load writes its memory in
// order instead of chasing freed blocks scattered by the previous dictionary; releasing the
// arena gives every chunk back at once.
//
// Ownership and lifetime:
// - A DictionaryRoot owns one arena, which outlives every node of the root (the root's lists
//   are cleared before the arena goes). The arena is open while the root is being loaded
//   (ArenaLoad); only then does it hand out memory. Nodes, texts and arrays made or grown at
//   any other time come from the block pool and the heap as before.
// - Giving back a block that lies in an arena chunk does nothing: its room is reclaimed with
//   the chunk. So a node deleted, or a text replaced, after the load simply leaves its old
//   room behind until the dictionary is released; a grown array or text moves to the heap.
// - Whether memory lies in an arena chunk is answered without touching the memory: chunks are
//   aligned to their size, and a process-wide bitmap marks the 64 KB regions that are chunks.
// - Released chunks are kept for the next arena (as the block pool keeps its slabs), so a
//   dictionary loaded and released in a loop keeps its memory flat. Under AddressSanitizer a
//   released chunk, and every block given back inside one, is poisoned: a pointer that
//   outlived its dictionary is reported where it is used.
//
// The model is used from one thread, and so is the arena.
#pragma once

#include <cstddef>
#include <cstdint>

// Under AddressSanitizer every block taken is made known to the sanitizer (out of line).
#if defined(__SANITIZE_ADDRESS__)
#define DYNFILE_ARENA_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DYNFILE_ARENA_CHECKED 1
#endif
#endif

namespace dynfile {

class ModelArena {
 public:
  ModelArena() = default;
  ~ModelArena();  // REQUIRES: nothing made in the arena is used any more
  ModelArena(const ModelArena&) = delete;
  ModelArena& operator=(const ModelArena&) = delete;

  // Whether the arena hands out memory now (a load is running).
  bool open() const { return open_ > 0; }

  // size bytes aligned to 8 from the current chunk, or null when the arena cannot take it
  // (too large for a chunk): the caller uses the heap then. REQUIRES: open().
  void* Take(size_t size) {
#if !defined(DYNFILE_ARENA_CHECKED)
    size_t bytes = (size + kAlignment - 1) & ~(kAlignment - 1);
    if (bytes - 1 < size_t(end_ - next_)) {  // also refuses 0 bytes, and an empty arena
      void* block = next_;
      next_ += bytes;
      return block;
    }
#endif
    return TakeFromNewChunk(size);
  }

  // Gives every chunk back to the process-wide cache. REQUIRES: nothing made in the arena is
  // used any more.
  void Release();

  // The bytes of the chunks the arena holds.
  size_t ChunkBytes() const { return chunkCount_ * kChunkBytes; }

  // The chunks the process has taken from the heap so far (none is ever given back to it: a
  // released chunk waits for the next arena).
  static size_t ChunksMade();

  // Whether p lies in a chunk of some arena (held or released).
  static bool Holds(const void* p) {
    uint64_t region = uint64_t(uintptr_t(p)) >> kRegionShift;
    return region < kRegions && ((gRegions[region >> 3] >> (region & 7)) & 1) != 0;
  }
  // The arena whose chunk holds p when that arena is open, else null. Used to place memory
  // that belongs to an object (a node's bag text, a list's array) next to the object.
  static ModelArena* OpenArenaOf(const void* p) {
    if (!Holds(p)) return nullptr;
    ModelArena* owner =
        *reinterpret_cast<ModelArena* const*>(uintptr_t(p) & ~uintptr_t(kChunkBytes - 1));
    return owner != nullptr && owner->open() ? owner : nullptr;
  }
  // What a block given back inside a chunk becomes: nothing, but the sanitizer learns that
  // the block is no longer in use.
  static void Forget(void* p, size_t size);

  // The largest block for which Take starts a new chunk.
  static constexpr size_t kLargestBlock = 16384;
  static constexpr size_t kChunkBytes = 65536;

  struct Chunk;  // the header at the start of each chunk (its first word: the owner)

 private:
  friend class ArenaLoad;
  static constexpr size_t kAlignment = 8;
  static constexpr uint32_t kRegionShift = 16;
  // Regions of a 32-bit address space; memory above it (a 64-bit process) is never a chunk.
  static constexpr uint64_t kRegions = uint64_t(1) << (32 - kRegionShift);
  // Bit set: the 64 KB region is a chunk.
  static uint8_t gRegions[kRegions / 8];

  void* TakeFromNewChunk(size_t size);
  void NewChunk();

  Chunk* chunks_ = nullptr;  // the current chunk first
  unsigned char* next_ = nullptr;
  unsigned char* end_ = nullptr;
  uint32_t chunkCount_ = 0;
  uint32_t open_ = 0;
};

// Opens an arena for the life of the object (a load); loads may nest.
class ArenaLoad {
 public:
  explicit ArenaLoad(ModelArena& arena) : arena_(arena) { ++arena_.open_; }
  ~ArenaLoad() { --arena_.open_; }
  ArenaLoad(const ArenaLoad&) = delete;
  ArenaLoad& operator=(const ArenaLoad&) = delete;

 private:
  ModelArena& arena_;
};

}  // namespace dynfile
