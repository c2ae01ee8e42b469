// NameHashTable: a small open-addressing hash table keyed by names, with linear probing. It
// starts with 15 slots and grows when the entry count reaches three quarters of the slots: to
// 2n + 1 slots while n is below 1,023, to n + 1,024 slots beyond. The hash of a name is
// h = h * 5 + byte over its characters.
//
// Keys are compared exactly, or without regard to case (ASCII letters); in the second form the
// hash takes each byte with bit 0x20 cleared, so that names differing only in case meet in the
// same probe sequence. The table keeps its own copy of every name. Entries are never removed
// one by one: the table is filled while the process runs and dropped as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dynfile {

enum class NameCase { kExact, kIgnoreCase };

// The table's rules, shared by every instantiation.
struct NameHashRules {
  static constexpr uint32_t kInitialSlots = 15;

  static uint32_t Hash(std::string_view name, NameCase keyCase) {
    uint32_t h = 0;
    for (char c : name) {
      uint8_t byte = static_cast<uint8_t>(c);
      if (keyCase == NameCase::kIgnoreCase) byte = static_cast<uint8_t>(byte & ~0x20u);
      h = h * 5 + byte;
    }
    return h;
  }

  static bool Same(std::string_view a, std::string_view b, NameCase keyCase) {
    if (a.size() != b.size()) return false;
    if (keyCase == NameCase::kExact) return a == b;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
  }

  // The slot count after growing from n slots.
  static uint32_t GrownSlotCount(uint32_t n) { return n < 1023 ? 2 * n + 1 : n + 1024; }

  // True when count entries in n slots call for growing.
  static bool NeedsGrowth(uint32_t count, uint32_t n) {
    return static_cast<uint64_t>(count) * 4 >= static_cast<uint64_t>(n) * 3;
  }

 private:
  static char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
};

template <typename Value>
class NameHashTable {
 public:
  explicit NameHashTable(NameCase keyCase)
      : keyCase_(keyCase), slots_(NameHashRules::kInitialSlots), count_(0) {}

  NameHashTable(const NameHashTable&) = delete;
  NameHashTable& operator=(const NameHashTable&) = delete;

  // The value stored under the name, or null.
  Value* Find(std::string_view name) {
    Slot* slot = Probe(slots_, name);
    return slot->used ? &slot->value : nullptr;
  }

  // The value stored under the name, adding it with the given value when it is not there.
  Value* FindOrAdd(std::string_view name, Value value) {
    Slot* slot = Probe(slots_, name);
    if (slot->used) return &slot->value;
    slot->used = true;
    slot->name.assign(name);
    slot->value = std::move(value);
    ++count_;
    if (!NameHashRules::NeedsGrowth(count_, SlotCount())) return &slot->value;
    Grow();
    return &Probe(slots_, name)->value;
  }

  uint32_t Count() const { return count_; }
  uint32_t SlotCount() const { return static_cast<uint32_t>(slots_.size()); }

  // Calls f(name, value) for every entry, in slot order.
  template <typename F>
  void ForEach(F f) {
    for (Slot& slot : slots_) {
      if (slot.used) f(std::string_view(slot.name), slot.value);
    }
  }

  // Drops every entry; the table goes back to its initial slots.
  void Clear() {
    slots_.clear();
    slots_.resize(NameHashRules::kInitialSlots);
    count_ = 0;
  }

 private:
  struct Slot {
    bool used = false;
    std::string name;
    Value value{};
  };

  // The slot that holds the name, or the free slot where it belongs. The table always keeps
  // free slots (it grows before it fills), so the probe ends.
  Slot* Probe(std::vector<Slot>& slots, std::string_view name) {
    uint32_t n = static_cast<uint32_t>(slots.size());
    uint32_t i = NameHashRules::Hash(name, keyCase_) % n;
    while (slots[i].used && !NameHashRules::Same(slots[i].name, name, keyCase_)) {
      i = i + 1 == n ? 0 : i + 1;
    }
    return &slots[i];
  }

  void Grow() {
    std::vector<Slot> grown(NameHashRules::GrownSlotCount(SlotCount()));
    for (Slot& slot : slots_) {
      if (!slot.used) continue;
      Slot* to = Probe(grown, slot.name);
      *to = std::move(slot);
    }
    slots_ = std::move(grown);
  }

  NameCase keyCase_;
  std::vector<Slot> slots_;
  uint32_t count_;
};

}  // namespace dynfile
