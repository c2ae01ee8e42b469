// The keyed drivers (VARNAK, BTRIEVE) between processes: two processes that add and read the
// same file at once lose nothing, and a process killed in the middle of a load leaves a file
// that opens with every record whose ADD had returned.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/runtime/value_stack.h"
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

class KeyedProcesses : public testsupport::RuntimeTest, public testing::WithParamInterface<Keyed> {
 protected:
  keyedtest::ScratchDir dir;
  std::string name = dir.RuntimePath(std::string("shop.") + GetParam().extension);

  void Create() {
    ShopFile f(GetParam().library, name);
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  }

  static std::string NoteOf(int32_t id) { return "note of " + std::to_string(id); }

  // In a child: a step failed. Says which, with the error and the driver's own code and text
  // (on the test's standard error), and exits with the step's number.
  [[noreturn]] static void ChildFails(int exitCode, const char* step, int32_t id, int32_t error) {
    Vrk$FILEERRORCODE();
    std::string fileCode = host::PopBytes();
    std::fprintf(stderr, "child %d: %s (record %d) failed with error %d, file error %s: %s\n",
                 static_cast<int>(::getpid()), step, id, error, fileCode.c_str(),
                 FileErrorMessage().c_str());
    _exit(exitCode);
  }

  // In a child: adds count records from first on, checking after each that its previous one
  // reads back by key; exits 0 when all went well, else with the failing step's number.
  [[noreturn]] void Writer(int32_t first, int32_t count, int reportFd) {
    ShopFile f(GetParam().library, name);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    if (Vrk$ERRORCODE() != kErrNone) ChildFails(100, "OPEN", 0, Vrk$ERRORCODE());
    for (int32_t i = 0; i < count; ++i) {
      int32_t id = first + i;
      int32_t error = f.Add(id, "name " + std::to_string(id % 7), NoteOf(id));
      if (error != kErrNone) ChildFails(101, "ADD", id, error);
      if (reportFd >= 0 && ::write(reportFd, &id, 4) != 4) _exit(102);
      if (i > 0) {
        error = f.GetById(id - 1);
        if (error != kErrNone) ChildFails(103, "GET", id - 1, error);
        if (f.Note() != NoteOf(id - 1))
          ChildFails(104, ("memo \"" + f.Note() + "\"").c_str(), id - 1, 0);
      }
    }
    Vrk$FILE_CLOSE(f.block());
    if (Vrk$ERRORCODE() != kErrNone) ChildFails(105, "CLOSE", 0, Vrk$ERRORCODE());
    _exit(0);
  }
};

TEST_P(KeyedProcesses, TwoProcessesWritingAndReadingAtOnceLoseNothing) {
  Create();
  constexpr int32_t kEach = 300;
  pid_t a = fork();
  if (a == 0) Writer(1, kEach, -1);
  pid_t b = fork();
  if (b == 0) Writer(100001, kEach, -1);
  int statusA = 0, statusB = 0;
  waitpid(a, &statusA, 0);
  waitpid(b, &statusB, 0);
  ASSERT_TRUE(WIFEXITED(statusA) && WIFEXITED(statusB));
  EXPECT_EQ(WEXITSTATUS(statusA), 0);
  EXPECT_EQ(WEXITSTATUS(statusB), 0);

  ShopFile f(GetParam().library, name);
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 2 * kEach);
  // Key order holds every record once, in id order, each with its own memo.
  Vrk$FILE_SETk(f.key(1));
  std::vector<int32_t> ids;
  while (true) {
    Vrk$FILE_NEXT(f.block());
    if (Vrk$ERRORCODE() != kErrNone) break;
    ids.push_back(f.Id());
    if (f.Note() != NoteOf(f.Id())) ADD_FAILURE() << f.Id() << ": " << f.Note();
  }
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << FileErrorMessage();
  Vrk$clearerror();
  ASSERT_EQ(ids.size(), static_cast<size_t>(2 * kEach));
  for (int32_t i = 0; i < kEach; ++i) {
    EXPECT_EQ(ids[i], 1 + i);
    EXPECT_EQ(ids[kEach + i], 100001 + i);
  }
  Vrk$FILE_CLOSE(f.block());
}

// Opens that come while another process commits: each one succeeds and sees at least what had
// been added before it began (the file grows under an open that is being made).
TEST_P(KeyedProcesses, OpensWhileAnotherProcessWritesAllSucceed) {
  Create();
  constexpr int32_t kRecords = 400;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    Writer(1, kRecords, fds[1]);
  }
  ::close(fds[1]);
  int32_t reported = 0, id = 0, opens = 0;
  while (::read(fds[0], &id, 4) == 4) {
    reported = id;
    ShopFile f(GetParam().library, name);
    Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << "open " << opens << ": " << FileErrorMessage();
    ++opens;
    EXPECT_GE(Vrk$FILE_RECORDS(f.block()), reported);
    Vrk$FILE_CLOSE(f.block());
  }
  ::close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reported, kRecords);
}

TEST_P(KeyedProcesses, AKillDuringALoadKeepsEveryRecordThatWasAdded) {
  Create();
  int32_t before = 0;
  // Three rounds: the kill falls at another place of an ADD each time, and each round starts
  // from the file the last kill left.
  for (int32_t round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      ::close(fds[0]);
      Writer(before + 1, 1000000, fds[1]);
    }
    ::close(fds[1]);
    int32_t last = before;
    int32_t id = 0;
    int32_t target = before + 200 + 150 * round;
    while (last < target && ::read(fds[0], &id, 4) == 4) last = id;
    ::kill(child, SIGKILL);
    while (::read(fds[0], &id, 4) == 4) last = id;  // reported before the kill landed
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";

    ShopFile f(GetParam().library, name);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
    int32_t count = Vrk$FILE_RECORDS(f.block());
    // The record being added when the kill came may or may not be there; nothing before it
    // is missing, and nothing is there twice.
    ASSERT_GE(count, last);
    ASSERT_LE(count, last + 1);
    for (int32_t i = 1; i <= last; ++i) {
      ASSERT_EQ(f.GetById(i), kErrNone)
          << "record " << i << " of " << last << ": " << FileErrorMessage();
      ASSERT_EQ(f.Note(), NoteOf(i));
    }
    // The file takes writes again, in key order after the survivors.
    before = count;
    ASSERT_EQ(f.Add(before + 1, "after", NoteOf(before + 1)), kErrNone) << FileErrorMessage();
    ++before;
    Vrk$FILE_CLOSE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  }
}

TEST_P(KeyedProcesses, AKillDuringPutsLeavesEveryRecordWhole) {
  Create();
  constexpr int32_t kRecords = 200;
  {
    ShopFile f(GetParam().library, name);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    for (int32_t id = 1; id <= kRecords; ++id) {
      ASSERT_EQ(f.Add(id, "name " + std::to_string(id), NoteOf(id)), kErrNone);
    }
    Vrk$FILE_CLOSE(f.block());
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    ShopFile f(GetParam().library, name);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
    for (int32_t round = 1;; ++round) {
      for (int32_t id = 1; id <= kRecords; ++id) {
        if (f.GetById(id) != kErrNone) _exit(1);
        std::string tag = "put " + std::to_string(round);
        f.Fill(id, tag, 0, tag + " of " + std::to_string(id));
        Vrk$FILE_PUT(f.block());
        if (Vrk$ERRORCODE() != kErrNone) _exit(2);
        if (::write(fds[1], &id, 4) != 4) _exit(3);
      }
    }
  }
  ::close(fds[1]);
  int32_t id = 0;
  for (int reports = 0; reports < 333 && ::read(fds[0], &id, 4) == 4; ++reports) {
  }
  ::kill(child, SIGKILL);
  ::close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";

  // Every record is there once, and each is either as it was or as one PUT left it, its memo
  // with it.
  ShopFile f(GetParam().library, name);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), kRecords);
  for (int32_t i = 1; i <= kRecords; ++i) {
    ASSERT_EQ(f.GetById(i), kErrNone) << i << ": " << FileErrorMessage();
    if (f.Name() == "name " + std::to_string(i)) {
      EXPECT_EQ(f.Note(), NoteOf(i));
    } else {
      EXPECT_EQ(f.Note(), f.Name() + " of " + std::to_string(i)) << f.Name();
    }
  }
  Vrk$FILE_SETk(f.key(1));
  int32_t read = 0;
  for (Vrk$FILE_NEXT(f.block()); Vrk$ERRORCODE() == kErrNone; Vrk$FILE_NEXT(f.block())) ++read;
  Vrk$clearerror();
  EXPECT_EQ(read, kRecords);
  Vrk$FILE_CLOSE(f.block());
}

INSTANTIATE_TEST_SUITE_P(Drivers, KeyedProcesses,
                         testing::Values(Keyed{"V60vnkX", "dat"}, Keyed{"V60btrX", "DAT"}),
                         [](const testing::TestParamInfo<Keyed>& info) {
                           return std::string(info.param.library);
                         });

}  // namespace
