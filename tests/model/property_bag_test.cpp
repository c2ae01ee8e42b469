// Property bags: defaults and own values, the number/text conversions, copying, and the
// static property descriptions.
#include "model/property_bag.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictreader/keywords.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "tests/model/model_builders.h"

namespace {

using namespace dynfile;

// Each test gets its own root. Nodes made in a test body are local variables, so they are
// destroyed before the fixture's root is.
class PropertyBagTest : public testing::Test {
 protected:
  DictionaryRoot root;
  // The raw pointer from CreateNode becomes the caller's to delete. These nodes are never appended
  // to a list, so the unique_ptr is their one owner; a node that is adopted by a list must not be
  // made this way.
  std::unique_ptr<DictNode> Make(int32_t kind) {
    return std::unique_ptr<DictNode>(root.CreateNode(kind));
  }
};

TEST_F(PropertyBagTest, NewFileAnswersDefaultsUntilAValueDiffers) {
  auto file = Make(kKindFile);
  EXPECT_STREQ(file->GetText(kPropDriver), "");
  EXPECT_EQ(file->GetNumber(kPropCreate), 0);
  EXPECT_TRUE(file->IsDefault(kPropCreate));
  // Whether a value is a default depends on the value, not on whether it was set: storing 0 over a
  // default of 0 still counts as default, storing 1 does not.
  file->SetNumber(kPropCreate, 0);
  EXPECT_TRUE(file->IsDefault(kPropCreate));
  file->SetNumber(kPropCreate, 1);
  EXPECT_FALSE(file->IsDefault(kPropCreate));
  EXPECT_EQ(file->GetNumber(kPropCreate), 1);
}

TEST_F(PropertyBagTest, TextsOfEveryBlockSizeKeepTheirBytesThroughReplaceCopyAndRelease) {
  // Texts around each block size of the bags' text pool (and past the largest), replaced in
  // turn on many nodes so that freed blocks are handed out again: every node still reads
  // back exactly what it was given last.
  auto text = [](size_t length, int salt) {
    std::string t(length, 'a');
    // Steps of 7 through 26 letters repeat only after 26 characters, so a piece copied to the
    // wrong offset shows up. The salt shifts the start: length 3 gives "AHO" with salt 0 and "BIP"
    // with salt 1.
    for (size_t i = 0; i < length; ++i) t[i] = char('A' + (i * 7 + salt) % 26);
    return t;
  };
  // (Short texts are copied in words: 3, 4, 7, 8, 16 and 17 are the edges of those copies.)
  const size_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 14, 15, 16, 17,
                            30, 31, 46, 47, 61, 62, 63, 64, 200};
  std::vector<std::unique_ptr<DictNode>> nodes;
  for (int n = 0; n < 40; ++n) nodes.push_back(Make(kKindString));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      // Every round moves each node on to the next of the 23 lengths, so a text is mostly replaced
      // by one of a nearby size. Node 5 gets 7, 8 and then 9 characters. With 40 nodes each length
      // occurs in every round.
      size_t length = lengths[(i + round) % std::size(lengths)];
      // The salt holds both the round and the node, so a label left over from an earlier round or
      // taken from a neighbouring node does not pass for the right one.
      nodes[i]->SetText(kPropLabel, text(length, round * 100 + int(i)).c_str());
      // One character more than the label, so that the two texts of a node fall on both sides of a
      // block edge.
      nodes[i]->SetText(kPropDescription, text(length + 1, int(i)).c_str());
      if (i % 3 == 0) nodes[i]->SetText(kPropDescription, "");  // freed, not replaced
    }
    // The check is a second loop on purpose. Only after all nodes are written can it show that a
    // later node's text landed in a block an earlier node still uses.
    for (size_t i = 0; i < nodes.size(); ++i) {
      size_t length = lengths[(i + round) % std::size(lengths)];
      ASSERT_EQ(std::string(nodes[i]->GetText(kPropLabel)), text(length, round * 100 + int(i)));
      ASSERT_EQ(std::string(nodes[i]->GetText(kPropDescription)),
                i % 3 == 0 ? std::string() : text(length + 1, int(i)));
    }
    // Nodes 20 to 39 are destroyed here and the loop below makes new ones, so round 2 writes its
    // texts after many blocks have gone back to the pool.
    if (round == 1) nodes.resize(20);  // released bags give their blocks back
    while (nodes.size() < 40) nodes.push_back(Make(kKindString));
  }
  auto copy = Make(kKindString);
  copy->CopyProperties(*nodes[5]);
  // The source changes after the copy. The copy must still hold the label of round 2: lengths[7],
  // which is 9 characters, with salt 2 * 100 + 5 = 205.
  nodes[5]->SetText(kPropLabel, "changed");
  EXPECT_EQ(std::string(copy->GetText(kPropLabel)),
            text(lengths[(5 + 2) % std::size(lengths)], 205));
}

// A text read as a view has the length of the text stored, also where the stored length no
// longer fits the text's size byte, after a replacement by a shorter or longer text, and for
// a number read as text and a kind's default.
TEST_F(PropertyBagTest, TextViewsHaveTheStoredLength) {
  auto node = Make(kKindString);
  // 252 to 255 lie around the largest value a byte can hold and 300 is beyond it. Going back to 40
  // at the end checks that a short text after a long one gets its own length again.
  for (size_t length : {1, 252, 253, 254, 255, 300, 40}) {
    std::string text(length, 'x');
    // A different last character shows that the view reaches the true end of the text and not just
    // a run of equal bytes.
    text.back() = 'y';
    node->SetText(kPropLabel, std::string_view(text));
    ASSERT_EQ(node->GetTextView(kPropLabel), text) << length;
  }
  node->SetTextWithoutZero(kPropDescription, "plain");
  EXPECT_EQ(node->GetTextView(kPropDescription), "plain");
  // The view passed in has 8 characters with a zero at index 3. Storing stops at that zero, so the
  // length given is an upper limit and three characters remain.
  node->SetText(kPropDescription, std::string_view("cut\0here", 8));
  EXPECT_EQ(node->GetTextView(kPropDescription), "cut");
  node->SetNumber(kPropSize, -42);
  EXPECT_EQ(node->GetTextView(kPropSize), "-42");
  EXPECT_EQ(node->GetTextView(kPropDictionaryPicture), "");
}

TEST_F(PropertyBagTest, TextStoredIntoANumberIsReadAsAnIntegerLiteral) {
  // storedAsText tells whether the entry still holds text after the call; number is what GetNumber
  // answers in both cases.
  struct Case {
    const char* text;
    bool storedAsText;
    int32_t number;
  };
  // A text that is a whole literal becomes a number: "1FH" is hexadecimal 31, "-101b" binary -5,
  // "17o" octal 15. Anything else stays text, and reading it as a number takes the leading digits,
  // 12 for "12abc", or gives 0 when there are none.
  const Case cases[] = {
      {"1FH", false, 31}, {"-101b", false, -5}, {"17o", false, 15}, {"42", false, 42},
      {"abc", true, 0},   {"12abc", true, 12},  {"H", true, 0},     {"", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto field = Make(kKindLong);
    field->SetText(kPropSize, c.text);
    // This must hold before OwnEntryAt(0) is used. The empty text also leaves an own entry in a
    // number id.
    ASSERT_EQ(field->properties()->OwnCount(), 1u);
    EXPECT_EQ(field->properties()->OwnEntryAt(0)->IsText(), c.storedAsText);
    EXPECT_EQ(field->GetNumber(kPropSize), c.number);
    // An entry holding text is not the numeric default even where it reads as 0, as "abc" does. No
    // row stores the number 0, so every row expects false here.
    EXPECT_EQ(field->IsDefault(kPropSize), !c.storedAsText && c.number == 0);
  }
}

TEST_F(PropertyBagTest, ReadingANumberAsTextKeepsItsValue) {
  auto field = Make(kKindLong);
  // The number is read as text and then as a number again. The text read turns the entry into
  // text, so the second read has to parse "3" back.
  field->SetNumber(kPropItemNumber, 3);
  EXPECT_STREQ(field->GetText(kPropItemNumber), "3");
  EXPECT_EQ(field->GetNumber(kPropItemNumber), 3);

  auto total = Make(kKindTotal);
  // The default of this property is kUnset and not 0, so a total whose type was never set can be
  // told from one whose type is 0.
  EXPECT_EQ(total->GetNumber(kPropTotalType), kUnset);
  EXPECT_STREQ(total->GetText(kPropTotalType), "-2147483647");
  EXPECT_EQ(total->GetNumber(kPropTotalType), kUnset);
  // The entry now holds text, which no longer counts as the numeric default; storing the
  // number again makes it default again.
  EXPECT_FALSE(total->IsDefault(kPropTotalType));
  total->SetNumber(kPropTotalType, kUnset);
  EXPECT_TRUE(total->IsDefault(kPropTotalType));
}

TEST_F(PropertyBagTest, TextsCompareExactly) {
  auto file = Make(kKindFile);
  file->SetText(kPropLabel, "Cust");
  const char* first = file->GetText(kPropLabel);
  file->SetText(kPropLabel, "Cust");
  // Both sides are const char pointers, so this compares addresses and not characters: storing an
  // equal text must leave the stored block where it is.
  EXPECT_EQ(file->GetText(kPropLabel), first) << "an equal text must change nothing";
  file->SetText(kPropLabel, "cust");
  EXPECT_STREQ(file->GetText(kPropLabel), "cust");
  // A null text clears the property. Reading it afterwards gives an empty string, not null.
  file->SetText(kPropLabel, nullptr);
  EXPECT_STREQ(file->GetText(kPropLabel), "");
  EXPECT_TRUE(file->IsDefault(kPropLabel));
}

TEST_F(PropertyBagTest, TextAndNumberDifferFromEachOther) {
  auto field = Make(kKindString);
  field->SetText(kPropSize, "abc");
  EXPECT_FALSE(field->IsDefault(kPropSize));
  field->SetNumber(kPropSize, 0);
  EXPECT_TRUE(field->IsDefault(kPropSize));
  // The text default differs from any number stored in its place, and the number is turned into
  // text when it is read.
  field->SetNumber(kPropLabel, 7);  // a number in a text id
  EXPECT_FALSE(field->IsDefault(kPropLabel));
  EXPECT_STREQ(field->GetText(kPropLabel), "7");
}

TEST_F(PropertyBagTest, UnknownIdsAndNodesWithoutBag) {
  auto key = Make(kKindKey);
  // The key kind has neither of these ids in its table, so both calls are dropped without an error
  // and the bag stays empty. Reads then answer an empty text or 0.
  key->SetText(kPropDriver, "SPANDREX");
  key->SetNumber(kPropSize, 5);
  EXPECT_STREQ(key->GetText(kPropDriver), "");
  EXPECT_EQ(key->GetNumber(kPropSize), 0);
  EXPECT_TRUE(key->IsDefault(kPropSize));
  EXPECT_FALSE(key->HasProperty(kPropSize));
  EXPECT_EQ(key->properties()->OwnCount(), 0u);

  // A list node has no bag at all. Setters do nothing, getters answer the empty values, and code
  // that uses properties() directly has to expect null.
  ChildList list;
  EXPECT_EQ(list.properties(), nullptr);
  list.SetText(kPropLabel, "x");
  EXPECT_STREQ(list.GetText(kPropLabel), "");
  EXPECT_FALSE(list.HasProperty(kPropLabel));
  EXPECT_EQ(list.PropertyIdAt(0), 0u);
}

TEST_F(PropertyBagTest, PropertyIdsListTheKindsTableInOrder) {
  auto key = Make(kKindKey);
  std::vector<uint32_t> ids;
  // PropertyIdAt answers 0 past the last entry, which is how callers find the end. Id 0 therefore
  // cannot stand in a kind's table.
  for (uint32_t i = 0; key->PropertyIdAt(i) != 0; ++i) ids.push_back(key->PropertyIdAt(i));
  EXPECT_EQ(ids, (std::vector<uint32_t>{15, 18, 42, 50, 62, 67, 68, 69, 74}));
}

TEST_F(PropertyBagTest, OwnEntriesStaySortedWhateverTheOrderOfSetting) {
  auto file = Make(kKindFile);
  // After 93 every further id belongs before one already there: 15 goes to the front, 61 and 30 go
  // between the two. Simply appending would fail at the second call.
  const uint32_t ids[] = {93, 15, 61, 30, 92, 18, 57, 55};
  for (uint32_t id : ids) {
    // The setter has to match the id's value type, since a number put into a text id would be kept
    // as a number.
    if (IsTextProperty(id)) {
      file->SetText(id, ("v" + std::to_string(id)).c_str());
    } else {
      file->SetNumber(id, static_cast<int32_t>(id));
    }
  }
  const PropertyBag* bag = file->properties();
  ASSERT_EQ(bag->OwnCount(), 8u);
  for (uint32_t i = 1; i < bag->OwnCount(); ++i) {
    // Strictly less also rules out two entries with the same id.
    EXPECT_LT(bag->OwnEntryAt(i - 1)->Id(), bag->OwnEntryAt(i)->Id());
  }
  for (uint32_t id : ids) {
    if (IsTextProperty(id)) {
      EXPECT_EQ(file->GetText(id), "v" + std::to_string(id));
    } else {
      EXPECT_EQ(file->GetNumber(id), static_cast<int32_t>(id));
    }
  }
}

TEST_F(PropertyBagTest, CopyPropertiesReplacesAllOwnValues) {
  auto from = Make(kKindFile);
  auto to = Make(kKindFile);
  from->SetText(kPropDriver, "SPANDREX");
  to->SetText(kPropPrefix, "CUS");
  to->SetText(kPropName, "cust.dat");
  // The copy is not a merge. Prefix and name have no own value in the source, so the target loses
  // them and only the driver is left.
  to->CopyProperties(*from);
  EXPECT_STREQ(to->GetText(kPropDriver), "SPANDREX");
  EXPECT_STREQ(to->GetText(kPropPrefix), "");
  EXPECT_STREQ(to->GetText(kPropName), "");
  EXPECT_EQ(to->properties()->OwnCount(), 1u);
  // The copy owns its texts.
  from->SetText(kPropDriver, "DOS");
  EXPECT_STREQ(to->GetText(kPropDriver), "SPANDREX");
}

TEST_F(PropertyBagTest, CopyPropertiesBringsIdsTheKindDoesNotCarry) {
  auto field = Make(kKindString);
  auto key = Make(kKindKey);
  field->SetNumber(kPropSize, 30);
  field->SetText(kPropLabel, "Name");
  field->SetText(kPropOver, "");  // an empty text is stored as no text
  // CopyProperties takes over the source's entries without asking the target's table, unlike the
  // setters, which drop ids the kind does not carry.
  key->CopyProperties(*field);
  EXPECT_EQ(key->GetNumber(kPropSize), 30);
  EXPECT_STREQ(key->GetText(kPropLabel), "Name");
  EXPECT_TRUE(key->IsDefault(kPropSize));  // no default entry to differ from
  // On a fresh key this call would store nothing. It works here because the copy has already put
  // an entry for the id into the bag.
  key->SetNumber(kPropSize, 31);
  EXPECT_EQ(key->GetNumber(kPropSize), 31);
  // Copying a bag onto itself must not clear the entries before they are read.
  key->CopyProperties(*key);
  EXPECT_EQ(key->GetNumber(kPropSize), 31);
}

TEST(ParseIntegerTest, Literals) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // The suffix, in either case, picks the base, and every digit must fit it: "1b" is binary 1,
  // "2B" fails, and "1A" fails for want of an H. At least one digit is needed, a plus sign or
  // blank is refused, and 4294967295 wraps to -1 in 32 bits.
  const Case cases[] = {
      {"0", true, 0},      {"-12", true, -12},  {"0FFh", true, 255},      {"1b", true, 1},
      {"777O", true, 511}, {"-1FH", true, -31}, {"4294967295", true, -1}, {"", false, 0},
      {"-", false, 0},     {"H", false, 0},     {"-b", false, 0},         {"2B", false, 0},
      {"8o", false, 0},    {"1A", false, 0},    {"+5", false, 0},         {"1 2", false, 0},
      {"GH", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 12345, so a call that reports success without writing the value is caught.
    // After a failure the value is not looked at.
    int32_t value = 12345;
    EXPECT_EQ(ParseInteger(c.text, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  int32_t value = 0;
  EXPECT_FALSE(ParseInteger(nullptr, &value));
}

TEST(PropertyInfoTest, ValueTypesFollowTheTextIdList) {
  const std::set<uint32_t> textIds = {7,  11, 12, 18, 27, 28, 29, 30, 31,  33,  41,  43, 49, 50,
                                      51, 52, 55, 56, 61, 62, 66, 76, 77,  78,  79,  80, 81, 84,
                                      86, 87, 88, 89, 90, 91, 92, 93, 100, 101, 102, 104};
  // The range goes past 104, the last text id, so numbers not in the list are described too; they
  // count as number properties.
  for (uint32_t id = 0; id <= 120; ++id) {
    PropertyInfo info;
    DescribeProperty(id, &info);
    EXPECT_EQ(info.valueType, textIds.count(id) ? kValueText : kValueNumber) << id;
    EXPECT_EQ(info.minimum, 0);
    EXPECT_EQ(info.maximum, 32767);
    // The display name may be an empty string but is not null, so it can be compared or printed
    // directly.
    EXPECT_NE(info.displayName, nullptr);
  }
}

TEST(PropertyInfoTest, EditorKindsAndExtras) {
  // Each pair is an editor kind with the ids that use it. An id occurs in at most one set, so the
  // search order below does not matter, and an id in none of them expects 0.
  const std::pair<uint32_t, std::set<uint32_t>> editors[] = {
      {2, {12, 22, 23, 27, 29, 30, 31, 45, 46}},
      {3, {28}},
      {4, {11, 43, 86}},
      {5, {14, 17, 20, 44, 47, 48}},
      {6, {1, 2, 5, 13, 16, 19, 34, 35, 36, 37, 39, 40}},
      {8, {3, 4}},
  };
  // The ids with an extra value are just those of editor kinds 3 and 4; a new id in one of these
  // groups needs a look at this table as well.
  const std::pair<uint32_t, uint32_t> extras[] = {{43, 1}, {28, 3}, {11, 4}, {86, 5}};
  for (uint32_t id = 0; id <= 120; ++id) {
    PropertyInfo info;
    DescribeProperty(id, &info);
    uint32_t editor = 0;
    for (const auto& [kind, ids] : editors) {
      if (ids.count(id)) editor = kind;
    }
    uint32_t extra = 0;
    for (const auto& [extraId, value] : extras) {
      if (extraId == id) extra = value;
    }
    EXPECT_EQ(info.editorKind, editor) << id;
    EXPECT_EQ(info.extra, extra) << id;
  }
}

TEST(PropertyInfoTest, PrintFormsKeywordsAndNames) {
  // Keyword and display name are independent: id 18 has only a display name, id 62 only a keyword,
  // and id 32 is written ABSOLUTE but shown as Relative.
  struct Case {
    uint32_t id;
    uint32_t form;
    const char* keyword;
    const char* display;
    const char* choices;
  };
  const Case cases[] = {
      {15, kPrintFlag, "HIDE", "Hide", nullptr},
      {18, kPrintNone, "", "Label", nullptr},
      {21, kPrintFlag, "PAGE", "Page", "No|Yes"},
      {30, kPrintRaw, "PRE", "Prefix", nullptr},
      {38, kPrintTotalType, "", "", "None|Average|Count|Maximum|Minimum|Page Number|Sum"},
      {41, kPrintUse, "USE", "", nullptr},
      {55, kPrintDriver, "DRIVER", "", nullptr},
      {61, kPrintOwner, "OWNER", "", nullptr},
      {62, kPrintQuoted, "NAME", "", nullptr},
      {70, kPrintDimensions, "DIM", "", nullptr},
      {84, kPrintPicture, "PICTURE", "", nullptr},
      {86, kPrintQuoted, "IF", "Condition", nullptr},
      {98, kPrintJoinSide, "", "", nullptr},
      {104, kPrintQuoted, "DLL", "", nullptr},
      {7, kPrintFont, "FONT", "Typeface", nullptr},
      {32, kPrintInverseFlag, "ABSOLUTE", "Relative", "No|Yes"},
      {36, kPrintNumberMinusOne, "RTF", "RTF", "Off|TEXT:Field|TEXT:File"},
      {40, kPrintUnits, "", "Units", "Thous|mm|Points"},
      {47, kPrintPosition, "AT", "X Position", nullptr},
      {95, kPrintMargins, "MARGINS", "", nullptr},
      {83, kPrintNone, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    PropertyInfo info;
    DictionaryRoot root;
    root.PropertyInfoOf(c.id, &info);
    EXPECT_EQ(info.printForm, c.form);
    // The keyword is compared by its written form, so the table does not depend on keyword
    // numbers. An id without keyword gives an empty string.
    EXPECT_STREQ(KeywordWrittenForm(info.keywordId), c.keyword);
    EXPECT_STREQ(info.displayName, c.display);
    // Null means that the property has no list of choices. A list is one string with its entries
    // divided by bars.
    if (c.choices == nullptr) {
      EXPECT_EQ(info.choices, nullptr);
    } else {
      EXPECT_STREQ(info.choices, c.choices);
    }
  }
}

}  // namespace
