// The scratch folder and the shop file of the keyed drivers' tests.
#include "tests/host/drivers/keyed/keyed_files.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "drivers/driver_library_cache.h"
#include "host/runtime/os_paths.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace keyedtest {

// Builds what the keyed driver tests run on: a temporary folder, and a file block declared in
// memory and bound to a driver library loaded at run time. The ShopFile constructor declares
// fields, keys and memos, allocates the record, then attaches the driver. After that Fill writes
// the record and the note buffer, a statement works on them, and Id, Name, Price and Note decode
// what they hold.
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "keyed-test-XXXXXX").string();
  // mkdtemp replaces the X's in pattern's own buffer and returns a pointer into it, so the path is
  // copied to path_ while pattern is alive.
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  path_ = made ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // "/tmp" is the constructor's fallback when no folder could be made; removing it would delete
  // files that are not the test's.
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::RuntimePath(const std::string& name) const {
  return host::ToRuntimePath(HostPath(name));
}

ShopFile::ShopFile(const std::string& library, const std::string& runtimeName,
                   const ShopOptions& options)
    : builder_(std::make_unique<dynfile::FileBlockBuilder>(1)) {
  dynfile::FileBlockBuilder& b = *builder_;
  b.SetName(runtimeName.c_str());
  if (!options.owner.empty()) b.SetOwner(options.owner.c_str());
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "C:Id", nullptr);
  b.AddField(kTypeString, 20, "C:Name", 0, nullptr, nullptr);
  b.AddSimple(kTypeSreal, "C:Price", nullptr);
  b.EndGroup();
  dynfile::KeyHandle* byId = b.AddKey(0);
  byId->SetLabel("C:ById");
  byId->AddComponent(1, 1);
  dynfile::KeyHandle* byName = b.AddKey(kKeyDup | kKeyNocase);
  byName->SetLabel("C:ByName");
  byName->AddComponent(2, 1);
  dynfile::KeyHandle* down = b.AddKey(kKeyDup);
  down->SetLabel("C:ByNameIdDown");
  // Equal names come with the higher id first: "fig" with ids 3 and 4 is read as 4, then 3.
  down->AddComponent(2, 1);
  down->AddComponent(1, -1);
  if (options.memos) {
    dynfile::MemoHandle* note = b.AddMemo();
    note->SetLabel("C:Note");
    note->SetFlags(kMemoMemo);
    note->SetSize(200);
    note->memo->ordinal = 1;
    noteBuffer_ = static_cast<char*>(std::malloc(200));
    std::memset(noteBuffer_, ' ', 200);
    note->memo->buffer = noteBuffer_;
    dynfile::MemoHandle* pic = b.AddMemo();
    pic->SetLabel("C:Pic");
    pic->SetFlags(kMemoBlob | kMemoBinary);
    pic->SetSize(0);
    pic->memo->ordinal = 2;
  }
  b.EndDeclaration();
  // The record size comes from the finished declaration, so this follows EndDeclaration and
  // precedes AllocateRecord.
  ClassDesc layout(block()->typeBlock, 1);
  b.SetRecordSize(layout.FieldDesc(0)->size);
  EXPECT_EQ(b.AllocateRecord(), 0);
  block()->flags = options.fileFlags | (options.owner.empty() ? 0 : kFileOwner);
  DriverRecord* driver = dynfile::LoadDriverRecord(library.c_str());
  EXPECT_NE(driver, nullptr) << library;
  // EXPECT_NE does not stop the constructor, so a library that fails to load leaves a null driver,
  // which the destructor checks for.
  block()->driver = driver ? driver->entry : nullptr;
}

ShopFile::~ShopFile() {
  FileBlock* b = block();
  if (b->driver != nullptr) VRK$FILE_DESTROY(b, 0);
  // The record and the note buffer are detached before the builder goes, so its teardown sees
  // neither pointer and each is freed once, below.
  char* record = b->record;
  b->record = nullptr;
  if (b->memos != nullptr && b->memoCount > 0) b->memos[0]->buffer = nullptr;
  builder_.reset();
  std::free(record);
  std::free(noteBuffer_);
}

void ShopFile::Fill(int32_t id, const std::string& name, float price, const std::string& note) {
  char* r = block()->record;
  std::memset(r, 0, block()->recordSize);
  // The offsets follow the declaration: Id at 0, Name at 4, Price at 24. Names over 20 bytes are
  // cut, shorter ones padded with spaces.
  std::memcpy(r, &id, 4);
  std::memset(r + 4, ' ', 20);
  std::memcpy(r + 4, name.data(), name.size() < 20 ? name.size() : 20);
  std::memcpy(r + 24, &price, 4);
  if (noteBuffer_ != nullptr) {
    std::memset(noteBuffer_, ' ', 200);
    std::memcpy(noteBuffer_, note.data(), note.size() < 200 ? note.size() : 200);
  }
}

int32_t ShopFile::Id() const {
  int32_t id;
  std::memcpy(&id, builder_->Block()->record, 4);
  return id;
}

std::string ShopFile::Name() const {
  std::string s(builder_->Block()->record + 4, 20);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

float ShopFile::Price() const {
  float v;
  std::memcpy(&v, builder_->Block()->record + 24, 4);
  return v;
}

std::string ShopFile::Note() const {
  if (noteBuffer_ == nullptr) return std::string();
  std::string s(noteBuffer_, 200);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int32_t ShopFile::Add(int32_t id, const std::string& name, const std::string& note) {
  Fill(id, name, static_cast<float>(id) / 4, note);
  Vrk$clearerror();
  Vrk$FILE_ADD(block());
  return Vrk$ERRORCODE();
}

int32_t ShopFile::GetById(int32_t id) {
  // Blanks name and note as well as setting the key, so values left by an earlier record cannot
  // pass for ones just read.
  Fill(id, "");
  Vrk$clearerror();
  Vrk$FILE_GETfk(block(), key(1));
  return Vrk$ERRORCODE();
}

std::string FileErrorMessage() {
  Vrk$FILEERRORMSG();
  return host::PopBytes();
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace keyedtest
