// Scratch folders and test definitions for the text driver tests.
#include "tests/host/drivers/text/text_test_files.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drivers/driver_library_cache.h"
#include "host/runtime/os_paths.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace texttest {

Scratch::Scratch() {
  char pattern[] = "/tmp/text-driver-test-XXXXXX";
  // mkdtemp replaces the X's in the buffer it is given and returns that buffer, so the pattern is
  // a writable local array and the name is copied into path_ before it goes out of scope.
  const char* made = ::mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  path_ = made ? made : "/nonexistent";
}

Scratch::~Scratch() {
  // The overload taking an error code reports a failed removal there instead of throwing out of
  // the destructor.
  std::error_code ignored;
  if (path_ != "/nonexistent") std::filesystem::remove_all(path_, ignored);
}

std::string Scratch::Runtime(const std::string& name) const {
  return host::ToRuntimePath(Host(name));
}

void Scratch::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(Host(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << name;
}

std::string Scratch::Read(const std::string& name) const {
  std::ifstream in(Host(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Definition::Definition(const std::string& runtimeName)
    : builder_(std::make_unique<dynfile::FileBlockBuilder>(1)) {
  builder_->SetName(runtimeName.c_str());
}

Definition::~Definition() {
  FileBlock* b = block();
  // The driver needs the block whole, so this comes before the builder that owns the block is
  // reset. A block that never got its driver entry skips it.
  if (b->driver != nullptr) VRK$FILE_DESTROY(b, 0);
  // The buffer is detached from the block before the builder goes, since b may not be used
  // afterwards, and is freed here once.
  char* record = b->record;
  b->record = nullptr;
  builder_.reset();
  std::free(record);
}

void Definition::Finish(const char* library) {
  dynfile::FileBlockBuilder& b = *builder_;
  // The declaration is closed before the layout is read from the type block, and field 0, the
  // record as a whole, gives the size to set before the buffer is allocated. A failed ASSERT
  // returns from this method only; the calling test runs on.
  b.EndDeclaration();
  layout_ = std::make_unique<ClassDesc>(block()->typeBlock, 1);
  const field_descriptor* record = layout_->FieldDesc(0);
  ASSERT_NE(record, nullptr);
  b.SetRecordSize(record->size);
  ASSERT_EQ(b.AllocateRecord(), 0);
  DriverRecord* driver = dynfile::LoadDriverRecord(library);
  ASSERT_NE(driver, nullptr) << library;
  block()->driver = driver->entry;
}

const field_descriptor& Definition::Field(const char* label) {
  // Number 0 stands for no such label. The EXPECT does not stop the test, so an unknown label goes
  // on with the descriptor of the whole record.
  uint32_t n = layout_->FieldNum(label);
  EXPECT_NE(n, 0u) << label;
  return *layout_->FieldDesc(n);
}

void Definition::Clear() { std::memset(record(), ' ', block()->recordSize); }

void Definition::SetString(const char* label, const std::string& value) {
  const field_descriptor& f = Field(label);
  std::string padded = value;
  // Resizing cuts as well as pads: in a 3-byte field \"a\" becomes \"a  \" and \"abcd\" becomes
  // \"abc\".
  padded.resize(f.size, ' ');
  std::memcpy(record() + f.offset, padded.data(), f.size);
}

std::string Definition::String(const char* label) {
  const field_descriptor& f = Field(label);
  std::string s(record() + f.offset, f.size);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void Definition::SetLong(const char* label, int32_t value) {
  // The field must be 4 bytes wide; memcpy is used because its offset need not be aligned for an
  // int32_t.
  std::memcpy(record() + Field(label).offset, &value, 4);
}

int32_t Definition::Long(const char* label) {
  int32_t v;
  std::memcpy(&v, record() + Field(label).offset, 4);
  return v;
}

std::string FileErrorMessage() {
  // The call leaves the message on the value stack, and popping it here keeps the stack balanced.
  Vrk$FILEERRORMSG();
  return host::PopBytes();
}

}  // namespace texttest
