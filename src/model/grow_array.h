// GrowArray: the one growable array of the dictionary model and the reader. A plain array of
// fixed-size elements (plain bytes: owners release what elements point to themselves) with its
// own capacity series (2, 3, 5, 8, ... 144, then steps of 128) and a hard limit of 64000 bytes;
// reaching the limit is the fatal "System Error #10".
//
// An owner may hand over room of its own for the first elements (an inline buffer): the array
// then starts in it, moves to the heap only past it and back into it when it shrinks to fit,
// and its capacity never falls below that room. The buffer must outlive the array.
//
// An array that lies inside a node of a dictionary being loaded takes its room from that
// dictionary's arena (model_arena.h); grown later, it moves to the heap.
#pragma once

#include <cstdint>

#include "model/model_arena.h"

namespace dynfile {

class GrowArray {
 public:
  explicit GrowArray(uint32_t elementSize);
  // REQUIRES: inlineBuffer holds inlineCapacity elements of elementSize bytes.
  GrowArray(uint32_t elementSize, void* inlineBuffer, uint32_t inlineCapacity);
  ~GrowArray();
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t elementSize() const { return elementSize_; }

  // The place of element i, growing the array (zero-filled) when i is at or past the count.
  void* At(uint32_t i);
  // The place of element i when it exists, else null; never grows.
  void* Peek(uint32_t i) const { return i < count_ ? storage_ + i * elementSize_ : nullptr; }
  // Copies elementSize bytes to the end; returns the new element's place.
  void* Append(const void* element);
  // Below the count: moves elements i.. up, zero-fills element i. Otherwise At(i).
  void* Insert(uint32_t i);
  // A new last element whose bytes the caller writes (they are not zero-filled when the
  // array has room).
  void* AppendUnfilled() {
    if (count_ < capacity_) return storage_ + count_++ * elementSize_;
    return Append(nullptr);
  }
  // Removes element i, moving the later ones down (shrinking by the rule).
  void Remove(uint32_t i);
  // Grows (zero-filled) or shrinks to n elements.
  void SetCount(uint32_t n);
  // Reallocates to exactly count elements.
  void Trim();

  // The capacity the rule gives for a request of n elements of this size (fatal at the limit).
  uint32_t CapacityFor(uint32_t n) const;

 private:
  void Reallocate(uint32_t capacity);
  void Grow(uint32_t n);
  // Whether the elements are in a heap block of the array's own (not the owner's room, not a
  // model arena).
  bool OnHeap() const {
    return storage_ != nullptr && storage_ != inline_ && !ModelArena::Holds(storage_);
  }
  void ReleaseStorage();

  uint32_t count_;
  uint32_t capacity_;
  uint32_t elementSize_;
  uint8_t* storage_;
  uint8_t* inline_ = nullptr;  // the owner's room, or null
  uint32_t inlineCapacity_ = 0;
};

}  // namespace dynfile
