// VARNAK in the host's transaction frames: ROLLBACK undoes the frame's adds, changes and
// deletes (also of a file closed inside the frame), COMMIT keeps them, and a process killed
// inside a frame loses the frame's writes and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/keyed/keyed_files.h"
#include "tests/support/runtime_test.h"

namespace {

using keyedtest::FileErrorMessage;
using keyedtest::ShopFile;
using Ids = std::vector<int32_t>;

constexpr const char* kLibrary = "V60vnkX";

class VarnakFrames : public testsupport::RuntimeTest {
 protected:
  keyedtest::ScratchDir dir;
  std::string name = dir.RuntimePath("shop.dat");

  void SetUp() override {
    testsupport::RuntimeTest::SetUp();
    ShopFile f(kLibrary, name);
    Vrk$FILE_CREATE(f.block());
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    for (int32_t id = 1; id <= 3; ++id) {
      ASSERT_EQ(f.Add(id, "name " + std::to_string(id), "note " + std::to_string(id)), kErrNone);
    }
    Vrk$FILE_CLOSE(f.block());
  }

  // What the file holds, as "id:name:note" in key order by name.
  std::vector<std::string> Contents() {
    ShopFile f(kLibrary, name);
    Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    std::vector<std::string> rows;
    Vrk$FILE_SETk(f.key(2));
    for (Vrk$FILE_NEXT(f.block()); Vrk$ERRORCODE() == kErrNone; Vrk$FILE_NEXT(f.block())) {
      rows.push_back(std::to_string(f.Id()) + ":" + f.Name() + ":" + f.Note());
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << FileErrorMessage();
    Vrk$clearerror();
    Vrk$FILE_CLOSE(f.block());
    return rows;
  }

  // In a frame: adds 4, renames 2, deletes 1.
  static void Changes(ShopFile& f) {
    ASSERT_EQ(f.Add(4, "name 0", "note 4"), kErrNone) << FileErrorMessage();
    ASSERT_EQ(f.GetById(2), kErrNone);
    std::memcpy(f.block()->record + 4, "name 9", 6);
    std::memset(f.block()->memos[0]->buffer, ' ', 200);
    std::memcpy(f.block()->memos[0]->buffer, "changed", 7);
    Vrk$FILE_PUT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    ASSERT_EQ(f.GetById(1), kErrNone);
    Vrk$FILE_DELETE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  }

  const std::vector<std::string> before{"1:name 1:note 1", "2:name 2:note 2", "3:name 3:note 3"};
  const std::vector<std::string> after{"4:name 0:note 4", "3:name 3:note 3", "2:name 9:changed"};
};

TEST_F(VarnakFrames, RollbackUndoesTheFrameAndCommitKeepsIt) {
  auto size = std::filesystem::file_size(dir.HostPath("shop.dat"));
  for (bool closeInside : {false, true}) {
    ShopFile f(kLibrary, name);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    FileBlock* files[] = {f.block()};
    Vrk$TRANSACTION_BEGIN(1, files);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    Changes(f);
    // Inside the frame this open sees its own writes.
    EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 3);
    EXPECT_EQ(f.GetById(4), kErrNone);
    if (closeInside) Vrk$FILE_CLOSE(f.block());
    Vrk$TRANSACTION_ROLLBACK();
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    if (!closeInside) {
      // The open goes on with the file as it was.
      EXPECT_EQ(f.GetById(4), kErrRecordNotFound);
      EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 3);
      Vrk$FILE_CLOSE(f.block());
    }
    EXPECT_EQ(Contents(), before) << (closeInside ? "closed inside the frame" : "open");
    EXPECT_EQ(std::filesystem::file_size(dir.HostPath("shop.dat")), size);
    EXPECT_FALSE(std::filesystem::exists(dir.HostPath("shop.vjn")));
  }

  ShopFile f(kLibrary, name);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
  FileBlock* files[] = {f.block()};
  Vrk$TRANSACTION_BEGIN(1, files);
  Changes(f);
  Vrk$TRANSACTION_COMMIT();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  Vrk$FILE_CLOSE(f.block());
  EXPECT_EQ(Contents(), after);
}

TEST_F(VarnakFrames, AProcessKilledInsideAFrameLosesTheFrameOnly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    ShopFile f(kLibrary, name);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    // Outside the frame: committed at once.
    if (f.Add(5, "name 5", "note 5") != kErrNone) _exit(1);
    FileBlock* files[] = {f.block()};
    Vrk$TRANSACTION_BEGIN(1, files);
    if (Vrk$ERRORCODE() != kErrNone) _exit(2);
    Changes(f);
    for (int32_t id = 10; id < 400; ++id) {
      if (f.Add(id, "frame", "inside") != kErrNone) _exit(3);
    }
    char done = 1;
    if (::write(fds[1], &done, 1) != 1) _exit(4);
    ::pause();
    _exit(5);
  }
  ::close(fds[1]);
  char done = 0;
  ASSERT_EQ(::read(fds[0], &done, 1), 1);
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(std::filesystem::exists(dir.HostPath("shop.vjn")));

  std::vector<std::string> expected = before;
  expected.push_back("5:name 5:note 5");
  EXPECT_EQ(Contents(), expected);
  EXPECT_FALSE(std::filesystem::exists(dir.HostPath("shop.vjn")));
  // And the file takes a frame again.
  ShopFile f(kLibrary, name);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
  FileBlock* files[] = {f.block()};
  Vrk$TRANSACTION_BEGIN(1, files);
  ASSERT_EQ(f.Add(6, "name 6"), kErrNone);
  Vrk$TRANSACTION_COMMIT();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 5);
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(VarnakFrames, AnotherOpenOfTheProgramReadsDuringAFrameButDoesNotWrite) {
  ShopFile f(kLibrary, name);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
  FileBlock* files[] = {f.block()};
  Vrk$TRANSACTION_BEGIN(1, files);
  ASSERT_EQ(f.Add(4, "name 4"), kErrNone);
  // The frame holds the file's lock: a second open of this process must not wait for it.
  ShopFile other(kLibrary, name);
  Vrk$FILE_OPEN(other.block(), kAccessReadWrite | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(other.GetById(2), kErrNone);
  EXPECT_EQ(other.Add(7, "name 7"), kErrFileSystem);
  Vrk$clearerror();
  Vrk$TRANSACTION_ROLLBACK();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  // After the frame it writes again, and sees the file as the rollback left it.
  EXPECT_EQ(other.Add(7, "name 7"), kErrNone) << FileErrorMessage();
  EXPECT_EQ(other.GetById(4), kErrRecordNotFound);
  Vrk$FILE_CLOSE(other.block());
  Vrk$FILE_CLOSE(f.block());
  EXPECT_EQ(Contents().size(), 4u);
}

// A file closed inside a frame keeps its descriptor (and its locks) until the frame ends, but
// its record hold ends with the CLOSE.
TEST_F(VarnakFrames, CloseInsideAFrameEndsTheHoldOfARecord) {
  auto send = [](ShopFile& f, const char* command) {
    testsupport::Push(command);
    Vrk$FILE_SEND(f.block());
    testsupport::Pop();
    int32_t error = Vrk$ERRORCODE();
    Vrk$clearerror();
    return error;
  };
  ShopFile f(kLibrary, name), other(kLibrary, name);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
  Vrk$FILE_OPEN(other.block(), kAccessReadWrite | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  FileBlock* files[] = {f.block()};
  Vrk$TRANSACTION_BEGIN(1, files);
  ASSERT_EQ(f.GetById(2), kErrNone);
  ASSERT_EQ(send(f, "HOLD"), kErrNone);
  ASSERT_EQ(other.GetById(2), kErrNone);
  EXPECT_EQ(send(other, "HOLD"), kErrFileLocked);
  Vrk$FILE_CLOSE(f.block());
  EXPECT_EQ(send(other, "HOLD"), kErrNone);
  Vrk$TRANSACTION_COMMIT();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  Vrk$FILE_CLOSE(other.block());
}

}  // namespace
