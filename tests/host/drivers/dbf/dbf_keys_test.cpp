// Keys of .DBF files, kept in memory: GET by value, key order forward and backward with
// NOCASE, DUP and descending components, unique keys refusing a duplicate on ADD and PUT,
// DELETE taking the record out of its keys, APPEND leaving the keys to BUILD, and RESET in key
// order from a record's position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/dbf/dbf_test_files.h"
#include "tests/support/runtime_test.h"

namespace {

using dbftest::DbfFile;
using dbftest::FileErrorMessage;

class DbfKeys : public testsupport::RuntimeTest {
 protected:
  dbftest::ScratchDir dir;
  std::string name = dir.RuntimePath("people.DBF");

  // Id LONG, Name STRING(12), Age SHORT; keys: ById (unique), ByName (DUP, NOCASE),
  // ByAgeDown (DUP, Age descending then Id).
  void Declare(DbfFile& f) {
    dynfile::FileBlockBuilder& b = f.builder();
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "Id", nullptr);
    b.AddField(kTypeString, 12, "Name", 0, nullptr, nullptr);
    b.AddSimple(kTypeShort, "Age", nullptr);
    b.EndGroup();
    dynfile::KeyHandle* byId = b.AddKey(kKeyPrimary);
    byId->SetLabel("ById");
    byId->AddComponent(1, 1);
    dynfile::KeyHandle* byName = b.AddKey(kKeyDup | kKeyNocase);
    byName->SetLabel("ByName");
    byName->AddComponent(2, 1);
    dynfile::KeyHandle* byAge = b.AddKey(kKeyDup);
    byAge->SetLabel("ByAgeDown");
    byAge->AddComponent(3, -1);
    byAge->AddComponent(1, 1);
    f.Finish();
  }

  void Add(DbfFile& f, int id, const char* name, int age, int32_t expected = 0) {
    f.Clear();
    f.Set("Id", std::to_string(id));
    f.Set("Name", name);
    f.Set("Age", std::to_string(age));
    Vrk$FILE_ADD(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), expected) << FileErrorMessage();
  }

  std::vector<std::string> Walk(DbfFile& f, bool forward) {
    std::vector<std::string> ids;
    for (;;) {
      if (forward) {
        Vrk$FILE_NEXT(f.block());
      } else {
        Vrk$FILE_PREVIOUS(f.block());
      }
      if (Vrk$ERRORCODE() != 0) break;
      ids.push_back(f.Get("Id"));
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << FileErrorMessage();
    return ids;
  }

  void Open(DbfFile& f) {
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  }
};

using Ids = std::vector<std::string>;

TEST_F(DbfKeys, KeysOrderAndFindRecordsAndAreKeptByEveryWrite) {
  DbfFile f("V60db3X.dll", name);
  Declare(f);
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  Open(f);
  Add(f, 3, "carol", 30);
  Add(f, 1, "Bob", 40);
  Add(f, 2, "alice", 30);
  Add(f, 4, "BOB", 25);
  Add(f, 1, "dup", 1, kErrDuplicateKey);  // ById is unique: nothing is written
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 4);

  Vrk$FILE_SETk(f.key(1));
  EXPECT_EQ(Walk(f, true), (Ids{"1", "2", "3", "4"}));
  EXPECT_EQ(Walk(f, false), (Ids{"4", "3", "2", "1"}));
  Vrk$FILE_SETk(f.key(2));  // without case; equal names in file order
  EXPECT_EQ(Walk(f, true), (Ids{"2", "1", "4", "3"}));
  Vrk$FILE_SETk(f.key(3));  // age descending, then id
  EXPECT_EQ(Walk(f, true), (Ids{"1", "2", "3", "4"}));

  // GET by value, and SET from a value.
  f.Clear();
  f.Set("Id", "3");
  Vrk$FILE_GETfk(f.block(), f.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(f.Get("Name"), "carol");
  f.Set("Id", "9");
  Vrk$FILE_GETfk(f.block(), f.key(1));
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotFound);
  f.Set("Name", "b");
  Vrk$FILE_SETkk(f.key(2), f.key(2));
  EXPECT_EQ(Walk(f, true), (Ids{"1", "4", "3"}));

  // PUT moves a record in its keys and refuses a duplicate; DELETE takes it out.
  f.Set("Id", "4");
  Vrk$FILE_GETfk(f.block(), f.key(1));
  f.Set("Name", "aaron");
  Vrk$FILE_PUT(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  f.Set("Id", "2");
  Vrk$FILE_PUT(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
  Vrk$FILE_SETk(f.key(2));
  EXPECT_EQ(Walk(f, true), (Ids{"4", "2", "1", "3"}));
  f.Set("Id", "2");
  Vrk$FILE_GETfk(f.block(), f.key(1));
  Vrk$FILE_DELETE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  Vrk$FILE_SETk(f.key(1));
  EXPECT_EQ(Walk(f, true), (Ids{"1", "3", "4"}));

  // RESET in key order from a position, inclusive.
  f.Set("Id", "3");
  Vrk$FILE_GETfk(f.block(), f.key(1));
  Vrk$FILE_POSITIONk(f.key(2));
  std::string at = testsupport::Pop();
  testsupport::Push(at);
  Vrk$FILE_RESETk(f.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(Walk(f, true), (Ids{"3"}));
  Vrk$FILE_CLOSE(f.block());

  // Opened again, the keys are built from the file.
  Open(f);
  Vrk$FILE_SETk(f.key(3));
  EXPECT_EQ(Walk(f, true), (Ids{"1", "3", "4"}));
  Vrk$FILE_CLOSE(f.block());
}

TEST_F(DbfKeys, AppendLeavesTheKeysToBuildAndBuildFindsDuplicates) {
  DbfFile f("V60foxX.dll", name);
  Declare(f);
  Vrk$FILE_CREATE(f.block());
  Open(f);
  for (int id : {5, 2, 9}) {
    f.Clear();
    f.Set("Id", std::to_string(id));
    Vrk$FILE_APPEND(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  }
  Vrk$FILE_BUILD(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  Vrk$FILE_SETk(f.key(1));
  EXPECT_EQ(Walk(f, true), (Ids{"2", "5", "9"}));

  f.Set("Id", "2");
  Vrk$FILE_APPEND(f.block());  // not checked against the unique key
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_BUILD(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
  Vrk$FILE_CLOSE(f.block());
}

}  // namespace
