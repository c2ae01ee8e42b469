// Binding fields and memos for expressions, and views over the file, through the method table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dynfile/dyn_file.h"
#include "host/runtime/expressions/bindings.h"
#include "host/runtime/value_stack.h"
#include "runtime/binding.h"
#include "runtime/views.h"
#include "tests/support/recording_driver.h"
#include "tests/support/runtime_test.h"
#include "tests/support/slot_calls.h"
#include "tests/support/test_definition.h"

namespace {

using dynfile::DynFile;
using testsupport::CallSlot;
using testsupport::Pop;
using testsupport::Push;

// Binds the fields and memos of one record as names for the expression evaluator, then opens a
// view over the same block, making the calls under test through numbered slots. Strings travel on
// a value stack: a helper pushes the argument before the slot that pops it, and a string result is
// left there for Pop. The constructor finishes the block and sets it on the file, so each test
// starts with a ready definition. Bindings live outside the fixture, so TearDown clears them to
// keep the exact counts in the next test true.
class BindingViewsTest : public testsupport::RuntimeTest {
 protected:
  // Fields: 1 CUS:Price DECIMAL(9,2), 2 CUS:Qty LONG, 3 CUS:Grid LONG[3,4], 4 Total (no prefix),
  // 5 CUS: (the prefix and colon only), 6 CUS:When STRING(@d2). The labels share no qualifier,
  // so the prefix is the base name of CUS.DAT. Memos: plain, binary, blob, plain.
  BindingViewsTest() : def("C:\\DATA\\CUS.DAT") {
    // The size of a DECIMAL is given in bytes, not digits: nine digits and a sign take 9 / 2 + 1 =
    // 5 bytes, of which 2 digits are places.
    def.Field(kTypeDecimal, "CUS:Price", 5, 2)
        .Field(kTypeLong, "CUS:Qty")
        .Field(kTypeLong, "CUS:Grid", 0, 0, nullptr, {3, 4})
        .Field(kTypeLong, "Total")
        .Field(kTypeString, "CUS:", 2)
        .Field(kTypeString, "CUS:When", 0, 0, "@d2")
        .Memo("CUS:Notes", kMemoMemo, 8)
        .Memo("CUS:Raw", kMemoMemo | kMemoBinary, 4)
        .Memo("CUS:Scan", kMemoBlob, 0, false)
        .Memo("CUS:Remarks", kMemoMemo, 6);
    block = def.Finish(&driver);
    file->SetDefinition(block);
  }
  void TearDown() override {
    host::ClearBindings();
    RuntimeTest::TearDown();
  }

  // Element 0 is for a field without dimensions; an array element is counted from 1 over all
  // dimensions together.
  void Set(int32_t n, const std::string& value, int32_t element = 0) {
    Push(value);
    CallSlot<22>(&DynFile::SetField, file.get(), n, element);
  }
  // With unbind 0 the names are added; with 1 the names formed from the same prefix are removed,
  // so both calls must pass the same one.
  void BindFields(const std::string& bindPrefix, int32_t unbind) {
    Push(bindPrefix);
    CallSlot<52>(&DynFile::BindFields, file.get(), unbind);
  }
  void BindMemos(const std::string& bindPrefix, int32_t unbind) {
    Push(bindPrefix);
    CallSlot<53>(&DynFile::BindMemos, file.get(), unbind);
  }
  // A result is popped even when evaluation fails, since failure still leaves an empty string on
  // the stack.
  std::string Evaluate(const std::string& expression) {
    Push(expression);
    Vrk$Evaluate();
    return Pop();
  }
  bool Bound(const char* name) { return host::FindBinding(name) != nullptr; }

  // Members are destroyed in reverse order, so the file goes first, while the definition and
  // driver behind its block still exist.
  testsupport::RecordingDriver driver;
  testsupport::TestDefinition def;
  FileBlock* block;
  testsupport::DynFilePtr file = testsupport::NewDynFile();
};

TEST_F(BindingViewsTest, BoundFieldsComputeFromTheRecordAndAreGoneAfterUnbinding) {
  Set(1, "12.34");
  Set(2, "3");
  BindFields("OLD", 0);
  EXPECT_EQ(Evaluate("OLD:Price * OLD:Qty"), "37.02");
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  Set(2, "10");  // names stand for the record's storage, not for a copy
  // 12.34 * 10 is 123.40, and the trailing zero is not shown.
  EXPECT_EQ(Evaluate("OLD:Price * OLD:Qty"), "123.4");

  BindFields("OLD", 1);
  EXPECT_EQ(host::BindingCount(), 0u) << "no name of the record is left bound";
  EXPECT_EQ(Evaluate("OLD:Price * OLD:Qty"), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrUnknownName);
}

TEST_F(BindingViewsTest, BoundNamesFollowThePrefixRules) {
  // The record's own prefix is taken off before the new one is put on, so CUS:Price becomes
  // NEW:Price.
  BindFields("NEW", 0);
  EXPECT_TRUE(Bound("NEW:Price"));
  EXPECT_TRUE(Bound("NEW:Total")) << "a label without the prefix is bound whole";
  EXPECT_TRUE(Bound("NEW:CUS:")) << "a label of just the prefix and colon keeps it";
  EXPECT_FALSE(Bound("NEW:CUS:Price"));
  EXPECT_EQ(host::BindingCount(), 6u);
  // The NEW names must go first, because unbinding with an empty prefix would leave them and the
  // count below would not reach 0.
  host::ClearBindings();

  // An empty bind prefix adds no colon either, so CUS:Price is bound as plain Price.
  BindFields("", 0);
  EXPECT_TRUE(Bound("Price"));
  // Names are found without regard to case.
  EXPECT_TRUE(Bound("qty"));
  EXPECT_TRUE(Bound("Total"));
  BindFields("", 1);
  EXPECT_EQ(host::BindingCount(), 0u);

  Push("My Price  ");  // BindField takes the name as given
  CallSlot<23>(&DynFile::BindField, file.get(), 1);
  EXPECT_TRUE(Bound("My Price"));
  // Fields are numbered 1 to 6, so 7 and -1 bind nothing. The name is still pushed for the slot to
  // pop.
  for (int32_t none : {7, -1}) {
    Push("Nothing");
    CallSlot<23>(&DynFile::BindField, file.get(), none);
  }
  EXPECT_FALSE(Bound("Nothing"));
}

TEST_F(BindingViewsTest, ArraysAndPicturesAreBoundAsTheyAreDeclared) {
  // Elements run with the last subscript fastest: in a 3 by 4 array, [2,3] is (2 - 1) * 4 + 3 = 7
  // and [3][4] is 2 * 4 + 4 = 12, and each element holds its own number.
  for (int32_t e = 1; e <= 12; ++e) Set(3, std::to_string(e), e);
  Set(6, "80355");
  BindFields("OLD", 0);
  EXPECT_EQ(Evaluate("OLD:Grid[2,3] & '/' & OLD:Grid[3][4]"), "7/12");
  // The first subscript may be at most 3, so 4 gives an empty result.
  EXPECT_EQ(Evaluate("OLD:Grid[4,1]"), "");
  EXPECT_EQ(Evaluate("OLD:When"), "80355") << "a date picture reads as its day number";
  EXPECT_EQ(Evaluate("FORMAT(OLD:When + 1, '@d2')"), "01/03/2020");
}

TEST_F(BindingViewsTest, BindMemosTakesPlainMemosOnlyWhileBindMemoTakesAnyMemo) {
  BindMemos("M", 0);
  EXPECT_TRUE(Bound("M:Notes"));
  EXPECT_TRUE(Bound("M:Remarks"));
  EXPECT_FALSE(Bound("M:Raw")) << "binary memos are left out";
  EXPECT_FALSE(Bound("M:Scan")) << "blobs are left out";
  EXPECT_EQ(host::BindingCount(), 2u);

  Push("note");
  CallSlot<38>(&DynFile::SetMemo, file.get(), 1);
  // CLIP drops trailing blanks, so the mark shows where the text ends within the 8-byte memo.
  EXPECT_EQ(Evaluate("CLIP(M:Notes) & '!'"), "note!");
  BindMemos("M", 1);
  EXPECT_EQ(host::BindingCount(), 0u);

  // Memo 2 is the binary one that BindMemos passed over.
  Push("RAW");
  CallSlot<39>(&DynFile::BindMemo, file.get(), 2);
  EXPECT_TRUE(Bound("RAW"));
  // Blobs take no memo number, so Notes, Raw and Remarks are 1 to 3, and 4 is past the end
  // although the block lists four entries.
  for (uint8_t none : {0, 4}) {
    Push("Nothing");
    CallSlot<39>(&DynFile::BindMemo, file.get(), none);
  }
  EXPECT_FALSE(Bound("Nothing"));
}

TEST_F(BindingViewsTest, MemosWithoutABufferAreNotBound) {
  block->memos[0]->buffer = nullptr;  // the run-time has not supplied it yet
  BindMemos("", 0);
  EXPECT_FALSE(Bound("Notes"));
  EXPECT_TRUE(Bound("Remarks"));
  Push("N");
  CallSlot<39>(&DynFile::BindMemo, file.get(), 1);
  EXPECT_FALSE(Bound("N"));
  BindMemos("", 1);  // unbinding passes no memo over
  EXPECT_EQ(host::BindingCount(), 0u);
}

TEST_F(BindingViewsTest, CreateViewMakesAViewBlockThatReadsTheFile) {
  EXPECT_EQ(CallSlot<65>(&DynFile::ViewBlockOf, file.get()), nullptr);
  Push("second");
  Push("");  // the first string, popped first: no filter
  CallSlot<62>(&DynFile::CreateView, file.get());
  ViewBlock* first = CallSlot<65>(&DynFile::ViewBlockOf, file.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->driver, reinterpret_cast<void*>(&VIEWDRIVER));
  EXPECT_EQ(first->files[0], block);
  EXPECT_STREQ(first->firstString, "");
  EXPECT_STREQ(first->secondString, "second");
  EXPECT_NE(first->descriptor, nullptr);

  // A second view replaces the first; its strings order by key and filter by expression.
  Push("");
  // The string pushed last is popped first, so this is the filter and the empty one before it is
  // the order.
  Push("Qty >= 2");
  CallSlot<62>(&DynFile::CreateView, file.get());
  ViewBlock* second = CallSlot<65>(&DynFile::ViewBlockOf, file.get());
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->firstString, "Qty >= 2");

  for (int32_t qty : {1, 2, 3}) {
    Set(2, std::to_string(qty));
    driver.Append(block);
  }
  // The filter says Qty without a prefix, so the fields are bound with an empty one before the
  // view is opened.
  BindFields("", 0);
  Vrk$VIEW_OPEN(second);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  std::vector<std::string> seen;
  // Each row is read into the file's own record, so GetField sees it. Any error ends the loop,
  // which is why the code is checked afterwards to be the one for no more records.
  for (;;) {
    Vrk$VIEW_NEXT(second);
    if (Vrk$ERRORCODE() != 0) break;
    CallSlot<21>(&DynFile::GetField, file.get(), 2, 0, nullptr);
    seen.push_back(Pop());
  }
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
  EXPECT_EQ(seen, (std::vector<std::string>{"2", "3"}));
  Vrk$VIEW_CLOSE(second);
}

TEST_F(BindingViewsTest, WithoutADefinitionTheStringsArePoppedAndErrorIs37) {
  testsupport::DynFilePtr fresh = testsupport::NewDynFile();
  DynFile* f = fresh.get();
  Push("n");
  CallSlot<23>(&DynFile::BindField, f, 1);
  Push("n");
  CallSlot<39>(&DynFile::BindMemo, f, 1);
  Push("P");
  CallSlot<52>(&DynFile::BindFields, f, 0);
  Push("P");
  CallSlot<53>(&DynFile::BindMemos, f, 0);
  Push("b");
  Push("a");
  CallSlot<62>(&DynFile::CreateView, f);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
  EXPECT_EQ(CallSlot<65>(&DynFile::ViewBlockOf, f), nullptr);
  EXPECT_EQ(host::BindingCount(), 0u);
}

}  // namespace
