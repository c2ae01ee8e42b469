// A file driver for tests: it writes down every call it gets, one line per call, and keeps a
// file's records and blobs in memory so that reads, key order and views can be checked.
//
// Call lines name keys by their 1-based number in the block ("Build key 2 components 'A'"),
// so a test can see which key or blob position a method handed to the run-time. answer is the
// code every operation answers with (0 by default); Next answers 33 past the last record.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/runtime/file_driver.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"

namespace testsupport {

// The order calls fill order_ with indexes into records and rewind cursor_; Next then walks that
// list. A record appended afterwards is not reached until an order is set again, and before the
// first order call Next finds an empty list and answers 33.
class RecordingDriver : public host::FileDriver {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> records;  // in file order
  std::map<uint32_t, std::string> blobs;
  // Keyed by blob position and property number.
  std::map<std::pair<uint32_t, int32_t>, int32_t> blobProperties;
  // Log hands this back after the line is written, so a non-zero answer does not undo an
  // operation's work: Append still keeps the record and BlobTake still stores the contents. Next
  // is the exception, as it stops before reading.
  int32_t answer = 0;

  const char* Name() const override { return "RECORDING"; }

  int32_t Open(FileBlock*, uint32_t access) override {
    return Log("Open access " + std::to_string(access));
  }
  int32_t Create(FileBlock*) override { return Log("Create"); }
  int32_t Close(FileBlock*) override { return Log("Close"); }

  int32_t SetFileOrder(FileBlock*) override {
    order_.clear();
    for (size_t i = 0; i < records.size(); ++i) order_.push_back(i);
    cursor_ = 0;
    return Log("Set");
  }
  // Key order: by the bytes of the key's first component (descending when it is negative).
  int32_t SetKeyOrder(FileBlock* file, KeyBlock* key, bool fromRecordValue) override {
    // Starting from file order matters twice: a key without components, or with a field the layout
    // does not know, keeps it, and the stable sort leaves records with equal components in it.
    order_.clear();
    for (size_t i = 0; i < records.size(); ++i) order_.push_back(i);
    if (key->componentCount > 0) {
      ClassDesc layout(file->typeBlock, 1);
      int32_t c = key->components[0];
      // The sign gives only the direction, so it is dropped for the lookup: -3 sorts by field 3,
      // descending.
      const field_descriptor* f = layout.FieldDesc(static_cast<uint32_t>(c < 0 ? -c : c));
      if (f != nullptr) {
        std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
          // Compares raw bytes, not values: a number stored low byte first sorts 256 (00 01)
          // before 1 (01 00). Each record must reach at least to f->offset, because compare throws
          // std::out_of_range beyond the string's end.
          int cmp = records[a].compare(f->offset, f->size, records[b], f->offset, f->size);
          return c < 0 ? cmp > 0 : cmp < 0;
        });
      }
    }
    cursor_ = 0;
    // fromRecordValue changes only the word in the call line; the cursor starts at the first
    // record either way.
    return Log(std::string(fromRecordValue ? "SetFromValue" : "Set") + KeyText(file, key));
  }
  int32_t Next(FileBlock* file) override {
    Log("Next");
    // Checked before the cursor moves, so a failing Next skips nothing: once answer is 0 again,
    // the record that was due is delivered.
    if (answer != 0) return answer;
    if (cursor_ >= order_.size()) return kErrRecordNotAvailable;
    const std::string& r = records[order_[cursor_++]];
    // Never copies more than the buffer holds, and blanks fill what a short record leaves: 3 bytes
    // in a buffer of 10 are followed by 7 blanks.
    size_t n = std::min<size_t>(r.size(), file->recordSize);
    std::memcpy(file->record, r.data(), n);
    std::memset(file->record + n, ' ', file->recordSize - n);
    return 0;
  }
  int32_t Previous(FileBlock*) override { return Log("Previous"); }
  int32_t Get(FileBlock* file, KeyBlock* key) override { return Log("Get" + KeyText(file, key)); }

  // Logged as "Append" too, so the call lines do not tell the two apart.
  int32_t Add(FileBlock* file) override { return Append(file); }
  int32_t Append(FileBlock* file) override {
    // Takes recordSize bytes by count, so NUL bytes inside the record are kept.
    records.emplace_back(file->record, file->recordSize);
    return Log("Append");
  }
  int32_t Put(FileBlock*) override { return Log("Put"); }
  int32_t Delete(FileBlock*) override { return Log("Delete"); }

  int32_t Build(FileBlock* file, KeyBlock* key, const std::string* components,
                const std::string* filter) override {
    // A null components or filter leaves its part out of the line, while an empty string is still
    // written, as ''.
    std::string line = "Build" + KeyText(file, key);
    if (components) line += " components '" + *components + "'";
    if (filter) line += " filter '" + *filter + "'";
    return Log(line);
  }

  int32_t Position(FileBlock* file, KeyBlock* key, std::string* position) override {
    *position = "POS" + KeyText(file, key);
    // For key 2 the position is "POS key 2" and a NUL, ten bytes in all; a caller that handles it
    // as a C string loses the last one.
    position->push_back('\0');  // positions are bytes, not text
    return Log("Position" + KeyText(file, key));
  }
  int32_t Reget(FileBlock* file, KeyBlock* key, const std::string& position) override {
    // The position goes into the line whole, so an expected line must contain its NUL as well.
    return Log("Reget" + KeyText(file, key) + " at '" + position + "'");
  }
  int32_t Reset(FileBlock* file, KeyBlock* key, const std::string& position) override {
    return Log("Reset" + KeyText(file, key) + " at '" + position + "'");
  }

  int32_t Records(FileBlock*, int32_t* count) override {
    *count = static_cast<int32_t>(records.size());
    return Log("Records");
  }
  int32_t Rename(FileBlock*, const std::string& newName) override {
    return Log("Rename to " + newName);
  }
  int32_t Remove(FileBlock*) override { return Log("Remove"); }
  int32_t Send(FileBlock*, const std::string& command, std::string* reply) override {
    *reply = "";
    return Log("Send " + command);
  }
  int32_t Describe(FileBlock*) override { return Log("Describe"); }
  int32_t Destroy(FileBlock*, int32_t) override { return Log("Destroy"); }
  void Deactivate(FileBlock*) override { Log("Deactivate"); }

  // Looking up an unknown position adds an empty blob there, so its size is 0 and blobs gains an
  // entry.
  int32_t BlobSize(FileBlock*, uint32_t position, int32_t* size) override {
    *size = static_cast<int32_t>(blobs[position].size());
    return Log("BlobSize " + std::to_string(position));
  }
  int32_t BlobYield(FileBlock*, uint32_t position, std::string* contents) override {
    *contents = blobs[position];
    return Log("BlobYield " + std::to_string(position));
  }
  int32_t BlobTake(FileBlock*, uint32_t position, const std::string& contents) override {
    blobs[position] = contents;
    return Log("BlobTake " + std::to_string(position) + " '" + contents + "'");
  }
  // A property that was not set before is created as 0 and reads back as "0".
  int32_t BlobGetProperty(FileBlock*, uint32_t position, int32_t property,
                          std::string* value) override {
    *value = std::to_string(blobProperties[{position, property}]);
    return Log("BlobGetProperty " + std::to_string(position) + " " + std::to_string(property));
  }
  int32_t BlobSetProperty(FileBlock*, uint32_t position, int32_t property, int32_t value) override {
    blobProperties[{position, property}] = value;
    return Log("BlobSetProperty " + std::to_string(position) + " " + std::to_string(property) +
               " = " + std::to_string(value));
  }

  // The calls so far, and forgets them.
  std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

 private:
  int32_t Log(const std::string& line) {
    calls.push_back(line);
    return answer;
  }
  // Finds the key by its address, not its contents, so a copy of a key gives " key ?". The second
  // entry gives " key 2", and a null key gives no text.
  static std::string KeyText(FileBlock* file, KeyBlock* key) {
    if (key == nullptr) return "";
    for (uint32_t k = 0; file && file->keys && k < file->keyCount; ++k) {
      if (file->keys[k] == key) return " key " + std::to_string(k + 1);
    }
    return " key ?";
  }

  // Indexes rather than pointers, so they stay good when records grows and moves its strings. A
  // test that removes records must set an order again before calling Next.
  std::vector<size_t> order_;
  size_t cursor_ = 0;
};

}  // namespace testsupport
