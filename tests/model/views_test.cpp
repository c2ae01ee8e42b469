// Views and joins: join expressions, key joins, reference nodes and the effective filter.
#include "model/views.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "tests/model/model_builders.h"

namespace {

using namespace dynfile;
using modeltest::AddField;
using modeltest::AddFile;
using modeltest::AddKey;
using modeltest::Text;

// Checks how joins turn expression text or a key into paired field references, and how a view
// merges its filter, range and order into one effective filter. The fixture builds a Customers
// file and an Orders file, a view on Customers, and a join on Orders among the view's children.
// Tests feed the join through ParseJoinExpression or LinkKeyJoin, then inspect its own and link
// fields, its case flags and the text it writes back. The filter test stands apart and makes its
// own root and views.
class JoinTest : public testing::Test {
 protected:
  void SetUp() override {
    customers = AddFile(root, "Customers", "CUS");
    AddField(customers, kKindLong, "Id");
    AddField(customers, kKindString, "Name");
    orders = AddFile(root, "Orders", "ORD");
    AddField(orders, kKindLong, "Cust");
    AddField(orders, kKindString, "Name");
    view.reset(static_cast<ViewNode*>(root.CreateNode(kKindView)));
    view->SetFile(customers);
    join = static_cast<JoinNode*>(root.CreateNode(kKindJoin));
    join->SetFile(orders);
    view->children().AdoptAndAppend(join);
  }

  std::string Expression() {
    DynStr out;
    join->WriteJoinExpression(out);
    return Text(out);
  }

  // Declared before view, so it is destroyed after it: members go in reverse order, and the view
  // came from this root.
  DictionaryRoot root;
  FileNode* customers;
  FileNode* orders;
  std::unique_ptr<ViewNode> view;
  JoinNode* join;
};

TEST_F(JoinTest, ExpressionsReadIntoPairsAndWriteBack) {
  struct Case {
    const char* text;
    uint32_t pairs;
    const char* written;
  };
  // A pair whose field is unknown is dropped while the others stay: ORD:Nothing leaves one pair of
  // two. A comma separates pairs as AND does, LOWER is not written back, and a join without pairs
  // is written as 1.
  const Case cases[] = {
      {"Ord:Cust=CUS:Id AND upper(ord:name)=UPPER(cus:name)", 2,
       "Ord:Cust=CUS:Id AND UPPER(ord:name)=UPPER(cus:name)"},
      {"ORD:Cust=CUS:Id AND ORD:Nothing=CUS:Name", 1, "ORD:Cust=CUS:Id"},
      {"Cust = Id", 1, "Cust=Id"},
      {"Cust=Id,Name=Name", 2, "Cust=Id AND Name=Name"},
      {"LOWER(Name)=LOWER(Name)", 1, "Name=Name"},
      {"Cust=", 0, "1"},
      {"", 0, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One join serves all the cases, so both lists are emptied to make the counts below belong to
    // this text alone.
    join->linkFields().Clear();
    join->ownFields().Clear();
    join->ParseJoinExpression(c.text, view.get());
    EXPECT_EQ(join->linkFields().Count(), c.pairs);
    EXPECT_EQ(join->ownFields().Count(), c.pairs);
    EXPECT_EQ(Expression(), c.written);
  }
  // The case flags and the sides of the first case.
  join->linkFields().Clear();
  join->ownFields().Clear();
  join->ParseJoinExpression(cases[0].text, view.get());
  EXPECT_EQ(join->CaseFlag(0), 0u);
  EXPECT_EQ(join->CaseFlag(1), 1u);
  // The Orders side of a pair lands in ownFields and the view's side in linkFields, at the same
  // index.
  EXPECT_EQ(static_cast<FieldRefNode*>(join->ownFields().At(0))->holder(), orders);
  EXPECT_EQ(static_cast<FieldRefNode*>(join->linkFields().At(0))->holder(), customers);
  // Written text reads back into the same pairs.
  std::string written = Expression();
  join->linkFields().Clear();
  join->ownFields().Clear();
  join->ParseJoinExpression(written, view.get());
  EXPECT_EQ(Expression(), written);
}

TEST_F(JoinTest, AKeyJoinTakesTheKeysComponents) {
  KeyNode* key = AddKey(orders, "KeyCust", 0, {"Cust", "Name"});
  // Set before the link is made, since the case flag expected below comes from the key.
  key->SetNumber(kPropNocase, 1);
  join->LinkKeyJoin(key);
  ASSERT_NE(join->keyReference(), nullptr);
  EXPECT_STREQ(join->keyReference()->name(), "ORD:KeyCust");
  EXPECT_EQ(join->keyReference()->file(), orders);
  ASSERT_EQ(join->ownFields().Count(), 2u);
  EXPECT_STREQ(static_cast<FieldRefNode*>(join->ownFields().At(1))->name(), "ORD:Name");
  EXPECT_EQ(join->CaseFlag(1), 1u);

  // A key of a file without prefix still gets the colon; a key without file gives none.
  FileNode* plain = AddFile(root, "Plain");
  AddField(plain, kKindLong, "X");
  FileRefNode plainRef(AddKey(plain, "KeyX", 0, {"X"}));
  EXPECT_STREQ(plainRef.name(), ":KeyX");
  KeyNode loose;
  FileRefNode looseRef(&loose);
  EXPECT_FALSE(looseRef.Resolves());
  // The join still holds ORD:KeyCust here, so the null below shows that a failed link clears the
  // old reference.
  join->LinkKeyJoin(&loose);
  EXPECT_EQ(join->keyReference(), nullptr);
}

TEST_F(JoinTest, FieldReferences) {
  FieldRefNode byField(customers->FindField("Id"));
  EXPECT_STREQ(byField.name(), "CUS:Id");
  EXPECT_EQ(byField.holder(), customers);
  FieldRefNode byName(customers, "cus:name");
  // A reference made by name keeps the spelling it was given, while one made from a field builds
  // prefix and label.
  EXPECT_STREQ(byName.name(), "cus:name");
  FieldRefNode missing(customers, "Nothing");
  EXPECT_FALSE(missing.Resolves());
  EXPECT_EQ(missing.holder(), customers);
  FieldRefNode none(nullptr);
  EXPECT_FALSE(none.Resolves());
  EXPECT_EQ(none.holder(), nullptr);
}

TEST(ViewFilterTest, EffectiveFilter) {
  struct Case {
    const char* filter;
    const char* range;
    bool opt;
    const char* order;
    const char* expected;
  };
  // With opt set, each usable order component adds a test for not empty. In the fourth row the
  // minus and the UPPER wrapper are stripped, and each step wraps what came before: A>1, then
  // CUS:Name, then CUS:City. A leading plus stays, an unclosed UPPER( still yields B, and blank
  // components add nothing.
  const Case cases[] = {
      {"", "", false, "A", ""},
      {"", "B=1", false, "", "B=1"},
      {"A>1", "B=1", false, "", "(A>1)AND(B=1)"},
      {"A>1", "", true, "-CUS:Name,UPPER(CUS:City)", "((A>1)AND(CUS:Name<>''))AND(CUS:City<>'')"},
      {"", "", true, "+A", "+A<>''"},
      {"", "", true, "UPPER(B", "B<>''"},
      {"", "", true, ",,-,UPPER()", ""},
  };
  DictionaryRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    std::unique_ptr<ViewNode> view(static_cast<ViewNode*>(root.CreateNode(kKindView)));
    view->SetText(kPropFilter, c.filter);
    view->SetText(kPropRange, c.range);
    view->SetNumber(kPropOpt, c.opt ? 1 : 0);
    view->SetText(kPropOrder, c.order);
    // The effective filter is computed here, so all four properties must be set first.
    view->UpdateViewFilter();
    EXPECT_STREQ(view->GetText(kPropEffectiveFilter), c.expected);
  }
  // An empty side returns the other without parentheses, which is why a lone range stays B=1.
  EXPECT_EQ(AndCombine("a", ""), "a");
  EXPECT_EQ(AndCombine("", "b"), "b");
  EXPECT_EQ(AndCombine("a", "b"), "(a)AND(b)");
}

}  // namespace
