// Holding a record for update (SEND "HOLD" / "RELEASE") on Windows' byte-range locks, for the
// keyed drivers: a hold refuses another open's HOLD, PUT and DELETE of that record, in this
// process and in another (this program again, running only HoldChild), never the holder's own
// writes, its reading or other records; RELEASE and CLOSE end it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/keyed/keyed_files.h"
#include "tests/support/runtime_test.h"
#include "tests/windows/child_process.h"

namespace {

using keyedtest::FileErrorMessage;
using keyedtest::ShopFile;

constexpr const char* kChildLibrary = "DYNFILE_HOLD_LIBRARY";
constexpr const char* kChildFile = "DYNFILE_HOLD_FILE";
constexpr const char* kChildId = "DYNFILE_HOLD_ID";
constexpr const char* kChildResult = "DYNFILE_HOLD_RESULT";

int32_t Send(ShopFile& f, const char* command) {
  testsupport::Push(command);
  Vrk$FILE_SEND(f.block());
  testsupport::Pop();
  int32_t error = Vrk$ERRORCODE();
  Vrk$clearerror();
  return error;
}

int32_t Statement(ShopFile& f, void (*statement)(FileBlock*)) {
  statement(f.block());
  int32_t error = Vrk$ERRORCODE();
  Vrk$clearerror();
  return error;
}

// What an open meets when it reads record id and tries to HOLD, PUT and DELETE it, as
// "hold/put/delete" (a free record is deleted).
std::string TryToChange(ShopFile& other, int32_t id) {
  if (other.GetById(id) != kErrNone) return "cannot read";
  int32_t hold = Send(other, "HOLD");
  int32_t put = Statement(other, Vrk$FILE_PUT);
  int32_t del = Statement(other, Vrk$FILE_DELETE);
  return std::to_string(hold) + "/" + std::to_string(put) + "/" + std::to_string(del);
}

// What the second process runs: one open of the file, TryToChange's answer in the result file.
TEST(HoldChild, DISABLED_TryToChange) {
  const char* library = std::getenv(kChildLibrary);
  const char* file = std::getenv(kChildFile);
  const char* id = std::getenv(kChildId);
  const char* result = std::getenv(kChildResult);
  ASSERT_TRUE(library && file && id && result);
  ShopFile other(library, file);
  Vrk$FILE_OPEN(other.block(), kAccessReadWrite | kShareDenyNone);
  std::string out = Vrk$ERRORCODE() != kErrNone ? "cannot open" : TryToChange(other, std::atoi(id));
  Vrk$FILE_CLOSE(other.block());
  std::ofstream(result, std::ios::binary) << out;
}

const std::string kRefused = std::to_string(kErrFileLocked) + "/" + std::to_string(kErrFileLocked) +
                             "/" + std::to_string(kErrFileLocked);
const std::string kFree = "0/0/0";

struct Keyed {
  const char* library;
  const char* name;
};

class WindowsRecordHolds : public testsupport::RuntimeTest,
                           public testing::WithParamInterface<Keyed> {
 protected:
  keyedtest::ScratchDir dir;
  std::string file = dir.RuntimePath(GetParam().name);

  void SetUp() override {
    testsupport::RuntimeTest::SetUp();
    ShopFile f(GetParam().library, file);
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

  // TryToChange in another process; why it could not be run otherwise.
  std::string InChild(int32_t id) {
    std::string result = dir.HostPath("child-result.txt");
    ::DeleteFileA(result.c_str());
    ::SetEnvironmentVariableA(kChildLibrary, GetParam().library);
    ::SetEnvironmentVariableA(kChildFile, file.c_str());
    ::SetEnvironmentVariableA(kChildId, std::to_string(id).c_str());
    ::SetEnvironmentVariableA(kChildResult, result.c_str());
    if (wintest::RunSelf("HoldChild.DISABLED_*") != 0) return "the child failed";
    std::ifstream in(result, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return out.empty() ? "no answer" : out;
  }
};

TEST_P(WindowsRecordHolds, AHeldRecordIsRefusedToOtherOpensHereAndInAnotherProcess) {
  ShopFile a(GetParam().library, file), b(GetParam().library, file);
  Open(a);
  Open(b);
  ASSERT_EQ(a.GetById(1), kErrNone);
  ASSERT_EQ(Send(a, "HOLD"), kErrNone);
  EXPECT_EQ(Send(a, "HOLD"), kErrNone);  // holding it again is no refusal
  EXPECT_EQ(InChild(1), kRefused);
  EXPECT_EQ(InChild(2), kFree);       // the child deleted record 2
  ASSERT_EQ(b.GetById(1), kErrNone);  // reading is never refused
  EXPECT_EQ(b.Name(), "pear");
  EXPECT_EQ(Send(b, "HOLD"), kErrFileLocked);
  EXPECT_EQ(Statement(b, Vrk$FILE_PUT), kErrFileLocked);
  EXPECT_EQ(Statement(b, Vrk$FILE_DELETE), kErrFileLocked);
  // The holder writes its own record while it holds it.
  std::memcpy(a.block()->record + 4, "Pear", 4);
  EXPECT_EQ(Statement(a, Vrk$FILE_PUT), kErrNone) << FileErrorMessage();
  ASSERT_EQ(b.GetById(1), kErrNone);
  EXPECT_EQ(b.Name(), "Pear");
  // RELEASE ends the hold: the other open of this process holds it now, and the other process
  // meets that hold; CLOSE ends that one.
  EXPECT_EQ(Send(a, "RELEASE"), kErrNone);
  EXPECT_EQ(Send(b, "HOLD"), kErrNone);
  EXPECT_EQ(InChild(1), kRefused);
  Vrk$FILE_CLOSE(b.block());
  ASSERT_EQ(a.GetById(3), kErrNone);
  ASSERT_EQ(Send(a, "HOLD"), kErrNone);
  EXPECT_EQ(Statement(a, Vrk$FILE_DELETE), kErrNone) << FileErrorMessage();
  Vrk$FILE_CLOSE(a.block());
  EXPECT_EQ(InChild(1), kFree);
}

INSTANTIATE_TEST_SUITE_P(Keyed, WindowsRecordHolds,
                         testing::Values(Keyed{"V60vnkX.dll", "holds.vnk"},
                                         Keyed{"V60btrX.dll", "holds.btr"}),
                         [](const testing::TestParamInfo<Keyed>& p) {
                           return std::string(p.param.library).substr(3, 3);
                         });

}  // namespace
