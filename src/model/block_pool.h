// BlockPool: the model's many small allocations (nodes and the texts of their property bags).
// A loaded dictionary holds hundreds of thousands of them, and the heap's small allocations
// and frees cost a large part of a load and of destroying the dictionary again. The pool hands
// out blocks in sizes of 16 to 256 bytes (multiples of 16, aligned to 16) from one free list
// per size, carved out of 64 KB slabs. A block given back goes to its size's list and is
// handed out again; the slabs are kept for the life of the process, so the pool's memory is
// that of the largest model held at once.
//
// The model is used from one thread, and so is the pool. Under AddressSanitizer every block
// is an allocation of its own (kPooled is false), so that the sanitizer sees each one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dynfile {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPooled = false;
#else
inline constexpr bool kPooled = true;
#endif
#else
inline constexpr bool kPooled = true;
#endif

inline constexpr size_t kPoolGranule = 16;
inline constexpr size_t kPoolLargest = 256;

// A block of at least size bytes; the heap's own for a size past kPoolLargest (or when the
// pool is off). Running out of memory is the fatal System Error #10.
void* TakeBlock(size_t size);
// Gives back a block that TakeBlock gave for the same size. A block of a model arena (taken
// from it directly) may be given back too: it stays where it is until its arena is released.
void GiveBlock(void* block, size_t size);

}  // namespace dynfile
