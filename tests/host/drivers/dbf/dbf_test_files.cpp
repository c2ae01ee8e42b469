// Scratch folders, test definitions and processes for the .DBF driver tests.
#include "tests/host/drivers/dbf/dbf_test_files.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "drivers/driver_library_cache.h"
#include "host/runtime/os_paths.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/values/day_numbers.h"
#include "host/runtime/values/storage_types.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace dbftest {

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/dbf-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  path_ = made ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // If no folder could be made, path_ is the shared /tmp, which must not be deleted. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::RuntimePath(const std::string& name) const {
  return host::ToRuntimePath(HostPath(name));
}

DbfFile::DbfFile(const std::string& library, const std::string& runtimeName)
    : library_(library), builder_(std::make_unique<dynfile::FileBlockBuilder>(1)) {
  builder_->SetName(runtimeName.c_str());
}

DbfFile::~DbfFile() {
  FileBlock* b = block();
  // The driver is released while the record buffer still exists. The buffer's pointer is then
  // copied out and nulled before the builder goes, and freed last.
  if (b->driver != nullptr) VRK$FILE_DESTROY(b, 0);
  char* record = b->record;
  b->record = nullptr;
  builder_.reset();
  std::free(record);
}

// The steps depend on each other: the finished type block gives the layout, the layout's entry 0
// describes the whole record and gives its size, and that size is needed to allocate the buffer. A
// failed ASSERT returns from Finish alone; the caller carries on.
void DbfFile::Finish() {
  dynfile::FileBlockBuilder& b = *builder_;
  b.EndDeclaration();
  layout_ = std::make_unique<ClassDesc>(block()->typeBlock, 1);
  const field_descriptor* record = layout_->FieldDesc(0);
  ASSERT_NE(record, nullptr);
  b.SetRecordSize(record->size);
  ASSERT_EQ(b.AllocateRecord(), 0);
  DriverRecord* driver = dynfile::LoadDriverRecord(library_.c_str());
  ASSERT_NE(driver, nullptr) << library_;
  block()->driver = driver->entry;
}

const field_descriptor& DbfFile::Field(const char* label) {
  uint32_t n = layout_->FieldNum(label);
  EXPECT_NE(n, 0u) << label;
  // FieldNum gives 0 for an unknown label, and entry 0 is the whole record. The failure is
  // recorded and field 1 stands in, so there is still a field to refer to.
  return *layout_->FieldDesc(n == 0 ? 1 : n);
}

void DbfFile::Set(const char* label, const std::string& value) {
  const field_descriptor& f = Field(label);
  host::PushBytes(value);
  // Converts the pushed text to the field's own type: "1234.5" set on a 5-byte decimal with 2
  // places is stored as packed 1234.50.
  host::AssignStorage(block()->record + f.offset, f.type, f.places, f.size);
}

// Trailing blanks are padding in a fixed-width string and are dropped, so a value that really
// ended in blanks compares equal to one that did not.
std::string DbfFile::Get(const char* label) {
  const field_descriptor& f = Field(label);
  host::PushStorage(block()->record + f.offset, f.type, f.places, f.size);
  std::string s = host::PopBytes();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void DbfFile::SetMemo(uint32_t m, const std::string& text) {
  MemoBlock* memo = block()->memos[m - 1];
  ASSERT_NE(memo->buffer, nullptr);
  // Memos are numbered from 1. The buffer is padded first, so a shorter text leaves nothing of the
  // previous one; a text longer than the buffer is cut to its size.
  std::memset(memo->buffer, (memo->flags & kMemoBinary) ? 0 : ' ', memo->size);
  std::memcpy(memo->buffer, text.data(), text.size() < memo->size ? text.size() : memo->size);
}

std::string DbfFile::Memo(uint32_t m) {
  MemoBlock* memo = block()->memos[m - 1];
  if (memo->buffer == nullptr) return "<no buffer>";
  std::string s(memo->buffer, memo->size);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

void DbfFile::Clear() {
  // Zero bytes serve the other types, but strings are blank-padded and so get blanks instead. Memo
  // buffers are not touched.
  std::memset(block()->record, 0, block()->recordSize);
  uint32_t n = layout_->NFields();
  for (uint32_t i = 1; i <= n; ++i) {
    const field_descriptor* f = layout_->FieldDesc(i);
    if (f->type == kTypeString) std::memset(block()->record + f->offset, ' ', f->size);
  }
}

std::string FileErrorMessage() {
  Vrk$FILEERRORMSG();
  return host::PopBytes();
}

// Returns the exit code, or -1 if the command could not be started or did not exit normally.
// Output is read to its end before closing, so a long listing cannot block the command on a full
// pipe.
int Run(const std::string& command, std::string* out, bool errToo) {
  out->clear();
  std::string line = command + (errToo ? " 2>&1" : "");
#ifdef _WIN32
  FILE* p = ::_popen(line.c_str(), "rb");
#else
  FILE* p = ::popen(line.c_str(), "r");
#endif
  if (p == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
#ifdef _WIN32
  return ::_pclose(p);  // the command's exit code itself
#else
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string ShellQuoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
      // 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string Day(int year, int month, int day) {
  return std::to_string(host::DayNumber(host::CivilDate{year, month, day}));
}

}  // namespace dbftest
