// The ODBC driver's own behaviour, against PostgreSQL and SQLite: keyset reading across batch
// borders, rows changed by another program, names that try to escape, the engine's errors
// without the password, and transaction frames.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/driver_library_cache.h"
#include "dynfile/file_block_builder.h"
#include "host/runtime/error_state.h"
#include "host/runtime/library_loading.h"
#include "host/runtime/values/day_numbers.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/value_stack.h"
#include "tests/host/drivers/odbc/odbc_engines.h"
#include "tests/support/runtime_test.h"

namespace {

using odbctest::EngineSql;
using testsupport::Pop;
using testsupport::Push;

// A file of Id LONG, Name STRING(10), Rank SHORT on the engine, with the keys ById (unique),
// ByName (DUP, NOCASE) and ByRankName (DUP, -Rank then Name).
struct Table {
  std::unique_ptr<dynfile::FileBlockBuilder> builder;
  FileBlock* block() { return builder->Block(); }
  KeyBlock* key(int k) { return block()->keys[k - 1]; }
  ~Table() {
    if (block()->driver != nullptr) VRK$FILE_DESTROY(block(), 0);
    char* record = block()->record;
    block()->record = nullptr;
    builder.reset();
    std::free(record);
  }
};

class OdbcDriver : public testsupport::RuntimeTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    driver_ = dynfile::LoadDriverRecord("V60odbX");
    ASSERT_NE(driver_, nullptr) << host::LastLibraryLoadError();
  }
  void TearDown() override {
    tables_.clear();
    RuntimeTest::TearDown();
  }
  bool postgres() const { return GetParam(); }

  Table& Define(const std::string& name, const std::string& owner, const std::string& options = "",
                bool blob = false, bool dynamic = false) {
    auto t = std::make_unique<Table>();
    t->builder = std::make_unique<dynfile::FileBlockBuilder>(1);
    dynfile::FileBlockBuilder& b = *t->builder;
    b.SetName(name.c_str());
    b.SetOwner(owner.c_str());
    b.SetDriverString(options.c_str());
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "T:Id", nullptr);
    b.AddField(kTypeString, 10, "T:Name", 0, nullptr, nullptr);
    b.AddSimple(kTypeShort, "T:Rank", nullptr);
    b.EndGroup();
    dynfile::KeyHandle* byId = b.AddKey(0);
    byId->SetLabel("T:ById");
    byId->AddComponent(1, 1);
    dynfile::KeyHandle* byName = b.AddKey(kKeyDup | kKeyNocase);
    byName->SetLabel("T:ByName");
    byName->AddComponent(2, 1);
    dynfile::KeyHandle* byRank = b.AddKey(kKeyDup);
    byRank->SetLabel("T:ByRankName");
    byRank->AddComponent(3, -1);
    byRank->AddComponent(2, 1);
    if (dynamic) {
      dynfile::KeyHandle* any = b.AddKey(kKeyDup | kKeyIndex | kKeyIndexWithoutComponents);
      any->SetLabel("T:Any");
    }
    if (blob) {
      dynfile::MemoHandle* data = b.AddMemo();
      data->SetLabel("T:Data");
      data->SetFlags(kMemoBlob);
    }
    b.EndDeclaration();
    ClassDesc layout(t->block()->typeBlock, 1);
    b.SetRecordSize(layout.FieldDesc(0)->size);
    EXPECT_EQ(b.AllocateRecord(), 0);
    t->block()->driver = driver_->entry;
    tables_.push_back(std::move(t));
    return *tables_.back();
  }
  Table& Made(const std::string& name, const std::string& options = "", bool blob = false,
              bool dynamic = false) {
    Table& t = Define(name, odbctest::Connection(postgres()), options, blob, dynamic);
    Vrk$FILE_CREATE(t.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    return t;
  }
  void Fill(Table& t, int32_t id, const std::string& name, int16_t rank) {
    std::memset(t.block()->record, ' ', t.block()->recordSize);
    std::memcpy(t.block()->record, &id, 4);
    std::memcpy(t.block()->record + 4, name.data(), name.size() < 10 ? name.size() : 10);
    std::memcpy(t.block()->record + 14, &rank, 2);
  }
  void Add(Table& t, int32_t id, const std::string& name, int16_t rank) {
    Fill(t, id, name, rank);
    Vrk$FILE_ADD(t.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << id << ": " << host::FileErrorMessage();
  }
  int32_t Id(Table& t) {
    int32_t id;
    std::memcpy(&id, t.block()->record, 4);
    return id;
  }
  std::vector<int32_t> ReadAll(Table& t, void (*step)(FileBlock*)) {
    std::vector<int32_t> ids;
    for (int guard = 0; guard < 1000; ++guard) {
      step(t.block());
      if (Vrk$ERRORCODE() != kErrNone) break;
      ids.push_back(Id(t));
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << host::FileErrorMessage();
    Vrk$clearerror();
    return ids;
  }
  // The ids of the next n rows in the block's order.
  std::vector<int32_t> ReadNext(Table& t, int n) {
    std::vector<int32_t> ids;
    for (int i = 0; i < n; ++i) {
      Vrk$FILE_NEXT(t.block());
      ids.push_back(Id(t));
    }
    return ids;
  }
  std::string Sql(const std::string& sql) {
    bool ok = false;
    std::string out = EngineSql(postgres(), sql, &ok);
    EXPECT_TRUE(ok) << sql << ": " << out;
    return out;
  }

  DriverRecord* driver_ = nullptr;
  std::vector<std::unique_ptr<Table>> tables_;
};

using Ids = std::vector<int32_t>;

TEST_P(OdbcDriver, KeyOrderReadsEveryRowOnceAcrossBatchBordersBothWays) {
  // Two rows a batch: equal names and ranks sit on both sides of batch borders.
  Table& t = Made("ranks", "BATCH=2");
  Add(t, 1, "b", 1);
  Add(t, 2, "A", 2);
  Add(t, 3, "b", 2);
  Add(t, 4, "a", 1);
  Add(t, 5, "B", 2);
  Add(t, 6, "c", 1);
  Add(t, 7, "a", 2);
  Vrk$FILE_SETk(t.key(2));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{2, 4, 7, 1, 3, 5, 6}));
  Vrk$FILE_SETk(t.key(2));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{6, 5, 3, 1, 7, 4, 2}));
  // Rank descending, then name: the components run different ways.
  Vrk$FILE_SETk(t.key(3));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{2, 5, 7, 3, 4, 1, 6}));
  Vrk$FILE_SETk(t.key(3));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{6, 1, 4, 3, 7, 5, 2}));
  // From a value, then turning round in the middle.
  Fill(t, 0, "B", 0);
  Vrk$FILE_SETkk(t.key(2), t.key(2));
  Vrk$FILE_NEXT(t.block());
  EXPECT_EQ(Id(t), 1);
  Vrk$FILE_NEXT(t.block());
  EXPECT_EQ(Id(t), 3);
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{1, 7, 4, 2}));
  // A position in key order, and a read from it after RESET.
  Fill(t, 5, "", 0);
  Vrk$FILE_GETfk(t.block(), t.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone);
  Vrk$FILE_POSITIONk(t.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  std::string position = testsupport::Pop();
  Vrk$FILE_NEXT(t.block());
  testsupport::Push(position);
  Vrk$FILE_RESETk(t.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{5, 6}));
}

TEST_P(OdbcDriver, PutAndDeleteRefuseARowAnotherProgramChanged) {
  Table& t = Made("shared");
  Add(t, 1, "one", 1);
  Add(t, 2, "two", 2);
  Vrk$FILE_SET(t.block());
  Vrk$FILE_NEXT(t.block());
  ASSERT_EQ(Id(t), 1);
  Sql("UPDATE shared SET \"Name\" = 'theirs' WHERE \"Id\" = 1");
  std::memcpy(t.block()->record + 4, "mine      ", 10);
  Vrk$FILE_PUT(t.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  EXPECT_NE(host::FileErrorMessage().find("changed or removed by another program"),
            std::string::npos)
      << host::FileErrorMessage();
  Vrk$clearerror();
  EXPECT_EQ(Sql("SELECT \"Name\" FROM shared WHERE \"Id\" = 1"), "theirs");
  // Read again, the row can be changed.
  Fill(t, 1, "", 0);
  Vrk$FILE_GETfk(t.block(), t.key(1));
  std::memcpy(t.block()->record + 4, "mine      ", 10);
  Vrk$FILE_PUT(t.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Sql("SELECT \"Name\" FROM shared WHERE \"Id\" = 1"), "mine");
  // A row that another program removed is not deleted silently either.
  Vrk$FILE_NEXT(t.block());
  ASSERT_EQ(Id(t), 2);
  Sql("DELETE FROM shared WHERE \"Id\" = 2");
  Vrk$FILE_DELETE(t.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  Vrk$clearerror();
}

TEST_P(OdbcDriver, NamesAndValuesThatTryToEscapeStayNamesAndValues) {
  Sql("DROP TABLE IF EXISTS y");
  Sql("CREATE TABLE y (v INTEGER)");
  const std::string name = "x\"; DROP TABLE y; --";
  Table& t = Made(name);
  Add(t, 1, "'); DROP", 1);
  Vrk$FILE_CLOSE(t.block());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM y"), "0");
  EXPECT_EQ(Sql("SELECT \"Name\" FROM \"x\"\"; DROP TABLE y; --\""), "'); DROP");
  Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$FILE_SET(t.block());
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), Ids{1});
}

TEST_P(OdbcDriver, TextOfAnyBytesReadsBackAsWrittenInBothOrders) {
  // Quotes, commas, parentheses, backslashes, blanks, an empty text, UTF-8 bytes and line
  // breaks that look like the start of a row: what the engine must quote or escape when it
  // hands rows over as one text, a line each (the last one is also the last row of the text).
  const std::vector<std::string> names = {"a,b\"c",        "(x) y\\z",      "",
                                          "M\xc3\xbcller", " \"q\"\\",      "\xe2\x82\xac 5",
                                          "a\n(9,\"x\")",   "\n(\n\")\n(\"\n"};
  Table& t = Made("texts");
  for (size_t i = 0; i < names.size(); ++i) Add(t, static_cast<int32_t>(i + 1), names[i], 1);
  auto name = [&] {
    std::string n(t.block()->record + 4, 10);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n;
  };
  auto readAll = [&](void (*step)(FileBlock*)) {
    std::vector<std::string> got;
    for (;;) {
      step(t.block());
      if (Vrk$ERRORCODE() != kErrNone) break;
      got.push_back(std::to_string(Id(t)) + "=" + name());
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << host::FileErrorMessage();
    Vrk$clearerror();
    return got;
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < names.size(); ++i)
    expected.push_back(std::to_string(i + 1) + "=" + names[i]);
  Vrk$FILE_SET(t.block());
  EXPECT_EQ(readAll(Vrk$FILE_NEXT), expected);
  Vrk$FILE_SETk(t.key(1));
  std::vector<std::string> backwards(expected.rbegin(), expected.rend());
  EXPECT_EQ(readAll(Vrk$FILE_PREVIOUS), backwards);
  EXPECT_EQ(Sql("SELECT \"Name\" FROM texts WHERE \"Id\" = 4"), "M\xc3\xbcller");
  // A row longer than the table's definition promised (a column widened by another program)
  // still reads whole; the record keeps what its field holds.
  if (postgres()) Sql("ALTER TABLE texts ALTER \"Name\" TYPE VARCHAR(3000)");
  Sql("UPDATE texts SET \"Name\" = '" + std::string(1500, '"') + "' WHERE \"Id\" = 3");
  expected[2] = "3=" + std::string(10, '"');
  Vrk$FILE_SET(t.block());
  EXPECT_EQ(readAll(Vrk$FILE_NEXT), expected);
  // Latin-1 bytes are no UTF-8: the PostgreSQL database (UTF-8) refuses them with its reason
  // rather than keep other text; SQLite keeps the bytes as they are.
  Fill(t, 9, "Gr\xfcn", 1);
  Vrk$FILE_ADD(t.block());
  if (postgres()) {
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    EXPECT_NE(host::FileErrorMessage().find("22021"), std::string::npos)
        << host::FileErrorMessage();
    Vrk$clearerror();
  } else {
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    Fill(t, 9, "", 0);
    Vrk$FILE_GETfk(t.block(), t.key(1));
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    EXPECT_EQ(name(), "Gr\xfcn");
  }
}

TEST_P(OdbcDriver, RowsReadAheadGiveWayToTheBlocksOwnWritesAndTheirFailuresAreReported) {
  // Three rows a batch: while the block goes through one batch the next may be read already.
  Table& t = Made("ahead", "BATCH=3");
  for (int32_t id = 10; id <= 200; id += 10) Add(t, id, "n", 1);
  Vrk$FILE_SETk(t.key(1));
  ASSERT_EQ(ReadNext(t, 6), (Ids{10, 20, 30, 40, 50, 60}));
  // A row added where the next batch is: the read goes on from the last row read and meets it.
  Add(t, 75, "n", 1);
  Ids expected = {70, 75};
  for (int32_t id = 80; id <= 200; id += 10) expected.push_back(id);
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), expected);
  // The same backward, with a row removed by the block itself.
  Fill(t, 150, "", 0);
  Vrk$FILE_GETfk(t.block(), t.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$FILE_PREVIOUS(t.block());
  Vrk$FILE_PREVIOUS(t.block());
  Vrk$FILE_PREVIOUS(t.block());
  ASSERT_EQ(Id(t), 120);
  Vrk$FILE_DELETE(t.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{110, 100, 90, 80, 75, 70, 60, 50, 40, 30, 20, 10}));
  // The table goes away while a batch may be read ahead: the rows read ahead before are read,
  // then the read fails with the engine's reason.
  Vrk$FILE_SETk(t.key(1));
  for (int i = 0; i < 3; ++i) Vrk$FILE_NEXT(t.block());
  ASSERT_EQ(Id(t), 30);
  Sql("DROP TABLE ahead");
  Ids after;
  for (int i = 0; i < 10 && Vrk$ERRORCODE() == kErrNone; ++i) {
    Vrk$FILE_NEXT(t.block());
    if (Vrk$ERRORCODE() == kErrNone) after.push_back(Id(t));
  }
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  std::string message = host::FileErrorMessage();
  EXPECT_NE(message.find(postgres() ? "42P01" : "no such table"), std::string::npos) << message;
  // Up to two batches are under way at a time.
  Ids readAhead = {40, 50, 60, 70, 75, 80};
  EXPECT_LE(after.size(), readAhead.size());
  EXPECT_TRUE(std::equal(after.begin(), after.end(), readAhead.begin()));
  Vrk$clearerror();
}

TEST_P(OdbcDriver, RowsReadAheadMeetOtherProgramsChangesOnceAndInOrder) {
  Table& t = Made("ranges", "BATCH=3");
  for (int32_t id = 10; id <= 300; id += 10) Add(t, id, "n", 1);
  Vrk$FILE_SETk(t.key(1));
  Ids got = ReadNext(t, 4);
  ASSERT_EQ(got, (Ids{10, 20, 30, 40}));
  // While the next batches are read, another program adds rows behind the read, just past
  // it and further on, and removes one further on.
  Sql("INSERT INTO ranges (\"Id\", \"Name\", \"Rank\") VALUES (5, 'o', 1), (35, 'o', 1), "
      "(45, 'o', 1), (46, 'o', 1), (47, 'o', 1), (155, 'o', 1), (255, 'o', 1)");
  Sql("DELETE FROM ranges WHERE \"Id\" = 200");
  Ids rest = ReadAll(t, Vrk$FILE_NEXT);
  got.insert(got.end(), rest.begin(), rest.end());
  // Every row is read at most once and in order; none of the rows there all along is missed;
  // none behind the read is met. Rows added or removed ahead may or may not be met.
  EXPECT_TRUE(std::adjacent_find(got.begin(), got.end(), std::greater_equal<int32_t>()) ==
              got.end());
  for (int32_t id = 10; id <= 300; id += 10) {
    if (id != 200) {
      EXPECT_NE(std::find(got.begin(), got.end(), id), got.end()) << id;
    }
  }
  for (int32_t id : {5, 35}) EXPECT_EQ(std::find(got.begin(), got.end(), id), got.end()) << id;
  // Read again from the start, the changes are all there.
  Vrk$FILE_SETk(t.key(1));
  Ids again = ReadAll(t, Vrk$FILE_NEXT);
  EXPECT_EQ(again.size(), 36u);
  EXPECT_EQ(std::count(again.begin(), again.end(), 200), 0);
  EXPECT_EQ(std::count(again.begin(), again.end(), 255), 1);
}

TEST_P(OdbcDriver, ABlockReadingBesideAFrameOfItsConnectionSeesTheFramesRows) {
  // Two blocks of one table share the connection; the second writes in a frame while the
  // first reads in key order with batches under way.
  Table& t = Made("beside", "BATCH=3");
  for (int32_t id = 10; id <= 150; id += 10) Add(t, id, "n", 1);
  Table& other = Define("beside", odbctest::Connection(postgres()), "BATCH=3");
  Vrk$FILE_OPEN(other.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$FILE_SETk(t.key(1));
  for (int i = 0; i < 4; ++i) Vrk$FILE_NEXT(t.block());
  ASSERT_EQ(Id(t), 40);
  FileBlock* frame[] = {other.block()};
  Vrk$TRANSACTION_BEGIN(1, frame);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  // Rows of the frame a batch and more past the one being read: the reads of the connection
  // see them, even where batches were under way when the frame began.
  Add(other, 105, "f", 1);
  Add(other, 145, "f", 1);
  Ids expected = {50, 60, 70, 80, 90, 100, 105, 110, 120, 130, 140, 145, 150};
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), expected);
  Vrk$TRANSACTION_ROLLBACK();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$FILE_SETk(t.key(1));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT).size(), 15u);
}

TEST_P(OdbcDriver, ADynamicIndexIsBuiltAsAnIndexOfTheTable) {
  Table& t = Made("dyn", "BATCH=2", false, true);
  Add(t, 1, "b", 1);
  Add(t, 2, "a", 2);
  Add(t, 3, "c", 2);
  Add(t, 4, "a", 1);
  // Not built yet: it cannot order, and says why.
  Vrk$FILE_SETk(t.key(4));
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  EXPECT_NE(host::FileErrorMessage().find("BUILD"), std::string::npos) << host::FileErrorMessage();
  Vrk$clearerror();
  Push("T:Nothing");
  Vrk$FILE_BUILDks(t.key(4));
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNoSuchField);
  Vrk$clearerror();
  // A filter is not made into SQL: refused with the reason.
  Push("T:Rank > 1");
  Push("Name");
  Vrk$FILE_BUILDksf(t.key(4), 1);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  EXPECT_NE(host::FileErrorMessage().find("filter"), std::string::npos);
  Vrk$clearerror();

  Push("-T:Rank, Name");
  Vrk$FILE_BUILDks(t.key(4));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$FILE_SETk(t.key(4));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{2, 3, 4, 1}));
  Vrk$FILE_SETk(t.key(4));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{1, 4, 3, 2}));
  Fill(t, 0, "a", 1);
  Vrk$FILE_GETfk(t.block(), t.key(4));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Id(t), 4);
  // The engine keeps the index: a row added afterwards is in it at once.
  std::string made = Sql(postgres() ? "SELECT indexdef FROM pg_indexes WHERE indexname = 'dyn_k4'"
                                    : "SELECT sql FROM sqlite_master WHERE name = 'dyn_k4'");
  EXPECT_NE(made.find("\"Rank\" DESC"), std::string::npos) << made;
  Add(t, 5, "b", 2);
  Vrk$FILE_SETk(t.key(4));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{2, 5, 3, 4, 1}));
  // BUILD of the key alone makes its index again from the components it has.
  Vrk$FILE_BUILDk(t.key(4));
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  // Inside a frame the new index is the frame's, made at its COMMIT.
  FileBlock* files[] = {t.block()};
  Vrk$TRANSACTION_BEGIN(1, files);
  Push("Name, T:Id");
  Vrk$FILE_BUILDks(t.key(4));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$TRANSACTION_COMMIT();
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  made = Sql(postgres() ? "SELECT indexdef FROM pg_indexes WHERE indexname = 'dyn_k4'"
                        : "SELECT sql FROM sqlite_master WHERE name = 'dyn_k4'");
  EXPECT_NE(made.find("\"Name\", \"Id\""), std::string::npos) << made;
  Vrk$FILE_SETk(t.key(4));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{2, 4, 1, 5, 3}));
}

// Cases that only one engine can bring about.
class OdbcDriverOnPostgres : public OdbcDriver {};

// A new index that the engine cannot make: SQLite takes a quoted name of no column as a text
// and makes an index on that, so only PostgreSQL fails it.
TEST_P(OdbcDriverOnPostgres, AFailedBuildOfADynamicIndexLeavesItsOldIndex) {
  Table& t = Made("dynfail", "BATCH=2", false, true);
  Add(t, 1, "b", 3);
  Add(t, 2, "a", 1);
  Add(t, 3, "c", 2);
  Push("T:Rank");
  Vrk$FILE_BUILDks(t.key(4));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  std::string index = "SELECT indexdef FROM pg_indexes WHERE indexname = 'dynfail_k4'";
  ASSERT_NE(Sql(index).find("\"Rank\""), std::string::npos);
  // Another program renames the column the new components name: the new index cannot be
  // made, on its own and inside a frame, and the old one is still the table's.
  Sql("ALTER TABLE dynfail RENAME COLUMN \"Name\" TO \"Gone\"");
  for (bool inFrame : {false, true}) {
    SCOPED_TRACE(inFrame ? "in a frame" : "on its own");
    FileBlock* files[] = {t.block()};
    if (inFrame) Vrk$TRANSACTION_BEGIN(1, files);
    Push("T:Name");
    Vrk$FILE_BUILDks(t.key(4));
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    EXPECT_NE(host::FileErrorMessage().find("Name"), std::string::npos) << host::FileErrorMessage();
    Vrk$clearerror();
    if (inFrame) {
      Vrk$TRANSACTION_COMMIT();
      EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    }
    EXPECT_NE(Sql(index).find("\"Rank\""), std::string::npos);
  }
  // The key kept its components: it reads in the old index's order.
  Sql("ALTER TABLE dynfail RENAME COLUMN \"Gone\" TO \"Name\"");
  Vrk$FILE_SETk(t.key(4));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{2, 3, 1}));
}

// Reads ahead use a second connection to the server: a role that may hold only one reads on
// that one alone, with nothing of the refused connection in the run-time's error state.
TEST_P(OdbcDriverOnPostgres, ReadsAheadStayOnTheBlocksConnectionWhenASecondIsRefused) {
  Table& made = Made("lonely", "BATCH=3");
  for (int32_t id = 10; id <= 300; id += 10) Add(made, id, "n", 1);
  Sql("DO $$BEGIN CREATE ROLE lonely LOGIN CONNECTION LIMIT 1; "
      "EXCEPTION WHEN duplicate_object THEN NULL; END$$");
  Sql("GRANT ALL ON lonely TO lonely");
  std::string owner = odbctest::Connection(true);
  owner.replace(owner.find("UID=dynfile"), 11, "UID=lonely");
  Table& t = Define("lonely", owner, "BATCH=3");
  Vrk$FILE_OPEN(t.block(), kAccessRead);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Ids expected;
  for (int32_t id = 10; id <= 300; id += 10) expected.push_back(id);
  for (int round = 0; round < 2; ++round) {
    Vrk$FILE_SETk(t.key(1));
    EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), expected);
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_stat_activity WHERE usename = 'lonely'"), "1");
}

// Reads in order go two ranges at a time on PostgreSQL, the second on a connection of its
// own; each range ends at a border row and the next starts after it. Whatever the batch, the
// table's size and where the read turns round, every row is met once and in order: equal
// names (with and without case) lie on both sides of borders, and the third key runs its
// components different ways.
TEST_P(OdbcDriverOnPostgres, RangesReadAheadMeetEveryRowOnceInBothDirections) {
  struct Order {
    int key;  // 0 table order
    const char* by;
  };
  const Order orders[] = {{0, "dynfile_row"},
                          {1, "\"Id\""},
                          {2, "lower(\"Name\"), dynfile_row"},
                          {3, "\"Rank\" DESC, \"Name\", dynfile_row"}};
  for (uint32_t batch : {1u, 2u, 3u}) {
    Table& t = Made("spans" + std::to_string(batch), "BATCH=" + std::to_string(batch));
    std::string table = "spans" + std::to_string(batch);
    for (uint32_t rows : {0u, 1u, batch, batch + 1, 2 * batch, 2 * batch + 1, 3 * batch,
                          5 * batch + 2}) {
      Sql("DELETE FROM " + table + "; INSERT INTO " + table +
          " (\"Id\", \"Name\", \"Rank\") SELECT 1000 - i, (ARRAY['a', 'A', 'b', 'a', 'B'])[1 + i % 5],"
          " i % 3 FROM generate_series(1, " + std::to_string(rows) + ") i");
      for (const Order& order : orders) {
        SCOPED_TRACE("BATCH=" + std::to_string(batch) + ", " + std::to_string(rows) +
                     " rows, by " + order.by);
        Ids expected;
        std::string list = Sql("SELECT string_agg(\"Id\"::text, ',' ORDER BY " +
                               std::string(order.by) + ") FROM " + table);
        for (size_t at = 0; at < list.size();) {
          size_t end = std::min(list.find(',', at), list.size());
          expected.push_back(std::stoi(list.substr(at, end - at)));
          at = end + 1;
        }
        ASSERT_EQ(expected.size(), rows);
        auto set = [&] {
          if (order.key == 0) {
            Vrk$FILE_SET(t.block());
          } else {
            Vrk$FILE_SETk(t.key(order.key));
          }
        };
        set();
        EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), expected);
        set();
        EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), Ids(expected.rbegin(), expected.rend()));
        // Turning round after k rows: at a batch's or a range's border and just past one.
        for (uint32_t k : {batch, 2 * batch, 2 * batch + 1, 3 * batch}) {
          if (k < 2 || k > rows) continue;
          SCOPED_TRACE("turning after " + std::to_string(k));
          for (bool forward : {true, false}) {
            Ids ordered = forward ? expected : Ids(expected.rbegin(), expected.rend());
            auto there = forward ? Vrk$FILE_NEXT : Vrk$FILE_PREVIOUS;
            auto back = forward ? Vrk$FILE_PREVIOUS : Vrk$FILE_NEXT;
            set();
            Ids got;
            for (uint32_t i = 0; i < k; ++i) {
              there(t.block());
              got.push_back(Vrk$ERRORCODE() == kErrNone ? Id(t) : -1);
            }
            // Back one row less than came, then on to the end.
            for (uint32_t i = 0; i + 1 < k; ++i) {
              back(t.block());
              got.push_back(Vrk$ERRORCODE() == kErrNone ? Id(t) : -1);
            }
            Ids rest = ReadAll(t, there);
            got.insert(got.end(), rest.begin(), rest.end());
            Ids want(ordered.begin(), ordered.begin() + k);
            for (uint32_t i = k - 1; i-- > 0;) want.push_back(ordered[i]);
            want.insert(want.end(), ordered.begin() + 1, ordered.end());
            EXPECT_EQ(got, want);
          }
        }
      }
    }
    // The ranges went over the second connection.
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_stat_activity WHERE datname = 'shop' AND "
                  "backend_type = 'client backend' AND pid <> pg_backend_pid()"),
              "2");
  }
}

// The server ends the second connection while ranges are under way on it: the read goes on
// on the block's connection, every row once, and nothing of the lost connection is reported.
TEST_P(OdbcDriverOnPostgres, ReadsGoOnWhenTheServerEndsTheSecondConnection) {
  Table& t = Made("ended", "BATCH=20");
  Sql("INSERT INTO ended (\"Id\", \"Name\", \"Rank\") SELECT i, 'n', 1 FROM "
      "generate_series(1, 600) i");
  Ids expected;
  for (int32_t id = 1; id <= 600; ++id) expected.push_back(id);
  std::string newest =
      "FROM pg_stat_activity WHERE datname = 'shop' AND backend_type = 'client backend' AND "
      "pid <> pg_backend_pid()";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Vrk$FILE_SETk(t.key(1));
    Ids got;
    for (int i = 0; i < 70; ++i) {
      Vrk$FILE_NEXT(t.block());
      ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
      got.push_back(Id(t));
    }
    // The second connection is the newer of the block's two.
    ASSERT_EQ(Sql("SELECT count(*) " + newest), round == 0 ? "2" : "1");
    if (round == 0) {
      Sql("SELECT pg_terminate_backend(pid) " + newest + " ORDER BY backend_start DESC LIMIT 1");
    }
    Ids rest = ReadAll(t, Vrk$FILE_NEXT);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
    Vrk$FILE_SETk(t.key(1));
    EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), Ids(expected.rbegin(), expected.rend()));
  }
}

// A table of another program leaves names NULL; they order after every name. Every row is
// met, once and in order, wherever the border of a range falls among the NULLs.
TEST_P(OdbcDriverOnPostgres, RangesEndingAtANullInTheKeyLoseNoRow) {
  Sql("DROP TABLE IF EXISTS nulls; CREATE TABLE nulls (\"dynfile_row\" BIGINT GENERATED BY "
      "DEFAULT AS IDENTITY PRIMARY KEY, \"Id\" INTEGER, \"Name\" VARCHAR(10), "
      "\"Rank\" SMALLINT)");
  Table& t = Define("nulls", odbctest::Connection(postgres()), "BATCH=2");
  Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  for (int extra : {0, 1}) {
    SCOPED_TRACE(std::to_string(9 + extra) + " named rows");
    Sql("DELETE FROM nulls; INSERT INTO nulls (\"Id\", \"Name\", \"Rank\") SELECT i, "
        "chr(96 + i), 1 FROM generate_series(1, " + std::to_string(9 + extra) + ") i; "
        "INSERT INTO nulls (\"Id\", \"Rank\") VALUES (100, 1), (101, 1), (102, 1)");
    Ids all;
    for (int32_t id = 1; id <= 9 + extra; ++id) all.push_back(id);
    all.insert(all.end(), {100, 101, 102});
    Vrk$FILE_SETk(t.key(2));
    EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), all);
  }
}

// Another program's table whose key columns allow NULL: in key order every row is met once,
// in the order the engine's own ORDER BY gives (NULLs last going up in PostgreSQL, first in
// SQLite, and the other way round for a descending part), whether a batch or a range ends on a
// NULL or on a value, reading forward, backward, turning at any row, and from a key value.
TEST_P(OdbcDriver, NullsInKeyColumnsAreReadInTheEnginesOrder) {
  struct Person {
    int32_t id;
    const char* name;  // null: NULL
    const char* rank;
  };
  // NULL names at the start or end of each rank, NULL ranks at one end of the ranks.
  const Person people[] = {{1, "b", "1"},     {2, nullptr, "2"},  {3, "a", nullptr},
                           {4, nullptr, nullptr}, {5, "B", "2"}, {6, nullptr, "1"},
                           {7, "c", "2"},     {8, "a", "1"},      {9, nullptr, "2"},
                           {10, "d", nullptr}, {11, "A", "1"},    {12, nullptr, nullptr}};
  std::string rows;
  for (const Person& p : people) {
    rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(p.id) + ", " +
            (p.name ? "'" + std::string(p.name) + "'" : "NULL") + ", " +
            (p.rank ? p.rank : "NULL") + ")";
  }
  Sql("DROP TABLE IF EXISTS people; CREATE TABLE people (\"Id\" INTEGER PRIMARY KEY, "
      "\"Name\" VARCHAR(10), \"Rank\" SMALLINT); INSERT INTO people VALUES " + rows);
  auto engineOrder = [&](const std::string& orderBy) {
    Ids ids;
    std::string out = Sql("SELECT \"Id\" FROM people ORDER BY " + orderBy);
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (end > at) ids.push_back(std::stoi(out.substr(at, end - at)));
      at = end + 1;
    }
    return ids;
  };
  const Ids byName = engineOrder(postgres() ? "lower(\"Name\"), \"Id\""
                                            : "\"Name\" COLLATE NOCASE, \"Id\"");
  const Ids byRankName = engineOrder("\"Rank\" DESC, \"Name\", \"Id\"");
  ASSERT_EQ(byName.size(), std::size(people));
  for (int batch : {1, 2, 3}) {
    SCOPED_TRACE("BATCH=" + std::to_string(batch));
    Table& t = Define("people", odbctest::Connection(postgres()),
                      "BATCH=" + std::to_string(batch));
    Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    for (auto [key, order] : {std::pair{2, &byName}, std::pair{3, &byRankName}}) {
      SCOPED_TRACE("key " + std::to_string(key));
      Vrk$FILE_SETk(t.key(key));
      EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), *order);
      Vrk$FILE_SETk(t.key(key));
      EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), Ids(order->rbegin(), order->rend()));
      // Forward to the row at turn, then back from it: the rows before it, nearest first.
      for (size_t turn = 1; turn < order->size(); ++turn) {
        Vrk$FILE_SETk(t.key(key));
        for (size_t i = 0; i <= turn; ++i) Vrk$FILE_NEXT(t.block());
        ASSERT_EQ(Id(t), (*order)[turn]) << host::FileErrorMessage();
        EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS),
                  Ids(order->rbegin() + static_cast<long>(order->size() - turn), order->rend()))
            << "turned at " << turn;
      }
    }
    // From the name "B" on: the rows from the first name at or past "b", NULLs as they sort.
    Fill(t, 0, "B", 0);
    Vrk$FILE_SETkk(t.key(2), t.key(2));
    size_t from = 0;
    while (from < byName.size()) {
      const char* name = people[byName[from] - 1].name;
      if (name != nullptr && std::tolower(static_cast<unsigned char>(name[0])) >= 'b') break;
      ++from;
    }
    EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), Ids(byName.begin() + static_cast<long>(from), byName.end()));
    Vrk$FILE_CLOSE(t.block());
  }
  // A PUT keeps the NULL of a field the program left as it read it, and writes one it changed.
  Table& t = Define("people", odbctest::Connection(postgres()));
  Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
  for (int32_t id : {4, 6}) {
    Fill(t, id, "", 0);
    Vrk$FILE_GETfk(t.block(), t.key(1));
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
    int16_t rank = 7;
    std::memcpy(t.block()->record + 14, &rank, 2);
    if (id == 6) std::memcpy(t.block()->record + 4, "z", 1);
    Vrk$FILE_PUT(t.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  }
  EXPECT_EQ(Sql("SELECT \"Id\", coalesce(\"Name\", 'NULL'), \"Rank\" FROM people WHERE "
                "\"Id\" IN (4, 6) ORDER BY \"Id\""),
            "4|NULL|7\n6|z|7");
}

// The driver's own table declares its key columns NOT NULL (it never writes NULL there), so
// its reads in key order keep comparing whole row values; the same row with a name is taken.
TEST_P(OdbcDriver, TheDriversOwnTableRefusesNullInAKeyColumn) {
  Made("keyed");
  bool ok = true;
  EngineSql(postgres(), "INSERT INTO keyed (\"Id\", \"Rank\") VALUES (1, 1)", &ok);
  EXPECT_FALSE(ok);
  Sql("INSERT INTO keyed (\"Id\", \"Name\", \"Rank\") VALUES (2, 'x', 1)");
}

TEST_P(OdbcDriver, NoDayAndNoTimeInAKeyAreReadOnceFirstInKeyOrder) {
  // Id LONG, Day DATE, At TIME; ByDay (DUP) and ByDayAt (DUP, Day then At). A day or time of
  // 0 is NULL in the table.
  Table& t = *tables_.emplace_back(std::make_unique<Table>());
  t.builder = std::make_unique<dynfile::FileBlockBuilder>(1);
  dynfile::FileBlockBuilder& b = *t.builder;
  b.SetName("days");
  std::string owner = odbctest::Connection(postgres());
  b.SetOwner(owner.c_str());
  b.SetDriverString("BATCH=2");
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "D:Id", nullptr);
  b.AddSimple(kTypeDate, "D:Day", nullptr);
  b.AddSimple(kTypeTime, "D:At", nullptr);
  b.EndGroup();
  dynfile::KeyHandle* byDay = b.AddKey(kKeyDup);
  byDay->SetLabel("D:ByDay");
  byDay->AddComponent(2, 1);
  dynfile::KeyHandle* byDayAt = b.AddKey(kKeyDup);
  byDayAt->SetLabel("D:ByDayAt");
  byDayAt->AddComponent(2, 1);
  byDayAt->AddComponent(3, 1);
  b.EndDeclaration();
  ClassDesc layout(t.block()->typeBlock, 1);
  b.SetRecordSize(layout.FieldDesc(0)->size);
  ASSERT_EQ(b.AllocateRecord(), 0);
  t.block()->driver = driver_->entry;
  Vrk$FILE_CREATE(t.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  auto* r = reinterpret_cast<uint8_t*>(t.block()->record);
  int32_t d1 = host::DayNumber({2001, 2, 3}), d2 = host::DayNumber({2002, 1, 1});
  int32_t t1 = host::TimeNumber({8, 30, 0, 0}), t2 = host::TimeNumber({17, 0, 0, 0});
  auto fill = [&](int32_t id, int32_t day, int32_t at) {
    std::memcpy(r, &id, 4);
    host::StoreDate(r + 4, day);
    host::StoreTime(r + 8, at);
  };
  const int32_t rows[][3] = {{1, d2, t1}, {2, 0, t2},  {3, d1, 0},
                             {4, 0, 0},   {5, d1, t1}, {6, d2, 0}};
  for (const auto& row : rows) {
    fill(row[0], row[1], row[2]);
    Vrk$FILE_ADD(t.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM days WHERE \"Day\" IS NULL"), "2");
  Vrk$FILE_SETk(t.key(1));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{2, 4, 3, 5, 1, 6}));
  Vrk$FILE_SETk(t.key(1));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{6, 1, 5, 3, 4, 2}));
  Vrk$FILE_SETk(t.key(2));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{4, 2, 3, 5, 6, 1}));
  Vrk$FILE_SETk(t.key(2));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{1, 6, 5, 3, 2, 4}));
  // GET by a key of no day, and of a day with no time.
  fill(0, 0, 0);
  Vrk$FILE_GETfk(t.block(), t.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Id(t), 2);
  fill(0, d1, 0);
  Vrk$FILE_GETfk(t.block(), t.key(2));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Id(t), 3);
  // From a value of no day, after a turn in the middle.
  fill(0, 0, 0);
  Vrk$FILE_SETkk(t.key(1), t.key(1));
  Vrk$FILE_NEXT(t.block());
  EXPECT_EQ(Id(t), 2);
  Vrk$FILE_NEXT(t.block());
  Vrk$FILE_NEXT(t.block());
  EXPECT_EQ(Id(t), 3);
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{4, 2}));
  if (postgres()) {
    // Days that another program wrote and no record can hold still take their place in the
    // order, each once.
    Sql("INSERT INTO days (\"Id\", \"Day\") VALUES (7, 'infinity'), (8, '-infinity'), "
        "(9, '20000-01-01')");
    Vrk$FILE_SETk(t.key(1));
    EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{8, 2, 4, 3, 5, 1, 6, 9, 7}));
    Vrk$FILE_SETk(t.key(1));
    EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{7, 9, 6, 1, 5, 3, 4, 2, 8}));
  }
}

TEST_P(OdbcDriver, NoTimeAndMidnightAreTwoValuesOfATimeKey) {
  // Id LONG, At TIME; ByAt unique. A time of 0 is NULL in the table, a time of 1 is midnight:
  // neither stands for the other in the key's order, its GET or its unique index.
  Table& t = *tables_.emplace_back(std::make_unique<Table>());
  t.builder = std::make_unique<dynfile::FileBlockBuilder>(1);
  dynfile::FileBlockBuilder& b = *t.builder;
  b.SetName("clock");
  std::string owner = odbctest::Connection(postgres());
  b.SetOwner(owner.c_str());
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "C:Id", nullptr);
  b.AddSimple(kTypeTime, "C:At", nullptr);
  b.EndGroup();
  dynfile::KeyHandle* byAt = b.AddKey(0);
  byAt->SetLabel("C:ByAt");
  byAt->AddComponent(2, 1);
  b.EndDeclaration();
  ClassDesc layout(t.block()->typeBlock, 1);
  b.SetRecordSize(layout.FieldDesc(0)->size);
  ASSERT_EQ(b.AllocateRecord(), 0);
  t.block()->driver = driver_->entry;
  Vrk$FILE_CREATE(t.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  auto* r = reinterpret_cast<uint8_t*>(t.block()->record);
  auto fill = [&](int32_t id, int32_t at) {
    std::memcpy(r, &id, 4);
    host::StoreTime(r + 4, at);
  };
  const int32_t noon = host::TimeNumber({12, 0, 0, 0});
  for (const auto& row : {std::pair{1, 1}, std::pair{2, 0}, std::pair{3, noon}}) {
    fill(row.first, row.second);
    Vrk$FILE_ADD(t.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << row.first << ": " << host::FileErrorMessage();
  }
  Vrk$FILE_SETk(t.key(1));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{2, 1, 3}));
  Vrk$FILE_SETk(t.key(1));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_PREVIOUS), (Ids{3, 1, 2}));
  for (const auto& [at, id] : {std::pair{1, 1}, std::pair{0, 2}, std::pair{noon, 3}}) {
    fill(0, at);
    Vrk$FILE_GETfk(t.block(), t.key(1));
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << at << ": " << host::FileErrorMessage();
    EXPECT_EQ(Id(t), id) << at;
  }
  // From midnight on: no time lies before it.
  fill(0, 1);
  Vrk$FILE_SETkk(t.key(1), t.key(1));
  EXPECT_EQ(ReadAll(t, Vrk$FILE_NEXT), (Ids{1, 3}));
}

TEST_P(OdbcDriver, AValueLongerThanItsColumnSaysIsReadWhole) {
  // Another program writes more into Name than its VARCHAR(10) says (SQLite does not hold it to
  // that; PostgreSQL's column is widened first): the row is read, and a PUT sees it unchanged.
  Table& t = Made("longer");
  Add(t, 1, "one", 1);
  Add(t, 2, "two", 2);
  EXPECT_EQ(Vrk$FILE_RECORDS(t.block()), 2);  // the ADDs are committed
  if (postgres()) Sql("ALTER TABLE longer ALTER \"Name\" TYPE VARCHAR(3000)");
  Sql("UPDATE longer SET \"Name\" = '" + std::string(300, 'x') + "' WHERE \"Id\" = 1");
  Vrk$FILE_SET(t.block());
  Vrk$FILE_NEXT(t.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(std::string(t.block()->record + 4, 10), std::string(10, 'x'));
  int16_t rank = 7;
  std::memcpy(t.block()->record + 14, &rank, 2);
  Vrk$FILE_PUT(t.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Vrk$clearerror();
  Sql("UPDATE longer SET \"Name\" = '" + std::string(300, 'y') + "' WHERE \"Id\" = 2");
  Fill(t, 2, "", 0);
  Vrk$FILE_GETfk(t.block(), t.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  rank = 8;
  std::memcpy(t.block()->record + 14, &rank, 2);
  Vrk$FILE_DELETE(t.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Sql("SELECT \"Rank\" FROM longer"), "7");
}

TEST_P(OdbcDriver, EngineErrorsCarryTheirStateAndNeverThePassword) {
  if (postgres()) {
    // The password is also the name of the missing database, so the engine's own message holds
    // it.
    Table& t = Define("any",
                      "Driver=/usr/lib/i386-linux-gnu/odbc/psqlodbcw.so;Servername="
                      "127.0.0.1;Port=" +
                          std::to_string(odbctest::PostgresPort()) +
                          ";Database=s3cretpw;UID=dynfile;PWD=s3cretpw");
    Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    std::string message = host::FileErrorMessage();
    EXPECT_NE(message.find("08001"), std::string::npos) << message;
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cretpw"), std::string::npos) << message;
    // A password from the environment is kept out in the same way.
    setenv("DYNFILE_ODBC_PWD", "envsecret", 1);
    Table& e =
        Define("any",
               "Driver=/usr/lib/i386-linux-gnu/odbc/psqlodbcw.so;Servername="
               "127.0.0.1;Port=" +
                   std::to_string(odbctest::PostgresPort()) + ";Database=envsecret;UID=dynfile");
    Vrk$clearerror();
    Vrk$FILE_OPEN(e.block(), kAccessReadWriteShared);
    unsetenv("DYNFILE_ODBC_PWD");
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    EXPECT_EQ(host::FileErrorMessage().find("envsecret"), std::string::npos)
        << host::FileErrorMessage();
    Vrk$clearerror();
  }
  // A statement the engine refuses: its SQLSTATE and text are the driver's error text.
  Table& t = Made("typed");
  Vrk$FILE_CLOSE(t.block());
  Sql("DROP TABLE typed");
  // Made by another program: no row column, its rows told apart by the unique key.
  Sql("CREATE TABLE typed (\"Id\" INTEGER, \"Name\" VARCHAR(10), \"Rank\" SMALLINT "
      "CHECK (\"Rank\" < 5))");
  Vrk$FILE_OPEN(t.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Add(t, 1, "x", 1);
  Fill(t, 2, "y", 9);
  Vrk$FILE_ADD(t.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  std::string message = host::FileErrorMessage();
  EXPECT_NE(message.find(postgres() ? "23514" : "CHECK constraint failed"), std::string::npos)
      << message;
  Vrk$clearerror();
}

TEST_P(OdbcDriver, ATransactionFrameIsTheEnginesTransaction) {
  Table& a = Made("frame_a");
  Table& b = Made("frame_b");
  Add(a, 1, "kept", 1);
  FileBlock* both[] = {a.block(), b.block()};
  Vrk$TRANSACTION_BEGIN(2, both);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Add(a, 2, "undone", 1);
  Add(b, 1, "undone", 1);
  Vrk$TRANSACTION_ROLLBACK();
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM frame_a") + Sql("SELECT COUNT(*) FROM frame_b"), "10");
  Vrk$TRANSACTION_BEGIN(2, both);
  Add(a, 2, "done", 1);
  Add(b, 1, "done", 1);
  // A file closed inside the frame keeps its part until the frame ends.
  Vrk$FILE_CLOSE(b.block());
  Vrk$TRANSACTION_COMMIT();
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM frame_a") + Sql("SELECT COUNT(*) FROM frame_b"), "21");
}

TEST_P(OdbcDriver, BlobStatementsReadAndWriteTheRowsBinaryColumn) {
  Table& t = Made("blobs", "", true);
  std::string big(100000, 'z');
  big[5] = '\0';
  big[99999] = '\xff';
  Fill(t, 1, "a", 0);
  Push(big);
  Vrk$BLOB_TAKE(t.block(), 1);
  Vrk$FILE_ADD(t.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Fill(t, 2, "b", 0);  // the blob still holds what was taken
  Vrk$FILE_ADD(t.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();

  // Read back, truncated through the size property and written by PUT; the other row keeps
  // its bytes.
  Fill(t, 1, "", 0);
  Vrk$FILE_GETfk(t.block(), t.key(1));
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  // The ADDs' group has ended: the engine's client sees both rows.
  std::string hex = postgres() ? "encode(substring(\"Data\" from 5 for 3), 'hex')"
                               : "lower(hex(substr(\"Data\", 5, 3)))";
  EXPECT_EQ(Sql("SELECT length(\"Data\") || ' ' || " + hex + " FROM blobs ORDER BY \"Id\""),
            "100000 7a007a\n100000 7a007a");
  EXPECT_EQ(Vrk$BLOB_SIZE(t.block(), 1), 100000);
  Vrk$BLOB_YIELD(t.block(), 1);
  EXPECT_EQ(Pop() == big, true);
  Vrk$PushLong(31894);
  Vrk$BLOB_GET_PROPERTY(t.block(), 1);
  EXPECT_EQ(Pop(), "100000");
  Vrk$PushLong(31894);
  Vrk$PushLong(3);
  Vrk$BLOB_SET_PROPERTY(t.block(), 1);
  Vrk$FILE_PUT(t.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << host::FileErrorMessage();
  Fill(t, 2, "", 0);
  Vrk$FILE_GETfk(t.block(), t.key(1));
  EXPECT_EQ(Vrk$BLOB_SIZE(t.block(), 1), 100000);
  Fill(t, 1, "", 0);
  Vrk$FILE_GETfk(t.block(), t.key(1));
  Vrk$BLOB_YIELD(t.block(), 1);
  EXPECT_EQ(Pop(), std::string("zzz"));
  EXPECT_EQ(Sql("SELECT length(\"Data\") FROM blobs ORDER BY \"Id\""), "3\n100000");

  // Position 2 is nothing; an unknown property is refused.
  Push("x");
  Vrk$BLOB_TAKE(t.block(), 2);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  Vrk$clearerror();
  Vrk$PushLong(12345);
  Vrk$BLOB_GET_PROPERTY(t.block(), 1);
  EXPECT_EQ(Pop(), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  Vrk$clearerror();
}

TEST_P(OdbcDriver, AFailedAddLosesNothingAddedBeforeIt) {
  Table& t = Made("group");
  for (int32_t id = 1; id <= 5; ++id) Add(t, id, "n" + std::to_string(id), 1);
  Fill(t, 3, "again", 1);
  Vrk$FILE_ADD(t.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey) << host::FileErrorMessage();
  Vrk$clearerror();
  Add(t, 6, "n6", 1);
  // Another program sees every row that was added.
  EXPECT_EQ(Vrk$FILE_RECORDS(t.block()), 6);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM \"group\""), "6");
}

INSTANTIATE_TEST_SUITE_P(Engines, OdbcDriver, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PostgreSQL" : "SQLite");
                         });
INSTANTIATE_TEST_SUITE_P(Engine, OdbcDriverOnPostgres, testing::Values(true),
                         [](const testing::TestParamInfo<bool>&) { return "PostgreSQL"; });

}  // namespace
