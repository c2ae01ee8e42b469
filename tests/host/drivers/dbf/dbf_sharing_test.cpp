// Sharing, blobs and the code page of .DBF files: OPEN's sharing bits hold against another
// process and against another open in the same process; blobs of any bytes go through the
// length-counted memo files (dBase4, FoxPro) and come back whole; the header's code page mark
// travels through the import as the driver option CODEPAGE=n.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "drivers/driver_import.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/dbf/dbf_test_files.h"
#include "tests/support/runtime_test.h"

namespace {

using dbftest::DbfFile;
using dbftest::FileErrorMessage;

// Gives each test its own folder with one file name in it, and ways to try a second OPEN of that
// file from another process or from this one.
class DbfSharing : public testsupport::RuntimeTest {
 protected:
  dbftest::ScratchDir dir;
  // Initialised from dir, so it has to stay declared after it.
  std::string name = dir.RuntimePath("shared.dbf");

  static void Declare(DbfFile& f) {
    dynfile::FileBlockBuilder& b = f.builder();
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "Id", nullptr);
    b.EndGroup();
    f.Finish();
  }

  // The error code of an OPEN with this access, tried in a child process.
  int32_t OpenInChild(uint32_t access) {
    // The child starts with a copy of this process's runtime state, so it clears the error code
    // before its OPEN. It leaves by _exit, which skips destructors and the flushing of copied
    // output buffers; the end of the process closes its file.
    pid_t pid = fork();
    if (pid == 0) {
      DbfFile other("V60db3X.dll", name);
      Declare(other);
      Vrk$clearerror();
      Vrk$FILE_OPEN(other.block(), access);
      // An exit status carries just 8 bits, so the code is cut to its low 7; expected codes must
      // be below 128 to compare equal.
      _exit(Vrk$ERRORCODE() & 0x7F);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which cannot be mistaken for a masked error code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int32_t OpenHere(uint32_t access) {
    DbfFile other("V60db3X.dll", name);
    Declare(other);
    Vrk$clearerror();
    Vrk$FILE_OPEN(other.block(), access);
    // The code is read before CLOSE can change it, and cleared afterwards so that an expected
    // refusal does not show up in the caller's next check.
    int32_t code = Vrk$ERRORCODE();
    Vrk$FILE_CLOSE(other.block());
    Vrk$clearerror();
    return code;
  }
};

TEST_F(DbfSharing, SharingBitsHoldBetweenProcessesAndOpens) {
  DbfFile f("V60db3X.dll", name);
  Declare(f);
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();

  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  // The holder denies writing only, so a reader gets in while the two read-write opens below are
  // refused.
  EXPECT_EQ(OpenInChild(kAccessRead | kShareDenyNone), kErrNone);
  EXPECT_EQ(OpenInChild(kAccessReadWrite | kShareDenyNone), kErrAccessDenied);
  EXPECT_EQ(OpenHere(kAccessReadWrite | kShareDenyNone), kErrAccessDenied);
  // Denying reading to others while this open reads.
  EXPECT_EQ(OpenInChild(kAccessRead | kShareDenyRead), kErrAccessDenied);
  Vrk$FILE_CLOSE(f.block());

  // Now the holder reads and denies nothing: a writer is admitted, but an open that denies
  // everything conflicts with the reading already going on.
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(OpenInChild(kAccessReadWrite | kShareDenyNone), kErrNone);
  EXPECT_EQ(OpenHere(kAccessReadWrite | kShareDenyAll), kErrAccessDenied);
  // CREATE does not replace a file that another open is using.
  DbfFile again("V60db3X.dll", name);
  Declare(again);
  Vrk$FILE_CREATE(again.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$FILE_CLOSE(f.block());
  // With the holder closed, the most demanding open succeeds, so the refusals above came from the
  // holder's open.
  EXPECT_EQ(OpenInChild(kAccessReadWrite | kShareDenyAll), kErrNone);
}

// Odd ids are added through a and even ones through b, both open throughout. Each ADD must take
// the next number after the other's append, or records would overwrite each other. At the end a
// counts 6 records though it added 3, and b reads 123456 in file order.
TEST_F(DbfSharing, AppendsFromTwoOpensTakeRecordNumbersInTurn) {
  DbfFile a("V60db3X.dll", name), b("V60db3X.dll", name);
  Declare(a);
  Declare(b);
  Vrk$FILE_CREATE(a.block());
  Vrk$FILE_OPEN(a.block(), kAccessReadWrite | kShareDenyNone);
  Vrk$FILE_OPEN(b.block(), kAccessReadWrite | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  for (int i = 1; i <= 6; ++i) {
    DbfFile& f = i % 2 ? a : b;
    f.Set("Id", std::to_string(i));
    Vrk$FILE_ADD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  }
  EXPECT_EQ(Vrk$FILE_RECORDS(a.block()), 6);
  Vrk$FILE_SET(b.block());
  std::string ids;
  for (Vrk$FILE_NEXT(b.block()); Vrk$ERRORCODE() == 0; Vrk$FILE_NEXT(b.block())) {
    ids += b.Get("Id");
  }
  EXPECT_EQ(ids, "123456");
  // The loop ends on the error of reading past the last record; it is cleared so that it does not
  // linger.
  Vrk$clearerror();
  Vrk$FILE_CLOSE(a.block());
  Vrk$FILE_CLOSE(b.block());
}

TEST_F(DbfSharing, BlobsOfAnyBytesComeBackWhole) {
  for (const char* library : {"V60db4X.dll", "V60foxX.dll"}) {
    SCOPED_TRACE(library);
    // The fourth character of the library name keeps the two files apart: blobd.dbf and blobf.dbf.
    std::string file = dir.RuntimePath(std::string("blob") + library[3] + ".dbf");
    auto declare = [](DbfFile& f) {
      dynfile::FileBlockBuilder& b = f.builder();
      b.StartGroup(nullptr, nullptr);
      b.AddSimple(kTypeLong, "Id", nullptr);
      b.EndGroup();
      dynfile::MemoHandle* photo = b.AddMemo();
      photo->SetLabel("Photo");
      photo->SetFlags(kMemoBlob | kMemoBinary);
      f.Finish();
    };
    // The length is passed because the first byte is zero and a plain C string would end there.
    // The 0x1A bytes are the end mark of dBase III text memos, so a reader that looks for that
    // mark instead of counting would cut the value short. With the run added below, the blob is
    // 3014 bytes.
    std::string bytes("\x00\x1A\x1A\xFF\x1F payload \x00", 14);
    bytes += std::string(3000, '\x1A');
    {
      DbfFile f(library, file);
      declare(f);
      Vrk$FILE_CREATE(f.block());
      Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
      f.Set("Id", "1");
      testsupport::Push(bytes);
      // Takes the pushed value off the stack into the first blob, which has to happen before ADD
      // writes the record.
      Vrk$BLOB_TAKE(f.block(), 1);
      Vrk$FILE_ADD(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
      f.Set("Id", "2");
      testsupport::Push("");
      Vrk$BLOB_TAKE(f.block(), 1);
      Vrk$FILE_ADD(f.block());
      Vrk$FILE_CLOSE(f.block());
    }
    // A new definition with its own buffers, so what is compared below was read from the file.
    DbfFile f(library, file);
    declare(f);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    Vrk$FILE_SET(f.block());
    Vrk$FILE_NEXT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 1), static_cast<int32_t>(bytes.size()));
    Vrk$BLOB_YIELD(f.block(), 1);
    EXPECT_TRUE(testsupport::Pop() == bytes);
    // A PUT that leaves the blob alone keeps it.
    f.Set("Id", "10");
    Vrk$FILE_PUT(f.block());
    // Moving to the second record must replace the 3014 bytes with its empty blob; going back then
    // reads the rewritten first record again.
    Vrk$FILE_NEXT(f.block());
    EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 1), 0);
    Vrk$FILE_SET(f.block());
    Vrk$FILE_NEXT(f.block());
    EXPECT_EQ(f.Get("Id"), "10");
    Vrk$BLOB_YIELD(f.block(), 1);
    EXPECT_TRUE(testsupport::Pop() == bytes);
    Vrk$FILE_CLOSE(f.block());
  }
}

TEST_F(DbfSharing, TheCodePageMarkTravelsThroughTheImport) {
  {
    DbfFile f("V60db3X.dll", name);
    // Set before Declare, because Declare ends with Finish and that closes the declaration.
    f.builder().SetDriverString("CODEPAGE=87");
    Declare(f);
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  }
  std::ifstream in(dir.HostPath("shared.dbf"), std::ios::binary);
  std::string header(32, '\0');
  in.read(header.data(), 32);
  // Byte 29 of the header is the code page mark and must hold the option's number as a raw byte.
  EXPECT_EQ(static_cast<uint8_t>(header[29]), 87);
  EXPECT_EQ(static_cast<uint8_t>(header[0]), 0x03);

  dynfile::FileNode node(nullptr);
  ASSERT_EQ(dynfile::ImportThroughDriver(&node, "V60db3X.dll", name.c_str(), "", ""), 1)
      << FileErrorMessage();
  // The import turns the mark back into the same option text; a null result is compared as an
  // empty string.
  const char* options = node.GetText(dynfile::kPropDriverOptions);
  EXPECT_STREQ(options ? options : "", "CODEPAGE=87");
}

}  // namespace
