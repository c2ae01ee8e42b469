// The run-time's queues.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/queues.h"

namespace {

// Entries have a fixed size and positions count from 1, so with three entries both 0 and 4 give
// null.
TEST(Queues, EntriesAreCopiedKeptInOrderAndRemovedByPosition) {
  QueueBlock* q = Vrk$NEWqueue(kAssignTextSize);
  ASSERT_NE(q, nullptr);
  char entry[kAssignTextSize];
  for (const char* text : {"NEW:Total = OLD:Price * OLD:Qty", "Code = 1", "Name = 'x'"}) {
    // Blanks clear the tail of the previous, longer text; no terminator is stored.
    std::memset(entry, ' ', sizeof entry);
    std::memcpy(entry, text, std::strlen(text));
    EXPECT_EQ(Vrk$ADDqueue(q, entry), 0);
  }
  std::memset(entry, 0, sizeof entry);  // the queue holds its own copy
  EXPECT_EQ(Vrk$RECORDSqueue(q), 3u);
  EXPECT_EQ(std::string(static_cast<char*>(Vrk$GETqueueptr(q, 2)), 8), "Code = 1");
  EXPECT_EQ(Vrk$GETqueueptr(q, 0), nullptr);
  EXPECT_EQ(Vrk$GETqueueptr(q, 4), nullptr);
  Vrk$DELETEqueue(q, 1);
  // Deleting entry 1 moves the second entry up to its place.
  EXPECT_EQ(std::string(static_cast<char*>(Vrk$GETqueueptr(q, 1)), 8), "Code = 1");
  // A position past the end removes nothing.
  Vrk$DELETEqueue(q, 9);
  EXPECT_EQ(Vrk$RECORDSqueue(q), 2u);
  Vrk$FREEqueue(q);
  EXPECT_EQ(Vrk$RECORDSqueue(q), 0u);
  // Freeing drops the entries but keeps the queue and its entry size; only disposing ends it.
  EXPECT_EQ(Vrk$ENTRYSIZEqueue(q), kAssignTextSize);
  Vrk$DISPOSEqueue(q);
  EXPECT_EQ(Vrk$RECORDSqueue(nullptr), 0u);
}

}  // namespace
