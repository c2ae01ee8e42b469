// Lookups by name: files by label and by qualified name, fields through prefixes,
// subscripts and groups, keys, and fields by position.
#include <gtest/gtest.h>

#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/library_settings.h"
#include "model/views.h"
#include "tests/model/model_builders.h"

namespace {

using namespace dynfile;
using modeltest::AddField;
using modeltest::AddFile;
using modeltest::AddKey;

TEST(LookupTest, FindFileForPicksTheLongestQualifyingPrefix) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> files;  // label, prefix
    const char* name;
    const char* expected;  // label, or null
  };
  // The colon belongs to the match, so "INVO" and "IN" do not qualify for "INV:Number". Case is
  // ignored. A file without a prefix is only a fallback, and there the first one wins, whereas
  // among equal prefixes the last one does.
  const Case cases[] = {
      {{{"Inv", "INV"}, {"Invo", "INVO"}}, "INV:Number", "Inv"},
      {{{"Invo", "INVO"}, {"Inv", "INV"}}, "inv:Number", "Inv"},
      {{{"In", "IN"}, {"Inv", "INV"}}, "INV:Number", "Inv"},
      {{{"Inv", "INV"}, {"Inv2", "INV"}}, "INV:Number", "Inv2"},  // a later tie wins
      {{{"Inv", "INV"}, {"Plain", ""}, {"Other", ""}}, "CUS:Number", "Plain"},
      {{{"Inv", "INV"}}, "CUS:Number", nullptr},
      {{{"Inv", "INV"}}, "INV:", nullptr},  // the name must be longer than the prefix mark
      {{{"Plain", ""}}, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own dictionary, since files left from an earlier row could win the match.
    DictionaryRoot root;
    for (const auto& [label, prefix] : c.files) AddFile(root, label, prefix);
    FileNode* found = root.FindFileFor(c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->Label(), c.expected);
    }
  }
}

TEST(LookupTest, FieldsAndKeysThroughPrefixSubscriptAndGroups) {
  DictionaryRoot root;
  FileNode* inv = AddFile(root, "Invoice", "INV");
  FieldType* number = AddField(inv, kKindLong, "Number");
  FieldType* lines = AddField(inv, kKindString, "Lines");
  lines->SetNumber(kPropDim, 5);
  auto* address = static_cast<GroupField*>(AddField(inv, kKindGroup, "Address"));
  // The group has a prefix that differs from its label, so the lookups below can tell which of the
  // two was matched.
  address->SetText(kPropPrefix, "ADR");
  FieldType* city = AddField(inv, kKindString, "City", address);
  KeyNode* key = AddKey(inv, "KeyNo", 0, {"Number"});
  AddKey(inv, "ByCity", 0, {"City"}, /*index=*/true);

  EXPECT_EQ(inv->FindField("INV:Lines[3]"), lines);
  // Blanks before the bracket are cut off together with the subscript.
  EXPECT_EQ(inv->FindField("Lines  [3]"), lines);
  EXPECT_EQ(inv->FindField("lines"), lines);
  EXPECT_EQ(inv->FindField("INV:Number"), number);
  EXPECT_EQ(inv->FindField("CUS:Number"), nullptr);
  EXPECT_EQ(inv->FindField("adr:city"), city);
  // Prefixes are stripped from the outside in: the file removes "INV:", the group removes "ADR:",
  // and "City" is left to match a member.
  EXPECT_EQ(inv->FindField("INV:ADR:City"), city);
  EXPECT_EQ(inv->FindField("City"), city);
  // A group's prefix is not a name for the group; only its label, Address, finds it.
  EXPECT_EQ(inv->FindField("ADR"), nullptr);
  EXPECT_EQ(inv->FindField("Address"), address);
  EXPECT_EQ(inv->FindKey("inv:keyno"), key);
  EXPECT_EQ(inv->FindKey("KeyNo[1]"), nullptr);  // keys have no subscripts
  EXPECT_EQ(inv->FindKey("ByCity"), nullptr);    // indexes are not searched
  // The component was bound by name when the key was built, so "Number" had to be a field of the
  // file before that.
  EXPECT_EQ(static_cast<KeyComponentNode*>(key->components().At(0))->field(), number);

  EXPECT_EQ(root.FindQualifiedField("INV:Lines[2]"), lines);
  EXPECT_EQ(root.FindQualifiedKey("INV:KeyNo"), key);
  // No file has this prefix, and there is no file without one to fall back on.
  EXPECT_EQ(root.FindQualifiedKey("XYZ:KeyNo"), nullptr);
  EXPECT_EQ(root.FindFile("INVOICE"), inv);
  EXPECT_EQ(root.FindFile(""), nullptr);
  // Files and views are looked up separately, so a file's label does not answer for a view.
  EXPECT_EQ(root.FindView("Invoice"), nullptr);
}

TEST(LookupTest, AGroupStripsItsOwnPrefixEvenWhenEmpty) {
  DictionaryRoot root;
  FileNode* file = AddFile(root, "F");
  auto* group = static_cast<GroupField*>(AddField(file, kKindGroup, "ADR"));
  FieldType* city = AddField(file, kKindString, "City", group);
  // The group has no prefix, so what it strips is the bare colon, and "City" remains.
  EXPECT_EQ(group->FindByName(":City"), city);
  EXPECT_EQ(group->FindByName("ADR"), group);
  EXPECT_EQ(group->FindByName("Town"), nullptr);
}

TEST(LookupTest, FindNthCountsVisibleFieldsMatchingTheMask) {
  DictionaryRoot root;
  FileNode* file = AddFile(root, "F");
  FieldType* a = AddField(file, kKindLong, "a");
  FieldType* m = AddField(file, kKindMemo, "m");
  auto* g = static_cast<GroupField*>(AddField(file, kKindGroup, "g"));
  FieldType* s = AddField(file, kKindString, "s", g);
  struct Case {
    int32_t n;
    uint32_t mask;
    FieldType* expected;
  };
  // Positions start at 0 and count only fields that share a bit with the mask. For scalars the
  // order is a, g, s: the memo is passed over, and a group counts itself before its members. A
  // mask of 0 matches nothing, and a negative position gives null.
  const Case cases[] = {
      {0, kTypeScalar, a},       {1, kTypeScalar, g},        {2, kTypeScalar, s},
      {3, kTypeScalar, nullptr}, {0, kTypeTextMemo, m},      {1, kTypeTextMemo, nullptr},
      {0, 0, nullptr},           {-1, kTypeScalar, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " mask " << c.mask);
    EXPECT_EQ(file->FindNth(c.n, c.mask), c.expected);
  }
  // Hidden fields are not counted for an end user.
  a->SetNumber(kPropHide, 1);
  LibrarySettings().endUserMode = true;
  EXPECT_EQ(file->FindNth(0, kTypeScalar), g);
  ResetLibrarySettings();
}

}  // namespace
