// The node kinds made by the factory: kind codes, statement keywords, property tables and the
// dictionary they are bound to; unknown codes are fatal.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dictreader/keywords.h"
#include "model/data_items.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/report_vocabulary.h"
#include "model/views.h"

namespace {

using namespace dynfile;

// Id 0 marks the end of a node's property table, so it can't be a real property. The ids keep
// their table order, which the comparisons therefore check as well.
std::vector<uint32_t> IdsOf(const DictNode& node) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; node.PropertyIdAt(i) != 0; ++i) ids.push_back(node.PropertyIdAt(i));
  return ids;
}

TEST(NodeKindsTest, FactoryKindsWithKeywordsAndProperties) {
  // The field kinds share one property table, from BYTE to MEMO, so a property added for one of
  // them shows up in all of these rows.
  const std::vector<uint32_t> fieldIds = {15, 18, 28, 30, 42, 50, 62, 63, 64,
                                          65, 66, 70, 71, 72, 73, 84, 89, 101};
  struct Case {
    int32_t kind;
    const char* keyword;
    std::vector<uint32_t> ids;
  };
  // The codes are spelled as characters and not as the named constants, so a constant whose value
  // changes makes its row fail. An empty keyword stands for a node that has no statement word of
  // its own, and 'B' has no properties either.
  const Case cases[] = {
      {'+', "FILE", {15, 18, 30, 50, 55, 56, 57, 58, 59, 60, 61, 62, 92, 93}},
      {',', "KEY", {15, 18, 42, 50, 62, 67, 68, 69, 74}},
      {'T', "INDEX", {15, 18, 42, 50, 62, 67, 68, 69, 74}},
      {'A', "", {62, 75}},
      {'-', "RELATION", {50}},
      {'B', "", {}},
      {'C', "JOIN", {82, 98}},
      {'D', "VIEW", {18, 27, 69, 76, 77, 78, 81, 100}},
      {'M', "DICTIONARY", {49, 52, 53, 54, 62}},
      {'Z', "EXTERNAL", {18, 50, 64, 104}},
      {'F', "FORMULA", {18, 28, 50, 79, 86, 87, 88}},
      {'G', "TOTAL", {18, 21, 28, 33, 38, 41, 43, 50, 80}},
      {'H', "RUNTIME", {18, 28, 50, 79, 89, 90, 91, 103}},
      {'.', "BYTE", fieldIds},
      {'/', "SHORT", fieldIds},
      {'0', "USHORT", fieldIds},
      {'1', "LONG", fieldIds},
      {'2', "ULONG", fieldIds},
      {'3', "SREAL", fieldIds},
      {'4', "REAL", fieldIds},
      {'5', "BFLOAT4", fieldIds},
      {'6', "BFLOAT8", fieldIds},
      {'7', "DECIMAL", fieldIds},
      {'8', "PDECIMAL", fieldIds},
      {'9', "STRING", fieldIds},
      {':', "CSTRING", fieldIds},
      {';', "PSTRING", fieldIds},
      {'<', "DATE", fieldIds},
      {'=', "TIME", fieldIds},
      {'>', "GROUP", fieldIds},
      {'?', "BLOB", fieldIds},
      {'@', "MEMO", fieldIds},
  };
  DictionaryRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.kind));
    // The factory hands over a node without an owner, so the caller has to delete it or put it in
    // a list that adopts it.
    std::unique_ptr<DictNode> node(root.CreateNode(c.kind));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind(), c.kind);
    EXPECT_EQ(node->owner(), nullptr);
    EXPECT_STREQ(KeywordWrittenForm(node->KeywordId()), c.keyword);
    EXPECT_EQ(IdsOf(*node), c.ids);
    // A node with an empty table has no property store at all, so properties() can be null and
    // must be checked before use.
    EXPECT_EQ(node->properties() != nullptr, !c.ids.empty());
    if (node->properties()) {
      EXPECT_EQ(node->properties()->OwnCount(), 0u);
    }
    // For fields the mapping has to work both ways: the keyword a kind is written with must lead
    // back to that same kind.
    if (IsFieldKind(c.kind)) {
      EXPECT_EQ(FieldKindForKeyword(node->KeywordId()), c.kind);
    }
    EXPECT_STREQ(node->KindName(), "");
  }
}

TEST(NodeKindsTest, FilesViewsAndDictionaryInfoKnowTheirRoot) {
  // The nodes below keep a pointer to this root, so it is declared first and destroyed last.
  DictionaryRoot root;
  std::unique_ptr<FileNode> file(root.NewFile());
  std::unique_ptr<DictNode> view(root.CreateNode(kKindView));
  std::unique_ptr<DictNode> info(root.CreateNode(kKindDictionaryInfo));
  EXPECT_EQ(file->dictionary(), &root);
  EXPECT_EQ(static_cast<ViewNode*>(view.get())->dictionary(), &root);
  EXPECT_EQ(static_cast<DictionaryInfoNode*>(info.get())->dictionary(), &root);
  std::unique_ptr<DictNode> blob(root.CreateNode('?'));
  // The mask singles out the blob bit, so other flags would not disturb the check.
  EXPECT_EQ(static_cast<FieldType*>(blob.get())->TypeFlags() & kTypeBlob, kTypeBlob);
  EXPECT_EQ(IdsOf(root), (std::vector<uint32_t>{12, 50, 52, 62}));
}

TEST(NodeKindsTest, ReportKindNames) {
  EXPECT_STREQ(ReportKindName(10), "String");
  EXPECT_STREQ(ReportKindName(22), "Radio");
  EXPECT_STREQ(ReportKindName(23), "Title Page");
  EXPECT_STREQ(ReportKindName(31), "Page Form");
  EXPECT_STREQ(ReportKindName(32), "Detail");
  // The numbers have gaps, such as 30, and start at 10. For anything unknown the answer is an
  // empty string and not null, so it can be printed without a check.
  EXPECT_STREQ(ReportKindName(30), "");
  EXPECT_STREQ(ReportKindName(9), "");
  EXPECT_STREQ(ReportKindName(kKindFile), "");
}

TEST(NodeKindsDeathTest, UnknownKindsAreFatal) {
  DictionaryRoot root;
  // The call ends the process with code 99, so it runs in a child process and the test itself goes
  // on.
  EXPECT_EXIT(root.CreateNode('X'), testing::ExitedWithCode(99), "System Error #42");
  // This kind has a constant, yet the factory does not make it; having a code is not enough.
  EXPECT_EXIT(root.CreateNode(kKindSearchPath), testing::ExitedWithCode(99), "System Error #42");
  // NewField accepts field kinds only, so even a kind that CreateNode can make is fatal here.
  EXPECT_EXIT(root.NewField(kKindFile), testing::ExitedWithCode(99), "System Error #42");
}

}  // namespace
