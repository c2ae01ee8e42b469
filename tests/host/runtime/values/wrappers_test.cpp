// Arrays, groups, whole records and the wrappers of a layout's fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime/value_stack.h"
#include "runtime/any_values.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_definition.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

// Fixture for the tests of a layout's wrappers. Its constructor declares one record through def,
// and layout then hands out a wrapper for a field by number. Fields are counted in order of
// declaration, a group before its members: 1 A:Grid, 2 A:When, 3 A:Pair, 4 A:X, 5 A:Y, 6 A:Name,
// while 0 is the whole record. The tests compare what goes through a wrapper with the raw bytes of
// block->record, so a change to the declaration moves every number and offset they use.
class WrappersTest : public testsupport::RuntimeTest {
 protected:
  // A:Grid LONG[3,4], A:When STRING(@d2), A:Pair GROUP(A:X SHORT, A:Y SHORT)[2], A:Name STRING(6)
  WrappersTest() {
    // Offsets that follow from this order: A:Grid takes 3 * 4 * 4 = 48 bytes from 0, A:When 10
    // from 48, A:Pair 2 * 4 = 8 from 58 and A:Name 6 from 66, 72 in all. A:When is declared with
    // size 0, so its ten bytes come from the picture.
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

  // The caller owns the wrapper, which points into block->record and holds no copy of the field.
  // The result is null for a number past the last field, so a test checks it before use.
  std::unique_ptr<VarUfo> FieldWrapper(uint32_t n) {
    return std::unique_ptr<VarUfo>(layout->Field2Ufo(n, block->record, 0));
  }

  testsupport::TestDefinition def;
  FileBlock* block;
  // Declared after def, so it is destroyed before def.
  std::unique_ptr<ClassDesc> layout;
};

TEST_F(WrappersTest, AnArrayOfTwoDimensionsIsAnArrayOfArrays) {
  ASSERT_EQ(block->recordSize, 48u + 10u + 8u + 6u);
  std::unique_ptr<VarUfo> grid = FieldWrapper(1);
  ASSERT_NE(grid, nullptr);
  // Only the outer dimension counts here: three rows, though the wrapper covers all twelve LONGs.
  EXPECT_EQ(grid->ElementCount(), 3u);
  EXPECT_EQ(grid->ByteSize(), 48u);
  // Elements are numbered from 1, so 0 and 4 are both outside a dimension of 3 and give null
  // instead of a wrapper.
  EXPECT_EQ(grid->Element(0), nullptr);
  EXPECT_EQ(grid->Element(4), nullptr);
  // Element returns a new wrapper that the caller must free, hence a unique_ptr at each level.
  std::unique_ptr<VarUfo> row(grid->Element(2));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->ElementCount(), 4u);
  std::unique_ptr<VarUfo> cell(row->Element(3));
  ASSERT_NE(cell, nullptr);
  // With both subscripts used up the wrapper is a plain LONG: it has no elements, and even
  // Element(1) is null.
  EXPECT_EQ(cell->ElementCount(), 0u);
  EXPECT_EQ(cell->Element(1), nullptr);
  EXPECT_EQ(cell->Address(), block->record + (4 + 2) * 4);  // [2,3]: the 7th LONG

  // Assign takes its value from the value stack, so the push has to come first.
  Vrk$PushLong(42);
  cell->Assign();
  int32_t stored = 0;
  // Byte 24 is (4 + 2) * 4: one full row of four LONGs and two more cells come before [2,3].
  std::memcpy(&stored, block->record + 24, 4);
  EXPECT_EQ(stored, 42);
}

TEST_F(WrappersTest, AssigningAWholeArrayAssignsEveryElement) {
  std::unique_ptr<VarUfo> grid = FieldWrapper(1);
  // One pushed value serves all twelve elements; it is text and is converted to a LONG for each of
  // them.
  Push("7");
  grid->Assign();
  for (uint32_t i = 0; i < 12; ++i) {
    int32_t v = 0;
    std::memcpy(&v, block->record + 4 * i, 4);
    EXPECT_EQ(v, 7) << "element " << i + 1;
  }
  EXPECT_EQ(block->record[48], ' ') << "the next field is untouched";
  grid->Push();
  // Pushing an array doesn't convert its elements: the stack gets the raw 12 * 4 bytes as one
  // string.
  EXPECT_EQ(Pop().size(), 48u);  // the bytes it covers
}

TEST_F(WrappersTest, GroupsAndTheRecordAreTheBytesTheyCover) {
  std::unique_ptr<VarUfo> pair = FieldWrapper(3);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->ElementCount(), 2u);
  // The second occurrence starts at 58 + 4 = 62 and covers two SHORTs, four bytes.
  std::unique_ptr<VarUfo> second(pair->Element(2));
  EXPECT_EQ(second->ByteSize(), 4u);
  Push("abcdef");  // longer than the group: cut
  second->Assign();
  // The characters land in the two SHORTs unconverted, because a group is assigned as bytes. The
  // "ef" that didn't fit must not reach A:Name, which starts at 66 and is still blank.
  EXPECT_EQ(std::string(block->record + 62, 4), "abcd");
  EXPECT_EQ(std::string(block->record + 66, 6), "      ");

  std::unique_ptr<VarUfo> record = FieldWrapper(0);
  ASSERT_NE(record, nullptr);
  record->Push();
  EXPECT_EQ(Pop(), std::string(block->record, block->recordSize));
  // The last field is 6, so 7 gives null. A null record buffer gives null too, even for a valid
  // field number.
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
  // Built straight from the type block, without a ClassDesc in between.
  std::unique_ptr<GroupUfo> record(new GroupUfo(block->record, block->typeBlock, 0));
  // The group and its two members each count as a field, which makes A:Name number 6 and not 4.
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
    // Covers only three of the four bytes, so the last 'x' shows whether an assignment runs past
    // its length.
    StringUfo original(memo, 3, 0);
    // The clone points at the same bytes of memo and stays usable after original is destroyed at
    // the end of this block. It owns the wrapper, not the bytes, so memo has to outlive it.
    clone.reset(original.Clone());
  }
  Push("hello");
  clone->Assign();
  EXPECT_EQ(std::string(memo, 4), "helx");
  // The wrapper from FieldWrapper is a temporary that is gone after this statement; the clone must
  // still know its dimensions.
  std::unique_ptr<VarUfo> gridClone(FieldWrapper(1)->Clone());
  EXPECT_EQ(gridClone->ElementCount(), 3u);
  std::unique_ptr<VarUfo> row(gridClone->Element(3));
  // Row 3 starts after two rows of 16 bytes.
  EXPECT_EQ(row->Address(), block->record + 32);
}

// One field assigned from another as a variable is (the conversion copies fields this way):
// arrays element by element, groups member by member where labels match, else as bytes.
class FieldToFieldTest : public testsupport::RuntimeTest {
 protected:
  // Copies field `from` of the first layout into field `to` of the second through two slots.
  static void Copy(FileBlock* source, uint32_t from, FileBlock* target, uint32_t to) {
    // Each layout is built only for this call. The slots are bound to the two wrappers, so the
    // copy goes through the target wrapper into the target record.
    ClassDesc sourceLayout(source->typeBlock, 1), targetLayout(target->typeBlock, 1);
    std::unique_ptr<VarUfo> s(sourceLayout.Field2Ufo(from, source->record, 0));
    std::unique_ptr<VarUfo> t(targetLayout.Field2Ufo(to, target->record, 0));
    // A failed ASSERT leaves only Copy, not the test that called it, so the caller's checks still
    // run afterwards.
    ASSERT_TRUE(s && t);
    void* sourceSlot = nullptr;
    void* targetSlot = nullptr;
    Vrk$ANYsetref(&sourceSlot, s.get());
    Vrk$ANYsetref(&targetSlot, t.get());
    Vrk$ANYcopy(&targetSlot, &sourceSlot);
    // Both slots are cleared while s and t still exist.
    Vrk$ANYclear(&sourceSlot);
    Vrk$ANYclear(&targetSlot);
  }
  // Element i (1-based) of field n, as its value pushes, clipped.
  static std::string Element(FileBlock* block, uint32_t n, uint32_t i) {
    ClassDesc layout(block->typeBlock, 1);
    std::unique_ptr<VarUfo> w(layout.Field2Ufo(n, block->record, 0));
    // An i of 0 means the field itself. It is cloned so that e owns a separate object in either
    // case and w can free its own.
    std::unique_ptr<VarUfo> e(i == 0 ? w->Clone() : w->Element(i));
    e->Push();
    std::string v = Pop();
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }
  static void SetElement(FileBlock* block, uint32_t n, uint32_t i, const std::string& value) {
    ClassDesc layout(block->typeBlock, 1);
    std::unique_ptr<VarUfo> w(layout.Field2Ufo(n, block->record, 0));
    std::unique_ptr<VarUfo> e(i == 0 ? w->Clone() : w->Element(i));
    // The value travels as text whatever the field's type, and Assign converts it, as in "33" to a
    // LONG.
    Push(value);
    e->Assign();
  }
};

TEST_F(FieldToFieldTest, ArraysGoElementByElementOverTheElementsBothHave) {
  testsupport::TestDefinition old;
  // The names are 15 bytes wide here and 10 in the target. "Bob" starts at byte 15 of the old
  // array and has to arrive at byte 10 of the new one, which a plain copy of the bytes would get
  // wrong.
  old.Field(kTypeLong, "O:Nums", 0, 0, nullptr, {3})
      .Field(kTypeString, "O:Names", 15, 0, nullptr, {3});
  FileBlock* o = old.Finish();
  const char* names[] = {"Ada", "Bob", "Cy"};
  for (uint32_t i = 1; i <= 3; ++i) {
    SetElement(o, 1, i, std::to_string(11 * i));
    SetElement(o, 2, i, names[i - 1]);
  }
  struct Case {
    uint32_t count;
    std::vector<std::string> nums, names;
  };
  // The same three source elements go into an array of equal size, a longer one and a shorter one.
  // Elements past the third are cleared to 0 or blanks, and source elements without a counterpart
  // are dropped.
  for (const Case& c : {Case{3, {"11", "22", "33"}, {"Ada", "Bob", "Cy"}},
                        Case{5, {"11", "22", "33", "0", "0"}, {"Ada", "Bob", "Cy", "", ""}},
                        Case{2, {"11", "22"}, {"Ada", "Bob"}}}) {
    SCOPED_TRACE(c.count);
    testsupport::TestDefinition fresh;
    fresh.Field(kTypeLong, "N:Nums", 0, 0, nullptr, {c.count})
        .Field(kTypeString, "N:Names", 10, 0, nullptr, {c.count});
    FileBlock* n = fresh.Finish();
    for (uint32_t i = 1; i <= c.count; ++i) {
      SetElement(n, 1, i, "99");  // stale values that the wider part must not keep
      SetElement(n, 2, i, "stale");
    }
    Copy(o, 1, n, 1);
    Copy(o, 2, n, 2);
    for (uint32_t i = 1; i <= c.count; ++i) {
      EXPECT_EQ(Element(n, 1, i), c.nums[i - 1]) << i;
      EXPECT_EQ(Element(n, 2, i), c.names[i - 1]) << i;
    }
  }
}

TEST_F(FieldToFieldTest, GroupsGoMemberByMemberWhereLabelsMatchElseAsBytes) {
  testsupport::TestDefinition old;
  // The group is field 1, O:X field 2 and O:Y field 3. Labels are matched without their prefix, so
  // O:X finds N:X.
  old.Group("O:Pair").Field(kTypeShort, "O:X").Field(kTypeString, "O:Y", 4).EndGroup();
  FileBlock* o = old.Finish();
  SetElement(o, 2, 0, "7");
  SetElement(o, 3, 0, "abcd");

  // Members reordered and retyped, one new: X and Y by label, Z cleared.
  testsupport::TestDefinition byMember;
  byMember.Group("N:Pair")
      .Field(kTypeString, "N:Y", 6)
      .Field(kTypeLong, "N:Z")
      .Field(kTypeLong, "N:X")
      .EndGroup();
  FileBlock* m = byMember.Finish();
  // Set to 5 first, so that the 0 expected below proves that the copy cleared it.
  SetElement(m, 3, 0, "5");
  Copy(o, 1, m, 1);
  EXPECT_EQ(Element(m, 2, 0), "abcd");
  EXPECT_EQ(Element(m, 3, 0), "0");
  // O:X is a SHORT at the start of its group and N:X a LONG at the end of the other, so the value
  // was converted, not moved as bytes.
  EXPECT_EQ(Element(m, 4, 0), "7");

  // No label in common: the group takes the bytes.
  testsupport::TestDefinition byBytes;
  byBytes.Group("N:Other").Field(kTypeString, "N:Raw", 6).EndGroup();
  FileBlock* b = byBytes.Finish();
  Copy(o, 1, b, 1);
  // Both groups are six bytes long: 2 for the SHORT and 4 for the STRING on one side, N:Raw on the
  // other.
  EXPECT_EQ(std::string(b->record, 6), std::string(o->record, 6));
}

// While lossless assignment is on, a value that the storage changes sets error 802; the value
// is stored as the run-time always stores it.
TEST_F(FieldToFieldTest, LosslessAssignmentReportsChangedValues) {
  testsupport::TestDefinition def;
  def.Field(kTypeByte, "A:B")
      .Field(kTypeShort, "A:S")
      .Field(kTypeString, "A:T", 4)
      .Field(kTypeCstring, "A:C", 4)
      .Field(kTypeDecimal, "A:D", 3, 2);
  FileBlock* f = def.Finish();
  struct Case {
    uint32_t field;
    const char* value;
    const char* stored;
    bool changed;
  };
  // Numbers out of range stop at the nearest limit: 256 becomes 255 and -1 becomes 0 in a BYTE,
  // 40000 becomes 32767 in a SHORT. A CSTRING of 4 keeps three characters and its terminator.
  // Trailing spaces that don't fit a STRING are no change.
  const Case cases[] = {
      {1, "255", "255", false},
      {1, "256", "255", true},
      {1, "-1", "0", true},
      {2, "-32768", "-32768", false},
      {2, "40000", "32767", true},
      {3, "abcd  ", "abcd", false},
      {3, "abcde", "abcd", true},
      {4, "abc", "abc", false},
      {4, "abcd", "abc", true},
      {5, "999.99", "999.99", false},
      {5, "1000", "999.99", true},
      {5, "1.234", "1.23", false},  // places are rounded, not a change of range
  };
  // Both passes expect the same stored values; the mode decides only whether an error is reported.
  for (bool on : {false, true}) {
    Vrk$SetLosslessAssign(on ? 1 : 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.value) + (on ? " on" : " off"));
      // Without this, the error of the case before would be read as this one's.
      Vrk$clearerror();
      SetElement(f, c.field, 0, c.value);
      // Reads as (on && c.changed) ? kErrValueChanged : 0.
      EXPECT_EQ(Vrk$ERRORCODE(), on && c.changed ? kErrValueChanged : 0);
      EXPECT_EQ(Element(f, c.field, 0), c.stored);
    }
  }
  // The mode belongs to no field or layout here, so it is switched off again for whatever runs
  // next.
  Vrk$SetLosslessAssign(0);
  Vrk$clearerror();
}

}  // namespace
