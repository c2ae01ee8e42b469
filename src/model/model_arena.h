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
  void* Take(size_t size);

  // Gives every chunk back to the process-wide cache. REQUIRES: nothing made in the arena is
  // used any more.
  void Release();

  // The bytes of the chunks the arena holds.
  size_t ChunkBytes() const { return chunkCount_ * kChunkBytes; }

  // The chunks the process has taken from the heap so far (none is ever given back to it: a
  // released chunk waits for the next arena).
  static size_t ChunksMade();

  // Whether p lies in a chunk of some arena (held or released).
  static bool Holds(const void* p);
  // The arena whose chunk holds p when that arena is open, else null. Used to place memory
  // that belongs to an object (a node's bag text, a list's array) next to the object.
  static ModelArena* OpenArenaOf(const void* p);
  // What a block given back inside a chunk becomes: nothing, but the sanitizer learns that
  // the block is no longer in use.
  static void Forget(void* p, size_t size);

  // The largest block Take hands out.
  static constexpr size_t kLargestBlock = 16384;
  static constexpr size_t kChunkBytes = 65536;

  struct Chunk;  // the header at the start of each chunk

 private:
  friend class ArenaLoad;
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
