// What is VARNAK's own: a file that describes itself ("IMPORTFILE" from its header), a key
// file that is only a cache of the records (missing or stale: built again; from another data
// file: refused), damaged files refused with the reason, deleted records reused with RECLAIM,
// memos and blobs that stay with their records, records sealed under an owner, positions in
// key order, and a file made by the first version of the format.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/driver_import.h"
#include "model/file_node.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/keyed/keyed_files.h"
#include "tests/support/runtime_test.h"

namespace {

using keyedtest::FileErrorMessage;
using keyedtest::ReadBytes;
using keyedtest::ShopFile;
using keyedtest::ShopOptions;
using keyedtest::WriteBytes;

// Checks the VARNAK driver at the level of its files: tests make a small shop file, close it, then
// read, replace or damage the bytes on disk and see what the next open does. Make writes the
// starting records, InKeyOrder reads ids through a key, and TryOpen turns an open into an error
// code and message. Each test has its own scratch folder, so file names can repeat between tests.
// The error code is shared by all statements, which is why the helpers clear it after an expected
// failure.
constexpr const char* kLibrary = "V60vnkX";

class VarnakFiles : public testsupport::RuntimeTest {
 protected:
  keyedtest::ScratchDir dir;

  std::string Name(const std::string& stem) { return dir.RuntimePath(stem + ".dat"); }

  // Makes the file with the records (id, name) and closes it.
  void Make(const std::string& stem, const std::vector<std::pair<int32_t, std::string>>& rows,
            const ShopOptions& options = ShopOptions()) {
    // An ASSERT that fails in here ends only this helper; the calling test goes on with whatever
    // file was left.
    ShopFile f(kLibrary, Name(stem), options);
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    for (const auto& [id, name] : rows) {
      // The memo is derived from the name, so a test can tell whose memo it reads: "pear" gets
      // "memo pear".
      ASSERT_EQ(f.Add(id, name, "memo " + name), kErrNone) << FileErrorMessage();
    }
    Vrk$FILE_CLOSE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  }

  // The ids in the order of key k, read through.
  static std::vector<int32_t> InKeyOrder(ShopFile& f, uint32_t k) {
    std::vector<int32_t> ids;
    Vrk$FILE_SETk(f.key(k));
    // The bound stops a key walk that never reaches its end. In that case no error is set, and the
    // check after the loop fails instead of the test hanging.
    for (int guard = 0; guard < 1000; ++guard) {
      Vrk$FILE_NEXT(f.block());
      if (Vrk$ERRORCODE() != kErrNone) break;
      ids.push_back(f.Id());
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << FileErrorMessage();
    // Reaching the end is itself an error code; it is cleared so that the caller's next check does
    // not see it.
    Vrk$clearerror();
    return ids;
  }

  // The error code and message of opening the file.
  std::pair<int32_t, std::string> TryOpen(const std::string& stem,
                                          const ShopOptions& options = ShopOptions()) {
    ShopFile f(kLibrary, Name(stem), options);
    Vrk$clearerror();
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    int32_t error = Vrk$ERRORCODE();
    // The message is taken before anything else runs, since the clear and the CLOSE below could
    // replace it. For codes other than kErrFileSystem the message is left empty.
    std::string message = error == kErrFileSystem ? FileErrorMessage() : std::string();
    Vrk$clearerror();
    Vrk$FILE_CLOSE(f.block());
    Vrk$clearerror();
    return {error, message};
  }
};

using Ids = std::vector<int32_t>;

TEST_F(VarnakFiles, ImportDescribesTheFileFromItsHeader) {
  Make("shop", {{1, "pear"}});
  dynfile::FileNode node(nullptr);
  ASSERT_EQ(dynfile::ImportThroughDriver(&node, "V60vnkX.dll", Name("shop").c_str(), "", ""), 1)
      << FileErrorMessage();
  // The labels are found without the "C:" prefix they were declared with.
  EXPECT_NE(node.FindField("Name"), nullptr);
  EXPECT_NE(node.FindField("Price"), nullptr);
  EXPECT_NE(node.FindField("Note"), nullptr);
  EXPECT_NE(node.FindKey("ByNameIdDown"), nullptr);
  EXPECT_NE(node.FindKey("ById"), nullptr);
  // A file that is not a VARNAK file is not described.
  WriteBytes(dir.HostPath("junk.dat"), std::string(400, 'x'));
  dynfile::FileNode junk(nullptr);
  EXPECT_EQ(dynfile::ImportThroughDriver(&junk, "V60vnkX.dll", Name("junk").c_str(), "", ""), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  EXPECT_NE(FileErrorMessage().find("not a VARNAK data file"), std::string::npos);
  Vrk$clearerror();
}

TEST_F(VarnakFiles, TheKeyFileIsACacheThatIsBuiltAgainWhenMissingOrStale) {
  Make("shop", {{3, "fig"}, {1, "apple"}, {2, "pear"}});
  std::string keys = dir.HostPath("shop.vky");
  // A copy of the key file from when the data had three records; it is put back later as the stale
  // one.
  std::string first = ReadBytes(keys);
  ASSERT_FALSE(first.empty());
  {
    // Changes after the key file was made: a new record, and a name changed by PUT.
    ShopFile f(kLibrary, Name("shop"));
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(f.Add(4, "banana"), kErrNone);
    ASSERT_EQ(f.GetById(2), kErrNone);
    // Six bytes cover all of "pear", and the rest of the field is already spaces, so the name
    // becomes exactly "cherry".
    std::memcpy(f.block()->record + 4, "cherry", 6);
    Vrk$FILE_PUT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    Vrk$FILE_CLOSE(f.block());
  }
  // Tells a rebuilt key file from a stale one: the old keys know neither banana nor cherry and
  // would give apple, fig, pear, that is 1, 3, 2.
  const Ids byName{1, 4, 2, 3};  // apple, banana, cherry, fig
  for (bool missing : {false, true}) {
    if (missing) {
      std::filesystem::remove(keys);
    } else {
      WriteBytes(keys, first);  // the older key file back
    }
    ShopFile f(kLibrary, Name("shop"));
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    EXPECT_EQ(InKeyOrder(f, 2), byName) << (missing ? "missing" : "stale");
    EXPECT_EQ(InKeyOrder(f, 1), (Ids{1, 2, 3, 4}));
    Vrk$FILE_CLOSE(f.block());
  }
}

TEST_F(VarnakFiles, DamagedFilesAreRefusedWithTheReason) {
  Make("shop", {{1, "apple"}, {2, "pear"}, {3, "fig"}});
  // Supplies a key file that is whole but belongs to other data. Unlike an old key file of the
  // same data, which is built again, this one must be refused.
  Make("other", {{9, "plum"}});
  const std::string data = ReadBytes(dir.HostPath("shop.dat"));
  const std::string keys = ReadBytes(dir.HostPath("shop.vky"));
  struct Damage {
    const char* what;
    std::string file;
    std::string bytes;
    const char* reason;
  };
  std::string flipped = data;
  flipped[30] ^= 0x01;  // the record count, without its checksum
  std::string description = data;
  // Changes one bit further into the file than the header case does, and expects the message to
  // name the description rather than the checksum.
  description[170] ^= 0x40;
  // Each case replaces one file completely and names a piece of text the message must contain, so
  // a refusal for the wrong reason fails too.
  const std::vector<Damage> damages = {
      {"cut in its last record", "shop.dat", data.substr(0, data.size() - 5), "too short"},
      {"cut in its header", "shop.dat", data.substr(0, 100), "shorter than its header"},
      {"a header changed", "shop.dat", flipped, "checksum"},
      {"a description changed", "shop.dat", description, "description"},
      {"another file's keys", "shop.vky", ReadBytes(dir.HostPath("other.vky")),
       "another data file"},
      {"a key file cut short", "shop.vky", keys.substr(0, keys.size() - 9), "key file"},
  };
  for (const Damage& d : damages) {
    WriteBytes(dir.HostPath(d.file), d.bytes);
    auto [error, message] = TryOpen("shop");
    EXPECT_EQ(error, kErrFileSystem) << d.what;
    EXPECT_NE(message.find(d.reason), std::string::npos) << d.what << ": " << message;
    // Both files are put back whichever was damaged, so every case starts from the same pair.
    WriteBytes(dir.HostPath("shop.dat"), data);
    WriteBytes(dir.HostPath("shop.vky"), keys);
  }
  // The restored files open, which shows that the refusals above came from the damage alone.
  EXPECT_EQ(TryOpen("shop").first, kErrNone);
}

TEST_F(VarnakFiles, ReclaimReusesDeletedRecordsAndWithoutItRecordsAreAppended) {
  // Indexed by the reclaim flag: grown[1] is the growth with RECLAIM, grown[0] without.
  uintmax_t grown[2] = {0, 0};
  for (bool reclaim : {true, false}) {
    std::string stem = reclaim ? "reclaim" : "append";
    ShopOptions options;
    options.fileFlags = reclaim ? kFileReclaim : 0;
    Make(stem, {{1, "a"}, {2, "b"}, {3, "c"}}, options);
    // Taken before the deletes, so the difference below covers the two deletes and the three adds
    // together.
    auto size = std::filesystem::file_size(dir.HostPath(stem + ".dat"));
    ShopFile f(kLibrary, Name(stem), options);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    for (int32_t id : {1, 2}) {
      ASSERT_EQ(f.GetById(id), kErrNone);
      Vrk$FILE_DELETE(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    }
    // With RECLAIM, 4 takes the place of 2, 5 the place of 1, and 6 finds no free place and goes
    // to the end: 5, 4, 3, 6. Without it all three go after 3.
    ASSERT_EQ(f.Add(4, "d"), kErrNone);
    ASSERT_EQ(f.Add(5, "e"), kErrNone);
    ASSERT_EQ(f.Add(6, "f"), kErrNone);
    // Three records, less two deleted, plus three added; deleted places do not count.
    EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 4);
    std::vector<int32_t> fileOrder;
    Vrk$FILE_SET(f.block());
    for (Vrk$FILE_NEXT(f.block()); Vrk$ERRORCODE() == kErrNone; Vrk$FILE_NEXT(f.block())) {
      fileOrder.push_back(f.Id());
    }
    Vrk$clearerror();
    Vrk$FILE_CLOSE(f.block());
    grown[reclaim] = std::filesystem::file_size(dir.HostPath(stem + ".dat")) - size;
    // With RECLAIM the last deleted record's place is taken first, then the one before.
    EXPECT_EQ(fileOrder, reclaim ? (Ids{5, 4, 3, 6}) : (Ids{3, 4, 5, 6}));
  }
  // Three records added: one new place with RECLAIM, three without.
  EXPECT_GT(grown[1], 0u);
  // The growth per appended record is constant, so three appended records take exactly three times
  // the space of one.
  EXPECT_EQ(grown[0], 3 * grown[1]);
}

TEST_F(VarnakFiles, MemosAndBlobsStayWithTheirRecords) {
  // The explicit length keeps the zero bytes at both ends; taken as a C string the blob would be
  // empty.
  std::string blob("\0\x01\xFFpicture\0", 11);
  {
    ShopFile f(kLibrary, Name("shop"));
    Vrk$FILE_CREATE(f.block());
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    std::string longNote(150, 'n');  // spans blocks of the memo file with the other memos
    f.Fill(1, "pear", 1, longNote);
    // BLOB_TAKE gets its value from the value stack, so the push comes first, and both come before
    // the ADD that stores the blob. The 2 is the ordinal of C:Pic.
    testsupport::Push(blob);
    Vrk$BLOB_TAKE(f.block(), 2);
    Vrk$FILE_ADD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    // The blob is part of the record buffer: the next ADD takes it along unless it is
    // replaced.
    testsupport::Push("");
    Vrk$BLOB_TAKE(f.block(), 2);
    ASSERT_EQ(f.Add(2, "fig", "short"), kErrNone);
    // PUT of another field keeps the memo and the blob.
    ASSERT_EQ(f.GetById(1), kErrNone);
    // GetById blanked the note buffer before the read, so the memo this PUT must keep is the one
    // GET brought back, not a leftover of Fill.
    std::memcpy(f.block()->record + 4, "Pear", 4);
    Vrk$FILE_PUT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    Vrk$FILE_CLOSE(f.block());
  }
  // A new ShopFile has buffers of its own, so what is checked below comes from the files and not
  // from the block that wrote them.
  ShopFile f(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyWrite);
  ASSERT_EQ(f.GetById(1), kErrNone) << FileErrorMessage();
  EXPECT_EQ(f.Name(), "Pear");
  EXPECT_EQ(f.Note(), std::string(150, 'n'));
  EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 2), 11);
  Vrk$BLOB_YIELD(f.block(), 2);
  EXPECT_TRUE(testsupport::Pop() == blob);
  ASSERT_EQ(f.GetById(2), kErrNone);
  EXPECT_EQ(f.Note(), "short");
  // Record 2 is read after record 1, so a blob left over from the record before would show here as
  // 11 bytes instead of 0.
  EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 2), 0);
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(VarnakFiles, AnEncryptedFileOpensWithItsOwnerOnly) {
  ShopOptions secret;
  secret.fileFlags = kFileEncrypt;
  // A non-empty owner makes ShopFile set kFileOwner too, so only the encrypt flag is given here.
  secret.owner = "Harbour7";
  Make("sealed", {{1, "Zanzibar"}, {2, "Quixote"}}, secret);
  // The data and memo files are searched together, since the names are stored in one and the notes
  // in the other.
  std::string bytes = ReadBytes(dir.HostPath("sealed.dat")) + ReadBytes(dir.HostPath("sealed.vmo"));
  EXPECT_EQ(bytes.find("Zanzibar"), std::string::npos);
  EXPECT_EQ(bytes.find("memo Quixote"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.HostPath("sealed.vky"))) << "keys in the clear";

  ShopOptions wrong = secret;
  // Differs from the right owner only in the case of its first letter, so the comparison has to be
  // exact.
  wrong.owner = "harbour7";
  EXPECT_EQ(TryOpen("sealed", wrong).first, kErrInvalidPassword);
  ShopOptions none;
  EXPECT_EQ(TryOpen("sealed", none).first, kErrInvalidPassword);

  ShopFile f(kLibrary, Name("sealed"), secret);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  // Key order works although no key file was left on disk: Quixote is 2 and Zanzibar is 1.
  EXPECT_EQ(InKeyOrder(f, 2), (Ids{2, 1}));
  ASSERT_EQ(f.GetById(1), kErrNone);
  EXPECT_EQ(f.Note(), "memo Zanzibar");
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(VarnakFiles, PositionsInKeyOrder) {
  Make("shop", {{3, "fig"}, {1, "apple"}, {2, "pear"}, {4, "fig"}});
  ShopFile f(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  // Key 3: name ascending, then id descending.
  EXPECT_EQ(InKeyOrder(f, 3), (Ids{1, 4, 3, 2}));
  ASSERT_EQ(f.GetById(3), kErrNone);
  // The position is left on the value stack as a string. It is popped and kept, then pushed again
  // for each statement that uses it.
  Vrk$FILE_POSITIONk(f.key(3));
  std::string position = testsupport::Pop();
  // Moves to another record first, so that finding id 3 afterwards can only be the work of REGET.
  ASSERT_EQ(f.GetById(1), kErrNone);
  testsupport::Push(position);
  Vrk$FILE_REGETk(f.key(3));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(f.Id(), 3);
  testsupport::Push(position);
  // REGET reads the record at once, while RESET only sets the place: the following NEXT returns
  // the record of that position itself, so the walk is 3, 2 and not just 2.
  Vrk$FILE_RESETk(f.key(3));
  std::vector<int32_t> from;
  for (Vrk$FILE_NEXT(f.block()); Vrk$ERRORCODE() == kErrNone; Vrk$FILE_NEXT(f.block())) {
    from.push_back(f.Id());
  }
  Vrk$clearerror();
  EXPECT_EQ(from, (Ids{3, 2}));
  // A position that none of the four records gave out must be refused. The length of 4 keeps the
  // zero bytes, which a C string would drop.
  testsupport::Push(std::string("\x09\0\0\0", 4));
  Vrk$FILE_REGET(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  Vrk$clearerror();
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(VarnakFiles, SharingBitsHoldBetweenProcesses) {
  Make("shop", {{1, "pear"}});
  auto inChild = [&](uint32_t access) {
    pid_t pid = fork();
    if (pid == 0) {
      ShopFile other(kLibrary, Name("shop"));
      Vrk$clearerror();
      Vrk$FILE_OPEN(other.block(), access);
      // _exit skips destructors; otherwise the child's copy of the fixture would remove the
      // scratch folder the parent still uses. The mask keeps the code within what an exit status
      // can carry, so comparisons hold for codes below 128.
      _exit(Vrk$ERRORCODE() & 0x7F);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a child that did not exit normally; no masked error code can equal it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ShopFile f(kLibrary, Name("shop"));
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  // The parent has read and write access and denies writing. A plain reader fits beside it; a
  // writer meets that denial, and an open that denies reading conflicts with the parent's own read
  // access.
  EXPECT_EQ(inChild(kAccessRead | kShareDenyNone), kErrNone);
  EXPECT_EQ(inChild(kAccessReadWrite | kShareDenyNone), kErrAccessDenied);
  EXPECT_EQ(inChild(kAccessRead | kShareDenyRead), kErrAccessDenied);
  Vrk$FILE_CLOSE(f.block());
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyAll);
  EXPECT_EQ(inChild(kAccessRead | kShareDenyNone), kErrAccessDenied);
  Vrk$FILE_CLOSE(f.block());
  // After CLOSE even the most exclusive open succeeds, so no sharing state outlives the open that
  // set it.
  EXPECT_EQ(inChild(kAccessReadWrite | kShareDenyAll), kErrNone);
}

// tests/fixtures/varnak/shop_v1.*: the shop file as the first version of the format wrote it
// (records 2 pear, 1 Apple, 3 fig deleted, 4 damson, with their memos), with and without its
// key file.
TEST_F(VarnakFiles, AFileOfTheFirstVersionOpens) {
  for (bool withKeyFile : {true, false}) {
    for (const char* e : {"dat", "vmo", "vky"}) {
      if (!withKeyFile && std::string(e) == "vky") continue;
      // Works on copies, so the fixtures stay as they are; the second round copies over the files
      // of the first.
      std::filesystem::copy_file(std::string(DYNFILE_FIXTURES) + "/varnak/shop_v1." + e,
                                 dir.HostPath(std::string("shop_v1.") + e),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    ShopFile f(kLibrary, Name("shop_v1"));
    Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    // Four records were written and one of them deleted, so 3 are counted, and id 3 is not found
    // by key below.
    EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 3);
    EXPECT_EQ(InKeyOrder(f, 2), (Ids{1, 4, 2}));
    ASSERT_EQ(f.GetById(2), kErrNone);
    EXPECT_EQ(f.Note(), "a pear from the first version");
    EXPECT_EQ(f.GetById(3), kErrRecordNotFound);
    Vrk$FILE_CLOSE(f.block());
    // Skipping the copy is not enough for the second round: the key file of the first would still
    // be in the folder.
    std::filesystem::remove(dir.HostPath("shop_v1.vky"));
  }
}

}  // namespace
