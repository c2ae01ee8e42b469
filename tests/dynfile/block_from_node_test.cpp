// FileBlocks built from FILE nodes: the layout (sizes, NAME labels, groups, overlays), keys by
// number with their flags, memos and blobs, list names, and the definitions that cannot be made.
#include "dynfile/block_from_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "drivers/driver_library_cache.h"
#include "dynfile/built_block_list.h"
#include "dynfile/definition_model.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "runtime/class_descriptor.h"
#include "tests/support/answering_driver.h"
#include "tests/support/runtime_test.h"

namespace {

using namespace dynfile;
using testsupport::Copy;

// Turns FILE nodes into FileBlocks with BuildBlockFromNode and reads the resulting layout back
// through ClassDesc. The helpers hang fields and keys on one file node, and Build remembers each
// block it gets so that TearDown can destroy it. Built blocks sit on a list shared by the process,
// and that list decides the prefix of the next block, so one left behind would change the labels
// in a later test. The driver library is loaded once for the suite and must have its driver before
// the first build.
constexpr const char* kLibrary = "TESTBLDX.DLL";

class BlockFromNodeTest : public testsupport::RuntimeTest {
 protected:
  // A blank driver library (tests/driver_plugins) whose record is given the test's driver; the
  // library stays loaded for the process.
  static void SetUpTestSuite() {
    DriverRecord* record = LoadDriverRecord(kLibrary);
    ASSERT_NE(record, nullptr) << kLibrary;
    // The driver is static because the loaded record goes on pointing to it after each fixture is
    // gone.
    record->entry = &driver_;
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    file_ = root_.NewFile();
    // The list takes ownership of the node, and file_ is only a borrowed pointer.
    root_.files().AdoptAndAppend(file_);
    file_->SetText(kPropLabel, "Orders");
    file_->SetText(kPropName, "ORDERS.DAT");
  }
  void TearDown() override {
    // Destroying a block also takes it off the shared list, and this is done while the run-time is
    // still up.
    for (FileBlock* b : built_) DestroyBuiltBlock(b);
    RuntimeTest::TearDown();
  }

  // The list and the parent are separate: a group's member is appended to the group's list but
  // still has the file as its parent.
  FieldType* Field(ChildList& list, int32_t kind, const char* label, int32_t number) {
    FieldType* f = root_.NewField(kind);
    f->SetParent(file_);
    f->SetText(kPropLabel, label);
    f->SetNumber(kPropItemNumber, number);
    list.AdoptAndAppend(f);
    return f;
  }
  // The parts become components in the order given, which is the order of the key. The number, not
  // the order of calls, decides where the key lands in the block.
  KeyNode* Key(bool index, const char* label, int32_t number, std::vector<FieldType*> parts) {
    KeyNode* k = root_.NewKey(index);
    k->SetText(kPropLabel, label);
    k->SetNumber(kPropItemNumber, number);
    for (FieldType* part : parts) {
      auto* c = static_cast<KeyComponentNode*>(root_.CreateNode(kKindKeyComponent));
      c->SetField(part);
      k->AddComponent(c);
    }
    file_->AddKey(k);
    return k;
  }
  FileBlock* Build() {
    FileBlock* b = BuildBlockFromNode(file_, kLibrary);
    if (b) built_.push_back(b);
    return b;
  }
  void UsePrefix(const char* prefix) {
    file_->SetText(kPropPrefix, prefix);
    // The length counts the colon too, so ORD gives 4.
    file_->SetPrefixLength(static_cast<int32_t>(std::strlen(prefix) + 1));
  }

  static testsupport::AnsweringDriver driver_;
  DictionaryRoot root_;
  FileNode* file_ = nullptr;
  std::vector<FileBlock*> built_;
};

testsupport::AnsweringDriver BlockFromNodeTest::driver_;

TEST_F(BlockFromNodeTest, TheRecordIsLaidOutFromTheFields) {
  UsePrefix("ORD");
  Field(file_->record(), kKindLong, "Number", 1);
  FieldType* total = Field(file_->record(), kKindDecimal, "Total", 2);
  // For a DECIMAL node the size is in digits, and the builder works out the bytes.
  total->SetNumber(kPropSize, 7);
  total->SetNumber(kPropPlaces, 2);
  FieldType* code = Field(file_->record(), kKindString, "Code", 3);
  code->SetNumber(kPropSize, 6);
  code->SetText(kPropName, "CODE_ON_DISK");  // laid out under its NAME
  FieldType* when = Field(file_->record(), kKindString, "When", 4);
  when->SetPicture("@d2");  // size from the picture
  FieldType* grid = Field(file_->record(), kKindShort, "Grid", 5);
  grid->SetNumber(kPropDim, 3);
  grid->SetNumber(kPropDim2, 4);
  // A memo is a field of the node but not of the layout: it goes to the block's memos with ordinal
  // 1, and the record keeps five fields.
  FieldType* notes = Field(file_->record(), kKindMemo, "Notes", 10001);
  notes->SetNumber(kPropSize, 100);

  FileBlock* b = Build();
  ASSERT_NE(b, nullptr);
  ClassDesc layout(b->typeBlock, 1);
  ASSERT_EQ(layout.NFields(), 5u);
  EXPECT_STREQ(layout.FieldDesc(1)->label, "ORD:Number");
  EXPECT_EQ(Copy(layout.FieldDesc(2)->size), 4u);  // DECIMAL(7,2): 7 / 2 + 1 bytes
  EXPECT_EQ(Copy(layout.FieldDesc(2)->places), 2u);
  EXPECT_STREQ(layout.FieldDesc(3)->label, "CODE_ON_DISK");
  // A date such as 01/02/2020 takes ten characters, so the picture gives the size that the node
  // left out.
  EXPECT_EQ(Copy(layout.FieldDesc(4)->size), 10u);
  // The layout keeps the picture without its leading @ sign.
  EXPECT_STREQ(layout.FieldDesc(4)->picture, "d2");
  EXPECT_EQ(Copy(layout.FieldDesc(5)->dimensionCount), 2);
  // LONG 4, DECIMAL 4, the string 6, the date 10, and 3 * 4 SHORTs of 2 bytes make 24, 48 bytes in
  // all.
  EXPECT_EQ(Copy(b->recordSize), 4u + 4 + 6 + 10 + 24);
  // The new record is filled with zero bytes, its string fields included, not with blanks.
  EXPECT_EQ(std::string(b->record, b->recordSize), std::string(b->recordSize, '\0'));
  EXPECT_EQ(Copy(b->driver), static_cast<void*>(&driver_));
  EXPECT_EQ(Copy(b->runtime8), 0u);
  ASSERT_EQ(b->memoCount, 1);
  EXPECT_EQ(ClippedText(b->memos[0]->label), "ORD:Notes");
  EXPECT_EQ(b->memos[0]->flags, kMemoMemo);
  EXPECT_EQ(Copy(b->memos[0]->size), 100u);
  EXPECT_EQ(b->memos[0]->ordinal, 1);
}

TEST_F(BlockFromNodeTest, KeysComeByNumberWithTheirFlags) {
  UsePrefix("ORD");
  FieldType* number = Field(file_->record(), kKindLong, "Number", 1);
  FieldType* customer = Field(file_->record(), kKindLong, "Customer", 2);
  // This key is added first but numbered second, so it has to come out at index 1.
  Key(true, "ByCustomer", 20002, {customer, number})->SetNumber(kPropNocase, 1);
  // An index without components is a dynamic one, which shows below as 0xC001 in place of 0x4001.
  Key(true, "Dynamic", 20003, {});
  KeyNode* byNumber = Key(false, "ByNumber", 20001, {number});
  byNumber->SetNumber(kPropPrimary, 1);
  static_cast<KeyComponentNode*>(byNumber->components().At(0))->SetNumber(kPropDescending, 1);
  Key(false, "Orphan", 20005, {number});  // after the gap at 20004: not placed

  FileBlock* b = Build();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->keyCount, 3);
  EXPECT_EQ(ClippedText(b->keys[0]->label), "ORD:ByNumber");
  EXPECT_EQ(Copy(b->keys[0]->flags), kKeyPrimary);
  EXPECT_EQ(Copy(b->keys[0]->components[0]), -1);
  EXPECT_EQ(ClippedText(b->keys[1]->label), "ORD:ByCustomer");
  EXPECT_EQ(Copy(b->keys[1]->flags), 0x4001u | kKeyNocase);
  EXPECT_EQ(b->keys[1]->componentCount, 2);
  // A component holds the field's place in the layout, and Number is field 1.
  EXPECT_EQ(Copy(b->keys[1]->components[1]), 1);
  EXPECT_EQ(Copy(b->keys[2]->flags), 0xC001u);
  EXPECT_EQ(Copy(b->keys[2]->file), b);
}

TEST_F(BlockFromNodeTest, OverFindsTheOverlaidFieldUnderTheLabelItWasLaidOutWith) {
  UsePrefix("ORD");
  FieldType* num = Field(file_->record(), kKindLong, "Num", 1);
  num->SetText(kPropName, "ORDNUM");
  FieldType* raw = Field(file_->record(), kKindString, "Raw", 2);
  raw->SetNumber(kPropSize, 4);
  // OVER names the node's label, yet the field was laid out as ORDNUM, so the builder has to
  // translate one into the other.
  raw->SetText(kPropOver, "Num");
  FieldType* group = Field(file_->record(), kKindGroup, "Part", 3);
  group->SetText(kPropPrefix, "PRT");
  FieldType* code = Field(static_cast<GroupField*>(group)->members(), kKindLong, "Code", 4);
  (void)code;
  FieldType* codeText = Field(file_->record(), kKindString, "CodeText", 5);
  codeText->SetNumber(kPropSize, 4);
  // The overlaid field sits inside a group and was laid out as PRT:Code, but it is still found by
  // its plain label.
  codeText->SetText(kPropOver, "Code");

  FileBlock* b = Build();
  ASSERT_NE(b, nullptr);
  ClassDesc layout(b->typeBlock, 1);
  ASSERT_EQ(layout.NFields(), 5u);
  EXPECT_STREQ(layout.FieldDesc(1)->label, "ORDNUM");
  EXPECT_EQ(Copy(layout.FieldDesc(2)->offset), 0u);  // Raw lies over Num
  EXPECT_STREQ(layout.FieldDesc(4)->label, "PRT:Code");
  EXPECT_EQ(Copy(layout.FieldDesc(5)->offset), Copy(layout.FieldDesc(4)->offset));
  // Num takes 4 bytes and the group's Code 4; the two overlays add nothing.
  EXPECT_EQ(Copy(b->recordSize), 8u);
}

TEST_F(BlockFromNodeTest, GroupMembersWithoutAPrefixOfTheirOwnTakeTheFilesPrefix) {
  UsePrefix("ORD");
  FieldType* group = Field(file_->record(), kKindGroup, "Address", 1);
  Field(static_cast<GroupField*>(group)->members(), kKindString, "City", 2)
      ->SetNumber(kPropSize, 20);
  FileBlock* b = Build();
  ASSERT_NE(b, nullptr);
  ClassDesc layout(b->typeBlock, 1);
  EXPECT_STREQ(layout.FieldDesc(1)->label, "ORD:Address");
  EXPECT_STREQ(layout.FieldDesc(2)->label, "ORD:City");
}

TEST_F(BlockFromNodeTest, ASecondBlockOfTheSamePrefixGetsTheNextListName) {
  UsePrefix("ORD");
  Field(file_->record(), kKindLong, "Number", 1);
  FileBlock* first = Build();
  // The first block is still alive and holds the name ORD on the list, so this one becomes ORD2
  // and its labels follow.
  FileBlock* second = Build();
  ASSERT_TRUE(first && second);
  EXPECT_STREQ(file_->GetText(kPropPrefix), "ORD");  // the node keeps its own
  ClassDesc layout(second->typeBlock, 1);
  EXPECT_STREQ(layout.FieldDesc(1)->label, "ORD2:Number");
}

TEST_F(BlockFromNodeTest, DefinitionsThatCannotBeMade) {
  Field(file_->record(), kKindLong, std::string(100, 'L').c_str(), 1);
  // The count is taken before the failing build because the list is shared and only a change in it
  // matters.
  size_t before = BuiltBlockCount();
  EXPECT_EQ(Build(), nullptr);  // a label longer than a layout label allows
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  EXPECT_EQ(BuiltBlockCount(), before);  // nothing is left on the list

  // The code is cleared between failures, so each 53 comes from the call just made.
  Vrk$clearerror();
  EXPECT_EQ(BuildBlockFromNode(nullptr, kLibrary), nullptr);
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  Vrk$clearerror();
  EXPECT_EQ(BuildBlockFromNode(file_, "NOSUCHX.DLL"), nullptr);
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  Vrk$clearerror();
}

}  // namespace
