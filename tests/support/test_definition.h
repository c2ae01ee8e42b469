// Definitions for tests, built with the library's FileBlockBuilder as the driver import builds
// them: fields (with dimensions, pictures and groups), keys and memos, a blank-filled record
// buffer of the layout's size, and memo buffers as the run-time would supply them. The
// definition owns everything; destroy it after the DynFile that uses it has let it go.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "dynfile/file_block_builder.h"
#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"

namespace testsupport {

class TestDefinition {
 public:
  explicit TestDefinition(const char* name = "C:\\DATA\\CUSTOMER.DAT")
      : builder_(std::make_unique<dynfile::FileBlockBuilder>(1)) {
    builder_->SetName(name);
    builder_->StartGroup(nullptr, nullptr);
  }
  ~TestDefinition() {
    for (char* buffer : memoBuffers_) std::free(buffer);
    if (finished_) std::free(builder_->Block()->record);
  }
  TestDefinition(const TestDefinition&) = delete;
  TestDefinition& operator=(const TestDefinition&) = delete;

  // A field of the type: simple types take their own size (size 0), the others the size given.
  TestDefinition& Field(uint8_t type, const char* label, uint32_t size = 0, uint32_t places = 0,
                        const char* picture = nullptr, std::initializer_list<uint32_t> dims = {}) {
    for (uint32_t d : dims) builder_->AddArray(d);
    if (size == 0 && picture == nullptr && places == 0) {
      builder_->AddSimple(type, label, nullptr);
    } else {
      builder_->AddField(type, size, label, places, picture, nullptr);
    }
    return *this;
  }
  TestDefinition& Group(const char* label, std::initializer_list<uint32_t> dims = {}) {
    for (uint32_t d : dims) builder_->AddArray(d);
    builder_->StartGroup(label, nullptr);
    return *this;
  }
  TestDefinition& EndGroup() {
    builder_->EndGroup();
    return *this;
  }

  // A key with its components (field numbers, negative for descending).
  TestDefinition& Key(const char* label, uint32_t flags, std::initializer_list<int32_t> components,
                      const char* externalName = nullptr) {
    dynfile::KeyHandle* key = builder_->AddKey(flags);
    key->SetLabel(label);
    if (externalName) key->SetExternalName(externalName);
    for (int32_t c : components) key->AddComponent(c < 0 ? -c : c, c < 0 ? -1 : 1);
    return *this;
  }
  // A memo or blob entry; withBuffer gives it a blank-filled buffer of its size.
  TestDefinition& Memo(const char* label, uint8_t flags, uint32_t size, bool withBuffer = true,
                       const char* externalName = nullptr) {
    dynfile::MemoHandle* memo = builder_->AddMemo();
    memo->SetLabel(label);
    if (externalName) memo->SetExternalName(externalName);
    memo->SetFlags(flags);
    memo->SetSize(static_cast<int32_t>(size));
    memo->memo->ordinal = builder_->Block()->memoCount;
    if (withBuffer && size > 0) {
      memo->memo->buffer = static_cast<char*>(std::malloc(size));
      std::memset(memo->memo->buffer, ' ', size);
      memoBuffers_.push_back(memo->memo->buffer);
    }
    return *this;
  }

  // Ends the layout and gives the block its record buffer; driver becomes the block's driver.
  FileBlock* Finish(void* driver = nullptr) {
    builder_->EndGroup();
    builder_->EndDeclaration();
    const field_descriptor* record = builder_->FieldDesc(0);
    builder_->SetRecordSize(record ? record->size : 0);
    builder_->AllocateRecord();
    builder_->Block()->driver = driver;
    finished_ = true;
    return builder_->Block();
  }

  FileBlock* block() { return builder_->Block(); }

 private:
  std::unique_ptr<dynfile::FileBlockBuilder> builder_;
  std::vector<char*> memoBuffers_;
  bool finished_ = false;
};

}  // namespace testsupport
