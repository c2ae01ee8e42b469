// Holding a record for update (SEND "HOLD" / "RELEASE"), one table run for both keyed drivers:
// a hold refuses another open's HOLD, PUT and DELETE of that record, in this process and in
// another, never its reading or other records; RELEASE, the HOLD of another record and CLOSE
// end it, and so does the death of the process that holds it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/keyed/keyed_files.h"
#include "tests/support/runtime_test.h"

namespace {

using keyedtest::FileErrorMessage;
using keyedtest::ShopFile;

struct Keyed {
  const char* library;
  const char* extension;
};
std::ostream& operator<<(std::ostream& out, const Keyed& k) { return out << k.library; }

int32_t Send(ShopFile& f, const char* command) {
  testsupport::Push(command);
  Vrk$FILE_SEND(f.block());
  testsupport::Pop();
  int32_t error = Vrk$ERRORCODE();
  Vrk$clearerror();
  return error;
}

int32_t Put(ShopFile& f) {
  Vrk$FILE_PUT(f.block());
  int32_t error = Vrk$ERRORCODE();
  Vrk$clearerror();
  return error;
}

int32_t Delete(ShopFile& f) {
  Vrk$FILE_DELETE(f.block());
  int32_t error = Vrk$ERRORCODE();
  Vrk$clearerror();
  return error;
}

class RecordHolds : public testsupport::RuntimeTest, public testing::WithParamInterface<Keyed> {
 protected:
  keyedtest::ScratchDir dir;
  std::string name = dir.RuntimePath(std::string("shop.") + GetParam().extension);

  void SetUp() override {
    testsupport::RuntimeTest::SetUp();
    ShopFile f(GetParam().library, name);
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    for (auto [id, n] : {std::pair{1, "pear"}, {2, "fig"}, {3, "plum"}}) {
      ASSERT_EQ(f.Add(id, n, "memo"), kErrNone) << FileErrorMessage();
    }
    Vrk$FILE_CLOSE(f.block());
  }

  void Open(ShopFile& f) {
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  }

  // What another process's open meets when it reads record id and tries to HOLD, PUT and
  // DELETE it: the three error codes as "hold/put/delete" (a free record is deleted).
  std::string InChild(int32_t id) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      ShopFile other(GetParam().library, name);
      Vrk$FILE_OPEN(other.block(), kAccessReadWrite | kShareDenyNone);
      std::string out;
      if (Vrk$ERRORCODE() != kErrNone || other.GetById(id) != kErrNone) {
        out = "cannot read";
      } else {
        int32_t hold = Send(other, "HOLD");
        int32_t put = Put(other);
        int32_t del = Delete(other);
        out = std::to_string(hold) + "/" + std::to_string(put) + "/" + std::to_string(del);
      }
      if (::write(fds[1], out.data(), out.size()) < 0) _exit(2);
      _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
  }
};

const std::string kRefused = std::to_string(kErrFileLocked) + "/" +
                             std::to_string(kErrFileLocked) + "/" + std::to_string(kErrFileLocked);
const std::string kFree = "0/0/0";

TEST_P(RecordHolds, AHeldRecordIsRefusedToTheOtherOpensOfThisProcess) {
  ShopFile a(GetParam().library, name), b(GetParam().library, name);
  Open(a);
  Open(b);
  EXPECT_EQ(Send(a, "HOLD"), kErrRecordNotAvailable);  // no record read yet
  ASSERT_EQ(a.GetById(1), kErrNone);
  ASSERT_EQ(Send(a, "hold"), kErrNone);
  EXPECT_EQ(Send(a, "HOLD"), kErrNone);  // holding it again is no refusal
  ASSERT_EQ(b.GetById(1), kErrNone);    // reading is never refused
  EXPECT_EQ(b.Name(), "pear");
  EXPECT_EQ(Send(b, "HOLD"), kErrFileLocked);
  EXPECT_EQ(Put(b), kErrFileLocked);
  EXPECT_EQ(Delete(b), kErrFileLocked);
  // Other records are free; the holder writes its own.
  ASSERT_EQ(b.GetById(2), kErrNone);
  EXPECT_EQ(Send(b, "HOLD"), kErrNone);
  std::memcpy(a.block()->record + 4, "Pear", 4);
  EXPECT_EQ(Put(a), kErrNone) << FileErrorMessage();
  ASSERT_EQ(b.GetById(1), kErrNone);
  EXPECT_EQ(b.Name(), "Pear");
  // RELEASE ends the hold.
  EXPECT_EQ(Send(a, "RELEASE"), kErrNone);
  EXPECT_EQ(Send(a, "RELEASE"), kErrNone);  // nothing held: no error
  EXPECT_EQ(Send(b, "HOLD"), kErrNone);     // b now holds 1 (and no longer 2)
  // The HOLD of another record ends the hold of the one before.
  ASSERT_EQ(a.GetById(2), kErrNone);
  EXPECT_EQ(Send(a, "HOLD"), kErrNone);
  ASSERT_EQ(a.GetById(1), kErrNone);
  EXPECT_EQ(Send(a, "HOLD"), kErrFileLocked);
  // CLOSE ends it.
  Vrk$FILE_CLOSE(b.block());
  EXPECT_EQ(Send(a, "HOLD"), kErrNone);
  // The holder's DELETE ends the hold with the record.
  ASSERT_EQ(a.GetById(3), kErrNone);
  ASSERT_EQ(Send(a, "HOLD"), kErrNone);
  EXPECT_EQ(Delete(a), kErrNone) << FileErrorMessage();
  EXPECT_EQ(Send(a, "SOMETHING"), kErrNotSupported);
  Vrk$FILE_CLOSE(a.block());
  // A reader cannot hold.
  Vrk$FILE_OPEN(a.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(a.GetById(1), kErrNone);
  EXPECT_EQ(Send(a, "HOLD"), kErrAccessDenied);
  Vrk$FILE_CLOSE(a.block());
}

TEST_P(RecordHolds, AHeldRecordIsRefusedToAnotherProcess) {
  ShopFile a(GetParam().library, name);
  Open(a);
  ASSERT_EQ(a.GetById(1), kErrNone);
  ASSERT_EQ(Send(a, "HOLD"), kErrNone);
  EXPECT_EQ(InChild(1), kRefused);
  EXPECT_EQ(InChild(2), kFree);
  ASSERT_EQ(a.GetById(1), kErrNone);
  EXPECT_EQ(a.Name(), "pear");  // the refused PUT changed nothing
  EXPECT_EQ(Send(a, "RELEASE"), kErrNone);
  EXPECT_EQ(InChild(1), kFree);
  Vrk$FILE_CLOSE(a.block());
}

TEST_P(RecordHolds, AProcessKilledWhileHoldingLeavesTheRecordFree) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    ShopFile f(GetParam().library, name);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    char ok = f.GetById(1) == kErrNone && Send(f, "HOLD") == kErrNone ? 'y' : 'n';
    if (::write(fds[1], &ok, 1) != 1) _exit(2);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char ok = 0;
  ASSERT_EQ(::read(fds[0], &ok, 1), 1);
  ::close(fds[0]);
  ShopFile a(GetParam().library, name);
  Open(a);
  ASSERT_EQ(a.GetById(1), kErrNone);
  EXPECT_EQ(ok, 'y');
  EXPECT_EQ(Send(a, "HOLD"), kErrFileLocked);  // held while the holder lives
  EXPECT_EQ(Put(a), kErrFileLocked);
  ::kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Put(a), kErrNone) << FileErrorMessage();
  EXPECT_EQ(Send(a, "HOLD"), kErrNone);
  Vrk$FILE_CLOSE(a.block());
  // A new open finds it free as well (nothing in the file says held).
  EXPECT_EQ(InChild(1), kFree);
}

INSTANTIATE_TEST_SUITE_P(Keyed, RecordHolds,
                         testing::Values(Keyed{"V60vnkX", "dat"}, Keyed{"V60btrX", "DAT"}),
                         [](const testing::TestParamInfo<Keyed>& info) {
                           return std::string(info.param.library);
                         });

}  // namespace
