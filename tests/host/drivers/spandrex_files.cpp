// Scratch directories and test file definitions for the SPANDREX tests.
#include "tests/host/drivers/spandrex_files.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "drivers/driver_library_cache.h"
#include "host/runtime/os_paths.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace spxtest {

// Backs the SPANDREX tests with a temporary directory and a file definition whose record buffer
// they read and write by label. The caller declares fields, keys and memos through the builder,
// then Finish turns them into a layout, a buffer and a driver entry; the accessors need that
// layout, so they come after it. Values are copied as raw bytes at each field's offset, and texts
// are padded and clipped with blanks.
ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/spandrex-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  path_ = made ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // When mkdtemp failed, path_ is the shared /tmp itself, which must not be emptied.
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::RuntimePath(const std::string& name) const {
  return host::ToRuntimePath(HostPath(name));
}

TestFile::TestFile(const std::string& runtimeName)
    : builder_(std::make_unique<dynfile::FileBlockBuilder>(1)) {
  builder_->SetName(runtimeName.c_str());
}

TestFile::~TestFile() {
  FileBlock* b = block();
  if (b->driver != nullptr) VRK$FILE_DESTROY(b, 0);
  // The buffer is taken out of the block before the builder goes, so it is freed once, here; the
  // pointer is saved first because the block is reached through the builder.
  char* record = b->record;
  b->record = nullptr;
  builder_.reset();
  std::free(record);
}

void TestFile::Finish() {
  dynfile::FileBlockBuilder& b = *builder_;
  b.EndDeclaration();
  // The descriptor reads the type block, so the declaration must be ended first. Entry 0 describes
  // the whole record, and its size sets the buffer's.
  layout_ = std::make_unique<ClassDesc>(block()->typeBlock, 1);
  const field_descriptor* record = layout_->FieldDesc(0);
  ASSERT_NE(record, nullptr);
  b.SetRecordSize(record->size);
  ASSERT_EQ(b.AllocateRecord(), 0);
  DriverRecord* driver = dynfile::LoadDriverRecord("V60spxX.dll");
  ASSERT_NE(driver, nullptr);
  block()->driver = driver->entry;
}

uint32_t TestFile::FieldNumber(const char* label) { return layout_->FieldNum(label); }

const field_descriptor& TestFile::Field(const char* label) {
  uint32_t n = layout_->FieldNum(label);
  // Number 0 means that no field has this label.
  EXPECT_NE(n, 0u) << label;
  return *layout_->FieldDesc(n);
}

void TestFile::Clear() { std::memset(block()->record, ' ', block()->recordSize); }

void TestFile::SetLong(const char* label, int32_t value) {
  std::memcpy(block()->record + Field(label).offset, &value, 4);
}

int32_t TestFile::Long(const char* label) {
  int32_t v;
  std::memcpy(&v, block()->record + Field(label).offset, 4);
  return v;
}

void TestFile::SetShort(const char* label, int16_t value) {
  std::memcpy(block()->record + Field(label).offset, &value, 2);
}

int16_t TestFile::Short(const char* label) {
  int16_t v;
  std::memcpy(&v, block()->record + Field(label).offset, 2);
  return v;
}

void TestFile::SetString(const char* label, const std::string& value) {
  const field_descriptor& f = Field(label);
  char* at = block()->record + f.offset;
  // Blanks go in first, so a shorter text leaves no old bytes behind; a longer one is cut at the
  // field's size.
  std::memset(at, ' ', f.size);
  std::memcpy(at, value.data(), value.size() < f.size ? value.size() : f.size);
}

std::string TestFile::String(const char* label) {
  const field_descriptor& f = Field(label);
  std::string s(block()->record + f.offset, f.size);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void TestFile::SetDecimal(const char* label, int64_t scaled) {
  const field_descriptor& f = Field(label);
  uint8_t* at = reinterpret_cast<uint8_t*>(block()->record + f.offset);
  bool negative = scaled < 0;
  uint64_t magnitude = negative ? static_cast<uint64_t>(-scaled) : static_cast<uint64_t>(scaled);
  uint32_t nibbles = f.size * 2;
  std::memset(at, 0, f.size);
  // Digits go in from the last nibble back to nibble 1, as nibble 0 is the sign. With 3 bytes,
  // -1234 becomes F0 12 34. Digits beyond the field's room are dropped from the left.
  for (uint32_t i = nibbles; i-- > 1;) {
    uint8_t digit = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
    at[i / 2] |= (i % 2) ? digit : static_cast<uint8_t>(digit << 4);
  }
  if (negative) at[0] |= 0xF0;
}

int64_t TestFile::Decimal(const char* label) {
  const field_descriptor& f = Field(label);
  const uint8_t* at = reinterpret_cast<const uint8_t*>(block()->record + f.offset);
  int64_t value = 0;
  // Reading F0 12 34 gives 0, 1, 2, 3, 4, so 1234, and the nonzero sign nibble makes it -1234.
  for (uint32_t i = 1; i < f.size * 2; ++i) {
    value = value * 10 + ((i % 2) ? (at[i / 2] & 0x0F) : (at[i / 2] >> 4));
  }
  return (at[0] >> 4) ? -value : value;
}

void TestFile::SetMemo(uint32_t m, const std::string& text) {
  MemoBlock* memo = block()->memos[m - 1];
  // The run-time supplies memo buffers at OPEN, so this comes after it.
  ASSERT_NE(memo->buffer, nullptr);
  std::memset(memo->buffer, ' ', memo->size);
  std::memcpy(memo->buffer, text.data(), text.size() < memo->size ? text.size() : memo->size);
}

std::string TestFile::Memo(uint32_t m) {
  MemoBlock* memo = block()->memos[m - 1];
  // Keeps a missing buffer apart from a blank memo, which gives an empty string.
  if (memo->buffer == nullptr) return "<no buffer>";
  std::string s(memo->buffer, memo->size);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string FileErrorMessage() {
  Vrk$FILEERRORMSG();
  // The message is left on the value stack; popping it keeps the stack balanced.
  return host::PopBytes();
}

}  // namespace spxtest
