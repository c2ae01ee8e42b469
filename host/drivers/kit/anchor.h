// Where the next NEXT or PREVIOUS of a block reads from, in the block's current order (file
// order or a key's), with the rules every driver shares:
//   - after SET (from the start), NEXT reads the first record and PREVIOUS the last;
//   - after SET from a key value, a read starts at the first record at or past the value;
//   - after a record was read, NEXT reads the one after it and PREVIOUS the one before;
//   - after RESET to a position, a read starts at that record, or where it would be;
//   - NEXT that runs past the end fails with "record not available", and keeps failing until
//     the order is set again or PREVIOUS reads the last record (the same for PREVIOUS at the
//     start).
// Value is the driver's form of one key component; id tells records with equal values apart
// (in file order it is the record's own place).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace host::kit {

// Where a read starts, relative to the anchor, in the direction of the read.
enum class ReadStart {
  kFirst,      // from the start (reading backward: from the end)
  kAfter,      // strictly after the values and id
  kAtOrAfter,  // at the values and id, or after
  kAtValue,    // at the key values (no id), or after
};

template <typename Value>
struct Anchor {
  enum Kind {
    kSet,           // SET: NEXT reads the first record, PREVIOUS the last
    kEndForward,    // NEXT ran past the end: NEXT fails, PREVIOUS reads the last
    kEndBackward,   // PREVIOUS ran past the start: PREVIOUS fails, NEXT reads the first
    kRow,           // at a record that was read: the values and id are its own
    kRowInclusive,  // RESET: the next read starts at the record (or where it was)
    kValue,         // SET from a key value: the next read starts at the value
  };
  Kind kind = kSet;
  std::vector<Value> values;
  int64_t id = 0;

  // Where a read in this direction starts; false when it must fail with "record not
  // available" (the order already ran out in that direction).
  bool StartOf(bool forward, ReadStart* start) const {
    *start = ReadStart::kFirst;
    switch (kind) {
      case kSet:
        return true;
      case kEndForward:
        return !forward;
      case kEndBackward:
        return forward;
      case kRow:
        *start = ReadStart::kAfter;
        return true;
      case kRowInclusive:
        *start = ReadStart::kAtOrAfter;
        return true;
      case kValue:
        *start = ReadStart::kAtValue;
        return true;
    }
    return true;
  }

  void Set() {
    kind = kSet;
    values.clear();
    id = 0;
  }
  void SetAtValue(std::vector<Value> keyValues) {
    kind = kValue;
    values = std::move(keyValues);
    id = 0;
  }
  void ReadRecord(int64_t recordId, std::vector<Value> keyValues) {
    kind = kRow;
    id = recordId;
    values = std::move(keyValues);
  }
  void ResetTo(int64_t recordId, std::vector<Value> keyValues) {
    kind = kRowInclusive;
    id = recordId;
    values = std::move(keyValues);
  }
  void RanOut(bool forward) {
    kind = forward ? kEndForward : kEndBackward;
    values.clear();
  }
};

}  // namespace host::kit
