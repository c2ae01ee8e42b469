// A SPANDREX file that another process holds for writing: a write waits the busy timeout (the
// driver string's BUSY=ms) and then fails with "File Is Locked", and works again once the other
// process lets go. Never a silent failure, never an endless wait.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::DynFilePtr;
using testsupport::NewDynFile;
using testsupport::Push;

class SpandrexLocks : public testsupport::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    char pattern[] = "/tmp/spandrex-locks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    Vrk$clearerror();
    RuntimeTest::TearDown();
  }
  DynFilePtr Definition(const std::string& options) {
    DynFilePtr f = NewDynFile();
    Push("");
    Push("");
    Push(host::ToRuntimePath(dir_ + "/held.spx"));
    Push("Held FILE,PRE(H),DRIVER('SPANDREX','" + options +
         "'),CREATE\r\nById KEY(H:Id)\r\n__Record RECORD\r\nId LONG\r\n END\r\n END\r\n");
    f->LoadDefinitionText(0, 0, 0);
    EXPECT_TRUE(f->Ready());
    return f;
  }
  static void Add(dynfile::DynFile* f, int32_t id) {
    Push("H:Id");
    int32_t n = f->FieldNumber();
    Push(std::to_string(id));
    f->SetField(n, 0);
    Vrk$clearerror();
    Vrk$FILE_ADD(f->FileBlockOf());
  }

  std::string dir_;
};

TEST_F(SpandrexLocks, AWriteToAFileAnotherProcessHoldsFailsAfterTheBusyTimeout) {
  DynFilePtr f = Definition("BUSY=200");
  FileBlock* b = f->FileBlockOf();
  Vrk$FILE_CREATE(b);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);

  // The other process takes the file's write lock and keeps it until the pipe closes.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  std::string path = dir_ + "/held.spx";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    char c = rc == SQLITE_OK ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) < 0) _exit(3);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');

  Vrk$FILE_OPEN(b, kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);  // reading is not blocked
  Add(f.get(), 1);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileLocked);
  Vrk$ERROR();
  EXPECT_EQ(testsupport::Pop(), "File Is Locked");

  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);

  Add(f.get(), 2);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Vrk$FILE_RECORDS(b), 1);  // the refused record is not there
  Vrk$clearerror();
  Vrk$FILE_CLOSE(b);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
}

}  // namespace
