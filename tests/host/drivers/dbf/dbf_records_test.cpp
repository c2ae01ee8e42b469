// The .DBF drivers' records, for each flavour: a file made by CREATE takes records by ADD and
// gives them back in file order with every value (memos included) after it is opened again;
// DELETE marks a record that file order then skips and RECORDS leaves out; PUT rewrites a
// record and its memo; POSITION and REGET find a record by number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/dbf/dbf_test_files.h"
#include "tests/support/runtime_test.h"

namespace {

using dbftest::DbfFile;
using dbftest::Day;
using dbftest::FileErrorMessage;

struct Flavour {
  const char* library;
  bool fox;
};

class DbfRecords : public testsupport::RuntimeTest, public testing::WithParamInterface<Flavour> {
 public:
  dbftest::ScratchDir dir;

  // Id, Name, Amount DECIMAL(9,2), Born DATE, Active BYTE, Ratio REAL, Notes memo; FoxPro also
  // a date-and-time stamp and a DECIMAL(19,4).
  void Declare(DbfFile& f) {
    dynfile::FileBlockBuilder& b = f.builder();
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "CUS:Id", nullptr);
    b.AddField(kTypeString, 20, "CUS:Name", 0, nullptr, nullptr);
    b.AddField(kTypeDecimal, 5, "CUS:Amount", 2, nullptr, nullptr);
    b.AddSimple(kTypeDate, "CUS:Born", nullptr);
    b.AddSimple(kTypeByte, "CUS:Active", nullptr);
    b.AddSimple(kTypeReal, "CUS:Ratio", nullptr);
    if (GetParam().fox) {
      b.StartGroup("CUS:Stamp", nullptr);
      b.AddSimple(kTypeDate, "CUS:StampDay", nullptr);
      b.AddSimple(kTypeTime, "CUS:StampTime", nullptr);
      b.EndGroup();
      b.AddField(kTypeDecimal, 10, "CUS:Money", 4, nullptr, nullptr);
    }
    b.EndGroup();
    dynfile::MemoHandle* notes = b.AddMemo();
    notes->SetLabel("CUS:Notes");
    notes->SetFlags(kMemoMemo);
    notes->SetSize(2000);
    f.Finish();
  }

  struct Row {
    std::string id, name, amount, born, active, ratio, notes, stampDay, stampTime, money;
  };

  void Fill(DbfFile& f, const Row& r) {
    f.Clear();
    f.Set("CUS:Id", r.id);
    f.Set("CUS:Name", r.name);
    f.Set("CUS:Amount", r.amount);
    f.Set("CUS:Born", r.born);
    f.Set("CUS:Active", r.active);
    f.Set("CUS:Ratio", r.ratio);
    if (GetParam().fox) {
      f.Set("CUS:StampDay", r.stampDay);
      f.Set("CUS:StampTime", r.stampTime);
      f.Set("CUS:Money", r.money);
    }
    f.SetMemo(1, r.notes);
  }

  void ExpectRow(DbfFile& f, const Row& r) {
    EXPECT_EQ(f.Get("CUS:Id"), r.id);
    EXPECT_EQ(f.Get("CUS:Name"), r.name);
    EXPECT_EQ(f.Get("CUS:Amount"), r.amount);
    EXPECT_EQ(f.Get("CUS:Born"), r.born);
    EXPECT_EQ(f.Get("CUS:Active"), r.active);
    EXPECT_EQ(f.Get("CUS:Ratio"), r.ratio);
    if (GetParam().fox) {
      EXPECT_EQ(f.Get("CUS:StampDay"), r.stampDay);
      EXPECT_EQ(f.Get("CUS:StampTime"), r.stampTime);
      EXPECT_EQ(f.Get("CUS:Money"), r.money);
    }
    EXPECT_EQ(f.Memo(1), r.notes);
  }
};

const DbfRecords::Row kRows[] = {
    {"1", "Ann Smith", "1234.5", Day(1980, 2, 29), "1", "0.1", "first line\r\nsecond line",
     Day(2024, 12, 31), "4500001", "-922337203685477.5807"},
    {"-42", "Bob", "-0.01", "0", "0", "-1234567.875", "", "0", "0", "0"},
    {"2147483647", "Zoe", "9999999.99", Day(1800, 1, 1), "1", "0.0000001",
     std::string(1500, 'x'), Day(1999, 1, 1), "1", "12.3456"},
};

TEST_P(DbfRecords, RecordsComeBackWithEveryValueAfterTheFileIsOpenedAgain) {
  std::string name = dir.RuntimePath("cust.dbf");
  {
    DbfFile f(GetParam().library, name);
    Declare(f);
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    for (const Row& r : kRows) {
      Fill(f, r);
      Vrk$FILE_ADD(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    }
    Vrk$FILE_CLOSE(f.block());
  }
  DbfFile f(GetParam().library, name);
  Declare(f);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 3);
  Vrk$FILE_SET(f.block());
  for (const Row& r : kRows) {
    Vrk$FILE_NEXT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    ExpectRow(f, r);
  }
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
  Vrk$FILE_PREVIOUS(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  ExpectRow(f, kRows[2]);

  // The second record goes; file order steps over it, RECORDS leaves it out.
  Vrk$FILE_SET(f.block());
  Vrk$FILE_NEXT(f.block());
  Vrk$FILE_POSITION(f.block());
  std::string first = testsupport::Pop();
  Vrk$FILE_NEXT(f.block());
  Vrk$FILE_DELETE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 2);
  Vrk$FILE_SET(f.block());
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(f.Get("CUS:Id"), "1");
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(f.Get("CUS:Id"), "2147483647");

  // PUT of the first record, with a memo that no longer fits its old blocks.
  testsupport::Push(first);
  Vrk$FILE_REGET(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(f.Get("CUS:Id"), "1");
  Row changed = kRows[0];
  changed.name = "Ann Jones";
  changed.notes = std::string(1800, 'n');
  Fill(f, changed);
  Vrk$FILE_PUT(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  Vrk$FILE_CLOSE(f.block());

  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  Vrk$FILE_SET(f.block());
  Vrk$FILE_NEXT(f.block());
  ExpectRow(f, changed);
  Vrk$FILE_NEXT(f.block());
  ExpectRow(f, kRows[2]);
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 2);
  Vrk$FILE_PUT(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$FILE_CLOSE(f.block());
}

INSTANTIATE_TEST_SUITE_P(Flavours, DbfRecords,
                         testing::Values(Flavour{"V60db3X.dll", false},
                                         Flavour{"V60db4X.dll", false},
                                         Flavour{"V60clpX.dll", false},
                                         Flavour{"V60foxX.dll", true}),
                         [](const testing::TestParamInfo<Flavour>& info) {
                           std::string n = info.param.library;
                           return n.substr(3, 3);
                         });

}  // namespace

namespace {

class DbfMemos : public testsupport::RuntimeTest {
 protected:
  dbftest::ScratchDir dir;
  std::string name = dir.RuntimePath("notes.dbf");

  static void Declare(DbfFile& f, int32_t memoSize) {
    dynfile::FileBlockBuilder& b = f.builder();
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "Id", nullptr);
    b.EndGroup();
    dynfile::MemoHandle* notes = b.AddMemo();
    notes->SetLabel("Notes");
    notes->SetFlags(kMemoMemo);
    notes->SetSize(memoSize);
    f.Finish();
  }
};

// A definition whose memo is smaller than what the file holds reads the part that fits; PUT
// and ADD of a record whose memo it left unchanged keep the whole memo, and one it changed
// writes the change.
TEST_F(DbfMemos, AMemoLongerThanTheBufferIsNotCutByWritesThatLeaveItAlone) {
  std::string longText = std::string(900, 'x') + "end";
  {
    DbfFile f("V60db4X.dll", name);
    Declare(f, 1000);
    Vrk$FILE_CREATE(f.block());
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    for (int id : {1, 2}) {
      f.Set("Id", std::to_string(id));
      f.SetMemo(1, longText);
      Vrk$FILE_ADD(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    }
    Vrk$FILE_CLOSE(f.block());
  }
  {
    DbfFile f("V60db4X.dll", name);
    Declare(f, 100);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    Vrk$FILE_SET(f.block());
    Vrk$FILE_NEXT(f.block());
    EXPECT_EQ(f.Memo(1), std::string(100, 'x'));
    f.Set("Id", "10");
    Vrk$FILE_PUT(f.block());  // the memo left alone
    f.Set("Id", "11");
    Vrk$FILE_ADD(f.block());  // a copy of the record
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    Vrk$FILE_SET(f.block());
    Vrk$FILE_NEXT(f.block());
    Vrk$FILE_NEXT(f.block());
    f.SetMemo(1, "short now");
    Vrk$FILE_PUT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    Vrk$FILE_CLOSE(f.block());
  }
  DbfFile f("V60db4X.dll", name);
  Declare(f, 1000);
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  Vrk$FILE_SET(f.block());
  std::vector<std::string> seen;
  for (Vrk$FILE_NEXT(f.block()); Vrk$ERRORCODE() == 0; Vrk$FILE_NEXT(f.block())) {
    seen.push_back(f.Get("Id") + ":" + f.Memo(1));
  }
  Vrk$clearerror();
  EXPECT_EQ(seen, (std::vector<std::string>{"10:" + longText, "2:short now", "11:" + longText}));
  Vrk$FILE_CLOSE(f.block());
}

// A definition whose STRING is narrower than its column reads the part that fits; PUT keeps
// the rest of the column while the field still holds that part, and writes a changed value
// blank-padded.
TEST_F(DbfMemos, ANarrowFieldLeavesTheRestOfItsColumnUntilItChanges) {
  auto declare = [](DbfFile& f, uint32_t width) {
    dynfile::FileBlockBuilder& b = f.builder();
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "Id", nullptr);
    b.AddField(kTypeString, width, "Name", 0, nullptr, nullptr);
    b.EndGroup();
    f.Finish();
  };
  {
    DbfFile f("V60db3X.dll", name);
    declare(f, 30);
    Vrk$FILE_CREATE(f.block());
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    for (int id : {1, 2}) {
      f.Set("Id", std::to_string(id));
      f.Set("Name", "Bartholomew Aloysius Smith");
      Vrk$FILE_ADD(f.block());
    }
    Vrk$FILE_CLOSE(f.block());
  }
  {
    DbfFile f("V60db3X.dll", name);
    declare(f, 10);
    Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    Vrk$FILE_SET(f.block());
    Vrk$FILE_NEXT(f.block());
    EXPECT_EQ(f.Get("Name"), "Bartholome");
    f.Set("Id", "10");
    Vrk$FILE_PUT(f.block());
    Vrk$FILE_NEXT(f.block());
    f.Set("Name", "Bart");
    Vrk$FILE_PUT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    Vrk$FILE_CLOSE(f.block());
  }
  DbfFile f("V60db3X.dll", name);
  declare(f, 30);
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  Vrk$FILE_SET(f.block());
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(f.Get("Id") + ":" + f.Get("Name"), "10:Bartholomew Aloysius Smith");
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(f.Get("Id") + ":" + f.Get("Name"), "2:Bart");
  Vrk$FILE_CLOSE(f.block());
}

}  // namespace
