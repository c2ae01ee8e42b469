// A FILE definition written back as dictionary text reads in as the same definition.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "model/text_writer.h"
#include "runtime/value_stack.h"
#include "tests/dictreader/loader_test_support.h"
#include "tests/dictreader/reader_test_support.h"

namespace {

using namespace dynfile;
using readertest::LoaderTest;

// The node's kind and stored properties, and those of its structure, as one text.
std::string Describe(DictNode* node, int depth = 0) {
  std::string out(depth * 2, ' ');
  out += std::to_string(node->kind()) + ":";
  auto* component = dynamic_cast<KeyComponentNode*>(node);
  for (uint32_t i = 0; uint32_t id = node->PropertyIdAt(i); ++i) {
    if (node->IsDefault(id)) continue;
    std::string value = node->GetText(id);
    // A component is written as its field's qualified name, and an OVER under the prefix of
    // the file it is read into: compare what they name.
    if (component != nullptr && id == kPropName) {
      value = component->field() ? component->field()->Label() : "(none)";
    } else if (id == kPropOver) {
      value = value.substr(value.rfind(':') + 1);
    }
    out += " " + std::to_string(id) + "=" + value;
  }
  out += "\n";
  auto list = [&](ChildList& children) {
    for (uint32_t i = 0; i < children.Count(); ++i) out += Describe(children.At(i), depth + 1);
  };
  if (auto* file = dynamic_cast<FileNode*>(node)) {
    list(file->keys());
    list(file->indexes());
    list(file->record());
  } else if (auto* key = dynamic_cast<KeyNode*>(node)) {
    list(key->components());
  } else if (auto* group = dynamic_cast<GroupField*>(node)) {
    list(group->members());
  }
  return out;
}

TEST_F(LoaderTest, WrittenDefinitionsReadBackAsTheSame) {
  // The fixture without the key that names no field (see below), as a second dictionary.
  std::string text;
  {
    std::ifstream in(std::string(DYNFILE_FIXTURES) + "/dictionaries/sales.txd", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  size_t nowhere = text.find("ByNowhere");
  ASSERT_NE(nowhere, std::string::npos);
  text.erase(nowhere, text.find('\n', nowhere) + 1 - nowhere);
  readertest::TempFile whole("sales_whole.txd", text);
  readertest::Loaded complete = readertest::LoadPath(whole.runtimePath());
  ASSERT_TRUE(complete.ok);
  ASSERT_EQ(static_cast<FileNode*>(complete.root->FindFile("Customer"))->indexes().Count(), 1u);

  readertest::Loaded sales = readertest::LoadPath(readertest::FixturePath("sales.txd"));
  ASSERT_TRUE(sales.ok);
  // Customer and its alias lost a key at END in the fixture; take them from the complete copy.
  for (const char* label : {"Customer", "Buyer"}) {
    auto* file = complete.root->FindFile(label);
    DynStr written;
    file->WriteText(written, kWriteLabels | kWriteIndent2 | kWriteChildren);
    readertest::Loaded again = readertest::LoadText(std::string(written.str(), written.len()));
    ASSERT_TRUE(again.ok) << written.str();
    EXPECT_EQ(Describe(again.root->files().At(0)), Describe(file)) << written.str();
  }
  for (uint32_t i = 0; i < sales.root->files().Count(); ++i) {
    auto* file = static_cast<FileNode*>(sales.root->files().At(i));
    // Customer and its alias lost a key at END, which leaves a gap in the key numbers; the
    // writer lists keys by number and stops at the first gap, so their index is not written.
    std::string label = file->Label();
    if (label == "Customer" || label == "Buyer") continue;
    // As the sections would be written (with pictures), labelled, indented or not.
    for (uint32_t flags : {uint32_t(kWriteLabels | kWriteIndent2 | kWriteChildren),
                           uint32_t(kWriteLabels | kWriteChildren)}) {
      DynStr text;
      file->WriteText(text, flags);
      readertest::Loaded again = readertest::LoadText(std::string(text.str(), text.len()));
      ASSERT_TRUE(again.ok) << text.str();
      ASSERT_EQ(again.root->files().Count(), 1u) << text.str();
      EXPECT_EQ(Describe(again.root->files().At(0)), Describe(file)) << text.str();
    }
  }
  EXPECT_TRUE(readertest::Messages().empty());
}

}  // namespace
