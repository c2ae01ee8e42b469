// The model that the sales fixture yields: every section, and the FILE definitions in detail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/library_settings.h"
#include "model/property_ids.h"
#include "model/relations.h"
#include "model/search_paths.h"
#include "model/views.h"
#include "runtime/value_stack.h"
#include "tests/dictreader/loader_test_support.h"

namespace {

using namespace dynfile;
using readertest::FixturePath;
using readertest::LoaderTest;

// Loads the sales fixture dictionary and checks the model it yields, from files, fields and keys
// through aliases, relations and views to the smaller sections. SetUp makes a fresh load for each
// test, after the base fixture has reset the settings shared by the program, and a test body runs
// only if that load succeeded without messages. Tests then go from the root to nodes by label or
// position and read their properties by id. The expected values mirror the fixture's text, so
// changing a definition there, or the order of definitions, means changing them here.
std::string Text(DictNode* node, uint32_t id) { return node->GetText(id); }

// Keeps one loaded dictionary for the length of a test and offers lookups that report the missing
// label. Node pointers taken from the root are borrowed and must not be kept past the test.
class SalesDictionary : public LoaderTest {
 protected:
  void SetUp() override {
    // Has to run before the load: it resets the library settings, and the load fills them from the
    // LIBRARY section.
    LoaderTest::SetUp();
    loaded_ = readertest::LoadPath(FixturePath("sales.txd"));
    // A fatal failure in SetUp makes the test framework skip the test body, so no test meets a
    // null root_.
    ASSERT_TRUE(loaded_.ok);
    ASSERT_TRUE(readertest::Messages().empty());
    root_ = loaded_.root.get();
  }
  FileNode* File(const char* label) {
    FileNode* f = root_->FindFile(label);
    // EXPECT, because ASSERT can't be used in a function that returns a value. The null is still
    // returned, with the failure recorded.
    EXPECT_NE(f, nullptr) << label;
    return f;
  }
  // Takes a bare name, such as City, or one qualified with the file's prefix, such as CUS:Name. A
  // missing field is reported and returned as null.
  static FieldType* Field(FileNode* file, const char* name) {
    FieldType* f = file->FindField(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  static std::vector<std::string> Labels(ChildList& list) {
    std::vector<std::string> labels;
    for (uint32_t i = 0; i < list.Count(); ++i) labels.push_back(list.At(i)->Label());
    return labels;
  }

  // Owns the root; root_ is a plain pointer into it.
  readertest::Loaded loaded_;
  DictionaryRoot* root_ = nullptr;
};

TEST_F(SalesDictionary, FilesAndAliasesInReadingOrder) {
  // Definitions and aliases share one list. The four FILE definitions come first and the three
  // aliases follow.
  EXPECT_EQ(Labels(root_->files()),
            (std::vector<std::string>{"Customer", "Orders", "Product", "OrderLines", "Buyer",
                                      "ProductAlias", "LineCopy"}));
  EXPECT_EQ(Text(root_, kPropName), FixturePath("sales.txd"));
}

TEST_F(SalesDictionary, FileLineAttributes) {
  // Looked up in lower case although the label is Customer: file labels are found without regard
  // to case.
  FileNode* cus = File("customer");
  EXPECT_EQ(Text(cus, kPropPrefix), "CUS");
  // The three letters of CUS plus one for the colon; a file without a prefix, such as Product
  // below, has 0 and not 1.
  EXPECT_EQ(cus->prefixLength(), 4);
  EXPECT_EQ(Text(cus, kPropDriver), "SPANDREX");
  EXPECT_EQ(Text(cus, kPropDriverLibrary), "V60spxX");
  EXPECT_EQ(Text(cus, kPropFileExtension), "SPX");
  EXPECT_EQ(Text(cus, kPropName), "CUSTOMER");
  EXPECT_EQ(cus->GetNumber(kPropCreate), 1);
  EXPECT_EQ(cus->GetNumber(kPropReclaim), 1);
  EXPECT_EQ(cus->GetNumber(kPropEncrypt), 0);
  // The leading blank belongs to the stored description, which is not trimmed.
  EXPECT_EQ(Text(cus, kPropDescription), " Customers");

  FileNode* ord = File("Orders");
  EXPECT_EQ(Text(ord, kPropDriverOptions), "/FULLBUILD");
  EXPECT_EQ(Text(ord, kPropOwner), "Secret!");  // the sealed OWNER opened with the label
  EXPECT_EQ(ord->GetNumber(kPropEncrypt), 1);

  FileNode* pro = File("Product");
  EXPECT_EQ(Text(pro, kPropName), "!ProductFile");  // a name taken from a variable
  EXPECT_EQ(Text(pro, kPropDriverLibrary), "V60db3X");
  EXPECT_EQ(Text(pro, kPropFileExtension), "DBF");
  EXPECT_EQ(pro->GetNumber(kPropOem), 1);
  EXPECT_EQ(pro->prefixLength(), 0);

  FileNode* lines = File("OrderLines");
  EXPECT_EQ(Text(lines, kPropFileExtension), "!");  // a registered driver without extension
  EXPECT_EQ(lines->GetNumber(kPropHide), 1);
}

TEST_F(SalesDictionary, FieldsGroupsAndNumbers) {
  FileNode* cus = File("Customer");
  // Lists the top level only: Street and Zip are missing here because they are members of Address.
  // The memo and the blob stand in the same list, ahead of the other fields.
  EXPECT_EQ(Labels(cus->record()),
            (std::vector<std::string>{"Notes", "Photo", "Number", "Name", "City", "Balance",
                                      "Address", "Phones", "Grid", "NumberText", "Forward", "Since",
                                      "Opened", "Flags"}));
  // Two number series run side by side. Memos and blobs count from 10001, the other fields from 1.
  // A group takes a number itself and its members carry on from it: Address 5, Street 6, Zip 7,
  // then Phones 8. With Grid, NumberText, Forward, Since and Opened as 9 to 13, Flags gets 14.
  struct Case {
    const char* name;
    int32_t kind;
    int32_t number;
  } cases[] = {
      {"Notes", kKindMemo, 10001},  {"Photo", kKindBlob, 10002}, {"Number", kKindLong, 1},
      {"CUS:Name", kKindString, 2}, {"City", kKindString, 3},    {"Balance", kKindDecimal, 4},
      {"Address", kKindGroup, 5},   {"Street", kKindString, 6},  {"Zip", kKindString, 7},
      {"Phones", kKindString, 8},   {"Flags", kKindByte, 14},
  };
  for (const Case& c : cases) {
    FieldType* f = Field(cus, c.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind(), c.kind) << c.name;
    EXPECT_EQ(f->GetNumber(kPropItemNumber), c.number) << c.name;
    // Holds for Street and Zip too: a group member's parent is the file, not the group, so the
    // group can't be reached that way.
    EXPECT_EQ(f->parent(), cus) << c.name;
  }
  auto* address = static_cast<GroupField*>(Field(cus, "Address"));
  EXPECT_EQ(Labels(address->members()), (std::vector<std::string>{"Street", "Zip"}));
  EXPECT_EQ(Text(address, kPropPrefix), "ADR");

  EXPECT_EQ(Field(cus, "Notes")->GetNumber(kPropSize), 2000);
  EXPECT_EQ(Field(cus, "Notes")->GetNumber(kPropBinary), 1);
  EXPECT_EQ(Field(cus, "Photo")->GetNumber(kPropSize), 64000);
  EXPECT_EQ(Field(cus, "Balance")->GetNumber(kPropSize), 11);
  EXPECT_EQ(Field(cus, "Balance")->GetNumber(kPropPlaces), 2);
  EXPECT_EQ(Text(Field(cus, "Balance"), kPropDictionaryPicture), "@n-14.2");
  EXPECT_EQ(Text(Field(cus, "City"), kPropPicture), "@s20");  // a picture as type argument
  // A field typed by a picture has no size of its own; the length stands in the picture, here
  // @s20.
  EXPECT_EQ(Field(cus, "City")->GetNumber(kPropSize), 0);
  EXPECT_EQ(Text(Field(cus, "City"), kPropName), "CITY_NAME");
  EXPECT_EQ(Field(cus, "Name")->GetNumber(kPropSize), 30);
  EXPECT_EQ(Text(Field(cus, "Zip"), kPropPicture), "@P#####P");
  EXPECT_EQ(Field(cus, "Phones")->GetNumber(kPropDim), 3);
  EXPECT_EQ(Field(cus, "Grid")->GetNumber(kPropDim), 2);
  // Two dimensions are kept as two separate properties, not as their product 8.
  EXPECT_EQ(Field(cus, "Grid")->GetNumber(kPropDim2), 4);
  EXPECT_EQ(Text(Field(cus, "Number"), kPropDescription), " Customer number");

  // OVER finds an earlier field with its prefix; a later one is not found yet.
  EXPECT_EQ(Text(Field(cus, "NumberText"), kPropOver), "CUS:Number");
  EXPECT_EQ(Text(Field(cus, "Forward"), kPropOver), "");

  // The extension line under Name replaces the line's PROMPT and HEADER.
  EXPECT_EQ(Text(Field(cus, "Name"), kPropPrompt), "Full 'Name':");
  EXPECT_EQ(Text(Field(cus, "Name"), kPropHeader), "Customer 'Name'");

  FileNode* ord = File("Orders");
  EXPECT_EQ(Text(Field(ord, "Total"), kPropDictionaryPicture), "@n10.2");  // REPORTCONTROLS
  // A field without a dictionary picture reads as empty text.
  EXPECT_EQ(Text(Field(ord, "Product"), kPropDictionaryPicture), "");
  struct Kind {
    const char* name;
    int32_t kind;
  } kinds[] = {{"Number", kKindULong},    {"Date", kKindDate},    {"Total", kKindPDecimal},
               {"Rate", kKindReal},       {"Weight", kKindSReal}, {"Count", kKindUShort},
               {"Code", kKindCString},    {"Tag", kKindPString},  {"Amount4", kKindBFloat4},
               {"Amount8", kKindBFloat8}, {"Opened", 0}};
  for (const Kind& k : kinds) {
    // Rows of kind 0 are passed over. Opened is a field of Customer, so it is checked against that
    // file after the loop.
    if (k.kind == 0) continue;
    EXPECT_EQ(Field(ord, k.name)->kind(), k.kind) << k.name;
  }
  EXPECT_EQ(Field(cus, "Opened")->kind(), kKindTime);
}

TEST_F(SalesDictionary, KeysIndexesAndTheKeyCheck) {
  FileNode* cus = File("Customer");
  // ByNowhere names no field and is gone; the keys kept are numbered again without a gap.
  EXPECT_EQ(Labels(cus->keys()), (std::vector<std::string>{"ByNumber", "ByName"}));
  EXPECT_EQ(Labels(cus->indexes()), (std::vector<std::string>{"CityIndex"}));
  KeyNode* byNumber = cus->FindKey("CUS:ByNumber");
  ASSERT_NE(byNumber, nullptr);
  // Keys and indexes share one series from 20001, separate from those of the fields: ByNumber
  // 20001, ByName 20002, then CityIndex 20003.
  EXPECT_EQ(byNumber->GetNumber(kPropItemNumber), 20001);
  EXPECT_EQ(byNumber->GetNumber(kPropNocase), 1);
  EXPECT_EQ(byNumber->GetNumber(kPropPrimary), 1);
  EXPECT_EQ(byNumber->file(), cus);

  KeyNode* byName = cus->FindKey("ByName");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->GetNumber(kPropItemNumber), 20002);
  EXPECT_EQ(byName->GetNumber(kPropDup), 1);
  EXPECT_EQ(Text(byName, kPropDescription), " Name, then city");
  // Fatal on a mismatch, as both components are fetched by position next.
  ASSERT_EQ(byName->components().Count(), 2u);
  auto* first = static_cast<KeyComponentNode*>(byName->components().At(0));
  auto* second = static_cast<KeyComponentNode*>(byName->components().At(1));
  // The component gives its field's name with the file's prefix, while field() leads to the very
  // node in the record.
  EXPECT_EQ(Text(first, kPropName), "CUS:Name");
  // The direction belongs to the component, not the key: Name runs downwards and City upwards
  // within the same key.
  EXPECT_EQ(first->GetNumber(kPropDescending), 1);
  EXPECT_EQ(first->field(), Field(cus, "Name"));
  EXPECT_EQ(second->GetNumber(kPropDescending), 0);
  EXPECT_EQ(second->field(), Field(cus, "City"));

  auto* index = static_cast<KeyNode*>(cus->indexes().At(0));
  // Indexes are KeyNode objects like keys; the kind and the separate list tell them apart.
  EXPECT_EQ(index->kind(), kKindIndex);
  EXPECT_EQ(index->GetNumber(kPropItemNumber), 20003);  // no gap where a key was dropped
  EXPECT_EQ(index->GetNumber(kPropOpt), 1);
}

TEST_F(SalesDictionary, AliasesCopyTheirSourceDefinition) {
  // An alias is a full FileNode with a prefix and description of its own and copies of the
  // source's keys and fields. It keeps the source's NAME, so both stand for the same data file.
  FileNode* buyer = File("Buyer");
  EXPECT_EQ(Text(buyer, kPropPrefix), "BUY");
  EXPECT_EQ(buyer->prefixLength(), 4);
  EXPECT_EQ(Text(buyer, kPropName), "CUSTOMER");
  EXPECT_EQ(Text(buyer, kPropDescription), " Customers as buyers");
  EXPECT_EQ(Labels(buyer->keys()), (std::vector<std::string>{"ByNumber", "ByName"}));
  EXPECT_EQ(buyer->record().Count(), File("Customer")->record().Count());
  // The copied fields answer to the alias's prefix, not the source's.
  EXPECT_NE(buyer->FindField("BUY:Balance"), nullptr);
  // Different nodes, so a pointer to a field of one file can't stand for the same field of the
  // other.
  EXPECT_NE(buyer->FindField("Balance"), File("Customer")->FindField("Balance"));

  EXPECT_EQ(Text(File("ProductAlias"), kPropName), "!ProductFile");
  // OrderLines has ten characters and is cut to OrderLin. The name comes from the source's label,
  // not from LineCopy, so that the alias points to the source's data.
  EXPECT_EQ(Text(File("LineCopy"), kPropName), "OrderLin");  // 8 characters of the label
  EXPECT_EQ(root_->FindFile("Nobody"), nullptr);
}

TEST_F(SalesDictionary, RelationsWithBothSidesAreKept) {
  ASSERT_EQ(root_->relations().Count(), 2u);
  auto* orders = static_cast<RelationNode*>(root_->relations().At(0));
  // Read from the side of file(): many orders belong to one customer.
  EXPECT_EQ(orders->type(), RelationNode::kManyToOne);
  EXPECT_EQ(Text(orders, kPropDescription), " orders of a customer");
  EXPECT_EQ(orders->file(), File("Orders"));
  EXPECT_EQ(orders->fileKey(), File("Orders")->FindKey("ByCustomer"));
  EXPECT_EQ(orders->relatedFile(), File("Customer"));
  EXPECT_EQ(orders->relatedKey(), File("Customer")->FindKey("ByNumber"));
  ASSERT_EQ(orders->fileToRelatedPairs().Count(), 1u);
  // In these pairs first() is the field on the file's side and second() the one on the related
  // side, and the pair leads back to its relation.
  auto* pair = static_cast<FieldPairNode*>(orders->fileToRelatedPairs().At(0));
  EXPECT_EQ(pair->first(), File("Orders")->FindField("Customer"));
  EXPECT_EQ(pair->second(), File("Customer")->FindField("Number"));
  EXPECT_EQ(pair->relation(), orders);
  ASSERT_EQ(orders->relatedToKeyPairs().Count(), 2u);
  auto* nolink = static_cast<FieldPairNode*>(orders->relatedToKeyPairs().At(1));
  // A pair may have no first field. Code that walks the pairs has to expect null here, while the
  // pair still holds its place in the list with Date as the second field.
  EXPECT_EQ(nolink->first(), nullptr);
  EXPECT_EQ(nolink->second(), File("Orders")->FindField("Date"));

  // The related file is unknown, but its key names one: that file becomes the related side.
  auto* products = static_cast<RelationNode*>(root_->relations().At(1));
  // The opposite direction to the relation above: one product, many orders.
  EXPECT_EQ(products->type(), RelationNode::kOneToMany);
  EXPECT_EQ(products->file(), File("Product"));
  EXPECT_EQ(products->relatedFile(), File("Orders"));
  EXPECT_EQ(products->relatedKey(), File("Orders")->FindKey("ByNumber"));
}

TEST_F(SalesDictionary, ViewsJoinsAndUniqueLabels) {
  // A repeated label gets a number to keep it unique. The comparison ignores case, so big is the
  // third Big, yet it keeps its own spelling and becomes big:3.
  EXPECT_EQ(Labels(root_->views()), (std::vector<std::string>{"Big", "Big:2", "big:3"}));
  auto* big = static_cast<ViewNode*>(root_->views().At(0));
  EXPECT_EQ(big->file(), File("Orders"));
  EXPECT_EQ(Text(big, kPropArguments), "Orders");
  EXPECT_EQ(Text(big, kPropFilter), "ORD:Total > 100");
  EXPECT_EQ(Text(big, kPropKey), "ORD:ByNumber");
  EXPECT_EQ(Text(big, kPropOrder), "-ORD:Number,UPPER(ORD:Product)");
  EXPECT_EQ(big->GetNumber(kPropOpt), 1);
  // Built from the view's own filter and a not-empty test for each of the two fields that its
  // order names, without the minus sign and UPPER. Each step puts the text so far in parentheses
  // before adding the next AND, which explains the nesting: ((filter)AND(Number))AND(Product).
  EXPECT_EQ(Text(big, kPropEffectiveFilter),
            "((ORD:Total > 100)AND(ORD:Number<>''))AND(ORD:Product<>'')");

  // The join on an unknown key is dropped with the join nested in it.
  ASSERT_EQ(big->children().Count(), 2u);
  // A join by key: it holds a reference to the key by qualified name and takes its file from the
  // key's owner, Customer.
  auto* keyJoin = static_cast<JoinNode*>(big->children().At(0));
  ASSERT_NE(keyJoin->keyReference(), nullptr);
  EXPECT_STREQ(keyJoin->keyReference()->name(), "CUS:ByNumber");
  EXPECT_EQ(keyJoin->file(), File("Customer"));
  EXPECT_EQ(keyJoin->GetNumber(kPropJoinSide), 2);
  ASSERT_EQ(keyJoin->linkFields().Count(), 1u);
  EXPECT_EQ(keyJoin->ownFields().Count(), 1u);
  // The link field is on the side of the view's file, Orders, and is stored as a reference by
  // name. It is matched by one field of the joined file in ownFields().
  EXPECT_STREQ(static_cast<FieldRefNode*>(keyJoin->linkFields().At(0))->name(), "ORD:Customer");

  auto* expressionJoin = static_cast<JoinNode*>(big->children().At(1));
  // A join by expression has no key reference, so the pointer must be tested before use; the
  // joined file is known all the same.
  EXPECT_EQ(expressionJoin->keyReference(), nullptr);
  EXPECT_EQ(expressionJoin->file(), File("Product"));
  EXPECT_EQ(expressionJoin->GetNumber(kPropChild), 1);
  EXPECT_EQ(expressionJoin->GetNumber(kPropJoinSide), 1);
  // The condition is written out as text. Code and Title appear bare because Product has no
  // prefix, while the fields of Orders carry ORD:.
  DynStr condition;
  expressionJoin->WriteJoinExpression(condition);
  EXPECT_STREQ(condition.str(), "Code=ORD:Product AND UPPER(Title)=UPPER(ORD:Product)");

  auto* second = static_cast<ViewNode*>(root_->views().At(1));
  EXPECT_EQ(Text(second, kPropRange), "");  // "()" is stored empty
  EXPECT_EQ(second->file(), File("Customer"));
}

TEST_F(SalesDictionary, OtherSections) {
  // DICTIONARY, then SOURCES.
  ASSERT_EQ(root_->dictionaries().Count(), 2u);
  // The list mixes two sections: entry 0 describes the loaded dictionary itself, and entry 1 comes
  // from SOURCES.
  DictNode* own = root_->dictionaries().At(0);
  EXPECT_EQ(Text(own, kPropVersion), "2.1");
  EXPECT_EQ(Text(own, kPropPassword), "on");
  DictNode* other = root_->dictionaries().At(1);
  EXPECT_EQ(Text(other, kPropName), "OTHER.TXD");
  EXPECT_EQ(other->GetNumber(kPropDate), 80000);
  EXPECT_EQ(other->GetNumber(kPropTime), 360000);
  EXPECT_EQ(Text(other, kPropVersion), "1.0");
  EXPECT_EQ(Text(other, kPropPassword), "x");

  // The PATH lines (a repeat in other case and a line without directory add nothing), and
  // the data file locations recorded for the files.
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < root_->searchPaths().Count(); ++i) {
    auto* entry = static_cast<SearchPathNode*>(root_->searchPaths().At(i));
    paths.push_back(std::string(entry->mask()) + "|" + entry->directory());
  }
  // Counts exact matches, case included, instead of comparing the whole list, which also holds the
  // locations of data files. That way one test shows that C:\DATA was added once and that its
  // repeat in lower case was not.
  auto count = [&](const std::string& entry) {
    return std::count(paths.begin(), paths.end(), entry);
  };
  EXPECT_EQ(count("*.SPX|C:\\DATA"), 1);
  EXPECT_EQ(count("*.spx|c:\\data"), 0);
  EXPECT_EQ(count("*.DBF|C:\\DBF"), 1);
  EXPECT_EQ(count("*.DBF|"), 0);
  bool customerRecorded = false;
  // rfind with position 0 tests whether the entry starts with the mask; the directory after the
  // bar is left open.
  for (const std::string& p : paths) customerRecorded |= p.rfind("CUSTOMER.SPX|", 0) == 0;
  EXPECT_TRUE(customerRecorded);

  ASSERT_EQ(root_->externals().Count(), 2u);
  DictNode* tax = root_->externals().At(0);
  EXPECT_EQ(Text(tax, kPropLabel), "Tax");
  EXPECT_EQ(tax->GetNumber(kPropSize), 8);
  EXPECT_EQ(Text(tax, kPropDll), "TAXCALC.DLL");
  EXPECT_EQ(Text(tax, kPropDescription), " Tax routine");
  EXPECT_EQ(root_->externals().At(1)->GetNumber(kPropSize), -1);

  // LIBRARY.
  EXPECT_EQ(Text(root_, kPropDescription), "Sales reports");
  // These settings belong to the program, not to the root: the load in SetUp wrote them, and they
  // would last into the next test without the fixture's reset.
  const ReportLibrarySettings& settings = LibrarySettings();
  EXPECT_TRUE(settings.endUserMode);
  EXPECT_EQ(settings.developerPassword, "developer");
  EXPECT_TRUE(settings.option1);
  EXPECT_FALSE(settings.option2);
  EXPECT_TRUE(settings.option4);
  EXPECT_EQ(settings.version, 4001);
}

}  // namespace
