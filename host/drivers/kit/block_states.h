// Per-block state of a driver: what it keeps for each block it has open, found by the block's
// address (blocks are the program's; the driver never owns them). The states are the driver's
// and are freed when a block is closed, or when the driver library is unloaded.
#pragma once

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/file_blocks.h"

namespace host::kit {

template <typename State>
class BlockStates {
 public:
  // The block's state, or null when the block is not open with this driver. The two blocks
  // found last are remembered: a program's record loop goes between one or two files, and
  // every statement of it starts here.
  State* Find(const FileBlock* block) const {
    if (block == recent_[0].block) return recent_[0].state;
    if (block == recent_[1].block) {
      std::swap(recent_[0], recent_[1]);
      return recent_[0].state;
    }
    auto it = states_.find(block);
    if (it == states_.end()) return nullptr;
    recent_[1] = recent_[0];
    recent_[0] = Recent{block, it->second.get()};
    return recent_[0].state;
  }
  // Gives the block a state (replacing one it had) and returns it.
  State* Put(const FileBlock* block, std::unique_ptr<State> state) {
    Forget(block);
    State* raw = state.get();
    states_[block] = std::move(state);
    return raw;
  }
  // Takes the block's state away (null when it had none).
  std::unique_ptr<State> Take(const FileBlock* block) {
    Forget(block);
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

  // For reading the states in turn (not for changing which block has which).
  auto begin() { return states_.begin(); }
  auto end() { return states_.end(); }

 private:
  struct Recent {
    const FileBlock* block = nullptr;
    State* state = nullptr;
  };
  void Forget(const FileBlock* block) {
    for (Recent& r : recent_) {
      if (r.block == block) r = Recent{};
    }
  }

  std::unordered_map<const FileBlock*, std::unique_ptr<State>> states_;
  mutable Recent recent_[2];
};

}  // namespace host::kit
