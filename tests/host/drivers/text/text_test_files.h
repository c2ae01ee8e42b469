// What the text driver tests share: a scratch folder removed at the end, and a file definition
// held as a 4GL program holds one (a FileBlock filled by the library's FileBlockBuilder, with
// the entry of the driver library it names), with access to its record by field label.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dynfile/file_block_builder.h"
#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"

namespace texttest {

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string Host(const std::string& name) const { return path_ + "/" + name; }
  std::string Runtime(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// Declare the fields through builder(), then Finish(library). The block is destroyed
// (VRK$FILE_DESTROY) and freed at the end.
class Definition {
 public:
  explicit Definition(const std::string& runtimeName);
  ~Definition();
  Definition(const Definition&) = delete;
  Definition& operator=(const Definition&) = delete;

  dynfile::FileBlockBuilder& builder() { return *builder_; }
  // Lays the record out, allocates the record buffer and gives the block the entry of the
  // driver library ("V60ascX.dll").
  void Finish(const char* library);

  FileBlock* block() { return builder_->Block(); }
  char* record() { return block()->record; }
  const field_descriptor& Field(const char* label);

  void Clear();                                                 // blanks the record
  void SetString(const char* label, const std::string& value);  // blank-padded
  std::string String(const char* label);                        // clipped
  void SetLong(const char* label, int32_t value);
  int32_t Long(const char* label);

 private:
  std::unique_ptr<dynfile::FileBlockBuilder> builder_;
  std::unique_ptr<ClassDesc> layout_;
};

// The driver's last message (Vrk$FILEERRORMSG).
std::string FileErrorMessage();

}  // namespace texttest
