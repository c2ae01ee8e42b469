// What is BTRIEVE's own: a file that describes itself ("IMPORTFILE" from its layout record),
// key order that follows the field types, duplicates and positions in key order, memos and
// blobs beside their records, the run-time's transaction frame as one LMDB transaction (also
// across a kill), the sharing bits between opens, damaged files refused with the reason, and a
// file made by the first version of the format.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drivers/driver_import.h"
#include "drivers/driver_library_cache.h"
#include "dynfile/file_block_builder.h"
#include "model/file_node.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/keyed/keyed_files.h"
#include "tests/support/runtime_test.h"

namespace {

using keyedtest::FileErrorMessage;
using keyedtest::ReadBytes;
using keyedtest::ShopFile;
using keyedtest::WriteBytes;

constexpr const char* kLibrary = "V60btrX";

using Ids = std::vector<int32_t>;

class BtrieveFiles : public testsupport::RuntimeTest {
 protected:
  keyedtest::ScratchDir dir;

  std::string Name(const std::string& stem) { return dir.RuntimePath(stem + ".DAT"); }

  // Makes the file with the records (id, name) and closes it.
  void Make(const std::string& stem, const std::vector<std::pair<int32_t, std::string>>& rows) {
    ShopFile f(kLibrary, Name(stem));
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    for (const auto& [id, name] : rows) {
      ASSERT_EQ(f.Add(id, name, "memo " + name), kErrNone) << FileErrorMessage();
    }
    Vrk$FILE_CLOSE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  }

  // The ids read with NEXT until the order ends.
  static Ids ReadOn(ShopFile& f) {
    Ids ids;
    for (int guard = 0; guard < 1000; ++guard) {
      Vrk$FILE_NEXT(f.block());
      if (Vrk$ERRORCODE() != kErrNone) break;
      ids.push_back(f.Id());
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << FileErrorMessage();
    Vrk$clearerror();
    return ids;
  }
  static Ids InKeyOrder(ShopFile& f, uint32_t k) {
    Vrk$FILE_SETk(f.key(k));
    return ReadOn(f);
  }

  // The error code and message of opening the file.
  std::pair<int32_t, std::string> TryOpen(const std::string& stem, uint32_t access) {
    ShopFile f(kLibrary, Name(stem));
    Vrk$clearerror();
    Vrk$FILE_OPEN(f.block(), access);
    int32_t error = Vrk$ERRORCODE();
    std::string message = error == kErrFileSystem ? FileErrorMessage() : std::string();
    Vrk$clearerror();
    Vrk$FILE_CLOSE(f.block());
    Vrk$clearerror();
    return {error, message};
  }
};

TEST_F(BtrieveFiles, ImportDescribesTheFileFromItsLayoutRecord) {
  Make("shop", {{1, "pear"}});
  dynfile::FileNode node(nullptr);
  ASSERT_EQ(dynfile::ImportThroughDriver(&node, "V60btrX.dll", Name("shop").c_str(), "", ""), 1)
      << FileErrorMessage();
  EXPECT_NE(node.FindField("Name"), nullptr);
  EXPECT_NE(node.FindField("Price"), nullptr);
  EXPECT_NE(node.FindField("Note"), nullptr);
  EXPECT_NE(node.FindKey("ByNameIdDown"), nullptr);
  EXPECT_NE(node.FindKey("ById"), nullptr);
  // A file that is not a BTRIEVE file is not described.
  WriteBytes(dir.HostPath("junk.DAT"), std::string(20000, 'x'));
  dynfile::FileNode junk(nullptr);
  EXPECT_EQ(dynfile::ImportThroughDriver(&junk, "V60btrX.dll", Name("junk").c_str(), "", ""), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  EXPECT_NE(FileErrorMessage().find("not a BTRIEVE file"), std::string::npos) << FileErrorMessage();
  Vrk$clearerror();
}

// A file whose keys are each on a field of another type: key order is the order of the type,
// whatever the bytes of the stored values.
class TypedFile {
 public:
  explicit TypedFile(const std::string& name)
      : builder_(std::make_unique<dynfile::FileBlockBuilder>(1)) {
    dynfile::FileBlockBuilder& b = *builder_;
    b.SetName(name.c_str());
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "T:Row", nullptr);
    b.AddSimple(kTypeShort, "T:Short", nullptr);
    b.AddSimple(kTypeReal, "T:Real", nullptr);
    b.AddField(kTypeDecimal, 4, "T:Decimal", 2, nullptr, nullptr);
    b.AddField(kTypeCstring, 6, "T:Cstring", 0, nullptr, nullptr);
    b.AddField(kTypePstring, 6, "T:Pstring", 0, nullptr, nullptr);
    b.AddField(kTypeString, 6, "T:String", 0, nullptr, nullptr);
    b.EndGroup();
    for (int32_t field = 2; field <= 6; ++field) b.AddKey(kKeyDup)->AddComponent(field, 1);
    // Text without case, descending; equal values in the order they were added.
    b.AddKey(kKeyDup | kKeyNocase)->AddComponent(7, -1);
    b.EndDeclaration();
    layout_ = std::make_unique<ClassDesc>(block()->typeBlock, 1);
    b.SetRecordSize(layout_->FieldDesc(0)->size);
    EXPECT_EQ(b.AllocateRecord(), 0);
    block()->driver = dynfile::LoadDriverRecord(kLibrary)->entry;
  }
  ~TypedFile() {
    VRK$FILE_DESTROY(block(), 0);
    char* record = block()->record;
    block()->record = nullptr;
    builder_.reset();
    std::free(record);
  }
  FileBlock* block() { return builder_->Block(); }
  KeyBlock* key(uint32_t k) { return block()->keys[k - 1]; }
  char* at(uint32_t field) { return block()->record + layout_->FieldDesc(field)->offset; }
  int32_t Row() {
    int32_t row;
    std::memcpy(&row, at(1), 4);
    return row;
  }

 private:
  std::unique_ptr<dynfile::FileBlockBuilder> builder_;
  std::unique_ptr<ClassDesc> layout_;
};

TEST_F(BtrieveFiles, KeyOrderFollowsTheFieldTypes) {
  struct Row {
    int16_t s;
    double r;
    uint8_t decimal[4];  // packed: sign nibble first (F negative), 7 digits, 2 places
    const char* c;
    const char* p;
    const char* t;
  };
  const Row rows[] = {
      {-5, 2.5, {0xF0, 0x00, 0x01, 0x50}, "b", "ab", "b"},      // row 1: -1.50
      {300, -10, {0xF0, 0x00, 0x20, 0x00}, "ab", "b", "A"},     // row 2: -20.00
      {0, 0.0, {0x00, 0x00, 0x03, 0x25}, "", "", "c"},          // row 3: 3.25
      {-300, 1e10, {0x00, 0x00, 0x00, 0x00}, "abc", "a", "a"},  // row 4: 0
  };
  TypedFile f(Name("typed"));
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  int32_t n = 0;
  for (const Row& row : rows) {
    std::memset(f.block()->record, 0, f.block()->recordSize);
    ++n;
    std::memcpy(f.at(1), &n, 4);
    std::memcpy(f.at(2), &row.s, 2);
    std::memcpy(f.at(3), &row.r, 8);
    std::memcpy(f.at(4), row.decimal, 4);
    std::strcpy(f.at(5), row.c);
    f.at(6)[0] = static_cast<char>(std::strlen(row.p));
    std::memcpy(f.at(6) + 1, row.p, std::strlen(row.p));
    std::memset(f.at(7), ' ', 6);
    std::memcpy(f.at(7), row.t, std::strlen(row.t));
    Vrk$FILE_ADD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  }
  struct Case {
    const char* what;
    Ids forward;
  };
  const Case cases[] = {
      {"SHORT", {4, 1, 3, 2}},   {"REAL", {2, 3, 1, 4}},
      {"DECIMAL", {2, 1, 4, 3}}, {"CSTRING", {3, 2, 4, 1}},
      {"PSTRING", {3, 4, 1, 2}}, {"STRING NOCASE descending", {3, 1, 2, 4}},
  };
  for (uint32_t k = 1; k <= 6; ++k) {
    const Case& c = cases[k - 1];
    for (bool forward : {true, false}) {
      Vrk$FILE_SETk(f.key(k));
      Ids ids;
      for (int guard = 0; guard < 10; ++guard) {
        forward ? Vrk$FILE_NEXT(f.block()) : Vrk$FILE_PREVIOUS(f.block());
        if (Vrk$ERRORCODE() != kErrNone) break;
        ids.push_back(f.Row());
      }
      EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << FileErrorMessage();
      Vrk$clearerror();
      Ids expected = c.forward;
      if (!forward) expected.assign(c.forward.rbegin(), c.forward.rend());
      EXPECT_EQ(ids, expected) << c.what << (forward ? " forward" : " backward");
    }
  }
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(BtrieveFiles, DuplicatesAndPositionsInKeyOrder) {
  Make("shop", {{3, "fig"}, {1, "apple"}, {2, "pear"}, {4, "Fig"}, {5, "fig"}});
  ShopFile f(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  // Key 2 (no case): equal names in the order they were added; key 3: name, then id down.
  EXPECT_EQ(InKeyOrder(f, 2), (Ids{1, 3, 4, 5, 2}));
  EXPECT_EQ(InKeyOrder(f, 3), (Ids{4, 1, 5, 3, 2}));
  // BUILD writes the keys again in the same order.
  Vrk$FILE_BUILD(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(InKeyOrder(f, 1), (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(InKeyOrder(f, 2), (Ids{1, 3, 4, 5, 2}));
  EXPECT_EQ(InKeyOrder(f, 3), (Ids{4, 1, 5, 3, 2}));
  // SET from a value: NEXT from the first of the equal values, PREVIOUS from the last.
  f.Fill(0, "FIG");
  Vrk$FILE_SETkk(f.key(2), f.key(2));
  EXPECT_EQ(ReadOn(f), (Ids{3, 4, 5, 2}));
  f.Fill(0, "fig");
  Vrk$FILE_SETkk(f.key(2), f.key(2));
  Vrk$FILE_PREVIOUS(f.block());
  EXPECT_EQ(f.Id(), 5);

  // The position of the middle one of three equal values.
  Vrk$FILE_SETk(f.key(2));
  for (int i = 0; i < 3; ++i) Vrk$FILE_NEXT(f.block());
  ASSERT_EQ(f.Id(), 4);
  Vrk$FILE_POSITIONk(f.key(2));
  std::string position = testsupport::Pop();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  ASSERT_EQ(f.GetById(1), kErrNone);
  testsupport::Push(position);
  Vrk$FILE_REGETk(f.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(f.Id(), 4);
  testsupport::Push(position);
  Vrk$FILE_RESETk(f.key(2));
  EXPECT_EQ(ReadOn(f), (Ids{4, 5, 2}));
  // Gone, the record's place is still found: reading goes on after it, both ways.
  ASSERT_EQ(f.GetById(4), kErrNone);
  Vrk$FILE_DELETE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  testsupport::Push(position);
  Vrk$FILE_RESETk(f.key(2));
  EXPECT_EQ(ReadOn(f), (Ids{5, 2}));
  testsupport::Push(position);
  Vrk$FILE_RESETk(f.key(2));
  Vrk$FILE_PREVIOUS(f.block());
  EXPECT_EQ(f.Id(), 3);
  testsupport::Push(position);
  Vrk$FILE_REGET(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotFound);
  Vrk$clearerror();
  // A position that is none of this file's.
  testsupport::Push(std::string("\0\0", 2));
  Vrk$FILE_REGET(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  Vrk$clearerror();
  // A PUT that would give a unique key a value it has fails and changes nothing.
  ASSERT_EQ(f.GetById(2), kErrNone);
  std::memcpy(f.block()->record, "\x01\0\0\0", 4);
  Vrk$FILE_PUT(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
  Vrk$clearerror();
  EXPECT_EQ(InKeyOrder(f, 1), (Ids{1, 2, 3, 5}));
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(BtrieveFiles, MemosAndBlobsStayWithTheirRecords) {
  std::string blob("\0\x01\xFFpicture\0", 11);
  {
    ShopFile f(kLibrary, Name("shop"));
    Vrk$FILE_CREATE(f.block());
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    f.Fill(1, "pear", 1, std::string(200, 'n'));
    testsupport::Push(blob);
    Vrk$BLOB_TAKE(f.block(), 2);
    Vrk$FILE_ADD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    testsupport::Push("");
    Vrk$BLOB_TAKE(f.block(), 2);
    ASSERT_EQ(f.Add(2, "fig", "short"), kErrNone);
    // PUT of another field, the blob not read, keeps the memo and the blob.
    ASSERT_EQ(f.GetById(1), kErrNone);
    std::memcpy(f.block()->record + 4, "Pear", 4);
    Vrk$FILE_PUT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    // A record added from one that was read takes its blob along.
    f.block()->record[0] = 3;
    Vrk$FILE_ADD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    Vrk$FILE_CLOSE(f.block());
  }
  ShopFile f(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyWrite);
  for (int32_t id : {1, 3}) {
    ASSERT_EQ(f.GetById(id), kErrNone) << FileErrorMessage();
    EXPECT_EQ(f.Name(), "Pear");
    EXPECT_EQ(f.Note(), std::string(200, 'n'));
    EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 2), 11);
    Vrk$BLOB_YIELD(f.block(), 2);
    EXPECT_TRUE(testsupport::Pop() == blob) << id;
  }
  ASSERT_EQ(f.GetById(2), kErrNone);
  EXPECT_EQ(f.Note(), "short");
  EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 2), 0);
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(BtrieveFiles, ATransactionFrameCommitsOrRollsBackAsAWhole) {
  Make("shop", {{1, "pear"}});
  ShopFile a(kLibrary, Name("shop"));
  ShopFile b(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(a.block(), kAccessReadWrite | kShareDenyNone);
  Vrk$FILE_OPEN(b.block(), kAccessReadWrite | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  FileBlock* both[] = {a.block(), b.block()};
  Vrk$TRANSACTION_BEGIN(2, both);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  ASSERT_EQ(a.Add(2, "fig"), kErrNone);
  ASSERT_EQ(b.Add(3, "plum"), kErrNone);
  // Inside the frame every open of the file sees its writes; a duplicate is still refused.
  EXPECT_EQ(Vrk$FILE_RECORDS(b.block()), 3);
  EXPECT_EQ(b.Add(2, "again"), kErrDuplicateKey);
  Vrk$clearerror();
  Vrk$FILE_CLOSE(b.block());  // its part stays in the frame
  Vrk$TRANSACTION_ROLLBACK();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(InKeyOrder(a, 1), (Ids{1}));

  Vrk$TRANSACTION_BEGIN(1, both);
  ASSERT_EQ(a.Add(4, "kiwi"), kErrNone);
  Vrk$TRANSACTION_COMMIT();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  Vrk$FILE_CLOSE(a.block());
  ShopFile c(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(c.block(), kAccessRead | kShareDenyNone);
  EXPECT_EQ(InKeyOrder(c, 1), (Ids{1, 4}));
  Vrk$FILE_CLOSE(c.block());

  // A process killed inside a frame loses the frame's writes and nothing else, and nobody saw
  // them.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    ShopFile w(kLibrary, Name("shop"));
    Vrk$FILE_OPEN(w.block(), kAccessReadWrite | kShareDenyNone);
    FileBlock* one[] = {w.block()};
    if (w.Add(10, "kept") != kErrNone) _exit(1);
    Vrk$TRANSACTION_BEGIN(1, one);
    for (int32_t id = 11; id < 20; ++id) {
      if (w.Add(id, "lost") != kErrNone) _exit(2);
    }
    char done = 1;
    if (::write(fds[1], &done, 1) != 1) _exit(3);
    ::pause();
    _exit(4);
  }
  ::close(fds[1]);
  char done = 0;
  ASSERT_EQ(::read(fds[0], &done, 1), 1);
  ::close(fds[0]);
  // While the frame is open, another process reads what was committed only (checked after the
  // kill, so that a failure does not leave the writer waiting).
  Ids seen;
  int32_t openError;
  {
    ShopFile r(kLibrary, Name("shop"));
    Vrk$FILE_OPEN(r.block(), kAccessRead | kShareDenyNone);
    openError = Vrk$ERRORCODE();
    Vrk$clearerror();
    if (openError == kErrNone) seen = InKeyOrder(r, 1);
    Vrk$FILE_CLOSE(r.block());
    Vrk$clearerror();
  }
  ::kill(child, SIGKILL);
  EXPECT_EQ(openError, kErrNone);
  EXPECT_EQ(seen, (Ids{1, 4, 10}));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ShopFile d(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(d.block(), kAccessReadWrite | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(InKeyOrder(d, 1), (Ids{1, 4, 10}));
  // The writer's lock went with it: the file takes writes again.
  EXPECT_EQ(d.Add(11, "after"), kErrNone) << FileErrorMessage();
  Vrk$FILE_CLOSE(d.block());
}

TEST_F(BtrieveFiles, SharingBitsAreHonouredBetweenOpens) {
  Make("shop", {{1, "pear"}});
  ShopFile first(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(first.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(TryOpen("shop", kAccessReadWrite | kShareDenyNone).first, kErrAccessDenied);
  EXPECT_EQ(TryOpen("shop", kAccessRead | kShareDenyNone).first, kErrNone);
  // Denying writes to others is refused while another open writes.
  EXPECT_EQ(TryOpen("shop", kAccessRead | kShareDenyWrite).first, kErrAccessDenied);
  Vrk$FILE_CLOSE(first.block());
  Vrk$FILE_OPEN(first.block(), kAccessRead | kShareDenyAll);
  EXPECT_EQ(TryOpen("shop", kAccessRead | kShareDenyNone).first, kErrAccessDenied);
  // A file open elsewhere is neither made again nor removed.
  ShopFile again(kLibrary, Name("shop"));
  Vrk$FILE_CREATE(again.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$clearerror();
  Vrk$FILE_CLOSE(first.block());
  EXPECT_EQ(TryOpen("shop", kAccessReadWrite | kShareDenyNone).first, kErrNone);
  Vrk$FILE_REMOVE(again.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_FALSE(std::filesystem::exists(dir.HostPath("shop.DAT")));
  EXPECT_FALSE(std::filesystem::exists(dir.HostPath("shop.DAT-lock")));
}

TEST_F(BtrieveFiles, DamagedFilesAreRefusedWithTheReason) {
  Make("shop", {{1, "pear"}, {2, "fig"}});
  const std::string sound = ReadBytes(dir.HostPath("shop.DAT"));
  // The layout record's bytes changed where they stand (every copy LMDB keeps of its page).
  auto patched = [&](size_t offset, const std::string& bytes) {
    std::string damaged = sound;
    for (size_t at = damaged.find("DFBT"); at != std::string::npos;
         at = damaged.find("DFBT", at + 1)) {
      damaged.replace(at + offset, bytes.size(), bytes);
    }
    return damaged;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"cut to three pages", sound.substr(0, 3 * 4096), "shorter than its pages"},
      {"cut to a few bytes", sound.substr(0, 100), "too short"},
      {"text", std::string(20000, 'x'), "not an LMDB environment"},
      {"layout without its signature", patched(0, "XXXX"), "no signature"},
      {"layout of a later version", patched(4, std::string("\x63\0\0\0", 4)), "format version 99"},
      {"layout with another record size", patched(8, std::string("\x21\0\0\0", 4)),
       "disagree with the record size"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir.HostPath("shop.DAT-lock"));
    WriteBytes(dir.HostPath("shop.DAT"), c.bytes);
    auto [error, message] = TryOpen("shop", kAccessRead | kShareDenyNone);
    EXPECT_EQ(error, kErrFileSystem) << c.what;
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
  }
}

// tests/fixtures/btrieve/shop_v1.DAT: the shop file as the first version of the format wrote
// it (records 2 pear, 1 Apple, 3 fig deleted, 4 damson, with their memos).
TEST_F(BtrieveFiles, AFileOfTheFirstVersionOpens) {
  std::filesystem::copy_file(std::string(DYNFILE_FIXTURES) + "/btrieve/shop_v1.DAT",
                             dir.HostPath("shop_v1.DAT"));
  ShopFile f(kLibrary, Name("shop_v1"));
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 3);
  EXPECT_EQ(InKeyOrder(f, 2), (Ids{1, 4, 2}));
  ASSERT_EQ(f.GetById(2), kErrNone);
  EXPECT_EQ(f.Note(), "a pear from the first version");
  EXPECT_EQ(f.GetById(3), kErrRecordNotFound);
  // It takes writes, and a new record gets an id after the old ones.
  ASSERT_EQ(f.Add(5, "elder", "new"), kErrNone) << FileErrorMessage();
  Vrk$FILE_SET(f.block());
  EXPECT_EQ(ReadOn(f), (Ids{2, 1, 4, 5}));
  Vrk$FILE_CLOSE(f.block());
}

// The file is an LMDB environment as LMDB's own (i386) tools see it: they count its records
// and copy it, compacted, into a file that the driver reads the same.
TEST_F(BtrieveFiles, LmdbsOwnToolsReadAndCopyAFile) {
  Make("shop", {{3, "fig"}, {1, "apple"}, {2, "Pear"}});
  std::string tools = DYNFILE_LMDB_TOOLS;
  std::string from = dir.HostPath("shop.DAT"), to = dir.HostPath("copy.DAT");
  std::string stat = dir.HostPath("stat.txt");
  ASSERT_EQ(
      std::system((tools + "/mdb_stat -n -s records '" + from + "' >'" + stat + "' 2>&1").c_str()),
      0)
      << ReadBytes(stat);
  EXPECT_NE(ReadBytes(stat).find("Entries: 3"), std::string::npos) << ReadBytes(stat);
  ASSERT_EQ(std::system((tools + "/mdb_copy -n -c '" + from + "' '" + to + "' 2>&1").c_str()), 0);
  ShopFile f(kLibrary, Name("copy"));
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(InKeyOrder(f, 2), (Ids{1, 3, 2}));
  EXPECT_EQ(InKeyOrder(f, 1), (Ids{1, 2, 3}));
  ASSERT_EQ(f.GetById(3), kErrNone);
  EXPECT_EQ(f.Note(), "memo fig");
  Vrk$FILE_CLOSE(f.block());
}

}  // namespace
