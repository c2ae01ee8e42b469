// The run-time's transaction frame over SPANDREX files: commit keeps and roll back undoes the
// writes to every file of the frame (separate databases and tables of one database), a file
// closed inside the frame keeps its part, a failed write inside the frame leaves the rest, the
// frame's refusals, and a process killed inside a frame loses that frame only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/spandrex_files.h"
#include "tests/support/recording_driver.h"

namespace {

using spxtest::ScratchDir;
using spxtest::TestFile;

// T:Id LONG, T:Name STRING(8); unique key on T:Id.
void Define(TestFile& f) {
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "T:Id", nullptr);
  b.AddField(kTypeString, 8, "T:Name", 0, nullptr, nullptr);
  b.EndGroup();
  dynfile::KeyHandle* byId = b.AddKey(0);
  byId->SetLabel("T:ById");
  byId->AddComponent(1, 1);
  f.Finish();
}

void CreateAndOpen(TestFile& f) {
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
}

int32_t AddRecord(TestFile& f, int32_t id) {
  f.Clear();
  f.SetLong("T:Id", id);
  f.SetString("T:Name", "n" + std::to_string(id));
  Vrk$FILE_ADD(f.block());
  return Vrk$ERRORCODE();
}

// The records of a file, read by a block of its own (another view than the writer's).
int32_t RecordsOf(const std::string& runtimeName) {
  TestFile reader(runtimeName);
  Define(reader);
  Vrk$FILE_OPEN(reader.block(), kAccessRead | kShareDenyNone);
  EXPECT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  int32_t n = Vrk$FILE_RECORDS(reader.block());
  Vrk$FILE_CLOSE(reader.block());
  return n;
}

void Begin(std::initializer_list<FileBlock*> files) {
  std::vector<FileBlock*> list(files);
  Vrk$TRANSACTION_BEGIN(static_cast<uint32_t>(list.size()), list.data());
}

TEST(SpandrexTransaction, CommitKeepsAndRollbackUndoesOverTwoFiles) {
  ScratchDir dir;
  // Two databases, and a second table inside the first one.
  std::string a = dir.RuntimePath("a.spx"), b = dir.RuntimePath("b.spx");
  std::string a2 = a + "\\!second";
  TestFile fa(a), fb(b), fa2(a2);
  Define(fa);
  Define(fb);
  Define(fa2);
  CreateAndOpen(fa);
  CreateAndOpen(fb);
  CreateAndOpen(fa2);

  Begin({fa.block(), fb.block(), fa2.block()});
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  EXPECT_EQ(Vrk$TRANSACTION_ACTIVE(), 1);
  for (int32_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(AddRecord(fa, id), 0);
    ASSERT_EQ(AddRecord(fb, id), 0);
  }
  ASSERT_EQ(AddRecord(fa2, 1), 0);
  // The writer sees its own writes inside the frame.
  EXPECT_EQ(Vrk$FILE_RECORDS(fa.block()), 3);
  Vrk$TRANSACTION_COMMIT();
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  EXPECT_EQ(Vrk$TRANSACTION_ACTIVE(), 0);

  Begin({fa.block(), fb.block(), fa2.block()});
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  ASSERT_EQ(AddRecord(fa, 10), 0);
  ASSERT_EQ(AddRecord(fb, 10), 0);
  ASSERT_EQ(AddRecord(fa2, 10), 0);
  // A PUT and a DELETE are undone as well.
  fb.Clear();
  fb.SetLong("T:Id", 1);
  Vrk$FILE_GETfk(fb.block(), fb.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_DELETE(fb.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$TRANSACTION_ROLLBACK();
  ASSERT_EQ(Vrk$ERRORCODE(), 0);

  EXPECT_EQ(Vrk$FILE_RECORDS(fa.block()), 3);
  EXPECT_EQ(Vrk$FILE_RECORDS(fb.block()), 3);
  EXPECT_EQ(Vrk$FILE_RECORDS(fa2.block()), 1);
  fb.Clear();
  fb.SetLong("T:Id", 1);
  Vrk$FILE_GETfk(fb.block(), fb.key(1));
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_CLOSE(fa.block());
  Vrk$FILE_CLOSE(fb.block());
  Vrk$FILE_CLOSE(fa2.block());
  // What another block sees after the files are closed.
  EXPECT_EQ(RecordsOf(a), 3);
  EXPECT_EQ(RecordsOf(b), 3);
  EXPECT_EQ(RecordsOf(a2), 1);
}

TEST(SpandrexTransaction, FileClosedInsideTheFrameKeepsItsPart) {
  ScratchDir dir;
  std::string a = dir.RuntimePath("a.spx"), b = dir.RuntimePath("b.spx");
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TestFile fa(a), fb(b);
    Define(fa);
    Define(fb);
    CreateAndOpen(fa);
    CreateAndOpen(fb);
    Begin({fa.block(), fb.block()});
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    ASSERT_EQ(AddRecord(fa, 1), 0);
    ASSERT_EQ(AddRecord(fb, 1), 0);
    // Closing the only block of a.spx must not close its connection (and so undo the frame).
    Vrk$FILE_CLOSE(fa.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    commit ? Vrk$TRANSACTION_COMMIT() : Vrk$TRANSACTION_ROLLBACK();
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    Vrk$FILE_CLOSE(fb.block());
    EXPECT_EQ(RecordsOf(a), commit ? 1 : 0);
    EXPECT_EQ(RecordsOf(b), commit ? 1 : 0);
  }
}

TEST(SpandrexTransaction, RejectedWriteLeavesTheRestOfTheFrame) {
  ScratchDir dir;
  std::string a = dir.RuntimePath("a.spx");
  TestFile fa(a);
  Define(fa);
  CreateAndOpen(fa);
  Begin({fa.block()});
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  ASSERT_EQ(AddRecord(fa, 1), 0);
  ASSERT_EQ(AddRecord(fa, 2), 0);
  EXPECT_EQ(AddRecord(fa, 1), kErrDuplicateKey);
  ASSERT_EQ(AddRecord(fa, 3), 0);
  // APPEND inside the frame joins it too, and a rollback brings the dropped indexes back.
  fa.Clear();
  fa.SetLong("T:Id", 4);
  Vrk$FILE_APPEND(fa.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$TRANSACTION_COMMIT();
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(fa.block()), 4);
  Vrk$FILE_BUILD(fa.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);

  Begin({fa.block()});
  fa.Clear();
  fa.SetLong("T:Id", 5);
  Vrk$FILE_APPEND(fa.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$TRANSACTION_ROLLBACK();
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Vrk$FILE_RECORDS(fa.block()), 4);
  // The unique key is enforced again: its index came back with the rollback.
  EXPECT_EQ(AddRecord(fa, 2), kErrDuplicateKey);
  Vrk$FILE_CLOSE(fa.block());
}

TEST(SpandrexTransaction, FrameRefusals) {
  ScratchDir dir;
  TestFile fa(dir.RuntimePath("a.spx")), closed(dir.RuntimePath("c.spx"));
  Define(fa);
  Define(closed);
  CreateAndOpen(fa);

  Vrk$TRANSACTION_COMMIT();
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNoTransaction);
  Vrk$TRANSACTION_ROLLBACK();
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNoTransaction);

  // A file that is not open, or whose driver has no transactions, stops the frame from
  // opening, and the files that had joined leave it (their writes are their own again).
  testsupport::RecordingDriver recording;
  FileBlock foreign;
  std::memset(&foreign, 0, sizeof foreign);
  foreign.driver = static_cast<host::FileDriver*>(&recording);
  struct Case {
    const char* what;
    FileBlock* second;
    int32_t code;
  } cases[] = {{"not open", closed.block(), kErrFileNotOpen},
               {"no transactions", &foreign, kErrNotSupported}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin({fa.block(), c.second});
    EXPECT_EQ(Vrk$ERRORCODE(), c.code);
    EXPECT_EQ(Vrk$TRANSACTION_ACTIVE(), 0);
  }
  ASSERT_EQ(AddRecord(fa, 1), 0);
  EXPECT_EQ(RecordsOf(dir.RuntimePath("a.spx")), 1);

  // One frame at a time; a file listed twice joins once.
  Begin({fa.block(), fa.block()});
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Begin({fa.block()});
  EXPECT_EQ(Vrk$ERRORCODE(), kErrTransactionActive);
  EXPECT_EQ(Vrk$TRANSACTION_ACTIVE(), 1);
  ASSERT_EQ(AddRecord(fa, 2), 0);
  Vrk$TRANSACTION_COMMIT();
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(RecordsOf(dir.RuntimePath("a.spx")), 2);
  Vrk$FILE_CLOSE(fa.block());
}

TEST(SpandrexTransaction, KillInsideAFrameLosesOnlyThatFrame) {
  ScratchDir dir;
  std::string a = dir.RuntimePath("a.spx"), b = dir.RuntimePath("b.spx");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Commits frames of 20 records to both files; in the middle of the fourth frame it tells
    // the parent and waits to be killed.
    TestFile fa(a), fb(b);
    Define(fa);
    Define(fb);
    for (TestFile* f : {&fa, &fb}) {
      Vrk$FILE_CREATE(f->block());
      Vrk$FILE_OPEN(f->block(), kAccessReadWriteShared);
      if (Vrk$ERRORCODE() != 0) _exit(2);
    }
    FileBlock* files[] = {fa.block(), fb.block()};
    for (int32_t id = 1;; ++id) {
      if (id % 20 == 1) {
        Vrk$TRANSACTION_BEGIN(2, files);
        if (Vrk$ERRORCODE() != 0) _exit(3);
      }
      if (AddRecord(fa, id) != 0 || AddRecord(fb, id) != 0) _exit(4);
      if (id % 20 == 0) {
        Vrk$TRANSACTION_COMMIT();
        if (Vrk$ERRORCODE() != 0) _exit(5);
      }
      if (id == 70) {
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(6);
        for (;;) pause();
      }
    }
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Every committed frame is there in both files, nothing of an open one, and the files agree.
  int32_t inA = RecordsOf(a), inB = RecordsOf(b);
  EXPECT_EQ(inA, 60);
  EXPECT_EQ(inB, 60);
  for (const char* name : {"a.spx", "b.spx"}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.HostPath(name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
}

}  // namespace
