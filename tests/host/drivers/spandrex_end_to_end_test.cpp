// SPANDREX end to end, as a 4GL program uses a file: CREATE, OPEN, ADD, GET by every key, SET
// and NEXT in key order, PUT, DELETE, the duplicate-key failure, CLOSE, and reading everything
// back through a fresh block; a file with two tables; and "IMPORTFILE" describing what was
// created.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/driver_library_cache.h"
#include "host/runtime/value_stack.h"
#include "runtime/driver_interface.h"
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

// ORD:Id LONG, ORD:Name STRING(20), ORD:Amount DECIMAL(9,2), ORD:Ship GROUP(ORD:City
// STRING(10), ORD:Zip SHORT), ORD:Day LONG; keys ById (unique, primary), ByName (NOCASE,
// unique), ByCity (City, then Amount descending; DUP), ByDay (DUP, OPT); a memo and a blob.
void DefineOrders(TestFile& f) {
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "ORD:Id", nullptr);
  b.AddField(kTypeString, 20, "ORD:Name", 0, nullptr, nullptr);
  b.AddField(kTypeDecimal, 5, "ORD:Amount", 2, nullptr, nullptr);
  b.StartGroup("ORD:Ship", nullptr);
  b.AddField(kTypeString, 10, "ORD:City", 0, nullptr, nullptr);
  b.AddSimple(kTypeShort, "ORD:Zip", nullptr);
  b.EndGroup();
  b.AddSimple(kTypeLong, "ORD:Day", nullptr);
  b.EndGroup();

  dynfile::KeyHandle* byId = b.AddKey(kKeyPrimary);
  byId->SetLabel("ORD:ById");
  byId->AddComponent(1, 1);
  dynfile::KeyHandle* byName = b.AddKey(kKeyNocase);
  byName->SetLabel("ORD:ByName");
  byName->SetExternalName("NAME_IDX");
  byName->AddComponent(2, 1);
  dynfile::KeyHandle* byCity = b.AddKey(kKeyDup);
  byCity->SetLabel("ORD:ByCity");
  byCity->AddComponent(5, 1);
  byCity->AddComponent(3, -1);
  dynfile::KeyHandle* byDay = b.AddKey(kKeyDup | kKeyOpt);
  byDay->SetLabel("ORD:ByDay");
  byDay->AddComponent(7, 1);

  dynfile::MemoHandle* notes = b.AddMemo();
  notes->SetLabel("ORD:Notes");
  notes->SetFlags(kMemoMemo);
  notes->SetSize(64);
  dynfile::MemoHandle* photo = b.AddMemo();
  photo->SetLabel("ORD:Photo");
  photo->SetFlags(kMemoBlob | kMemoBinary);
  f.Finish();
}

struct Order {
  int32_t id;
  const char* name;
  int64_t amount;  // hundredths
  const char* city;
  int16_t zip;
  int32_t day;
};

const Order kOrders[] = {
    {1, "Smith", 12050, "Oslo", 10, 7300}, {2, "jones", 990, "Bergen", 20, 0},
    {3, "Brown", 50000, "Oslo", 30, 7301}, {4, "adams", 12050, "Oslo", 40, 7300},
    {5, "Clark", -2500, "Alta", 50, 7302},
};

void Fill(TestFile& f, const Order& o) {
  f.Clear();
  f.SetLong("ORD:Id", o.id);
  f.SetString("ORD:Name", o.name);
  f.SetDecimal("ORD:Amount", o.amount);
  f.SetString("ORD:City", o.city);
  f.SetShort("ORD:Zip", o.zip);
  f.SetLong("ORD:Day", o.day);
  f.SetMemo(1, std::string("notes of ") + o.name);
}

// Reads on with NEXT until the end and collects the ids.
std::vector<int32_t> ReadIds(TestFile& f, void (*step)(FileBlock*)) {
  std::vector<int32_t> ids;
  for (int guard = 0; guard < 100; ++guard) {
    step(f.block());
    if (Vrk$ERRORCODE() != 0) break;
    ids.push_back(f.Long("ORD:Id"));
  }
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
  return ids;
}

class SpandrexEndToEnd : public testsupport::RuntimeTest {
 protected:
  ScratchDir dir;
};

TEST_F(SpandrexEndToEnd, AProgramCreatesWritesReadsAndReadsBackAfterReopening) {
  std::string name = dir.RuntimePath("orders.spx");
  {
    TestFile f(name);
    DefineOrders(f);
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    Vrk$FILE_OPEN(f.block(), kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
    for (const Order& o : kOrders) {
      Fill(f, o);
      if (o.id == 3) {
        Push(std::string("\x89PNG\0\x01", 6));
        Vrk$BLOB_TAKE(f.block(), 2);
        ASSERT_EQ(Vrk$ERRORCODE(), 0);
      }
      Vrk$FILE_ADD(f.block());
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << o.id << " " << spxtest::FileErrorMessage();
      if (o.id == 3) {
        Push("");
        Vrk$BLOB_TAKE(f.block(), 2);  // the next records have no picture
      }
    }
    EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 5);

    // GET by each key, with the key's value in the record.
    f.Clear();
    f.SetLong("ORD:Id", 4);
    Vrk$FILE_GETfk(f.block(), f.key(1));
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    EXPECT_EQ(f.String("ORD:Name"), "adams");
    EXPECT_EQ(f.Decimal("ORD:Amount"), 12050);
    EXPECT_EQ(f.Memo(1), "notes of adams");

    f.Clear();
    f.SetString("ORD:Name", "BROWN");  // NOCASE
    Vrk$FILE_GETfk(f.block(), f.key(2));
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    EXPECT_EQ(f.Long("ORD:Id"), 3);
    EXPECT_EQ(Vrk$BLOB_SIZE(f.block(), 2), 6);
    Vrk$BLOB_YIELD(f.block(), 2);
    EXPECT_EQ(Pop(), std::string("\x89PNG\0\x01", 6));

    f.Clear();
    f.SetString("ORD:City", "Oslo");
    f.SetDecimal("ORD:Amount", 12050);
    Vrk$FILE_GETfk(f.block(), f.key(3));  // DUP: the first of the two in key order
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    EXPECT_EQ(f.Long("ORD:Id"), 1);

    f.Clear();
    f.SetLong("ORD:Day", 7302);
    Vrk$FILE_GETfk(f.block(), f.key(4));
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    EXPECT_EQ(f.Long("ORD:Id"), 5);
    f.SetLong("ORD:Day", 0);  // OPT: a zero day is in no entry of the key
    Vrk$FILE_GETfk(f.block(), f.key(4));
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotFound);
    f.SetLong("ORD:Id", 99);
    Vrk$FILE_GETfk(f.block(), f.key(1));
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotFound);

    // Key order: names without case; city ascending then amount descending, equal entries by
    // their order of adding; OPT leaves the zero day out.
    Vrk$FILE_SETk(f.key(2));
    EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{4, 3, 5, 2, 1}));
    Vrk$FILE_SETk(f.key(3));
    EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{5, 2, 3, 1, 4}));
    Vrk$FILE_SETk(f.key(3));
    EXPECT_EQ(ReadIds(f, Vrk$FILE_PREVIOUS), (std::vector<int32_t>{4, 1, 3, 2, 5}));
    Vrk$FILE_SETk(f.key(4));
    EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{1, 4, 3, 5}));

    // SET from the key's value in the record: at the value, or after it.
    f.Clear();
    f.SetString("ORD:Name", "c");
    Vrk$FILE_SETkk(f.key(2), f.key(2));
    EXPECT_EQ(ReadIds(f, Vrk$FILE_NEXT), (std::vector<int32_t>{5, 2, 1}));
    f.Clear();
    f.SetString("ORD:Name", "clark");
    Vrk$FILE_SETkk(f.key(2), f.key(2));
    EXPECT_EQ(ReadIds(f, Vrk$FILE_PREVIOUS), (std::vector<int32_t>{5, 3, 4}));

    // PUT: a new name, and a changed key value moves the record in key order.
    f.Clear();
    f.SetLong("ORD:Id", 2);
    Vrk$FILE_GETfk(f.block(), f.key(1));
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    f.SetString("ORD:Name", "Zeta");
    f.SetMemo(1, "changed");
    Vrk$FILE_PUT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();

    // Duplicates of a unique key fail with 40 and change nothing, for ADD and for PUT.
    Fill(f, {6, "SMITH", 100, "Oslo", 60, 7400});  // "Smith" exists, NOCASE
    Vrk$FILE_ADD(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
    Fill(f, {3, "Other", 100, "Oslo", 60, 7400});  // id 3 exists
    Vrk$FILE_ADD(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
    EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 5);
    f.Clear();
    f.SetLong("ORD:Id", 5);
    Vrk$FILE_GETfk(f.block(), f.key(1));
    f.SetLong("ORD:Id", 1);
    f.SetString("ORD:Name", "Unused");
    Vrk$FILE_PUT(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrDuplicateKey);
    f.Clear();
    f.SetString("ORD:Name", "Unused");
    Vrk$FILE_GETfk(f.block(), f.key(2));
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotFound);

    // DELETE the current record.
    f.Clear();
    f.SetLong("ORD:Id", 4);
    Vrk$FILE_GETfk(f.block(), f.key(1));
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_DELETE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_DELETE(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);  // no current record any more
    EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 4);

    Vrk$FILE_CLOSE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_NEXT(f.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
  }

  // A fresh block with the same definition reads everything back.
  TestFile g(name);
  DefineOrders(g);
  Vrk$FILE_OPEN(g.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  EXPECT_EQ(Vrk$FILE_RECORDS(g.block()), 4);
  Vrk$FILE_SET(g.block());
  struct Expected {
    int32_t id;
    const char* name;
    int64_t amount;
    const char* city;
    const char* notes;
    size_t photo;
  };
  const Expected expected[] = {
      {1, "Smith", 12050, "Oslo", "notes of Smith", 0},
      {2, "Zeta", 990, "Bergen", "changed", 0},
      {3, "Brown", 50000, "Oslo", "notes of Brown", 6},
      {5, "Clark", -2500, "Alta", "notes of Clark", 0},
  };
  for (const Expected& e : expected) {
    Vrk$FILE_NEXT(g.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    EXPECT_EQ(g.Long("ORD:Id"), e.id);
    EXPECT_EQ(g.String("ORD:Name"), e.name);
    EXPECT_EQ(g.Decimal("ORD:Amount"), e.amount);
    EXPECT_EQ(g.String("ORD:City"), e.city);
    EXPECT_EQ(g.Memo(1), e.notes);
    EXPECT_EQ(Vrk$BLOB_SIZE(g.block(), 2), static_cast<int32_t>(e.photo));
  }
  Vrk$FILE_NEXT(g.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
  Vrk$FILE_SETk(g.key(2));
  EXPECT_EQ(ReadIds(g, Vrk$FILE_NEXT), (std::vector<int32_t>{3, 5, 1, 2}));
  // Opened for reading only: writes are refused.
  Vrk$FILE_ADD(g.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
  Vrk$FILE_CLOSE(g.block());
}

// LINE:Order LONG, LINE:Item STRING(8); one DUP key on both.
void DefineLines(TestFile& f) {
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "LINE:Order", nullptr);
  b.AddField(kTypeString, 8, "LINE:Item", 0, nullptr, nullptr);
  b.EndGroup();
  dynfile::KeyHandle* k = b.AddKey(kKeyDup);
  k->SetLabel("LINE:ByOrder");
  k->AddComponent(1, 1);
  k->AddComponent(2, 1);
  f.Finish();
}

TEST_F(SpandrexEndToEnd, OneFileHoldsTwoTables) {
  std::string file = dir.RuntimePath("shop.spx");
  TestFile orders(file + "\\!orders");
  DefineOrders(orders);
  TestFile lines(file + "\\!lines");
  DefineLines(lines);
  Vrk$FILE_CREATE(orders.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  Vrk$FILE_CREATE(lines.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();

  Vrk$FILE_OPEN(orders.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_OPEN(lines.block(), kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Fill(orders, kOrders[0]);
  Vrk$FILE_ADD(orders.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  for (const char* item : {"pen", "ink", "pad"}) {
    lines.Clear();
    lines.SetLong("LINE:Order", 1);
    lines.SetString("LINE:Item", item);
    Vrk$FILE_ADD(lines.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
  }
  EXPECT_EQ(Vrk$FILE_RECORDS(orders.block()), 1);
  EXPECT_EQ(Vrk$FILE_RECORDS(lines.block()), 3);
  Vrk$FILE_SETk(lines.key(1));
  std::vector<std::string> items;
  for (Vrk$FILE_NEXT(lines.block()); Vrk$ERRORCODE() == 0; Vrk$FILE_NEXT(lines.block())) {
    items.push_back(lines.String("LINE:Item"));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"ink", "pad", "pen"}));
  Vrk$FILE_CLOSE(orders.block());
  Vrk$FILE_CLOSE(lines.block());

  // Creating one table again replaces that table only.
  Vrk$FILE_CREATE(lines.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_OPEN(lines.block(), kAccessReadWriteShared);
  EXPECT_EQ(Vrk$FILE_RECORDS(lines.block()), 0);
  Vrk$FILE_CLOSE(lines.block());
  Vrk$FILE_OPEN(orders.block(), kAccessReadWriteShared);
  EXPECT_EQ(Vrk$FILE_RECORDS(orders.block()), 1);
  Vrk$FILE_CLOSE(orders.block());

  // A table name compares without case; a table the file does not have is not found.
  TestFile sameLines(file + "\\!LINES");
  DefineLines(sameLines);
  Vrk$FILE_OPEN(sameLines.block(), kAccessReadWriteShared);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_CLOSE(sameLines.block());
  TestFile missing(file + "\\!customers");
  DefineLines(missing);
  Vrk$FILE_OPEN(missing.block(), kAccessReadWriteShared);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotFound);
}

// The description's records, at the sizes the driver record announces.
const DriverRecord& Record() { return *dynfile::LoadDriverRecord("V60spxX.dll"); }
const DriverFieldInfo* FieldInfo(const DriverFileInfo* info, uint32_t i) {
  return reinterpret_cast<const DriverFieldInfo*>(info->fields + i * Record().fieldInfoSize);
}
const DriverKeyInfo* KeyInfo(const DriverFileInfo* info, uint32_t i) {
  return reinterpret_cast<const DriverKeyInfo*>(info->keys + i * Record().keyInfoSize);
}
const DriverMemoInfo* MemoInfo(const DriverFileInfo* info, uint32_t i) {
  return reinterpret_cast<const DriverMemoInfo*>(info->memos + i * Record().memoInfoSize);
}

TEST_F(SpandrexEndToEnd, ImportFileDescribesWhatWasCreated) {
  std::string file = dir.RuntimePath("shop.spx");
  {
    TestFile orders(file + "\\!orders");
    DefineOrders(orders);
    Vrk$FILE_CREATE(orders.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
  }
  // The library asks through a block that names the file and has no record yet.
  TestFile ask(file + "\\!orders");
  ask.builder().StartGroup(nullptr, nullptr);
  ask.builder().EndGroup();
  ask.Finish();
  Push("IMPORTFILE");
  Vrk$FILE_SEND(ask.block());
  Pop();
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  const DriverFileInfo* info = static_cast<const DriverFileInfo*>(ask.block()->importInfo);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Copy(info->block), ask.block());
  EXPECT_STREQ(info->fileName, (file + "\\!orders").c_str());
  EXPECT_EQ(Copy(info->label), nullptr);
  EXPECT_EQ(Copy(info->recordSize), 45u);

  // Fields in declaration order, a group before its members.
  struct F {
    uint8_t type;
    uint32_t offset, size, count, members;
    const char* label;
  };
  const F fields[] = {
      {kTypeLong, 0, 4, 1, 0, "ORD:Id"},         {kTypeString, 4, 20, 1, 0, "ORD:Name"},
      {kTypeDecimal, 24, 5, 1, 0, "ORD:Amount"}, {kTypeGroup, 29, 12, 1, 2, "ORD:Ship"},
      {kTypeString, 29, 10, 1, 0, "ORD:City"},   {kTypeShort, 39, 2, 1, 0, "ORD:Zip"},
      {kTypeLong, 41, 4, 1, 0, "ORD:Day"},
  };
  ASSERT_EQ(Copy(info->fieldCount), 7u);
  for (uint32_t i = 0; i < 7; ++i) {
    const DriverFieldInfo* d = FieldInfo(info, i);
    EXPECT_EQ(Copy(d->type), fields[i].type) << i;
    EXPECT_EQ(Copy(d->offset), fields[i].offset) << i;
    EXPECT_EQ(Copy(d->size), fields[i].size) << i;
    EXPECT_EQ(Copy(d->count), fields[i].count) << i;
    EXPECT_EQ(Copy(d->memberCount), fields[i].members) << i;
    EXPECT_STREQ(d->label, fields[i].label) << i;
    EXPECT_EQ(Copy(d->overlay), 0u) << i;
  }
  EXPECT_EQ(Copy(FieldInfo(info, 1)->u.length), 20u);
  EXPECT_EQ(Copy(FieldInfo(info, 2)->u.decimal.byteSize), 5);
  EXPECT_EQ(Copy(FieldInfo(info, 2)->u.decimal.places), 2);

  // Keys with their flags and components.
  ASSERT_EQ(Copy(info->keyCount), 4u);
  EXPECT_STREQ(KeyInfo(info, 0)->label, "ORD:ById");
  EXPECT_EQ(Copy(KeyInfo(info, 0)->flags), kInfoKeyPrimary);
  EXPECT_STREQ(KeyInfo(info, 1)->externalName, "NAME_IDX");
  EXPECT_EQ(Copy(KeyInfo(info, 1)->flags), kInfoKeyNocase);
  EXPECT_EQ(Copy(KeyInfo(info, 2)->flags), kInfoKeyDup);
  EXPECT_EQ(Copy(KeyInfo(info, 3)->flags), kInfoKeyDup | kInfoKeyOpt);
  ASSERT_EQ(Copy(KeyInfo(info, 2)->componentCount), 2u);
  EXPECT_EQ(Copy(KeyInfo(info, 2)->components[0].field), FieldInfo(info, 4));
  EXPECT_EQ(Copy(KeyInfo(info, 2)->components[0].descending), 0);
  EXPECT_EQ(Copy(KeyInfo(info, 2)->components[1].field), FieldInfo(info, 2));
  EXPECT_NE(Copy(KeyInfo(info, 2)->components[1].descending), 0);

  // Memos and blobs.
  ASSERT_EQ(Copy(info->memoCount), 2u);
  EXPECT_STREQ(MemoInfo(info, 0)->label, "ORD:Notes");
  EXPECT_EQ(Copy(MemoInfo(info, 0)->size), 64u);
  EXPECT_EQ(Copy(MemoInfo(info, 0)->flags), kMemoMemo);
  EXPECT_EQ(Copy(MemoInfo(info, 1)->flags), kMemoBlob | kMemoBinary);

  // The driver record announces the sizes the records have: at least the library's, and
  // such that the texts of every field record are aligned like those of the first.
  const DriverRecord& record = Record();
  EXPECT_GE(Copy(record.fieldInfoSize), sizeof(DriverFieldInfo));
  EXPECT_EQ(Copy(record.fieldInfoSize) % 4, 0u);
  EXPECT_GE(Copy(record.keyInfoSize), sizeof(DriverKeyInfo));
  EXPECT_GE(Copy(record.memoInfoSize), sizeof(DriverMemoInfo));
  for (uint32_t i = 0; i < 7; ++i) {
    uintptr_t label =
        reinterpret_cast<uintptr_t>(FieldInfo(info, i)) + offsetof(DriverFieldInfo, label);
    EXPECT_EQ(label % 4, 0u) << i;
  }

  // DESTROY releases the description.
  VRK$FILE_DESTROY(ask.block(), 0);
  EXPECT_EQ(Copy(ask.block()->importInfo), nullptr);
}

TEST_F(SpandrexEndToEnd, NameAttachesADescriptionMadeFromTheBlock) {
  TestFile f(dir.RuntimePath("x.spx"));
  DefineLines(f);
  Vrk$FILE_NAME(f.block());
  EXPECT_EQ(Pop(), dir.RuntimePath("x.spx"));
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  const DriverFileInfo* info = static_cast<const DriverFileInfo*>(f.block()->importInfo);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Copy(info->fieldCount), 2u);
  EXPECT_EQ(Copy(info->keyCount), 1u);
  EXPECT_EQ(Copy(FieldInfo(info, 1)->offset), 4u);
  // A second NAME keeps the description it has.
  Vrk$FILE_NAME(f.block());
  Pop();
  EXPECT_EQ(Copy(f.block()->importInfo), info);
}

TEST_F(SpandrexEndToEnd, DescriptionsGiveOverlaysArraysGroupsAndPictures) {
  TestFile f(dir.RuntimePath("x.spx"));
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "X:A", nullptr);
  b.OverField(1);
  b.AddField(kTypeString, 4, "X:B", 0, nullptr, nullptr);
  b.AddArray(3);
  b.AddField(kTypeString, 5, "X:C", 0, "@s5", nullptr);
  b.AddArray(2);
  b.StartGroup("X:G", nullptr);
  b.AddSimple(kTypeShort, "X:S", nullptr);
  b.AddSimple(kTypeByte, "X:T", nullptr);
  b.EndGroup();
  b.OverField(4);
  b.AddField(kTypeString, 6, "X:H", 0, nullptr, nullptr);
  b.AddField(kTypePdecimal, 4, "X:P", 3, nullptr, nullptr);
  b.EndGroup();
  f.Finish();
  Vrk$FILE_NAME(f.block());
  Pop();
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  const DriverFileInfo* info = static_cast<const DriverFileInfo*>(f.block()->importInfo);
  ASSERT_NE(info, nullptr);
  struct F {
    uint32_t offset, size, count, members, overlay;
  };
  const F fields[] = {
      {0, 4, 1, 0, 0},   // A
      {0, 4, 1, 0, 1},   // B OVER A: index 0 + 1
      {4, 15, 3, 0, 0},  // C, three elements of 5
      {19, 6, 2, 2, 0},  // G, two elements of 3
      {19, 2, 1, 0, 0},  // S
      {21, 1, 1, 0, 0},  // T
      {19, 6, 1, 0, 4},  // H OVER G: index 3 + 1
      {25, 4, 1, 0, 0},  // P
  };
  ASSERT_EQ(Copy(info->fieldCount), 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    const DriverFieldInfo* d = FieldInfo(info, i);
    EXPECT_EQ(Copy(d->offset), fields[i].offset) << i;
    EXPECT_EQ(Copy(d->size), fields[i].size) << i;
    EXPECT_EQ(Copy(d->count), fields[i].count) << i;
    EXPECT_EQ(Copy(d->memberCount), fields[i].members) << i;
    EXPECT_EQ(Copy(d->overlay), fields[i].overlay) << i;
    EXPECT_EQ(Copy(d->overNumber), fields[i].overlay) << i;
  }
  EXPECT_EQ(Copy(FieldInfo(info, 2)->u.length), 5u);
  EXPECT_STREQ(FieldInfo(info, 2)->picture, "@s5");
  EXPECT_EQ(Copy(FieldInfo(info, 1)->picture), nullptr);
  EXPECT_EQ(Copy(FieldInfo(info, 7)->u.decimal.byteSize), 4);
  EXPECT_EQ(Copy(FieldInfo(info, 7)->u.decimal.places), 3);
  EXPECT_EQ(Copy(info->recordSize), 29u);
}

TEST_F(SpandrexEndToEnd, RegisterAnswersTheAddressOfTheDriversName) {
  TestFile f(dir.RuntimePath("x.spx"));
  DefineLines(f);
  Push("REGISTER");
  Vrk$FILE_SEND(f.block());
  std::string reply = Pop();
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  uintptr_t address = std::stoul(reply);
  ASSERT_GT(address, 0xFFFFu);
  EXPECT_STREQ(reinterpret_cast<const char*>(address), "SPANDREX");
  Push("SOMETHING ELSE");
  Vrk$FILE_SEND(f.block());
  EXPECT_EQ(Pop(), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
}

}  // namespace
