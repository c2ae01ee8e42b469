// The table of file-statement cases that every driver runs: create, add, read in file order
// and back, get by key, key order, put, delete, record counts, and a damaged file. A driver's
// test program includes this header once and instantiates the suite with its library name and
// capabilities:
//
//   using testsupport::FileStatementCases;
//   INSTANTIATE_TEST_SUITE_P(Spandrex, FileStatementCases,
//                            testing::Values(testsupport::DriverUnderTest{"V60spxX", caps, "spx"}));
//
// Cases that need a capability the driver lacks check instead that the driver refuses it with
// "function not supported" (80) when the file is made, as the kit answers for it.
//
// The file: C:Id LONG, C:Name STRING(10); with kCapKeys also the keys C:ById (unique, on Id)
// and C:ByName (duplicates, no case, on Name).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drivers/driver_library_cache.h"
#include "dynfile/file_block_builder.h"
#include "host/drivers/kit/driver_base.h"
#include "host/runtime/error_state.h"
#include "host/runtime/library_loading.h"
#include "host/runtime/os_paths.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/support/runtime_test.h"

namespace testsupport {

struct DriverUnderTest {
  const char* library;    // the driver library's name, as LoadDriverRecord takes it
  uint32_t capabilities;  // host::kit::Capability bits
  const char* extension;  // of the data files
  // False for a format in which any bytes are records (raw records, lines of text): junk
  // there reads as records, and the damaged-file case only asks that nothing crashes.
  bool damageShows = true;
  // A driver of database tables: the OWNER every block gets (the connection), and what damage
  // means there (the named table replaced by one that does not match the definition). The
  // files' names are then table names: the stem alone.
  std::string (*owner)() = nullptr;
  void (*damage)(const std::string& table) = nullptr;
};

inline std::ostream& operator<<(std::ostream& out, const DriverUnderTest& d) {
  return out << d.library;
}

class FileStatementCases : public RuntimeTest,
                           public testing::WithParamInterface<DriverUnderTest> {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    char pattern[] = "/tmp/file-statement-cases-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    driver_ = dynfile::LoadDriverRecord(GetParam().library);
    ASSERT_NE(driver_, nullptr) << host::LastLibraryLoadError();
  }
  void TearDown() override {
    files_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    RuntimeTest::TearDown();
  }

  bool HasKeys() const { return (GetParam().capabilities & host::kit::kCapKeys) != 0; }
  std::string HostPath(const std::string& stem) const {
    if (GetParam().owner != nullptr) return stem;
    return dir_ + "/" + stem + "." + GetParam().extension;
  }

  // A file definition of the driver; withKeys adds the two keys.
  struct File {
    std::unique_ptr<dynfile::FileBlockBuilder> builder;
    std::unique_ptr<ClassDesc> layout;
    FileBlock* block() { return builder->Block(); }
    KeyBlock* key(uint32_t k) { return block()->keys[k - 1]; }
    ~File() {
      if (block()->driver != nullptr) VRK$FILE_DESTROY(block(), 0);
      char* record = block()->record;
      block()->record = nullptr;
      builder.reset();
      std::free(record);
    }
  };

  File& Define(const std::string& stem, bool withKeys) {
    auto f = std::make_unique<File>();
    f->builder = std::make_unique<dynfile::FileBlockBuilder>(1);
    dynfile::FileBlockBuilder& b = *f->builder;
    if (GetParam().owner != nullptr) {
      b.SetName(stem.c_str());
      b.SetOwner(GetParam().owner().c_str());
    } else {
      b.SetName(host::ToRuntimePath(HostPath(stem)).c_str());
    }
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "C:Id", nullptr);
    b.AddField(kTypeString, 10, "C:Name", 0, nullptr, nullptr);
    b.EndGroup();
    if (withKeys) {
      dynfile::KeyHandle* byId = b.AddKey(0);
      byId->SetLabel("C:ById");
      byId->AddComponent(1, 1);
      dynfile::KeyHandle* byName = b.AddKey(kKeyDup | kKeyNocase);
      byName->SetLabel("C:ByName");
      byName->AddComponent(2, 1);
    }
    b.EndDeclaration();
    f->layout = std::make_unique<ClassDesc>(f->block()->typeBlock, 1);
    b.SetRecordSize(f->layout->FieldDesc(0)->size);
    EXPECT_EQ(b.AllocateRecord(), 0);
    f->block()->driver = driver_->entry;
    files_.push_back(std::move(f));
    return *files_.back();
  }

  // The file, created and open for reading and writing.
  File& Made(const std::string& stem, bool withKeys) {
    File& f = Define(stem, withKeys);
    Vrk$FILE_CREATE(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    return f;
  }

  void Fill(File& f, int32_t id, const std::string& name) {
    std::memset(f.block()->record, ' ', f.block()->recordSize);
    std::memcpy(f.block()->record, &id, 4);
    std::memcpy(f.block()->record + 4, name.data(), name.size() < 10 ? name.size() : 10);
  }
  int32_t Id(File& f) {
    int32_t id;
    std::memcpy(&id, f.block()->record, 4);
    return id;
  }
  void Add(File& f, int32_t id, const std::string& name) {
    Fill(f, id, name);
    Vrk$FILE_ADD(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << id << ": " << host::FileErrorMessage();
  }
  // The ids read with step until it fails; the failure must be "record not available".
  std::vector<int32_t> ReadAll(File& f, void (*step)(FileBlock*)) {
    std::vector<int32_t> ids;
    for (int guard = 0; guard < 1000; ++guard) {
      step(f.block());
      if (Vrk$ERRORCODE() != kErrNone) break;
      ids.push_back(Id(f));
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << host::FileErrorMessage();
    Vrk$clearerror();
    return ids;
  }
  // Three records, added out of name order.
  File& Shop(bool withKeys) {
    File& f = Made("shop", withKeys);
    Add(f, 2, "pear");
    Add(f, 1, "Apple");
    Add(f, 3, "fig");
    return f;
  }

  std::string dir_;
  DriverRecord* driver_ = nullptr;
  std::vector<std::unique_ptr<File>> files_;
};

using Ids = std::vector<int32_t>;

TEST_P(FileStatementCases, ANewFileIsEmpty) {
  File& f = Made("empty", HasKeys());
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone);
  Vrk$FILE_SET(f.block());
  EXPECT_EQ(ReadAll(f, Vrk$FILE_NEXT), Ids{});
  Vrk$FILE_CLOSE(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone);

  // What was made can be opened again, and a file that is not there cannot.
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$FILE_CLOSE(f.block());
  File& missing = Define("missing", HasKeys());
  Vrk$FILE_OPEN(missing.block(), kAccessReadWriteShared);
  EXPECT_NE(Vrk$ERRORCODE(), kErrNone);
}

TEST_P(FileStatementCases, FileOrderBothWaysAndItsEnds) {
  File& f = Shop(HasKeys());
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 3);
  Vrk$FILE_SET(f.block());
  EXPECT_EQ(ReadAll(f, Vrk$FILE_NEXT), (Ids{2, 1, 3}));
  // Past the end NEXT keeps failing; PREVIOUS then reads the last record.
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
  Vrk$clearerror();
  EXPECT_EQ(ReadAll(f, Vrk$FILE_PREVIOUS), (Ids{3, 1, 2}));
  Vrk$FILE_SET(f.block());
  EXPECT_EQ(ReadAll(f, Vrk$FILE_PREVIOUS), (Ids{3, 1, 2}));
  // Records stay after the file is closed and opened again.
  Vrk$FILE_CLOSE(f.block());
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  Vrk$FILE_SET(f.block());
  EXPECT_EQ(ReadAll(f, Vrk$FILE_NEXT), (Ids{2, 1, 3}));
}

TEST_P(FileStatementCases, GetByKey) {
  if (!HasKeys()) {
    File& f = Define("keyed", true);
    Vrk$FILE_CREATE(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
    return;
  }
  File& f = Shop(true);
  Fill(f, 1, "");
  Vrk$FILE_GETfk(f.block(), f.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(std::string(f.block()->record + 4, 10), "Apple     ");
  Fill(f, 0, "FIG");  // no case
  Vrk$FILE_GETfk(f.block(), f.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone);
  EXPECT_EQ(Id(f), 3);
  Fill(f, 9, "");
  Vrk$FILE_GETfk(f.block(), f.key(1));
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotFound);
}

TEST_P(FileStatementCases, KeyOrderFromTheStartAndFromAValue) {
  if (!HasKeys()) {
    File& f = Made("plain", false);
    EXPECT_EQ(Copy(f.block()->keyCount), 0);
    // A file without keys still reads in file order only.
    Add(f, 1, "one");
    Vrk$FILE_SET(f.block());
    EXPECT_EQ(ReadAll(f, Vrk$FILE_NEXT), Ids{1});
    return;
  }
  File& f = Shop(true);
  Vrk$FILE_SETk(f.key(2));
  EXPECT_EQ(ReadAll(f, Vrk$FILE_NEXT), (Ids{1, 3, 2}));
  Vrk$FILE_SETk(f.key(2));
  EXPECT_EQ(ReadAll(f, Vrk$FILE_PREVIOUS), (Ids{2, 3, 1}));
  Fill(f, 0, "b");
  Vrk$FILE_SETkk(f.key(2), f.key(2));
  EXPECT_EQ(ReadAll(f, Vrk$FILE_NEXT), (Ids{3, 2}));
  // A unique key refuses a second record with its value, and the file is unchanged.
  Fill(f, 2, "plum");
  Vrk$FILE_ADD(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
  Vrk$clearerror();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 3);
}

TEST_P(FileStatementCases, PutChangesTheRecordThatWasRead) {
  File& f = Shop(HasKeys());
  Vrk$FILE_SET(f.block());
  Vrk$FILE_NEXT(f.block());
  Vrk$FILE_NEXT(f.block());
  ASSERT_EQ(Id(f), 1);
  std::memcpy(f.block()->record + 4, "Apricot   ", 10);
  Vrk$FILE_PUT(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 3);
  Vrk$FILE_CLOSE(f.block());
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  Vrk$FILE_SET(f.block());
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    Vrk$FILE_NEXT(f.block());
    names.emplace_back(f.block()->record + 4, 10);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"pear      ", "Apricot   ", "fig       "}));
}

TEST_P(FileStatementCases, DeleteRemovesTheRecordThatWasRead) {
  File& f = Shop(HasKeys());
  Vrk$FILE_SET(f.block());
  Vrk$FILE_NEXT(f.block());
  ASSERT_EQ(Id(f), 2);
  Vrk$FILE_DELETE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 2);
  // Reading goes on after the deleted record.
  EXPECT_EQ(ReadAll(f, Vrk$FILE_NEXT), (Ids{1, 3}));
  Vrk$FILE_CLOSE(f.block());
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  Vrk$FILE_SET(f.block());
  EXPECT_EQ(ReadAll(f, Vrk$FILE_NEXT), (Ids{1, 3}));
}

TEST_P(FileStatementCases, StatementsNeedAnOpenFile) {
  File& f = Define("closed", HasKeys());
  for (void (*statement)(FileBlock*) : {Vrk$FILE_NEXT, Vrk$FILE_PREVIOUS, Vrk$FILE_ADD,
                                        Vrk$FILE_PUT, Vrk$FILE_DELETE, Vrk$FILE_CLOSE}) {
    Vrk$clearerror();
    statement(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
  }
  Vrk$clearerror();
}

TEST_P(FileStatementCases, ADamagedFileGivesAnErrorNotACrash) {
  File& f = Shop(HasKeys());
  Vrk$FILE_CLOSE(f.block());
  if (GetParam().damage != nullptr) {
    GetParam().damage("shop");
    Vrk$clearerror();
    Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
    EXPECT_NE(Vrk$ERRORCODE(), kErrNone) << "a table that does not match opened as sound";
    Vrk$clearerror();
    return;
  }
  std::string path = HostPath("shop");
  std::ifstream in(path, std::ios::binary);
  std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_FALSE(original.empty());

  // Junk over the whole file, and the file cut to half its length.
  std::string junk(original.size(), '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) ^ 0x5A);
  for (const std::string& damaged : {junk, original.substr(0, original.size() / 2)}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    Vrk$clearerror();
    Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
    int32_t error = Vrk$ERRORCODE();
    if (error == kErrNone) {
      // Opened: then reading it through must fail before it ends, not pass for sound.
      Vrk$FILE_SET(f.block());
      for (int guard = 0; guard < 1000 && Vrk$ERRORCODE() == kErrNone; ++guard) {
        Vrk$FILE_NEXT(f.block());
      }
      error = Vrk$ERRORCODE();
      Vrk$clearerror();
      Vrk$FILE_CLOSE(f.block());
      if (GetParam().damageShows) {
        EXPECT_NE(error, kErrRecordNotAvailable) << "a damaged file read as sound";
      }
    }
    if (GetParam().damageShows) {
      EXPECT_NE(error, kErrNone);
    }
    Vrk$clearerror();
  }
}

}  // namespace testsupport
