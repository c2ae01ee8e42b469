// The model's block pool: blocks of every size are aligned, distinct while held, hold their
// bytes, and are handed out again once given back.
#include "model/block_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

using namespace dynfile;

TEST(BlockPoolTest, BlocksOfEverySizeAreAlignedDistinctAndKeepTheirBytes) {
  struct Held {
    unsigned char* block;
    size_t size;
  };
  std::vector<Held> held;
  for (int round = 0; round < 3; ++round) {
    for (size_t size = 1; size <= kPoolLargest + 40; size += 7) {
      auto* block = static_cast<unsigned char*>(TakeBlock(size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u) << size;
      std::memset(block, int(size & 0xFF), size);
      held.push_back({block, size});
    }
    // Give every other block back; the next round takes them again among new ones.
    std::vector<Held> kept;
    for (size_t i = 0; i < held.size(); ++i) {
      bool intact = true;
      for (size_t b = 0; b < held[i].size; ++b)
        intact = intact && held[i].block[b] == (held[i].size & 0xFF);
      ASSERT_TRUE(intact) << "block of " << held[i].size << " bytes was overwritten";
      if (i % 2 == 0) {
        GiveBlock(held[i].block, held[i].size);
      } else {
        kept.push_back(held[i]);
      }
    }
    held = kept;
  }
  std::set<unsigned char*> distinct;
  for (const Held& h : held) distinct.insert(h.block);
  EXPECT_EQ(distinct.size(), held.size());
  for (const Held& h : held) GiveBlock(h.block, h.size);
}

TEST(BlockPoolTest, AGivenBackBlockIsHandedOutAgainForItsSize) {
  if (!kPooled) GTEST_SKIP() << "every block is the heap's own under AddressSanitizer";
  void* a = TakeBlock(40);
  GiveBlock(a, 40);
  EXPECT_EQ(TakeBlock(33), a);  // 33 to 48 bytes share the size of 40
  GiveBlock(a, 33);
}

}  // namespace
