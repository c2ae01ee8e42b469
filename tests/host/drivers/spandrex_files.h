// What the SPANDREX tests share: a scratch directory that is removed at the end, and a file
// definition held as a 4GL program holds one: a FileBlock filled by the library's
// FileBlockBuilder, with the driver entry that LoadDriverRecord gives for "V60spxX.dll", and
// typed access to the fields of its record buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dynfile/file_block_builder.h"
#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"

namespace spxtest {

// A directory made with mkdtemp under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // A path inside the directory, in this machine's form and in the run-time's "\" form.
  std::string HostPath(const std::string& name) const { return path_ + "/" + name; }
  std::string RuntimePath(const std::string& name) const;

 private:
  std::string path_;
};

// A file definition built field by field. Declare fields, keys and memos, then Finish(); the
// block is destroyed (VRK$FILE_DESTROY) and freed at the end.
class TestFile {
 public:
  explicit TestFile(const std::string& runtimeName);
  ~TestFile();
  TestFile(const TestFile&) = delete;
  TestFile& operator=(const TestFile&) = delete;

  dynfile::FileBlockBuilder& builder() { return *builder_; }
  // Lays the record out, allocates the record buffer and gives the block the driver's entry.
  void Finish();

  FileBlock* block() { return builder_->Block(); }
  KeyBlock* key(uint32_t k) { return block()->keys[k - 1]; }
  MemoBlock* memo(uint32_t m) { return block()->memos[m - 1]; }
  uint32_t FieldNumber(const char* label);
  const field_descriptor& Field(const char* label);

  // The record buffer, field by field (by label).
  void Clear();  // blanks the record
  void SetLong(const char* label, int32_t value);
  int32_t Long(const char* label);
  void SetShort(const char* label, int16_t value);
  int16_t Short(const char* label);
  void SetString(const char* label, const std::string& value);  // blank-padded
  std::string String(const char* label);                        // clipped
  // DECIMAL storage: sign nibble first (0 positive, F negative), then the digits of
  // value x 10^places.
  void SetDecimal(const char* label, int64_t scaled);
  int64_t Decimal(const char* label);
  void SetMemo(uint32_t m, const std::string& text);  // blank-padded
  std::string Memo(uint32_t m);                       // clipped

 private:
  std::unique_ptr<dynfile::FileBlockBuilder> builder_;
  std::unique_ptr<ClassDesc> layout_;
};

// The driver's last message (Vrk$FILEERRORMSG).
std::string FileErrorMessage();

}  // namespace spxtest
