// The growable array.
#include "model/grow_array.h"

#include <cstdlib>
#include <cstring>

#include "errors/error_reporting.h"
#include "model/model_arena.h"

namespace dynfile {

namespace {
// Stores raw fixed-size elements in one block that lies in the owner's buffer, in an arena chunk
// or on the heap. Growth asks CapacityFor for a size and Reallocate for the move, which carries
// the elements over and gives the old block back. Since that block can move, a pointer to an
// element holds only until the next call that may grow or shrink the array.
constexpr uint32_t kByteLimit = 64000;
constexpr uint32_t kFatalLimitCode = 10;
constexpr uint32_t kSmallCapacities[] = {2, 3, 5, 8, 13, 21, 34, 55, 89, 144};
}  // namespace

GrowArray::GrowArray(uint32_t elementSize)
    : count_(0), capacity_(0), elementSize_(elementSize ? elementSize : 1), storage_(nullptr) {}

GrowArray::GrowArray(uint32_t elementSize, void* inlineBuffer, uint32_t inlineCapacity)
    : GrowArray(elementSize) {
  if (inlineBuffer != nullptr && inlineCapacity > 0) {
    inline_ = static_cast<uint8_t*>(inlineBuffer);
    inlineCapacity_ = inlineCapacity;
    storage_ = inline_;
    capacity_ = inlineCapacity;
  }
}

GrowArray::~GrowArray() { ReleaseStorage(); }

uint32_t GrowArray::CapacityFor(uint32_t n) const {
  // The limit itself is already refused: with 4-byte elements 64000 / 4 is 16000, so 15999 is the
  // largest request that passes.
  if (n >= kByteLimit / elementSize_) ReportSystemError(kFatalLimitCode);
  // Goes to the next multiple of 128 above n, even when n is one itself: 129 gives 256, and 256
  // gives 384.
  if (n > 128) return (n / 128 + 1) * 128;
  for (uint32_t c : kSmallCapacities) {
    if (c >= n) return c;
  }
  return 144;
}

void GrowArray::ReleaseStorage() {
  if (storage_ == nullptr || storage_ == inline_) return;
  if (ModelArena::Holds(storage_)) {
    ModelArena::Forget(storage_, capacity_ * elementSize_);  // reclaimed with its arena
  } else {
    std::free(storage_);
  }
}

void GrowArray::Reallocate(uint32_t capacity) {
  // SetCount lowers the count only after reallocating, so the copy has to be capped by the new
  // capacity as well.
  uint32_t keep = count_ < capacity ? count_ : capacity;
  if (inline_ != nullptr && capacity <= inlineCapacity_) {
    // Back into (or still in) the owner's room; the count fits, as the callers shrink it
    // first or ask for at least the count.
    if (storage_ != inline_) {
      if (storage_ != nullptr) std::memcpy(inline_, storage_, keep * elementSize_);
      ReleaseStorage();
    }
    storage_ = inline_;
    capacity_ = inlineCapacity_;
    return;
  }
  if (capacity == 0) {
    ReleaseStorage();
    storage_ = nullptr;
    capacity_ = 0;
    return;
  }
  size_t bytes = size_t(capacity) * elementSize_;
  uint8_t* storage = nullptr;
  // An array inside a node of a dictionary being loaded grows in that dictionary's arena.
  if (ModelArena* arena = ModelArena::OpenArenaOf(this)) {
    storage = static_cast<uint8_t*>(arena->Take(bytes));
  }
  // Only a heap block of the array's own may go to realloc; the owner's buffer and arena memory
  // must be copied out instead.
  if (storage == nullptr && OnHeap()) {
    storage = static_cast<uint8_t*>(std::realloc(storage_, bytes));
  } else {
    if (storage == nullptr) storage = static_cast<uint8_t*>(std::malloc(bytes));
    if (storage != nullptr) {
      if (storage_ != nullptr) std::memcpy(storage, storage_, keep * elementSize_);
      // Runs before capacity_ changes, since ReleaseStorage uses the old capacity to size the
      // block it forgets.
      ReleaseStorage();
    }
  }
  if (storage == nullptr) ReportSystemError(kFatalLimitCode);
  storage_ = storage;
  capacity_ = capacity;
}

void GrowArray::Grow(uint32_t n) { Reallocate(CapacityFor(n)); }

void* GrowArray::At(uint32_t i) {
  if (i >= capacity_) Grow(i + 1);
  if (i >= count_) {
    // Clears the whole gap, not just element i: with a count of 2, At(5) zeroes elements 2 to 5
    // and leaves a count of 6.
    std::memset(storage_ + count_ * elementSize_, 0, (i + 1 - count_) * elementSize_);
    count_ = i + 1;
  }
  return storage_ + i * elementSize_;
}

void* GrowArray::Append(const void* element) {
  if (count_ >= capacity_) Grow(count_ + 1);
  uint8_t* place = storage_ + count_ * elementSize_;
  if (element) {
    std::memcpy(place, element, elementSize_);
  } else {
    std::memset(place, 0, elementSize_);
  }
  ++count_;
  return place;
}

void* GrowArray::Insert(uint32_t i) {
  if (i >= count_) return At(i);
  if (count_ + 1 > capacity_) Grow(count_ + 1);
  uint8_t* place = storage_ + i * elementSize_;
  std::memmove(place + elementSize_, place, (count_ - i) * elementSize_);
  std::memset(place, 0, elementSize_);
  ++count_;
  return place;
}

void GrowArray::Remove(uint32_t i) {
  if (i >= count_) return;
  uint8_t* place = storage_ + i * elementSize_;
  std::memmove(place, place + elementSize_, (count_ - i - 1) * elementSize_);
  SetCount(count_ - 1);
}

void GrowArray::SetCount(uint32_t n) {
  if (n > count_) {
    At(n - 1);
    return;
  }
  if (n == 0) {
    Reallocate(0);
    count_ = 0;
    return;
  }
  // Shrinks only below about three quarters of the capacity, so small removals do not reallocate.
  // At capacity 8 the bound is 6: six elements stay put, five move to a block of 5. Capacities
  // under 4 give a bound of 0.
  if (n < capacity_ / 4 * 3) Grow(n);
  count_ = n;
}

void GrowArray::Trim() { Reallocate(count_); }

}  // namespace dynfile
