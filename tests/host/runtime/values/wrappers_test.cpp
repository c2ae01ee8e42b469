// Arrays, groups, whole records and the wrappers of a layout's fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/runtime/value_stack.h"
#include "runtime/class_descriptor.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_definition.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

class WrappersTest : public testsupport::RuntimeTest {
 protected:
  // A:Grid LONG[3,4], A:When STRING(@d2), A:Pair GROUP(A:X SHORT, A:Y SHORT)[2], A:Name STRING(6)
  WrappersTest() {
    def.Field(kTypeLong, "A:Grid", 0, 0, nullptr, {3, 4})
        .Field(kTypeString, "A:When", 0, 0, "@d2")
        .Group("A:Pair", {2})
        .Field(kTypeShort, "A:X")
        .Field(kTypeShort, "A:Y")
        .EndGroup()
        .Field(kTypeString, "A:Name", 6);
    block = def.Finish();
    layout = std::make_unique<ClassDesc>(block->typeBlock, 1);
  }

  std::unique_ptr<VarUfo> FieldWrapper(uint32_t n) {
    return std::unique_ptr<VarUfo>(layout->Field2Ufo(n, block->record, 0));
  }

  testsupport::TestDefinition def;
  FileBlock* block;
  std::unique_ptr<ClassDesc> layout;
};

TEST_F(WrappersTest, AnArrayOfTwoDimensionsIsAnArrayOfArrays) {
  ASSERT_EQ(block->recordSize, 48u + 10u + 8u + 6u);
  std::unique_ptr<VarUfo> grid = FieldWrapper(1);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->ElementCount(), 3u);
  EXPECT_EQ(grid->ByteSize(), 48u);
  EXPECT_EQ(grid->Element(0), nullptr);
  EXPECT_EQ(grid->Element(4), nullptr);
  std::unique_ptr<VarUfo> row(grid->Element(2));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->ElementCount(), 4u);
  std::unique_ptr<VarUfo> cell(row->Element(3));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->ElementCount(), 0u);
  EXPECT_EQ(cell->Element(1), nullptr);
  EXPECT_EQ(cell->Address(), block->record + (4 + 2) * 4);  // [2,3]: the 7th LONG

  Vrk$PushLong(42);
  cell->Assign();
  int32_t stored = 0;
  std::memcpy(&stored, block->record + 24, 4);
  EXPECT_EQ(stored, 42);
}

TEST_F(WrappersTest, AssigningAWholeArrayAssignsEveryElement) {
  std::unique_ptr<VarUfo> grid = FieldWrapper(1);
  Push("7");
  grid->Assign();
  for (uint32_t i = 0; i < 12; ++i) {
    int32_t v = 0;
    std::memcpy(&v, block->record + 4 * i, 4);
    EXPECT_EQ(v, 7) << "element " << i + 1;
  }
  EXPECT_EQ(block->record[48], ' ') << "the next field is untouched";
  grid->Push();
  EXPECT_EQ(Pop().size(), 48u);  // the bytes it covers
}

TEST_F(WrappersTest, GroupsAndTheRecordAreTheBytesTheyCover) {
  std::unique_ptr<VarUfo> pair = FieldWrapper(3);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->ElementCount(), 2u);
  std::unique_ptr<VarUfo> second(pair->Element(2));
  EXPECT_EQ(second->ByteSize(), 4u);
  Push("abcdef");  // longer than the group: cut
  second->Assign();
  EXPECT_EQ(std::string(block->record + 62, 4), "abcd");
  EXPECT_EQ(std::string(block->record + 66, 6), "      ");

  std::unique_ptr<VarUfo> record = FieldWrapper(0);
  ASSERT_NE(record, nullptr);
  record->Push();
  EXPECT_EQ(Pop(), std::string(block->record, block->recordSize));
  EXPECT_EQ(FieldWrapper(7), nullptr);
  EXPECT_EQ(layout->Field2Ufo(1, nullptr, 0), nullptr);
}

TEST_F(WrappersTest, AFieldWithAPictureHoldsItsFormattedValue) {
  std::unique_ptr<VarUfo> when = FieldWrapper(2);
  Push("80355");
  when->Assign();
  EXPECT_EQ(std::string(block->record + 48, 10), "01/02/2020");
  double day = 0;
  ASSERT_TRUE(when->Number(&day));
  EXPECT_EQ(day, 80355);
}

TEST_F(WrappersTest, GroupUfoCarriesItsOwnLayout) {
  std::unique_ptr<GroupUfo> record(new GroupUfo(block->record, block->typeBlock, 0));
  EXPECT_EQ(record->NFields(), 6u);
  ASSERT_NE(record->FieldDesc(6), nullptr);
  EXPECT_STREQ(record->FieldDesc(6)->label, "A:Name");
  EXPECT_EQ(record->ByteSize(), block->recordSize);
  EXPECT_EQ(record->FieldDesc(7), nullptr);
}

TEST_F(WrappersTest, ClonesAndStringsOutliveTheirOriginal) {
  char memo[4] = {'x', 'x', 'x', 'x'};
  std::unique_ptr<VarUfo> clone;
  {
    StringUfo original(memo, 3, 0);
    clone.reset(original.Clone());
  }
  Push("hello");
  clone->Assign();
  EXPECT_EQ(std::string(memo, 4), "helx");
  std::unique_ptr<VarUfo> gridClone(FieldWrapper(1)->Clone());
  EXPECT_EQ(gridClone->ElementCount(), 3u);
  std::unique_ptr<VarUfo> row(gridClone->Element(3));
  EXPECT_EQ(row->Address(), block->record + 32);
}

}  // namespace
