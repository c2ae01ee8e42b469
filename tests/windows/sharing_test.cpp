// OPEN's sharing bits between two processes and between two opens of one process, on Windows'
// byte-range locks: a .DBF file, a text file, a VARNAK file and a BTRIEVE file, each held by this
// process while a second process (this program again, running only SharingChild) tries its own
// open; and a rewrite alone (BeginSole) against other opens of the file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <string>

#include "host/drivers/kit/sharing_locks.h"

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/dbf/dbf_test_files.h"
#include "tests/support/runtime_test.h"

namespace {

using dbftest::DbfFile;
using dbftest::FileErrorMessage;

constexpr const char* kChildLibrary = "DYNFILE_SHARING_LIBRARY";
constexpr const char* kChildFile = "DYNFILE_SHARING_FILE";
constexpr const char* kChildAccess = "DYNFILE_SHARING_ACCESS";

void Declare(DbfFile& f) {
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "Id", nullptr);
  b.EndGroup();
  f.Finish();
}

// The error code of an OPEN with this access, in a file block of its own in this process.
int32_t OpenHere(const std::string& library, const std::string& file, uint32_t access) {
  DbfFile other(library, file);
  Declare(other);
  Vrk$clearerror();
  Vrk$FILE_OPEN(other.block(), access);
  int32_t code = Vrk$ERRORCODE();
  Vrk$FILE_CLOSE(other.block());
  Vrk$clearerror();
  return code;
}

// The error code of an OPEN with this access in another process; -1 when it cannot be run.
int32_t OpenInChild(const std::string& library, const std::string& file, uint32_t access) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n == sizeof self) return -1;
  SetEnvironmentVariableA(kChildLibrary, library.c_str());
  SetEnvironmentVariableA(kChildFile, file.c_str());
  SetEnvironmentVariableA(kChildAccess, std::to_string(access).c_str());
  std::string line = std::string("\"") + self +
                     "\" --gtest_also_run_disabled_tests --gtest_filter=SharingChild.DISABLED_Open";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &code)) {
    TerminateProcess(process.hProcess, 1);
    code = static_cast<DWORD>(-1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int32_t>(code);
}

// What the second process runs: one OPEN as the environment says, its error code the exit code.
TEST(SharingChild, DISABLED_Open) {
  const char* library = std::getenv(kChildLibrary);
  const char* file = std::getenv(kChildFile);
  const char* access = std::getenv(kChildAccess);
  ASSERT_TRUE(library && file && access);
  DbfFile f(library, file);
  Declare(f);
  Vrk$clearerror();
  Vrk$FILE_OPEN(f.block(), static_cast<uint32_t>(std::atoi(access)));
  std::_Exit(Vrk$ERRORCODE());
}

struct Shared {
  const char* library;
  const char* name;
};

class WindowsSharing : public testsupport::RuntimeTest,
                       public testing::WithParamInterface<Shared> {
 protected:
  dbftest::ScratchDir dir;
};

TEST_P(WindowsSharing, ConflictingSharingBitsAreRefusedAcrossProcessesAndOpens) {
  const std::string library = GetParam().library;
  const std::string file = dir.RuntimePath(GetParam().name);
  DbfFile f(library, file);
  Declare(f);
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();

  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(OpenInChild(library, file, kAccessRead | kShareDenyNone), kErrNone);
  EXPECT_EQ(OpenInChild(library, file, kAccessReadWrite | kShareDenyNone), kErrAccessDenied);
  EXPECT_EQ(OpenInChild(library, file, kAccessRead | kShareDenyRead), kErrAccessDenied);
  EXPECT_EQ(OpenHere(library, file, kAccessReadWrite | kShareDenyNone), kErrAccessDenied);
  Vrk$FILE_CLOSE(f.block());

  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(OpenInChild(library, file, kAccessReadWrite | kShareDenyNone), kErrNone);
  EXPECT_EQ(OpenInChild(library, file, kAccessReadWrite | kShareDenyAll), kErrAccessDenied);
  EXPECT_EQ(OpenHere(library, file, kAccessRead | kShareDenyRead), kErrAccessDenied);
  Vrk$FILE_CLOSE(f.block());
  // Closed, the file is free for any open again.
  EXPECT_EQ(OpenInChild(library, file, kAccessReadWrite | kShareDenyAll), kErrNone);
  EXPECT_EQ(OpenHere(library, file, kAccessReadWrite | kShareDenyAll), kErrNone);
}

INSTANTIATE_TEST_SUITE_P(Drivers, WindowsSharing,
                         testing::Values(Shared{"V60db3X.dll", "shared.dbf"},
                                         Shared{"V60ascX.dll", "shared.txt"},
                                         Shared{"V60vnkX.dll", "shared.vnk"},
                                         Shared{"V60btrX.dll", "shared.btr"}),
                         [](const testing::TestParamInfo<Shared>& p) {
                           return std::string(p.param.library).substr(3, 3);
                         });

// Two descriptors of one file, as two opens hold it: a rewrite alone waits for the other to
// close, keeps new opens out while it lasts, and lets them in again when it ends.
TEST(WindowsSoleRewrite, WaitsForOtherOpensAndKeepsNewOnesOutUntilItEnds) {
  dbftest::ScratchDir dir;
  std::string path = dir.HostPath("sole.txt");
  auto open = [&path] { return _open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, 0666); };
  constexpr uint32_t kShared = kAccessReadWrite | kShareDenyNone;
  int mine = open(), other = open();
  ASSERT_GE(mine, 0);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(host::kit::TakeSharing(mine, kShared));
  ASSERT_TRUE(host::kit::TakeSharing(other, kShared));
  EXPECT_FALSE(host::kit::BeginSole(mine));
  // Refused, the open still holds its share: the other cannot rewrite alone either.
  EXPECT_FALSE(host::kit::BeginSole(other));
  _close(other);
  ASSERT_TRUE(host::kit::BeginSole(mine));
  int late = open();
  ASSERT_GE(late, 0);
  EXPECT_FALSE(host::kit::TakeSharing(late, kShared));
  _close(late);
  host::kit::EndSole(mine);
  late = open();
  EXPECT_TRUE(host::kit::TakeSharing(late, kShared));
  EXPECT_FALSE(host::kit::BeginSole(late));
  _close(late);
  EXPECT_TRUE(host::kit::BeginSole(mine));
  host::kit::EndSole(mine);
  _close(mine);
}

}  // namespace
