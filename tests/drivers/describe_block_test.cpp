// A run-time FileBlock described as a FILE node: names, prefix, fields with overlays, groups
// and dimensions, memos, keys with their linked fields, and the driver's name.
#include "drivers/describe_block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dynfile/file_block_builder.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "tests/support/answering_driver.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_blocks.h"

namespace {

using dynfile::DictionaryRoot;
using dynfile::FieldType;
using dynfile::FileBlockBuilder;
using dynfile::FileNode;
using dynfile::GroupField;
using dynfile::KeyNode;
using testsupport::TestBlock;

// Builds run-time blocks with FileBlockBuilder, has DescribeFileBlock turn each into a FILE node,
// and compares the node's labels, properties and lists with what was built. Describe is the way in
// for the tests: it gives the block the fixture's driver and replaces the node in file_. Pointers
// into an earlier node are therefore dead after the next Describe. The tests count fields from 1
// when building, but read them from 0 in the node.
class DescribeBlockTest : public testsupport::RuntimeTest {
 protected:
  // Describes the block into a fresh FILE node of a scratch dictionary.
  FileNode* Describe(TestBlock& block) {
    // Describing a block sends its driver a question, so the block needs one that can answer.
    block->driver = &driver_;
    file_.reset(root_.NewFile());
    dynfile::DescribeFileBlock(file_.get(), block.get());
    return file_.get();
  }
  // The index counts top-level entries, where a group is one entry, and is not checked here.
  static FieldType* Field(FileNode* file, uint32_t i) {
    return static_cast<FieldType*>(file->record().At(i));
  }

  testsupport::AnsweringDriver driver_;
  DictionaryRoot root_;
  // Declared after root_, so the node is destroyed before the dictionary that made it.
  std::unique_ptr<FileNode> file_;
};

TEST_F(DescribeBlockTest, TheLabelIsMadeFromTheFileName) {
  TestBlock dashed("C:\\DATA\\CUST-03.DAT", [](FileBlockBuilder&) {});
  FileNode* file = Describe(dashed);
  // The folder, the extension and the hyphen are left out of the label. As it then differs from
  // the file name, the full name is kept as a property; "CUSTOMER" below equals its label and
  // needs none.
  EXPECT_STREQ(file->Label(), "CUST03");
  EXPECT_STREQ(file->GetText(dynfile::kPropName), "C:\\DATA\\CUST-03.DAT");

  TestBlock plain("CUSTOMER", [](FileBlockBuilder&) {});
  file = Describe(plain);
  EXPECT_STREQ(file->Label(), "CUSTOMER");
  EXPECT_STREQ(file->GetText(dynfile::kPropName), "");
}

TEST_F(DescribeBlockTest, TheCommonPrefixIsTakenOutOfFieldsAndKeys) {
  TestBlock block("CUST", [](FileBlockBuilder& w) {
    w.AddSimple(kTypeLong, "CUS:Id", nullptr);
    w.AddField(kTypeString, 30, "CUS:Name", 0, nullptr, nullptr);
    dynfile::KeyHandle* k = w.AddKey(kKeyNocase | kKeyDup);
    k->SetLabel("CUS:ById");
    k->AddComponent(1, 1);
  });
  FileNode* file = Describe(block);
  EXPECT_STREQ(file->GetText(dynfile::kPropPrefix), "CUS");
  // The length includes the colon: three letters and one more.
  EXPECT_EQ(file->prefixLength(), 4);
  EXPECT_STREQ(Field(file, 0)->Label(), "Id");
  EXPECT_STREQ(Field(file, 1)->Label(), "Name");
  EXPECT_EQ(Field(file, 1)->GetNumber(dynfile::kPropSize), 30);
  ASSERT_EQ(file->keys().Count(), 1u);
  KeyNode* key = static_cast<KeyNode*>(file->keys().At(0));
  EXPECT_STREQ(key->Label(), "ById");
  EXPECT_EQ(key->GetNumber(dynfile::kPropNocase), 1);
  EXPECT_EQ(key->GetNumber(dynfile::kPropDup), 1);
  EXPECT_EQ(key->GetNumber(dynfile::kPropItemNumber), 20001);
  ASSERT_EQ(key->components().Count(), 1u);
}

// Both keys begin with "K:", but without a field that has the prefix none is taken, and the key
// labels stay qualified.
TEST_F(DescribeBlockTest, KeysAloneGiveNoPrefix) {
  TestBlock block("K", [](FileBlockBuilder& w) {
    w.AddKey(0)->SetLabel("K:A");
    w.AddKey(0)->SetLabel("K:B");
  });
  FileNode* file = Describe(block);
  EXPECT_STREQ(file->GetText(dynfile::kPropPrefix), "");
  EXPECT_STREQ(file->keys().At(0)->Label(), "K:A");
}

TEST_F(DescribeBlockTest, OverlaysDimensionsAndGroups) {
  TestBlock block("F", [](FileBlockBuilder& w) {
    w.AddSimple(kTypeLong, "F:Num", nullptr);  // 1 @0
    w.OverField(1);
    w.AddField(kTypeString, 4, "F:Raw", 0, nullptr, nullptr);  // 2 @0 OVER(Num)
    // The two dimensions are for the next field and come out as one number of elements, 3 * 4 =
    // 12.
    w.AddArray(3);
    w.AddArray(4);
    w.AddField(kTypeDecimal, 4, "F:Grid", 2, nullptr, nullptr);  // 3 @4
    w.StartGroup("F:Pair", nullptr);                             // 4
    w.AddSimple(kTypeShort, "F:A", nullptr);                     // 5
    w.AddSimple(kTypeShort, "F:B", nullptr);                     // 6
    w.EndGroup();
    w.AddSimple(kTypeByte, "F:C", nullptr);  // 7
    dynfile::KeyHandle* k = w.AddKey(0);
    k->SetLabel("F:ByB");
    // Field 6 is F:B, since the group itself takes number 4 and its members 5 and 6. The -1 asks
    // for descending order.
    k->AddComponent(6, -1);
    dynfile::KeyHandle* missing = w.AddKey(0);
    missing->SetLabel("F:Gone");
    missing->AddComponent(99, 1);
    w.AddKey(kKeyIndex)->SetLabel("F:Dynamic");
  });
  FileNode* file = Describe(block);
  // Seven fields were built, but A and B are inside Pair and do not count at this level.
  ASSERT_EQ(file->record().Count(), 5u);  // Num, Raw, Grid, Pair, C
  // The overlaid field's qualified label as it stood before the prefix was taken out, which is
  // what the prefix qualifies afterwards.
  EXPECT_STREQ(Field(file, 1)->GetText(dynfile::kPropOver), "F:Num");
  EXPECT_STREQ(Field(file, 1)->Label(), "Raw");
  EXPECT_EQ(Field(file, 2)->GetNumber(dynfile::kPropDim), 12);
  EXPECT_EQ(Field(file, 2)->GetNumber(dynfile::kPropSize), 7);  // 4 bytes: 7 digits
  EXPECT_EQ(Field(file, 2)->GetNumber(dynfile::kPropPlaces), 2);
  GroupField* pair = static_cast<GroupField*>(Field(file, 3));
  ASSERT_EQ(pair->kind(), dynfile::kKindGroup);
  ASSERT_EQ(pair->members().Count(), 2u);
  EXPECT_STREQ(pair->members().At(1)->Label(), "B");
  EXPECT_EQ(pair->members().At(1)->GetNumber(dynfile::kPropItemNumber), 6);
  // Numbering runs on through the group, so C is 7 although it is the fifth entry.
  EXPECT_EQ(Field(file, 4)->GetNumber(dynfile::kPropItemNumber), 7);

  ASSERT_EQ(file->keys().Count(), 1u);  // the key on a missing field is dropped
  KeyNode* key = static_cast<KeyNode*>(file->keys().At(0));
  auto* component = static_cast<dynfile::KeyComponentNode*>(key->components().At(0));
  // The component points to the very node inside the group, not to a copy with the same label.
  EXPECT_EQ(component->field(), pair->members().At(1));
  EXPECT_EQ(component->GetNumber(dynfile::kPropDescending), 1);
  ASSERT_EQ(file->indexes().Count(), 1u);
  // The index follows ByB's 20001 directly: the dropped key uses up no number. Having no
  // components does not get an index dropped.
  EXPECT_EQ(file->indexes().At(0)->GetNumber(dynfile::kPropItemNumber), 20002);
}

TEST_F(DescribeBlockTest, TheDriverNamesItselfOnlyWithAnAddress) {
  TestBlock block("F", [](FileBlockBuilder& w) { w.AddSimple(kTypeLong, "F:A", nullptr); });
  // Static, so the address sent as decimal text stays valid while the node is described.
  static const char kName[] = "SPANDREX";
  struct Case {
    std::string reply;
    const char* driver;
  };
  // Only a number that can be an address gives a name; trailing spaces do no harm. Zero, 65535, a
  // negative number and plain text all leave the driver property empty.
  const Case cases[] = {
      {std::to_string(reinterpret_cast<uintptr_t>(kName)) + "  ", "SPANDREX"},
      {"0", ""},
      {"65535", ""},
      {"not a number", ""},
      {"-5", ""},
  };
  for (const Case& c : cases) {
    driver_.reply = [&](const std::string&) { return c.reply; };
    // Set to a value other than zero beforehand, so that both clearing and replacing the code
    // would show.
    Vrk$seterror(35);
    FileNode* file = Describe(block);
    EXPECT_STREQ(file->GetText(dynfile::kPropDriver), c.driver) << c.reply;
    EXPECT_EQ(Vrk$ERRORCODE(), 35);  // asking the driver leaves the error code alone
  }
  EXPECT_EQ(driver_.sent.back(), "REGISTER");
  // Clears the 35 set above, so it does not stay behind after this test.
  Vrk$clearerror();
}

}  // namespace
