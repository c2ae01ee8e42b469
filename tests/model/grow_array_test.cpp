// The growable array: its capacity series, growth by access, shrinking, and the byte limit.
#include "model/grow_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using dynfile::GrowArray;

// The index must be below the count, because Peek returns null past the end. Copying the bytes
// avoids reading the untyped storage through a cast pointer.
uint32_t Read(GrowArray& a, uint32_t i) {
  uint32_t v;
  std::memcpy(&v, a.Peek(i), sizeof v);
  return v;
}

TEST(GrowArrayTest, AccessGrowsAndZeroFills) {
  GrowArray a(4);
  EXPECT_EQ(a.capacity(), 0u);
  *static_cast<uint32_t*>(a.At(0)) = 7;
  EXPECT_EQ(a.capacity(), 2u);
  EXPECT_EQ(a.count(), 1u);
  // Element 1 was skipped, so it has to come into being as zero along with element 2.
  a.At(2);
  EXPECT_EQ(a.capacity(), 3u);
  EXPECT_EQ(a.count(), 3u);
  EXPECT_EQ(Read(a, 0), 7u);
  EXPECT_EQ(Read(a, 1), 0u);
  // Unlike At, Peek never grows the array.
  EXPECT_EQ(a.Peek(3), nullptr);
  uint32_t nine = 9;
  a.Append(&nine);
  *static_cast<uint32_t*>(a.Insert(1)) = 5;
  // The array now holds 7, 5, 0, 0, 9: the insert moved everything from index 1 up by one.
  EXPECT_EQ(a.count(), 5u);
  EXPECT_EQ(Read(a, 1), 5u);
  EXPECT_EQ(Read(a, 4), 9u);
  a.Remove(0);
  EXPECT_EQ(Read(a, 0), 5u);
}

TEST(GrowArrayTest, CapacitiesGrowAndShrinkByTheRule) {
  struct Case {
    uint32_t from;  // count first grown to
    uint32_t to;    // then set to
    uint32_t capacity;
  };
  // Up to 128 elements fit the step of 144, while 129 already needs 256. Shrinking from 144 to 100
  // keeps the block, whereas 60 drops to 89 and 0 releases it.
  const Case cases[] = {
      {129, 129, 256}, {128, 128, 144}, {144, 120, 144}, {144, 100, 144},
      {144, 60, 89},   {144, 0, 0},     {1000, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    GrowArray a(4);
    a.SetCount(c.from);
    a.SetCount(c.to);
    EXPECT_EQ(a.count(), c.to);
    EXPECT_EQ(a.capacity(), c.capacity);
  }
  GrowArray trimmed(8);
  trimmed.SetCount(10);
  trimmed.Trim();
  EXPECT_EQ(trimmed.capacity(), 10u);
}

TEST(GrowArrayTest, AnInlineBufferHoldsTheFirstElementsAndTakesThemBackWhenTheyFit) {
  // The buffer is declared outside the block because it must outlive the array that uses it.
  uint32_t room[6] = {};
  {
    GrowArray a(4, room, 6);
    EXPECT_EQ(a.capacity(), 6u);
    for (uint32_t i = 0; i < 6; ++i) a.Append(&i);
    EXPECT_EQ(a.Peek(0), static_cast<void*>(room));  // no heap yet
    uint32_t six = 6;
    a.Append(&six);  // past the room: the series' next step on the heap
    EXPECT_EQ(a.capacity(), 8u);
    EXPECT_NE(a.Peek(0), static_cast<void*>(room));
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Read(a, i), i);
    a.Remove(0);
    a.Remove(0);
    a.Remove(0);  // four left: back in the room, in order
    EXPECT_EQ(a.Peek(0), static_cast<void*>(room));
    EXPECT_EQ(a.capacity(), 6u);
    EXPECT_EQ(a.count(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Read(a, i), i + 3);
    a.SetCount(40);
    EXPECT_EQ(Read(a, 3), 6u);
    EXPECT_EQ(Read(a, 39), 0u);
    a.SetCount(0);
    EXPECT_EQ(a.capacity(), 6u);  // never below the room
    a.SetCount(20);               // on the heap again when the array is destroyed
  }
  GrowArray trimmed(4, room, 6);
  trimmed.SetCount(9);
  trimmed.SetCount(5);
  // The five elements fit the room, so trimming must leave them there and not move them to an
  // exact heap block.
  trimmed.Trim();
  EXPECT_EQ(trimmed.Peek(0), static_cast<void*>(room));
}

TEST(GrowArrayTest, AppendingReachesTheLimitCapacity) {
  GrowArray a(4);
  // This appends 15873 elements, one more than 62 × 256. The next step would be 16128 elements or
  // 64512 bytes, so the capacity stops at 16000, which is 64000 bytes.
  for (uint32_t i = 0; i <= 15872; ++i) a.Append(&i);
  EXPECT_EQ(a.capacity(), 16000u);
  for (uint32_t i = 15873; i < 16000; ++i) a.Append(&i);
  EXPECT_EQ(a.capacity(), 16000u);
  EXPECT_EQ(Read(a, 15999), 15999u);
}

TEST(GrowArrayDeathTest, SixtyFourThousandBytesAreFatal) {
  // At(15999) asks for 16000 elements in one go and is fatal, although appending one by one may
  // fill that many. The exit with 0 makes the test fail if the access returns.
  EXPECT_EXIT(
      {
        GrowArray a(4);
        a.At(15999);
        std::exit(0);
      },
      testing::ExitedWithCode(99), "System Error #10");
  EXPECT_EXIT(
      {
        GrowArray a(4);
        for (uint32_t i = 0; i < 16000; ++i) a.Append(&i);
        a.At(16000);
        std::exit(0);
      },
      testing::ExitedWithCode(99), "System Error #10");
}

}  // namespace
