// The drivers' per-block states: whatever order blocks are opened, found, closed and opened
// again in (a new block may sit where a closed one was), a block finds its own state and a
// closed one none, as a plain map of the same operations says.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "host/drivers/kit/block_states.h"

namespace {

TEST(BlockStatesTest, EveryBlockFindsTheStateItWasLastGiven) {
  struct State {
    int id;
  };
  host::kit::BlockStates<State> states;
  std::map<const FileBlock*, int> expected;
  FileBlock blocks[5] = {};
  std::mt19937 random(7);
  int next = 1;
  for (int step = 0; step < 20000; ++step) {
    const FileBlock* block = &blocks[random() % 5];
    switch (random() % 4) {
      case 0: {  // opened (again): a new state in the block's place
        states.Put(block, std::make_unique<State>(State{next}));
        expected[block] = next++;
        break;
      }
      case 1: {  // closed
        std::unique_ptr<State> taken = states.Take(block);
        auto it = expected.find(block);
        ASSERT_EQ(taken != nullptr, it != expected.end()) << step;
        if (taken) {
          EXPECT_EQ(taken->id, it->second) << step;
          expected.erase(it);
        }
        break;
      }
      default: {  // a statement: found, mostly one of the two blocks used last
        State* found = states.Find(block);
        auto it = expected.find(block);
        ASSERT_EQ(found != nullptr, it != expected.end()) << step;
        if (found) {
          EXPECT_EQ(found->id, it->second) << step;
        }
        break;
      }
    }
  }
  EXPECT_EQ(states.Find(nullptr), nullptr);
}

}  // namespace
