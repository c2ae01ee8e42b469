// Per-block state of a driver: what it keeps for each block it has open, found by the block's
// address (blocks are the program's; the driver never owns them). The states are the driver's
// and are freed when a block is closed, or when the driver library is unloaded.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "runtime/file_blocks.h"

namespace host::kit {

template <typename State>
class BlockStates {
 public:
  // The block's state, or null when the block is not open with this driver.
  State* Find(const FileBlock* block) const {
    auto it = states_.find(block);
    return it == states_.end() ? nullptr : it->second.get();
  }
  // Gives the block a state (replacing one it had) and returns it.
  State* Put(const FileBlock* block, std::unique_ptr<State> state) {
    State* raw = state.get();
    states_[block] = std::move(state);
    return raw;
  }
  // Takes the block's state away (null when it had none).
  std::unique_ptr<State> Take(const FileBlock* block) {
    auto it = states_.find(block);
    if (it == states_.end()) return nullptr;
    std::unique_ptr<State> state = std::move(it->second);
    states_.erase(it);
    return state;
  }
  // The open blocks, as a copy: the caller may close them while walking the list.
  std::vector<const FileBlock*> Blocks() const {
    std::vector<const FileBlock*> blocks;
    blocks.reserve(states_.size());
    for (const auto& entry : states_) blocks.push_back(entry.first);
    return blocks;
  }
  bool empty() const { return states_.empty(); }

  auto begin() { return states_.begin(); }
  auto end() { return states_.end(); }

 private:
  std::unordered_map<const FileBlock*, std::unique_ptr<State>> states_;
};

}  // namespace host::kit
