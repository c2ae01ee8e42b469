// The statement writer: a file's definition text and the forms of single attributes.
#include "model/text_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dictreader/password_blocks.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/relations.h"
#include "model/search_paths.h"
#include "model/views.h"
#include "tests/model/model_builders.h"

namespace {

using namespace dynfile;
using modeltest::AddField;
using modeltest::AddFile;
using modeltest::AddKey;
using modeltest::Text;

// Each call writes into a fresh buffer, so two results never run together. The flags decide on
// label, indent and form, and the tests compare the whole text, blanks and line ends included.
std::string Written(DictNode& node, uint32_t flags) {
  DynStr out;
  node.WriteText(out, flags);
  return Text(out);
}

TEST(TextWriterTest, DefinitionTextOfAFile) {
  DictionaryRoot root;
  FileNode* file = AddFile(root, "Cust", "CUS");
  file->SetText(kPropDriver, "SPANDREX");
  file->SetNumber(kPropCreate, 1);
  file->SetText(kPropDescription, "Customers");
  FieldType* id = AddField(file, kKindLong, "Id");
  id->SetNumber(kPropItemNumber, 1);
  // Added between the two record fields, with a number from 10001 on. The memo is nevertheless
  // written ahead of the RECORD block, and Id and Name follow each other inside it.
  FieldType* notes = AddField(file, kKindMemo, "Notes");
  notes->SetNumber(kPropSize, 200);
  notes->SetNumber(kPropItemNumber, 10001);
  FieldType* name = AddField(file, kKindString, "Name");
  name->SetNumber(kPropSize, 30);
  name->SetNumber(kPropItemNumber, 2);
  AddKey(file, "KeyId", 0, {"Id"})->SetNumber(kPropNocase, 1);

  // Labels are padded to a column that moves two further at each level: 8 for the file, 10 for
  // keys, memos and RECORD, 12 for fields. Lines end in CR LF except the last, and the description
  // follows an exclamation mark.
  EXPECT_EQ(Written(*file, kWriteDefinitionText),
            "Cust    FILE,PRE(CUS),DRIVER('SPANDREX'),CREATE !Customers\r\n"
            "KeyId     KEY(CUS:Id),NOCASE\r\n"
            "Notes     MEMO(200)\r\n"
            "__Record  RECORD\r\n"
            "Id          LONG\r\n"
            "Name        STRING(30)\r\n"
            "          END\r\n"
            "        END");
}

TEST(TextWriterTest, FileEdgeCases) {
  DictionaryRoot root;
  FileNode* empty = AddFile(root, "Empty");
  // Without a prefix PRE is left out, but DRIVER() and the RECORD block are written even when
  // there is nothing to put in them.
  EXPECT_EQ(Written(*empty, kWriteDefinitionText),
            "Empty   FILE,DRIVER()\r\n__Record  RECORD\r\n          END\r\n        END");

  // Keys numbered 20001 and 20003: the walk by number stops at the gap.
  FileNode* gaps = AddFile(root, "CustomerFile", "C");
  AddField(gaps, kKindLong, "Id");
  AddKey(gaps, "First", 0, {"Id"});
  AddKey(gaps, "Third", 2, {"Id"});
  KeyNode* fourth = AddKey(gaps, "Fourth", 3, {"Id"}, true);
  // The number is 20001 plus the 3 given, counted in one run for keys and indexes. The walk ends
  // at the missing 20002, so neither Third nor this index is written.
  EXPECT_EQ(fourth->GetNumber(kPropItemNumber), 20004);
  EXPECT_EQ(Written(*gaps, kWriteDefinitionText),
            "CustomerFile FILE,PRE(C),DRIVER()\r\n"
            "First     KEY(C:Id)\r\n"
            "__Record  RECORD\r\n"
            "Id          LONG\r\n"
            "          END\r\n"
            "        END");
}

TEST(TextWriterTest, GroupsAndIndexComponents) {
  DictionaryRoot root;
  FileNode* file = AddFile(root, "People", "PEO");
  AddField(file, kKindLong, "Id");
  auto* address = static_cast<GroupField*>(AddField(file, kKindGroup, "Address"));
  address->SetText(kPropPrefix, "ADR");
  AddField(file, kKindString, "City", address)->SetNumber(kPropSize, 20);
  // No field is called Missing. Its component has no field to name and is left out, without
  // leaving an empty place between the commas.
  KeyNode* index = AddKey(file, "ByCity", 0, {"City", "Missing", "Id"}, true);
  // Descending order is written as a minus sign before the component.
  static_cast<KeyComponentNode*>(index->components().At(0))->SetNumber(kPropDescending, 1);
  index->SetNumber(kPropDup, 1);
  index->SetNumber(kPropPrimary, 1);
  // Set last but written first: attributes come out in the writer's order and not in the order of
  // setting.
  index->SetText(kPropName, "IX_CITY");
  // The group has a prefix of its own, yet its member is written as PEO:City in the index, with
  // the file's prefix.
  EXPECT_EQ(Written(*file, kWriteDefinitionText),
            "People  FILE,PRE(PEO),DRIVER()\r\n"
            "ByCity    INDEX(-PEO:City,PEO:Id),NAME('IX_CITY'),DUP,PRIMARY\r\n"
            "__Record  RECORD\r\n"
            "Id          LONG\r\n"
            "Address     GROUP,PRE(ADR)\r\n"
            "City          STRING(20)\r\n"
            "            END\r\n"
            "          END\r\n"
            "        END");
}

TEST(TextWriterTest, FieldStatements) {
  // One row is a field built from nothing: its kind, label and properties, the flags to write
  // with, and the exact text expected.
  struct Case {
    int32_t kind;
    const char* label;
    std::vector<std::pair<uint32_t, const char*>> texts;
    std::vector<std::pair<uint32_t, int32_t>> numbers;
    uint32_t flags;
    const char* expected;
  };
  // A picture takes the place of the size in the brackets. PICTURE appears with 0x700 but not in
  // the definition text, and gets an @ if it lacks one. DIM stops at the first dimension not set,
  // so 2, none, 4 gives DIM(2), and a negative one gives no DIM. Quotes inside texts are doubled.
  const Case cases[] = {
      {kKindString,
       "Name",
       {{kPropPicture, "@s20"}, {kPropDictionaryPicture, "@N10"}},
       {},
       kWriteDefinitionText,
       "Name    STRING(@s20)"},
      {kKindString,
       "Name",
       {{kPropPicture, "@s20"}, {kPropDictionaryPicture, "@N10"}},
       {},
       0x700,
       "Name    STRING(@s20),PICTURE(@N10)"},
      {kKindString,
       "Name",
       {{kPropDictionaryPicture, "N10"}},
       {{kPropSize, 4}},
       0x700,
       "Name    STRING(4),PICTURE(@N10)"},
      {kKindLong, "Array", {}, {{kPropDim, 3}}, 0x700, "Array   LONG,DIM(3)"},
      {kKindLong,
       "Array",
       {},
       {{kPropDim, 2}, {kPropDim2, 3}, {kPropDim3, 4}, {kPropDim4, 5}},
       0x700,
       "Array   LONG,DIM(2,3,4,5)"},
      {kKindLong, "Array", {}, {{kPropDim, 2}, {kPropDim3, 4}}, 0x700, "Array   LONG,DIM(2)"},
      {kKindLong, "Array", {}, {{kPropDim, -1}}, 0x700, "Array   LONG"},
      {kKindLong, "LongLabel", {}, {}, 0x700, "LongLabel LONG"},
      {kKindLong, "Id", {}, {}, 0, "LONG"},
      {kKindLong, "Id", {}, {}, 0x8000 | 0x200, ""},
      {kKindLong, "Id", {}, {}, 0x200 | 0xC00 | 2, "Id                  LONG"},
      {kKindDecimal,
       "Amount",
       {{kPropDescription, "Total! (net)"}},
       {{kPropSize, 7}, {kPropPlaces, 2}},
       0x700,
       "Amount  DECIMAL(7,2) !Total! (net)"},
      {kKindMemo,
       "Notes",
       {{kPropName, "It's"}},
       {{kPropSize, 100}, {kPropBinary, 1}},
       0x700,
       "Notes   MEMO(100),NAME('It''s'),BINARY"},
      {kKindString,
       "S",
       {{kPropOver, "CUS:Name"}, {kPropPrompt, "&Name:"}, {kPropHeader, "Name"}},
       {{kPropSize, 10}, {kPropHide, 1}},
       0x700,
       "S       STRING(10),HIDE,OVER(CUS:Name),PROMPT('&Name:'),HEADER('Name')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // NewFieldOfKind needs no dictionary, and the field belongs to this pointer. A field can thus
    // be written without a file or a root around it.
    std::unique_ptr<FieldType> field(NewFieldOfKind(c.kind));
    field->SetText(kPropLabel, c.label);
    for (const auto& [id, text] : c.texts) field->SetText(id, text);
    for (const auto& [id, number] : c.numbers) field->SetNumber(id, number);
    EXPECT_EQ(Written(*field, c.flags), c.expected);
  }
}

TEST(TextWriterTest, DriverForms) {
  struct Case {
    const char* driver;
    const char* options;
    const char* library;
    const char* extension;
    uint32_t flags;
    const char* expected;
  };
  // The run-time form has only name and options. The full form keeps four places, with bare commas
  // for empty ones. For a known driver, found without regard to case, library and extension come
  // from the driver and the file's own "lib" and "ext" are ignored; for XYZ the file's own values
  // are used.
  const Case cases[] = {
      {"", "", "", "", kWriteRunTimeForm, ",DRIVER()"},
      {"SPANDREX", "", "", "", kWriteRunTimeForm, ",DRIVER('SPANDREX')"},
      {"SPANDREX", "/X", "", "", kWriteRunTimeForm, ",DRIVER('SPANDREX','/X')"},
      {"SPANDREX", "", "", "", 0, ",DRIVER('SPANDREX',,'V60spxX','SPX')"},
      {"spandrex", "/X", "lib", "ext", 0, ",DRIVER('spandrex','/X','V60spxX','SPX')"},
      {"ODBC", "", "", "", 0, ",DRIVER('ODBC',,'V60odbX','!')"},
      {"XYZ", "", "", "", 0, ",DRIVER('XYZ',,,)"},
      {"XYZ", "", "XYZLIB", "X", 0, ",DRIVER('XYZ',,'XYZLIB','X')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    DictionaryRoot root;
    std::unique_ptr<FileNode> file(root.NewFile());
    file->SetText(kPropDriver, c.driver);
    file->SetText(kPropDriverOptions, c.options);
    file->SetText(kPropDriverLibrary, c.library);
    file->SetText(kPropFileExtension, c.extension);
    // With attributes only, the label and the word FILE are left out, so the text starts with a
    // comma.
    EXPECT_EQ(Written(*file, c.flags | kWriteAttributesOnly), c.expected);
  }
}

TEST(TextWriterTest, OwnerIsWrittenSealedUnlessItNamesAVariable) {
  DictionaryRoot root;
  std::unique_ptr<FileNode> file(root.NewFile());
  // The label has to be set before writing, because a sealed owner can be opened again only
  // together with it, as the call of UnsealText below shows.
  file->SetText(kPropLabel, "Cust");
  file->SetText(kPropOwner, "!GLO:Owner");
  EXPECT_EQ(Written(*file, kWriteRunTimeForm | kWriteAttributesOnly),
            ",DRIVER(),OWNER('!GLO:Owner')");

  // "!!x" starts with two exclamation marks and so does not name a variable; it is sealed whole,
  // both marks included. "it's" shows that a quote in the owner does not disturb the literal.
  for (const char* owner : {"secret", "!!x", "it's"}) {
    SCOPED_TRACE(owner);
    file->SetText(kPropOwner, owner);
    std::string text = Written(*file, kWriteRunTimeForm | kWriteAttributesOnly);
    const std::string start = ",DRIVER(),OWNER('";
    ASSERT_EQ(text.substr(0, start.size()), start);
    // A sealed owner has 96 characters whatever the length of the text. This must hold before the
    // pieces are cut out below, since the positions are counted from it.
    ASSERT_EQ(text.size(), start.size() + 96 + 2);
    EXPECT_EQ(text.substr(text.size() - 2), "')");
    std::string sealed = text.substr(start.size(), 96);
    EXPECT_EQ(sealed.find(owner), std::string::npos);
    std::string opened;
    ASSERT_TRUE(UnsealText(sealed, "Cust", &opened));
    EXPECT_EQ(opened, owner);
  }
}

TEST(TextWriterTest, ReportLibraryItems) {
  DictionaryRoot root;
  std::unique_ptr<DictNode> total(root.CreateNode(kKindTotal));
  total->SetText(kPropLabel, "Tot");
  // Given without the @, which the writer adds: n9 becomes @n9.
  total->SetText(kPropPicture, "n9");
  total->SetNumber(kPropTotalType, 1);
  total->SetText(kPropUse, "?Total1");
  // The field equals the use text apart from its question mark, so USE has the one name. Once the
  // field is Amount the two differ, and the use text moves to the third place.
  total->SetText(kPropField, "Total1");
  total->SetText(kPropReset, "Group1");
  EXPECT_EQ(Written(*total, 0x700), "Tot     TOTAL(@n9),RESET(Group1),SUM,USE(Total1)");
  total->SetText(kPropField, "Amount");
  total->SetNumber(kPropTotalType, 6);
  total->SetNumber(kPropPage, 1);
  EXPECT_EQ(Written(*total, 0x700),
            "Tot     TOTAL(@n9),PAGE,RESET(Group1),PAGENO,USE(Amount,,?Total1)");
  total->SetNumber(kPropTotalType, 0);  // no keyword for it: left out
  // Without a use text, USE holds the field alone and drops the commas after it.
  total->SetText(kPropUse, "");
  EXPECT_EQ(Written(*total, 0x700), "Tot     TOTAL(@n9),PAGE,RESET(Group1),USE(Amount)");

  std::unique_ptr<DictNode> runtime(root.CreateNode(kKindRuntime));
  runtime->SetText(kPropLabel, "Ask");
  runtime->SetText(kPropPrompt, "Date?");
  // This flag has no form in the text: the expected statement shows nothing for it.
  runtime->SetNumber(kPropRuntimeFlag, 1);
  EXPECT_EQ(Written(*runtime, 0x700), "Ask     RUNTIME,PROMPT('Date?')");

  std::unique_ptr<DictNode> formula(root.CreateNode(kKindFormula));
  formula->SetText(kPropLabel, "F");
  formula->SetText(kPropIf, "A>1");
  // The quotes belong to the value. Each is doubled inside the literal, which with the outer pair
  // makes three in a row at both ends.
  formula->SetText(kPropThen, "'x'");
  EXPECT_EQ(Written(*formula, 0x700), "F       FORMULA,IF('A>1'),THEN('''x''')");

  std::unique_ptr<DictNode> external(root.CreateNode(kKindExternal));
  external->SetText(kPropLabel, "Ext");
  external->SetText(kPropDll, "x.dll");
  // The size is written even though it was never set and is 0.
  EXPECT_EQ(Written(*external, 0x700), "Ext     EXTERNAL(0),DLL('x.dll')");

  std::unique_ptr<DictNode> info(root.CreateNode(kKindDictionaryInfo));
  info->SetText(kPropVersion, "1.0");
  info->SetText(kPropPassword, "on");
  info->SetNumber(kPropDate, 5);
  info->SetText(kPropName, "a.txd");
  EXPECT_EQ(Written(*info, 0), "DICTIONARY,VERSION('1.0'),PASSWORD('on'),DATE(5),NAME('a.txd')");

  // The root's text is its description alone, ended by a line break. Without a description nothing
  // is written, not even an empty line.
  root.SetText(kPropDescription, "My dictionary");
  EXPECT_EQ(Written(root, 0x700), "DESCRIPTION('My dictionary')\r\n");
  DictionaryRoot plain;
  EXPECT_EQ(Written(plain, 0x700), "");

  // Backslashes are written as they are; only the C++ literals double them. The leading blanks are
  // the empty label column.
  SearchPathNode path("*.spx", "\\DATA\\");
  EXPECT_EQ(Written(path, 0x700), "        PATH('*.spx','\\DATA\\')");
}

TEST(TextWriterTest, ViewsAndJoins) {
  DictionaryRoot root;
  FileNode* customers = AddFile(root, "Customers", "CUS");
  AddField(customers, kKindLong, "Id");
  FileNode* orders = AddFile(root, "Orders", "ORD");
  AddField(orders, kKindLong, "Cust");
  KeyNode* key = AddKey(orders, "KeyCust", 0, {"Cust"});

  auto* view = static_cast<ViewNode*>(root.CreateNode(kKindView));
  root.views().AdoptAndAppend(view);
  view->SetText(kPropLabel, "V");
  view->SetText(kPropArguments, "Customers");
  view->SetFile(customers);
  view->SetNumber(kPropOpt, 1);
  view->SetText(kPropFilter, "A>1");
  view->SetText(kPropKey, "CUS:KeyId");
  auto* byKey = static_cast<JoinNode*>(root.CreateNode(kKindJoin));
  // The key gives the join its first argument, ORD:KeyCust. The fields linked to it are added
  // separately and follow in the order of the list.
  byKey->LinkKeyJoin(key);
  byKey->linkFields().AdoptAndAppend(new FieldRefNode(customers, "CUS:Id"));
  byKey->SetNumber(kPropChild, 1);
  byKey->SetNumber(kPropJoinSide, 2);
  view->children().AdoptAndAppend(byKey);
  auto* byExpression = static_cast<JoinNode*>(root.CreateNode(kKindJoin));
  byExpression->SetFile(orders);
  // The view is passed along because the expression names CUS:Id, a field of the view's file and
  // not of the joined one. The expression is written back as one quoted text after the file's
  // label.
  byExpression->ParseJoinExpression("ORD:Cust=CUS:Id", view);
  byExpression->SetNumber(kPropJoinSide, 1);
  // The view takes the join over. The pointer is still used further down, which is fine as long as
  // the view lives.
  view->children().AdoptAndAppend(byExpression);

  // Both joins are children of the view, so the first is closed by its END before the second
  // starts. Join side 2 is written LEFT and 1 RIGHT.
  EXPECT_EQ(Written(*view, 0x700),
            "V       VIEW(Customers),OPT,FILTER('A>1'),KEY(CUS:KeyId)\r\n"
            "          JOIN(ORD:KeyCust,CUS:Id),CHILD,LEFT\r\n"
            "          END\r\n"
            "          JOIN(Orders,'ORD:Cust=CUS:Id'),RIGHT\r\n"
            "          END\r\n"
            "        END");
  // A join side without keyword is left out; a join writes no children without layout flags.
  byExpression->SetNumber(kPropJoinSide, 3);
  EXPECT_EQ(Written(*byExpression, 0), "JOIN(Orders,'ORD:Cust=CUS:Id')");
}

TEST(TextWriterTest, RelationBlock) {
  DictionaryRoot root;
  FileNode* customers = AddFile(root, "Customers", "CUS");
  FieldType* id = AddField(customers, kKindLong, "Id");
  FileNode* orders = AddFile(root, "Orders", "ORD");
  FieldType* cust = AddField(orders, kKindLong, "Cust");
  auto* relation = static_cast<RelationNode*>(root.CreateNode(kKindRelation));
  root.relations().AdoptAndAppend(relation);
  relation->BindRelation(&root);
  relation->SetType(RelationNode::kManyToOne);
  // The relation's own file is the MANY side and the related file the ONE side; exchanging the two
  // calls would turn the meaning round without changing the type line.
  relation->SetFile(orders);
  relation->SetFileKey(AddKey(orders, "KeyCust", 0, {"Cust"}));
  relation->SetRelatedFile(customers);
  relation->SetRelatedKey(AddKey(customers, "KeyId", 0, {"Id"}));
  auto* pair = static_cast<FieldPairNode*>(root.CreateNode(kKindFieldPair));
  pair->SetFirst(cust);
  pair->SetSecond(id);
  relation->AddPair(relation->fileToRelatedPairs(), pair);
  auto* loose = static_cast<FieldPairNode*>(root.CreateNode(kKindFieldPair));
  // The second field is left null on purpose; the writer puts NOLINK in its place.
  loose->SetFirst(id);
  relation->AddPair(relation->relatedToKeyPairs(), loose);
  EXPECT_EQ(Written(*relation, 0x700),
            "        RELATION,MANY:ONE\r\n"
            "Orders    FILE(ORD:KeyCust)\r\n"
            "Customers RELATED_FILE(CUS:KeyId)\r\n"
            "          FILE_TO_RELATED_KEY\r\n"
            "            FIELD(ORD:Cust,CUS:Id)\r\n"
            "          END\r\n"
            "          RELATED_FILE_TO_KEY\r\n"
            "            FIELD(CUS:Id,NOLINK)\r\n"
            "          END\r\n"
            "        END");
}

// A control of a report: a node kind that carries the report-item properties.
class ReportControl : public DictNode {
 public:
  // The base class gets only the kind number and the address of the defaults table. The properties
  // such a control can hold are those the table lists.
  ReportControl() : DictNode(10, &kDefaults) {}

 private:
  static const PropertyEntry kEntries[];
  static const PropertyDefaults kDefaults;
};
// The ids stand in ascending order. Id 7, the font face, carries the text bit, and every default
// is 0. A property used in the cases below needs an entry here, or setting it would have no
// effect.
const PropertyEntry ReportControl::kEntries[] = {
    {6, {0}},  {7 | kTextEntryBit, {0}},
    {8, {0}},  {9, {0}},
    {10, {0}}, {14, {0}},
    {16, {0}}, {24, {0}},
    {25, {0}}, {26, {0}},
    {32, {0}}, {36, {0}},
    {40, {0}}, {44, {0}},
    {47, {0}}, {48, {0}},
    {94, {0}}, {95, {0}},
    {96, {0}}, {97, {0}},
};
// The size can be taken only here, below the definition of kEntries: inside the class the array is
// declared without a length.
const PropertyDefaults ReportControl::kDefaults = {ReportControl::kEntries,
                                                   sizeof kEntries / sizeof kEntries[0]};

TEST(TextWriterTest, ReportControlForms) {
  // FONT holds face, size, colour, style and charset. Colour -1, style 0 and charset 1 count as
  // not given, and empty places at the end are cut. AT keeps at least its first comma. Unit 7 and
  // justification 9 have no keyword and vanish, RTF writes its number less one, and one margin
  // brings out all four.
  struct Case {
    std::vector<std::pair<uint32_t, int32_t>> numbers;
    const char* face;
    const char* expected;
  };
  // Every case also has ABSOLUTE (an inverse flag, written while its number is 0) set to 1,
  // and no position unless given (AT is never left out).
  const Case cases[] = {
      {{{kPropFontSize, 10}, {kPropFontColor, -1}, {kPropFontCharset, 1}},
       "Arial",
       ",FONT('Arial',10),THOUS,AT(,)"},
      {{{kPropFontSize, 10}, {kPropFontColor, -1}, {kPropFontStyle, 700}, {kPropFontCharset, 1}},
       "Arial",
       ",FONT('Arial',10,,700),THOUS,AT(,)"},
      {{{kPropFontColor, 255}}, "", ",FONT(,,255,,0),THOUS,AT(,)"},
      {{{kPropXPosition, 0}}, "", ",THOUS,AT(0,)"},
      {{{kPropXPosition, 5}, {kPropYPosition, 6}, {kPropHeight, 7}}, "", ",THOUS,AT(5,6,,7)"},
      {{{kPropWidth, 3}}, "", ",THOUS,AT(,,3)"},
      {{{kPropUnits, 2}, {kPropRtf, 2}}, "", ",RTF(1),POINTS,AT(,)"},
      {{{kPropUnits, 1}, {kPropJustification, 3}}, "", ",CENTER,MM,AT(,)"},
      {{{kPropUnits, 7}, {kPropJustification, 9}}, "", ",AT(,)"},
      {{{kPropPaper, 9}, {kPropPaperThird, 2}}, "", ",PAPER(9,,2),THOUS,AT(,)"},
      {{{kPropMarginThird, 4}}, "", ",THOUS,AT(,),MARGINS(0,0,4,0)"},
      {{{kPropAbsolute, 0}}, "", ",ABSOLUTE,THOUS,AT(,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ReportControl control;
    // The defaults table has 0 for both positions, and 0 is a real position that gets written.
    // Only kUnset leaves a place in AT empty.
    control.SetNumber(kPropXPosition, kUnset);
    control.SetNumber(kPropYPosition, kUnset);
    control.SetNumber(kPropAbsolute, 1);
    // Comes after the presets so that a case can override them, as the rows with x position 0 and
    // with ABSOLUTE 0 do.
    for (const auto& [id, number] : c.numbers) control.SetNumber(id, number);
    if (*c.face) control.SetText(kPropFontFace, c.face);
    EXPECT_EQ(Written(control, kWriteAttributesOnly), c.expected);
  }
  ReportControl control;
  // The name follows from the kind number 10 given to the base class, not from the C++ type.
  EXPECT_STREQ(control.KindName(), "String");
}

}  // namespace
