// What the .DBF driver tests share: a scratch folder removed at the end, a file definition
// held as a 4GL program holds one (a FileBlock filled by the library's FileBlockBuilder, with
// the entry of one of the four driver libraries), field values read and written as the
// run-time converts them, and running the outside readers as processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dynfile/file_block_builder.h"
#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"

namespace dbftest {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string HostPath(const std::string& name) const { return path_ + "/" + name; }
  std::string RuntimePath(const std::string& name) const;

 private:
  std::string path_;
};

// A file definition built field by field; Finish() lays it out and gives the block the
// driver's entry. The block is destroyed (VRK$FILE_DESTROY) at the end.
class DbfFile {
 public:
  DbfFile(const std::string& library, const std::string& runtimeName);
  ~DbfFile();
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;

  dynfile::FileBlockBuilder& builder() { return *builder_; }
  void Finish();

  FileBlock* block() { return builder_->Block(); }
  KeyBlock* key(uint32_t k) { return block()->keys[k - 1]; }

  // A field's value as the value stack carries it (numbers as decimal text, dates as day
  // numbers), by label.
  void Set(const char* label, const std::string& value);
  std::string Get(const char* label);
  void SetMemo(uint32_t m, const std::string& text);  // padded
  std::string Memo(uint32_t m);                       // without the padding
  void Clear();

 private:
  const field_descriptor& Field(const char* label);
  std::string library_;
  std::unique_ptr<dynfile::FileBlockBuilder> builder_;
  std::unique_ptr<ClassDesc> layout_;
};

// The driver's last message (Vrk$FILEERRORMSG).
std::string FileErrorMessage();

// Runs a shell command line; its exit code, with standard output in *out (standard error
// appended when errToo).
int Run(const std::string& command, std::string* out, bool errToo = true);

// A text with every ' in it quoted for a shell.
std::string ShellQuoted(const std::string& text);

// The day number of a date.
std::string Day(int year, int month, int day);

}  // namespace dbftest
