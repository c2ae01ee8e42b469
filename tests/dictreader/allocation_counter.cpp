// Counts the heap blocks that operator new hands out and operator delete takes back in this
// test program, so that a test can show that an operation leaves no block behind. Under
// AddressSanitizer the allocator is left alone (its own leak check covers the same ground, and
// it also catches mismatched new and delete): the count is then not available. Nor is it on
// Windows, where the run-time DLL has an allocator of its own and blocks cross between the two.
#include <cstdlib>
#include <new>

#include "tests/dictreader/loader_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)

long readertest::LiveAllocations() { return -1; }

#else

namespace {
long gLive = 0;
}

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  ++gLive;
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size ? size : 1);
  if (p != nullptr) ++gLive;
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  --gLive;
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

long readertest::LiveAllocations() { return gLive; }

#endif
