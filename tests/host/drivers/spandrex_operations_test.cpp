// SPANDREX operations beyond the plain record cycle: APPEND and BUILD with their batches (and a
// process killed in the middle of one), dynamic indexes with a filter, positions, writes in
// the middle of a scan, RENAME and REMOVE, blobs and the memo buffers the run-time supplies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/value_stack.h"
#include "tests/host/drivers/spandrex_files.h"
#include "tests/support/runtime_test.h"

namespace {

using spxtest::ScratchDir;
using spxtest::TestFile;
using testsupport::Copy;
using testsupport::Pop;
using testsupport::Push;

// P:Id LONG, P:Code STRING(6), P:Score SHORT; keys ById (unique), ByCode (NOCASE, DUP) and a
// dynamic index; a memo and a blob unless memos is false.
void DefineParts(TestFile& f, const char* options = nullptr, bool memos = true) {
  dynfile::FileBlockBuilder& b = f.builder();
  if (options) b.SetDriverString(options);
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "P:Id", nullptr);
  b.AddField(kTypeString, 6, "P:Code", 0, nullptr, nullptr);
  b.AddSimple(kTypeShort, "P:Score", nullptr);
  b.EndGroup();
  dynfile::KeyHandle* byId = b.AddKey(0);
  byId->SetLabel("P:ById");
  byId->AddComponent(1, 1);
  dynfile::KeyHandle* byCode = b.AddKey(kKeyDup | kKeyNocase);
  byCode->SetLabel("P:ByCode");
  byCode->AddComponent(2, 1);
  dynfile::KeyHandle* dynamic = b.AddKey(kKeyDup | kKeyIndex | kKeyIndexWithoutComponents);
  dynamic->SetLabel("P:Any");
  if (!memos) {
    f.Finish();
    return;
  }
  dynfile::MemoHandle* memo = b.AddMemo();
  memo->SetLabel("P:Text");
  memo->SetFlags(kMemoMemo);
  memo->SetSize(16);
  dynfile::MemoHandle* blob = b.AddMemo();
  blob->SetLabel("P:Data");
  blob->SetFlags(kMemoBlob);
  f.Finish();
}

void Fill(TestFile& f, int32_t id, const std::string& code, int16_t score) {
  f.Clear();
  f.SetLong("P:Id", id);
  f.SetString("P:Code", code);
  f.SetShort("P:Score", score);
}

// Creates the file and leaves it open for reading and writing.
void CreateAndOpen(TestFile& f) {
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
}

void Add(TestFile& f, int32_t id, const std::string& code, int16_t score) {
  Fill(f, id, code, score);
  Vrk$FILE_ADD(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << id << " " << spxtest::FileErrorMessage();
}

std::vector<int32_t> ReadIds(TestFile& f, void (*step)(FileBlock*)) {
  std::vector<int32_t> ids;
  for (int guard = 0; guard < 10000; ++guard) {
    step(f.block());
    if (Vrk$ERRORCODE() != 0) break;
    ids.push_back(f.Long("P:Id"));
  }
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << spxtest::FileErrorMessage();
  return ids;
}

int64_t CountRows(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

class SpandrexOperations : public testsupport::RuntimeTest {
 protected:
  ScratchDir dir;
};

TEST_F(SpandrexOperations, AppendAddsWithoutKeysAndBuildBringsThemUp) {
  TestFile f(dir.RuntimePath("p.spx"));
  DefineParts(f);
  CreateAndOpen(f);
  for (int32_t id = 500; id >= 1; --id) {
    Fill(f, id, "c" + std::to_string(id % 7), static_cast<int16_t>(id));
    Vrk$FILE_APPEND(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  }
  Vrk$FILE_BUILD(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 500);
  Fill(f, 250, "", 0);
  Vrk$FILE_GETfk(f.block(), f.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(f.Short("P:Score"), 250);
  Vrk$FILE_SETk(f.key(1));
  std::vector<int32_t> ids = ReadIds(f, Vrk$FILE_NEXT);
  ASSERT_EQ(ids.size(), 500u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i + 1));

  // Appended duplicates of the unique key: BUILD fails with 40, and so does an ADD, which
  // needs the keys; the appended records stay.
  Fill(f, 7, "dup", 0);
  Vrk$FILE_APPEND(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_BUILD(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
  Fill(f, 9999, "new", 0);
  Vrk$FILE_ADD(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 501);
  // The duplicate goes; the keys come back.
  f.Clear();
  f.SetString("P:Code", "DUP");
  Vrk$FILE_GETfk(f.block(), f.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_DELETE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_BUILD(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_CLOSE(f.block());
}

// The kill comes in the middle of a batch: of a file opened as usual, of one that the process
// made and filled alone (without the write-ahead log, which RENAME must not lose), and of one
// filled alone without memos, whose rows and batch commits go to the driver's writer thread:
// the kill may come while the writer is anywhere, and whole batches are left all the same.
TEST_F(SpandrexOperations, AKilledProcessLeavesEveryCommittedBatch) {
  const struct {
    const char* name;
    bool filledAlone;
    bool memos;
    int32_t signalAt;  // the rows appended when the child tells the parent to kill it
    int32_t leastKept;  // the rows that must be committed by then
  } modes[] = {
      {"opened shared", false, true, 160, 150},
      {"filled alone", true, true, 160, 150},
      // A batch's commit waits for the one before: at most the batch being committed (the
      // 5000th row's) and the open one are lost.
      {"filled alone, written behind", true, false, 5000, 5000 - 50},
  };
  int n = 0;
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    std::string file = "killed" + std::to_string(++n);
    std::string name = dir.RuntimePath(file + ".spx");
    if (!m.filledAlone) {
      TestFile f(name);
      DefineParts(f, nullptr, m.memos);
      CreateAndOpen(f);
      Vrk$FILE_CLOSE(f.block());
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Appends for ever in batches of 50; tells the parent after signalAt rows.
      TestFile f(name);
      DefineParts(f, "/BATCH=50", m.memos);
      if (m.filledAlone) {
        Vrk$FILE_CREATE(f.block());
        Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyAll);
      } else {
        Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
      }
      if (Vrk$ERRORCODE() != 0) _exit(2);
      for (int32_t id = 1;; ++id) {
        Fill(f, id, "k", 1);
        Vrk$FILE_APPEND(f.block());
        if (Vrk$ERRORCODE() != 0) _exit(3);
        if (id == m.signalAt) {
          char c = 'r';
          if (write(ready[1], &c, 1) != 1) _exit(4);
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

    std::string journal = dir.HostPath(file + ".spx-journal");
    if (m.filledAlone) {
      // The open batch is still in the file, its journal beside it: a RENAME takes it back out
      // before the file moves. (The writer may have been between a commit and the next batch's
      // first page, when no journal is there.)
      if (m.memos) {
        ASSERT_TRUE(std::filesystem::exists(journal));
      }
      TestFile f(name);
      DefineParts(f, nullptr, m.memos);
      name = dir.RuntimePath(file + "-moved.spx");
      Push(name);
      Vrk$FILE_RENAME(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
      EXPECT_FALSE(std::filesystem::exists(journal));
    }
    std::string host = dir.HostPath(file + (m.filledAlone ? "-moved.spx" : ".spx"));
    EXPECT_EQ(
        CountRows(host,
                  "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"),
        0);
    TestFile g(name);
    DefineParts(g, nullptr, m.memos);
    Vrk$FILE_OPEN(g.block(), kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    int32_t records = Vrk$FILE_RECORDS(g.block());
    EXPECT_GE(records, m.leastKept);
    EXPECT_EQ(records % 50, 0);
    // The keys were dropped by the batch: BUILD brings them back and the ids are all there.
    Vrk$FILE_BUILD(g.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_SETk(g.key(1));
    std::vector<int32_t> ids = ReadIds(g, Vrk$FILE_NEXT);
    ASSERT_EQ(static_cast<int32_t>(ids.size()), records);
    EXPECT_EQ(ids.back(), records);
    Vrk$FILE_CLOSE(g.block());
  }
}

// The header's file format bytes: 1 and 1 for a rollback journal, 2 and 2 for the log.
int JournalFormat(const std::string& path) {
  unsigned char header[20] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  return got == sizeof header && header[18] == header[19] ? header[18] : -1;
}

// True when another process can read the file at this moment. A child asks: the file's locks
// are per process, so a connection of this process would never meet the driver's.
bool OthersCanRead(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    _exit(rc == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first open of a file that CREATE has just made, writing and denying every other open,
// fills it alone: no other connection gets in, the pages go to the file without the log, and
// the close goes back to the log with the file synced and whole. Any other open keeps the log
// and lets others read.
TEST_F(SpandrexOperations, ANewFileOpenedAloneIsFilledAloneAndWholeAtItsClose) {
  struct Case {
    const char* name;
    bool openedBefore;  // an open and close came between CREATE and this open
    uint32_t access;
    bool alone;
  };
  for (const Case& c :
       {Case{"made here, opened alone", false, kAccessReadWrite | kShareDenyAll, true},
        Case{"made here, opened shared", false, kAccessReadWriteShared, false},
        Case{"opened once before", true, kAccessReadWrite | kShareDenyAll, false}}) {
    SCOPED_TRACE(c.name);
    std::string host = dir.HostPath("fill.spx");
    TestFile f(dir.RuntimePath("fill.spx"));
    DefineParts(f, "/BATCH=50");
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    if (c.openedBefore) {
      Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
      Vrk$FILE_CLOSE(f.block());
    }
    Vrk$FILE_OPEN(f.block(), c.access);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    for (int32_t id = 1; id <= 120; ++id) {
      Fill(f, id, id % 2 ? "odd" : "even", 1);
      Vrk$FILE_APPEND(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    }
    EXPECT_EQ(OthersCanRead(host), !c.alone);
    EXPECT_EQ(JournalFormat(host), c.alone ? 1 : 2);
    Vrk$FILE_BUILD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    Vrk$FILE_CLOSE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();

    EXPECT_EQ(JournalFormat(host), 2);
    EXPECT_FALSE(std::filesystem::exists(host + "-journal"));
    EXPECT_EQ(
        CountRows(host,
                  "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"),
        0);
    Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 120);
    // BUILD made the keys: "even" before "odd", each in the order added.
    Vrk$FILE_SETk(f.key(2));
    std::vector<int32_t> ids = ReadIds(f, Vrk$FILE_NEXT);
    ASSERT_EQ(ids.size(), 120u);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[59], 120);
    EXPECT_EQ(ids[60], 1);
    Vrk$FILE_CLOSE(f.block());
    Vrk$FILE_REMOVE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
  }
}

// A file filled alone keeps its appended rows back for a moment, to write them together (a
// file without memos): every other statement on the file finds them there all the same, the
// current record of the last APPEND is the row it added, and the file closes whole.
TEST_F(SpandrexOperations, RowsAppendedToAFileFilledAloneAreThereForEveryStatement) {
  std::string host = dir.HostPath("group.spx");
  TestFile f(dir.RuntimePath("group.spx"));
  DefineParts(f, nullptr, false);
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyAll);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  auto append = [&](int32_t from, int32_t to) {
    for (int32_t id = from; id <= to; ++id) {
      Fill(f, id, id % 2 ? "odd" : "even", static_cast<int16_t>(id));
      Vrk$FILE_APPEND(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << id << " " << spxtest::FileErrorMessage();
    }
  };
  append(1, 150);
  ASSERT_EQ(JournalFormat(host), 1) << "not filled alone";
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 150);
  // PUT and DELETE act on the row the last APPEND added, while it still waits.
  append(151, 170);
  f.SetShort("P:Score", -1);
  Vrk$FILE_PUT(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  append(171, 172);
  Vrk$FILE_DELETE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  append(173, 173);
  // GET by a key finds a waiting row (the keys are not built yet).
  append(174, 180);
  Fill(f, 176, "", 0);
  Vrk$FILE_GETfk(f.block(), f.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  EXPECT_EQ(f.Short("P:Score"), 176);
  append(181, 190);
  Vrk$FILE_SET(f.block());
  std::vector<int32_t> ids = ReadIds(f, Vrk$FILE_NEXT);
  std::vector<int32_t> expected;
  for (int32_t id = 1; id <= 190; ++id) {
    if (id != 172) expected.push_back(id);
  }
  EXPECT_EQ(ids, expected);
  append(191, 200);
  Vrk$FILE_BUILD(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_CLOSE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();

  EXPECT_EQ(CountRows(host, "SELECT count(*) FROM pragma_integrity_check WHERE "
                            "integrity_check <> 'ok'"),
            0);
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 199);
  Fill(f, 170, "", 0);
  Vrk$FILE_GETfk(f.block(), f.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(f.Short("P:Score"), -1);
  Vrk$FILE_SETk(f.key(1));
  ids = ReadIds(f, Vrk$FILE_NEXT);
  ASSERT_EQ(ids.size(), 199u);
  EXPECT_EQ(ids.back(), 200);
  Vrk$FILE_CLOSE(f.block());
}

// The rows of a file filled alone wait to be written together, bound from copies of their
// records: the key texts of each string type (a CSTRING ends at its zero, a PSTRING has its
// length first) are each row's own, as the keys read after BUILD show.
TEST_F(SpandrexOperations, KeyTextsOfRowsFilledAloneAreEachRowsOwn) {
  TestFile f(dir.RuntimePath("texts.spx"));
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "P:Id", nullptr);
  b.AddField(kTypeString, 6, "P:S", 0, nullptr, nullptr);
  b.AddField(kTypeCstring, 6, "P:C", 0, nullptr, nullptr);
  b.AddField(kTypePstring, 6, "P:P", 0, nullptr, nullptr);
  b.EndGroup();
  b.AddKey(0)->AddComponent(1, 1);
  for (int32_t field = 2; field <= 4; ++field) b.AddKey(kKeyDup)->AddComponent(field, 1);
  f.Finish();
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyAll);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  // Texts "t000" to "t149" in a scrambled order, so that each key's order is its own.
  const int32_t rows = 150;
  auto textOf = [&](int32_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "t%03d", id * 37 % rows);
    return std::string(text);
  };
  auto write = [&](int32_t id) {
    std::string text = textOf(id);
    f.Clear();
    f.SetLong("P:Id", id);
    f.SetString("P:S", text);
    char* c = f.block()->record + f.Field("P:C").offset;
    std::memset(c, 'x', 6);
    std::memcpy(c, text.c_str(), 5);  // with its zero
    char* p = f.block()->record + f.Field("P:P").offset;
    std::memset(p, 'x', 6);
    p[0] = 4;
    std::memcpy(p + 1, text.data(), 4);
  };
  std::vector<std::pair<std::string, int32_t>> byText;
  for (int32_t id = 1; id <= rows; ++id) {
    byText.emplace_back(textOf(id), id);
    write(id);
    Vrk$FILE_APPEND(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << id << " " << spxtest::FileErrorMessage();
  }
  Vrk$FILE_BUILD(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_CLOSE(f.block());
  std::sort(byText.begin(), byText.end());
  std::vector<int32_t> expected;
  for (const auto& [text, id] : byText) expected.push_back(id);
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  for (uint32_t k = 2; k <= 4; ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    Vrk$FILE_SETk(f.key(k));
    EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), expected);
    // The stored texts are the values themselves: a record's own text finds it.
    for (int32_t id : {1, 64, 65, 150}) {
      write(id);
      f.SetLong("P:Id", 0);
      Vrk$FILE_GETfk(f.block(), f.key(k));
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << id << " " << spxtest::FileErrorMessage();
      EXPECT_EQ(f.Long("P:Id"), id);
    }
  }
  Vrk$FILE_CLOSE(f.block());
}

// A file filled alone hands its full groups of rows to a writer thread and goes on with the
// next ones; the writer also commits each batch and checks the order of the kept indexes.
// Whatever the record size (small records wait in many rows per group, large ones in few),
// with the ring of groups passed round several times and statements in between that need the
// rows, every row is there once, in the order appended, with its own bytes; the index of the
// ids is kept while they come in order and dropped (then built) when two change places.
TEST_F(SpandrexOperations, RowsOfAFileFilledAloneReachItWholeThroughTheWriter) {
  const struct {
    const char* name;
    uint32_t pad;  // bytes of a STRING field that makes the record large (0: none)
    int32_t rows;
    const char* options;
    int32_t swapAt;  // the ids of rows swapAt and swapAt + 1 change places (0: none)
  } cases[] = {
      {"small records", 0, 40000, "/BATCH=3000", 0},
      {"small records, two ids swapped", 0, 40000, "/BATCH=3000", 29000},
      {"large records", 8000, 1500, "/BATCH=200", 0},
      {"large records, two ids swapped", 8000, 1500, "/BATCH=200", 1100},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "writer" + std::to_string(++n) + ".spx";
    std::string host = dir.HostPath(name);
    TestFile f(dir.RuntimePath(name));
    dynfile::FileBlockBuilder& b = f.builder();
    b.SetDriverString(c.options);
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "P:Id", nullptr);
    b.AddField(kTypeString, 6, "P:Code", 0, nullptr, nullptr);
    b.AddSimple(kTypeShort, "P:Score", nullptr);
    if (c.pad) b.AddField(kTypeString, c.pad, "P:Pad", 0, nullptr, nullptr);
    b.EndGroup();
    b.AddKey(0)->AddComponent(1, 1);
    b.AddKey(kKeyDup)->AddComponent(2, 1);
    f.Finish();
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyAll);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    // The id of the row appended at position p (from 1).
    auto idAt = [&](int32_t p) {
      if (c.swapAt != 0 && p == c.swapAt) return p + 1;
      if (c.swapAt != 0 && p == c.swapAt + 1) return p - 1;
      return p;
    };
    auto code = [](int32_t id) { return "c" + std::to_string(id * 7 % 1000); };
    auto fill = [&](int32_t id) {
      f.Clear();
      f.SetLong("P:Id", id);
      f.SetString("P:Code", code(id));
      f.SetShort("P:Score", static_cast<int16_t>(id % 30000));
      if (c.pad) f.SetString("P:Pad", "pad " + std::to_string(id));
    };
    for (int32_t p = 1; p <= c.rows; ++p) {
      fill(idAt(p));
      Vrk$FILE_APPEND(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << p << " " << spxtest::FileErrorMessage();
      if (p % 4999 == 0 || p == c.rows / 3) {
        // A GET by the ids finds a row that may still wait.
        int32_t wanted = p - 17;
        fill(wanted);
        f.SetShort("P:Score", 0);
        Vrk$FILE_GETfk(f.block(), f.key(1));
        ASSERT_EQ(Vrk$ERRORCODE(), 0) << wanted << " " << spxtest::FileErrorMessage();
        EXPECT_EQ(f.Short("P:Score"), wanted % 30000);
      }
    }
    ASSERT_EQ(JournalFormat(host), 1) << "not filled alone";
    EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), c.rows);
    Vrk$FILE_CLOSE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    EXPECT_EQ(CountRows(host, "SELECT count(*) FROM pragma_integrity_check WHERE "
                              "integrity_check <> 'ok'"),
              0);
    // The record ids are the append order.
    std::string sql = "SELECT count(*) FROM spx_data_1 WHERE id <> k1_1";
    EXPECT_EQ(CountRows(host, sql.c_str()), c.swapAt ? 2 : 0);
    // The ids' index stayed while they came in order; the codes' went with the first row.
    for (int k = 1; k <= 2; ++k) {
      sql = "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'spx_data_1_k" +
            std::to_string(k) + "'";
      EXPECT_EQ(CountRows(host, sql.c_str()), k == 1 && c.swapAt == 0 ? 1 : 0) << "key " << k;
    }

    Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    Vrk$FILE_BUILD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    Vrk$FILE_SET(f.block());
    int32_t p = 1;
    for (;; ++p) {
      Vrk$FILE_NEXT(f.block());
      if (Vrk$ERRORCODE() != 0) break;
      int32_t id = idAt(p);
      ASSERT_EQ(f.Long("P:Id"), id);
      ASSERT_EQ(f.String("P:Code"), code(id));
      ASSERT_EQ(f.Short("P:Score"), id % 30000);
      if (c.pad) {
        ASSERT_EQ(f.String("P:Pad"), "pad " + std::to_string(id));
      }
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
    EXPECT_EQ(p - 1, c.rows);
    // In the ids' order, built or kept, every id once.
    Vrk$FILE_SETk(f.key(1));
    int32_t id = 1;
    for (;; ++id) {
      Vrk$FILE_NEXT(f.block());
      if (Vrk$ERRORCODE() != 0) break;
      ASSERT_EQ(f.Long("P:Id"), id);
    }
    EXPECT_EQ(id - 1, c.rows);
    // The key the rows did not come in the order of was built from every row.
    Fill(f, 0, code(3), 0);
    Vrk$FILE_GETfk(f.block(), f.key(2));
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    EXPECT_EQ(f.String("P:Code"), code(3));
    Vrk$FILE_CLOSE(f.block());
  }
}

// A file filled alone keeps the index of a key whose rows come in its order, and drops it at
// the first row that does not: a duplicate of a key without DUP never fails an APPEND (BUILD
// reports it), whatever other statement comes in between, and the keys read in their order.
TEST_F(SpandrexOperations, AFileFilledAloneKeepsTheIndexesItsRowsComeInOrderOf) {
  // A: APPEND id and code; D: ADD; P: GET id by key 1, then PUT it with the code's number as
  // its new id; B: BUILD of key id alone.
  struct Step {
    char op;
    int32_t id;
    const char* code;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> indexesLeft;  // key numbers whose index the fill left
    int32_t buildError;
    std::vector<int32_t> byId;  // after BUILD, unless it failed
  } cases[] = {
      {"both in order (codes without case)",
       {{'A', 1, "a"}, {'A', 2, "B"}, {'A', 3, "b"}, {'A', 7, "c"}},
       {1, 2},
       0,
       {1, 2, 3, 7}},
      {"a duplicate id", {{'A', 1, "a"}, {'A', 2, "b"}, {'A', 2, "c"}}, {2}, kErrDuplicateKey, {}},
      {"ids out of order", {{'A', 3, "a"}, {'A', 1, "b"}, {'A', 2, "c"}}, {2}, 0, {1, 2, 3}},
      {"codes out of order", {{'A', 1, "b"}, {'A', 2, "a"}, {'A', 3, "a"}}, {1}, 0, {1, 2, 3}},
      {"an ADD in between",
       {{'A', 1, "a"}, {'A', 2, "b"}, {'D', 10, "c"}, {'A', 5, "d"}, {'A', 6, "e"}},
       {},
       0,
       {1, 2, 5, 6, 10}},
      {"a PUT past the last id", {{'A', 1, "a"}, {'A', 2, "b"}, {'A', 3, "c"}, {'P', 2, "9"},
                                  {'A', 9, "d"}},
       {},
       kErrDuplicateKey,
       {}},
      {"one key built alone", {{'A', 1, "a"}, {'A', 2, "b"}, {'B', 2, ""}, {'A', 2, "c"}},
       {2},
       kErrDuplicateKey,
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "ordered" + std::to_string(++n) + ".spx";
    std::string host = dir.HostPath(name);
    TestFile f(dir.RuntimePath(name));
    DefineParts(f, nullptr, false);
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyAll);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    for (const Step& step : c.steps) {
      switch (step.op) {
        case 'A':
        case 'D':
          Fill(f, step.id, step.code, 0);
          step.op == 'A' ? Vrk$FILE_APPEND(f.block()) : Vrk$FILE_ADD(f.block());
          break;
        case 'P':
          Fill(f, step.id, "", 0);
          Vrk$FILE_GETfk(f.block(), f.key(1));
          ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
          f.SetLong("P:Id", std::atoi(step.code));
          Vrk$FILE_PUT(f.block());
          break;
        default:
          Vrk$FILE_BUILDk(f.key(step.id));
          break;
      }
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << step.op << step.id << " " << spxtest::FileErrorMessage();
    }
    ASSERT_EQ(JournalFormat(host), 1) << "not filled alone";
    Vrk$FILE_CLOSE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    for (int k = 1; k <= 2; ++k) {
      bool left = std::find(c.indexesLeft.begin(), c.indexesLeft.end(), k) != c.indexesLeft.end();
      std::string sql = "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = "
                        "'spx_data_1_k" + std::to_string(k) + "'";
      EXPECT_EQ(CountRows(host, sql.c_str()), left ? 1 : 0) << "index of key " << k;
    }
    EXPECT_EQ(CountRows(host, "SELECT count(*) FROM pragma_integrity_check WHERE "
                              "integrity_check <> 'ok'"),
              0);

    Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    Vrk$FILE_BUILD(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), c.buildError) << spxtest::FileErrorMessage();
    if (c.buildError == 0) {
      Vrk$FILE_SETk(f.key(1));
      EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), c.byId);
    }
    Vrk$FILE_CLOSE(f.block());
  }
}

TEST_F(SpandrexOperations, ADynamicIndexIsBuiltFromComponentsAndAFilter) {
  TestFile f(dir.RuntimePath("p.spx"));
  DefineParts(f);
  CreateAndOpen(f);
  const struct {
    int32_t id;
    const char* code;
    int16_t score;
  } parts[] = {{1, "b", 30}, {2, "a", 10}, {3, "c", 30}, {4, "a", 50}, {5, "b", 5}};
  for (const auto& p : parts) Add(f, p.id, p.code, p.score);

  // Before it is built the index cannot be read.
  Vrk$FILE_SETk(f.key(3));
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);

  // Score descending, then code; only scores of 10 and more.
  Push("P:Score >= 10 AND Code <> 'c'");
  Push("-P:Score, Code");
  Vrk$FILE_BUILDksf(f.key(3), 1);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_SETk(f.key(3));
  EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{4, 1, 2}));
  Vrk$FILE_SETk(f.key(3));
  EXPECT_EQ(ReadIds(f, Vrk$FILE_PREVIOUS), (std::vector<int32_t>{2, 1, 4}));
  Fill(f, 0, "b", 30);
  Vrk$FILE_GETfk(f.block(), f.key(3));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(f.Long("P:Id"), 1);

  // A snapshot: new records show after the index is built again with what it had.
  Add(f, 6, "a", 40);
  Vrk$FILE_SETk(f.key(3));
  EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{4, 1, 2}));
  Vrk$FILE_BUILDk(f.key(3));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_SETk(f.key(3));
  EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{4, 6, 1, 2}));

  // Components without a filter (or with one of blanks); wrong components and filters.
  Push("  ");
  Push("Code");
  Vrk$FILE_BUILDksf(f.key(3), 1);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_SETk(f.key(3));
  EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{2, 4, 6, 1, 5, 3}));
  const struct {
    const char* components;
    const char* filter;
    int32_t error;
  } failures[] = {
      {"Nothing", nullptr, kErrNoSuchField},
      {"", nullptr, kErrNoSuchField},
      {"Code", "Nothing = 1", kErrUnknownName},
      {"Code", "Score >", kErrBadExpression},
      {"Code", "'open", kErrBadExpression},
      {"Code",
       "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "1",
       kErrBadExpression},
  };
  for (const auto& c : failures) {
    if (c.filter) Push(c.filter);
    Push(c.components);
    if (c.filter) {
      Vrk$FILE_BUILDksf(f.key(3), 1);
    } else {
      Vrk$FILE_BUILDks(f.key(3));
    }
    EXPECT_EQ(Vrk$ERRORCODE(), c.error) << c.components << " / " << (c.filter ? c.filter : "");
  }
  // A declared key keeps its components.
  Push("Code");
  Vrk$FILE_BUILDks(f.key(1));
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(SpandrexOperations, PositionsRegetAndReset) {
  TestFile f(dir.RuntimePath("p.spx"));
  DefineParts(f);
  CreateAndOpen(f);
  for (int32_t id = 1; id <= 6; ++id) Add(f, id, id % 2 ? "odd" : "even", 0);

  // In ByCode order: even 2, 4, 6, then odd 1, 3, 5.
  Vrk$FILE_SETk(f.key(2));
  for (int i = 0; i < 2; ++i) Vrk$FILE_NEXT(f.block());
  ASSERT_EQ(f.Long("P:Id"), 4);
  Vrk$FILE_POSITIONk(f.key(2));
  std::string byCode = Pop();
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_POSITION(f.block());
  std::string inFile = Pop();

  Vrk$FILE_SET(f.block());
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(f.Long("P:Id"), 1);
  Push(byCode);
  Vrk$FILE_REGETk(f.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(f.Long("P:Id"), 4);
  Push(byCode);
  Vrk$FILE_RESETk(f.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{4, 6, 1, 3, 5}));
  Push(inFile);
  Vrk$FILE_RESET(f.block());
  EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{4, 5, 6}));
  // A file-order position serves a key too.
  Push(inFile);
  Vrk$FILE_RESETk(f.key(2));
  EXPECT_EQ(ReadIds(f, Vrk$FILE_PREVIOUS), (std::vector<int32_t>{4, 2}));

  // The record at the position is deleted: RESET goes on from where it was; REGET fails.
  Push(inFile);
  Vrk$FILE_REGET(f.block());
  Vrk$FILE_DELETE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Push(byCode);
  Vrk$FILE_RESETk(f.key(2));
  EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{6, 1, 3, 5}));
  Push(inFile);
  Vrk$FILE_REGET(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotFound);

  for (const std::string& bad :
       {std::string(), std::string("F12"), byCode + "x", std::string("K\x09") + byCode.substr(2)}) {
    Push(bad);
    Vrk$FILE_RESETk(f.key(2));
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  }
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(SpandrexOperations, WritesInTheMiddleOfAScan) {
  TestFile f(dir.RuntimePath("p.spx"));
  DefineParts(f);
  CreateAndOpen(f);
  for (int32_t id = 1; id <= 40; ++id) Add(f, id, "same", 0);

  // Every record once, though each is written back as it is read.
  Vrk$FILE_SETk(f.key(2));
  std::vector<int32_t> seen;
  for (Vrk$FILE_NEXT(f.block()); Vrk$ERRORCODE() == 0; Vrk$FILE_NEXT(f.block())) {
    seen.push_back(f.Long("P:Id"));
    f.SetShort("P:Score", 1);
    Vrk$FILE_PUT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    if (f.Long("P:Id") % 3 == 0) {
      Vrk$FILE_DELETE(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0);
    }
  }
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
  ASSERT_EQ(seen.size(), 40u);
  for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(seen[i], i + 1);
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 27);

  // A record whose key moves ahead of the scan is met again where it now belongs.
  Vrk$FILE_SETk(f.key(1));
  Vrk$FILE_NEXT(f.block());
  ASSERT_EQ(f.Long("P:Id"), 1);
  f.SetLong("P:Id", 100);
  Vrk$FILE_PUT(f.block());
  std::vector<int32_t> rest = ReadIds(f, Vrk$FILE_NEXT);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.front(), 2);
  EXPECT_EQ(rest.back(), 100);
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(SpandrexOperations, RenameAndRemove) {
  std::string old = dir.RuntimePath("old.spx");
  {
    TestFile a(old + "\\!a");
    DefineParts(a);
    CreateAndOpen(a);
    Add(a, 1, "x", 0);
    Vrk$FILE_CLOSE(a.block());
    TestFile b(old + "\\!b");
    DefineParts(b);
    CreateAndOpen(b);
    Vrk$FILE_CLOSE(b.block());

    // A table is renamed inside its file; a name in use is refused.
    Push(old + "\\!b");
    Vrk$FILE_RENAME(a.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
    Push(old + "\\!c");
    Vrk$FILE_RENAME(a.block());
    EXPECT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_OPEN(a.block(), kAccessReadWriteShared);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotFound);
    // Tables do not move between files.
    Push(dir.RuntimePath("other.spx") + "\\!c");
    Vrk$FILE_RENAME(b.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  }
  // The file is renamed, tables and all.
  std::string renamed = dir.RuntimePath("new.spx");
  TestFile whole(old);
  DefineParts(whole);
  Push(renamed);
  Vrk$FILE_RENAME(whole.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  EXPECT_FALSE(std::filesystem::exists(dir.HostPath("old.spx")));
  TestFile c(renamed + "\\!c");
  DefineParts(c);
  Vrk$FILE_OPEN(c.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Vrk$FILE_RECORDS(c.block()), 1);
  Vrk$FILE_CLOSE(c.block());

  // REMOVE takes one table; the file goes with its last one.
  Vrk$FILE_REMOVE(c.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_OPEN(c.block(), kAccessReadWriteShared);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotFound);
  EXPECT_TRUE(std::filesystem::exists(dir.HostPath("new.spx")));
  TestFile b(renamed + "\\!b");
  DefineParts(b);
  Vrk$FILE_REMOVE(b.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.HostPath("new.spx")));
  Vrk$FILE_REMOVE(b.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotFound);
}

TEST_F(SpandrexOperations, BlobsAndMemoBuffers) {
  TestFile f(dir.RuntimePath("p.spx"));
  DefineParts(f);
  EXPECT_EQ(Copy(f.memo(1)->buffer), nullptr);
  CreateAndOpen(f);
  ASSERT_NE(Copy(f.memo(1)->buffer), nullptr);  // supplied by the run-time at OPEN
  EXPECT_EQ(Copy(f.memo(2)->buffer), nullptr);  // blobs have none

  Fill(f, 1, "a", 0);
  f.SetMemo(1, "memo text");
  std::string big(100000, 'z');
  big[5] = '\0';
  Push(big);
  Vrk$BLOB_TAKE(f.block(), 2);
  Vrk$FILE_ADD(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Fill(f, 2, "b", 0);  // the blob still holds what was taken: records are copied whole
  f.SetMemo(1, "");
  Vrk$FILE_ADD(f.block());

  Fill(f, 1, "", 0);
  Vrk$FILE_GETfk(f.block(), f.key(1));
  EXPECT_EQ(f.Memo(1), "memo text");
  EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 2), 100000);
  Vrk$PushLong(31894);
  Vrk$BLOB_GET_PROPERTY(f.block(), 2);
  EXPECT_EQ(Pop(), "100000");
  Vrk$PushLong(31894);
  Vrk$PushLong(3);
  Vrk$BLOB_SET_PROPERTY(f.block(), 2);  // truncated to 3 bytes, written by PUT
  Vrk$FILE_PUT(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Fill(f, 2, "", 0);
  Vrk$FILE_GETfk(f.block(), f.key(1));
  f.SetLong("P:Id", 2);
  Vrk$FILE_GETfk(f.block(), f.key(1));
  EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 2), 100000);
  EXPECT_EQ(f.Memo(1), "");
  f.SetLong("P:Id", 1);
  Vrk$FILE_GETfk(f.block(), f.key(1));
  Vrk$BLOB_YIELD(f.block(), 2);
  EXPECT_EQ(Pop(), "zzz");
  // A PUT that did not touch the blob keeps it.
  Vrk$FILE_PUT(f.block());
  Vrk$FILE_GETfk(f.block(), f.key(1));
  EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 2), 3);

  // Position 1 is a memo, not a blob; 3 is nothing.
  EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 1), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  Push("x");
  Vrk$BLOB_TAKE(f.block(), 3);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  Vrk$PushLong(12345);
  Vrk$BLOB_GET_PROPERTY(f.block(), 2);
  EXPECT_EQ(Pop(), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);

  // DESTROY of an open block closes it and releases its memo buffers.
  VRK$FILE_DESTROY(f.block(), 0);
  EXPECT_EQ(Copy(f.memo(1)->buffer), nullptr);
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyAll);  // nobody holds the table
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 2);
  Vrk$FILE_CLOSE(f.block());
}

}  // namespace
