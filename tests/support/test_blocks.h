// FileBlocks for tests, built the way the driver import builds them: a FileBlockBuilder over a
// block that the test owns. The block (with everything hung on it) is freed at scope end.
#pragma once

#include <cstdlib>
#include <functional>

#include "dynfile/file_block_builder.h"
#include "runtime/file_blocks.h"

namespace testsupport {

class TestBlock {
 public:
  // describe() declares the fields between the record's StartGroup and EndGroup and may add
  // keys and memos; the record buffer is sized from the layout and blank-filled.
  explicit TestBlock(const char* name,
                     const std::function<void(dynfile::FileBlockBuilder&)>& describe)
      : block_(static_cast<FileBlock*>(std::calloc(1, sizeof(FileBlock)))) {
    dynfile::FileBlockBuilder builder(block_, 1);
    builder.SetName(name);
    builder.StartGroup(nullptr, nullptr);
    describe(builder);
    builder.EndGroup();
    builder.EndDeclaration();
    builder.SetRecordSize(builder.FieldDesc(0) ? builder.FieldDesc(0)->size : 0);
    builder.AllocateRecord();
  }
  ~TestBlock() {
    dynfile::ClearFileBlock(block_);
    std::free(block_);
  }
  TestBlock(const TestBlock&) = delete;
  TestBlock& operator=(const TestBlock&) = delete;

  FileBlock* get() const { return block_; }
  FileBlock* operator->() const { return block_; }

 private:
  FileBlock* block_;
};

}  // namespace testsupport
