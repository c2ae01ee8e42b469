// The definition text of a FileBlock: the FILE statement of the dictionary language with its
// keys and indexes, memos and blobs, and the record with its groups, written straight from the
// block into one growing buffer. No node of the dictionary model is made.
//
// The text is the one that a FILE node describing the block (drivers/describe_block.h) writes
// of itself in run-time form, with labels and two columns per level: the same labels (made
// safe, the common prefix taken out into PRE), OVER, DIM, the names kept in NAME, the sealed
// OWNER, the driver's name as the driver gives it, and the same cases left out (a field type
// without a keyword ends the record, a key on a missing field is dropped).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"

namespace dynfile {

// A text that grows as it is written: the first kLocal bytes in itself, beyond them on the
// heap. Each write is one bounds check and a copy.
class GrowingText {
 public:
  GrowingText() = default;
  GrowingText(const GrowingText&) = delete;
  GrowingText& operator=(const GrowingText&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }

  void Put(const char* bytes, size_t length) {
    if (length == 0) return;  // an empty view may have no bytes at all
    if (length > capacity_ - size_) Grow(length);
    std::memcpy(data_ + size_, bytes, length);
    size_ += length;
  }
  void Put(std::string_view text) { Put(text.data(), text.size()); }
  void Put(char c) {
    if (size_ == capacity_) Grow(1);
    data_[size_++] = c;
  }
  void PutBlanks(size_t count) {
    if (count > capacity_ - size_) Grow(count);
    std::memset(data_ + size_, ' ', count);
    size_ += count;
  }
  // Forgets everything written after the first length bytes.
  // REQUIRES: length <= size().
  void CutTo(size_t length) { size_ = length; }

 private:
  static constexpr size_t kLocal = 2048;
  // Makes room for more bytes after the text.
  void Grow(size_t more);

  char local_[kLocal];
  char* data_ = local_;
  size_t size_ = 0;
  size_t capacity_ = kLocal;
  std::unique_ptr<char[]> heap_;
};

// Appends the definition text of the block to out. The block's driver is asked for its name
// ("REGISTER"); the error code stays as it was.
// REQUIRES: block is not null; layout reads the block's typeBlock.
void WriteDefinitionText(FileBlock* block, class_descriptor& layout, GrowingText* out);

}  // namespace dynfile
