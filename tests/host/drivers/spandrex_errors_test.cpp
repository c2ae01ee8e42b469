// SPANDREX's failures: names that find nothing, definitions that do not agree, foreign and
// damaged files, access and sharing, and table names that try to change the SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/spandrex_files.h"
#include "tests/support/runtime_test.h"

namespace {

using spxtest::ScratchDir;
using spxtest::TestFile;

// K:Id LONG, K:Name STRING(12), key K:ById on Id (unique), memo K:Note of 40 bytes.
void DefineSmall(TestFile& f, uint32_t nameSize = 12) {
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "K:Id", nullptr);
  b.AddField(kTypeString, nameSize, "K:Name", 0, nullptr, nullptr);
  b.EndGroup();
  dynfile::KeyHandle* k = b.AddKey(0);
  k->SetLabel("K:ById");
  k->AddComponent(1, 1);
  dynfile::MemoHandle* m = b.AddMemo();
  m->SetLabel("K:Note");
  m->SetFlags(kMemoMemo);
  m->SetSize(40);
  f.Finish();
}

// Creates a file with n records (ids 1..n).
void MakeFile(const std::string& name, int n) {
  TestFile f(name);
  DefineSmall(f);
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  for (int i = 1; i <= n; ++i) {
    f.Clear();
    f.SetLong("K:Id", i);
    f.SetString("K:Name", "name " + std::to_string(i));
    Vrk$FILE_ADD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
  }
  Vrk$FILE_CLOSE(f.block());
}

// Opens the name with the small definition and reads every record; the first error met.
int32_t OpenAndReadAll(const std::string& name, uint32_t access = kAccessReadWriteShared) {
  TestFile f(name);
  DefineSmall(f);
  Vrk$FILE_OPEN(f.block(), access);
  int32_t error = Vrk$ERRORCODE();
  if (error != 0) return error;
  Vrk$FILE_SET(f.block());
  do {
    Vrk$FILE_NEXT(f.block());
  } while (Vrk$ERRORCODE() == 0);
  error = Vrk$ERRORCODE();
  Vrk$FILE_CLOSE(f.block());
  return error == kErrRecordNotAvailable ? 0 : error;
}

void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

class SpandrexErrors : public testsupport::RuntimeTest {
 protected:
  ScratchDir dir;
};

TEST_F(SpandrexErrors, OpenReportsWhatIsWrongWithTheName) {
  MakeFile(dir.RuntimePath("a.spx"), 1);
  {
    std::ofstream text(dir.HostPath("text.txt"));
    text << "plain text, not a database of any kind\n";
  }
  RunSql(dir.HostPath("other.db"), "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  const struct {
    std::string name;
    int32_t error;
  } cases[] = {
      {dir.RuntimePath("missing.spx"), kErrFileNotFound},
      {dir.RuntimePath("nodir\\a.spx"), kErrPathNotFound},
      {dir.RuntimePath("a.spx") + "\\!nosuchtable", kErrFileNotFound},
      {dir.RuntimePath("text.txt"), kErrFileSystem},
      {dir.RuntimePath("other.db"), kErrFileSystem},
      {"\\!table", kErrInvalidFileName},
  };
  for (const auto& c : cases) {
    Vrk$clearerror();
    EXPECT_EQ(OpenAndReadAll(c.name), c.error) << c.name;
  }
  EXPECT_EQ(OpenAndReadAll(dir.RuntimePath("a.spx")), 0);

  // A 0 byte inside the name would make it name another file than it says.
  TestFile nul(dir.RuntimePath("a.spx"));
  DefineSmall(nul);
  std::string withNul = dir.RuntimePath("a.spx") + std::string(1, '\0') + "x";
  CountedString& n = nul.block()->name;
  std::free(n.text);
  n.text = static_cast<char*>(std::malloc(withNul.size()));
  std::memcpy(n.text, withNul.data(), withNul.size());
  n.length = static_cast<uint32_t>(withNul.size());
  Vrk$FILE_OPEN(nul.block(), kAccessReadWriteShared);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrInvalidFileName);

  // Neither failed open touched the foreign files.
  std::ifstream text(dir.HostPath("text.txt"));
  std::string line;
  std::getline(text, line);
  EXPECT_EQ(line, "plain text, not a database of any kind");
}

TEST_F(SpandrexErrors, ADefinitionThatDoesNotAgreeWithTheFileIsRefused) {
  std::string name = dir.RuntimePath("a.spx");
  MakeFile(name, 1);
  TestFile wider(name);
  DefineSmall(wider, 13);
  Vrk$FILE_OPEN(wider.block(), kAccessReadWriteShared);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrInvalidRecordDeclaration);

  // A key whose component is no field of the record cannot be created.
  TestFile broken(dir.RuntimePath("b.spx"));
  broken.builder().StartGroup(nullptr, nullptr);
  broken.builder().AddSimple(kTypeLong, "B:Id", nullptr);
  broken.builder().EndGroup();
  broken.builder().AddKey(0)->AddComponent(2, 1);
  broken.Finish();
  Vrk$FILE_CREATE(broken.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrInvalidRecordDeclaration);
  std::ifstream none(dir.HostPath("b.spx"));
  EXPECT_FALSE(none.good());
}

TEST_F(SpandrexErrors, StatementsOnABlockThatIsNotOpen) {
  TestFile f(dir.RuntimePath("a.spx"));
  DefineSmall(f);
  for (void (*statement)(FileBlock*) :
       {Vrk$FILE_NEXT, Vrk$FILE_PREVIOUS, Vrk$FILE_ADD, Vrk$FILE_PUT, Vrk$FILE_DELETE,
        Vrk$FILE_CLOSE, Vrk$FILE_SET, Vrk$FILE_APPEND, Vrk$FILE_BUILD}) {
    Vrk$clearerror();
    statement(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
  }
  Vrk$FILE_GETfk(f.block(), f.key(1));
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
  EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 1), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
}

TEST_F(SpandrexErrors, DamagedFilesGiveErrorsNotCrashes) {
  std::string name = dir.RuntimePath("a.spx");
  std::string path = dir.HostPath("a.spx");
  MakeFile(name, 300);
  std::ifstream in(path, std::ios::binary);
  std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(original.size(), 8192u);

  // Garbage over each page in turn (the header's page too), then a file cut short.
  int failures = 0;
  for (size_t at = 0; at < original.size(); at += 4096) {
    std::string damaged = original;
    for (size_t i = at; i < at + 4096 && i < damaged.size(); ++i) {
      damaged[i] = static_cast<char>((i * 7919) ^ 0x5A);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    Vrk$clearerror();
    if (OpenAndReadAll(name) != 0) ++failures;
  }
  EXPECT_GT(failures, 0);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << original.substr(0, 5000);
  EXPECT_NE(OpenAndReadAll(name), 0);

  // A definition or a record damaged inside a sound database.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
  ASSERT_EQ(OpenAndReadAll(name), 0);
  RunSql(path, "UPDATE spx_data_1 SET rec = x'0102' WHERE id = 5");
  EXPECT_EQ(OpenAndReadAll(name), kErrFileSystem);
  EXPECT_EQ(spxtest::FileErrorMessage(), "a record of the file is damaged");
  RunSql(path, "UPDATE spandrex_tables SET layout = x'5654010000'");
  EXPECT_EQ(OpenAndReadAll(name), kErrFileSystem);
  RunSql(path, "UPDATE spandrex_keys SET components = '1,x'");
  EXPECT_EQ(OpenAndReadAll(name), kErrFileSystem);
}

TEST_F(SpandrexErrors, AccessAndSharing) {
  std::string name = dir.RuntimePath("a.spx");
  MakeFile(name, 2);
  TestFile a(name), b(name);
  DefineSmall(a);
  DefineSmall(b);

  Vrk$FILE_OPEN(a.block(), kAccessReadWrite | kShareDenyAll);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_OPEN(a.block(), kAccessReadWrite | kShareDenyAll);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileAlreadyOpen);
  Vrk$FILE_OPEN(b.block(), kAccessRead | kShareDenyNone);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  // A table that is open cannot be created again or removed.
  Vrk$FILE_CREATE(b.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$FILE_REMOVE(b.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$FILE_CLOSE(a.block());

  // 34: read/write, others may read but not write.
  Vrk$FILE_OPEN(a.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_OPEN(b.block(), kAccessRead | kShareDenyNone);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_CLOSE(b.block());
  Vrk$FILE_OPEN(b.block(), kAccessReadWrite | kShareDenyNone);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$FILE_CLOSE(a.block());

  // Read only, and write only.
  Vrk$FILE_OPEN(a.block(), kAccessRead | kShareDenyNone);
  a.Clear();
  a.SetLong("K:Id", 9);
  Vrk$FILE_ADD(a.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$FILE_CLOSE(a.block());
  Vrk$FILE_OPEN(a.block(), kAccessWrite | kShareDenyNone);
  Vrk$FILE_NEXT(a.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$FILE_ADD(a.block());
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_CLOSE(a.block());
  Vrk$FILE_OPEN(a.block(), 0x77);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
}

// Reading needs only read access: a file in a folder that cannot be written, or one that cannot
// be written itself, opens for reading and refuses writing; a new file in a folder that cannot
// be written is refused as access denied. The reader runs in a child process as an
// unprivileged user, because permissions do not bind the superuser.
TEST_F(SpandrexErrors, AFileThatCannotBeWrittenOpensForReading) {
  struct Case {
    const char* what;
    mode_t folder;
    mode_t file;
  };
  for (Case c : {Case{"read-only folder", 0555, 0666}, Case{"read-only file", 0777, 0444}}) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    std::string folder = scratch.HostPath("");
    std::string name = scratch.RuntimePath("a.spx");
    MakeFile(name, 3);
    ASSERT_EQ(::chmod(scratch.HostPath("a.spx").c_str(), c.file), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
      int32_t read = OpenAndReadAll(name, kAccessRead | kShareDenyNone);
      int32_t write = OpenAndReadAll(name, kAccessReadWrite | kShareDenyNone);
      int32_t create = kErrAccessDenied;
      if (c.folder == 0555) {
        TestFile fresh(scratch.RuntimePath("new.spx"));
        DefineSmall(fresh);
        Vrk$FILE_CREATE(fresh.block());
        create = Vrk$ERRORCODE();
      }
      ::_exit(read == 0 && write == kErrAccessDenied && create == kErrAccessDenied ? 0
                                                                                : 100 + read);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "100 + the read's error, or 100 when writing or creating was not refused";
  }
}

TEST_F(SpandrexErrors, TableNamesCannotChangeWhatTheSqlDoes) {
  std::string file = dir.RuntimePath("a.spx");
  MakeFile(file + "\\!keep", 3);
  const std::string hostile[] = {
      "x\"; DROP TABLE spandrex_tables; --",
      "y'); DELETE FROM spandrex_tables; --",
      "spandrex_tables",
      "spx_data_1",
  };
  for (const std::string& table : hostile) {
    MakeFile(file + "\\!" + table, 2);
    EXPECT_EQ(OpenAndReadAll(file + "\\!" + table), 0) << table;
  }
  TestFile keep(file + "\\!keep");
  DefineSmall(keep);
  Vrk$FILE_OPEN(keep.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Vrk$FILE_RECORDS(keep.block()), 3);
  Vrk$FILE_CLOSE(keep.block());
}

}  // namespace
