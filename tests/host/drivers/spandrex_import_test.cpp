// The library's import through the SPANDREX driver: a file created by a program comes back as
// a FILE node with its prefix, fields, memos, keys and components.
#include <gtest/gtest.h>

#include <string>

#include "drivers/driver_import.h"
#include "model/dict_node.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/spandrex_files.h"
#include "tests/support/runtime_test.h"

namespace {

using spxtest::ScratchDir;
using spxtest::TestFile;

// Writes a file through a TestFile, then has the library's import rebuild its definition in an
// empty FileNode, and compares that tree with what was declared. A second test imports a path
// where no file was made and expects the driver's error. Each test gets its own fixture object,
// and so its own directory.
class SpandrexImport : public testsupport::RuntimeTest {
 protected:
  ScratchDir dir;
};

std::string Label(dynfile::DictNode* node) {
  const char* label = node ? node->GetText(dynfile::kPropLabel) : nullptr;
  return label ? label : "<none>";
}

TEST_F(SpandrexImport, AFileComesBackAsTheDefinitionItWasCreatedWith) {
  // The part after "\!" names the table inside the file; it comes back below as the label
  // "orders".
  std::string name = dir.RuntimePath("shop.spx") + "\\!orders";
  {
    // The inner scope destroys the definition before the import starts.
    TestFile f(name);
    dynfile::FileBlockBuilder& b = f.builder();
    b.StartGroup(nullptr, nullptr);
    b.AddSimple(kTypeLong, "ORD:Id", nullptr);
    b.AddField(kTypeString, 20, "ORD:Name", 0, nullptr, nullptr);
    b.StartGroup("ORD:Ship", nullptr);
    b.AddField(kTypeString, 10, "ORD:City", 0, nullptr, nullptr);
    b.AddSimple(kTypeShort, "ORD:Zip", nullptr);
    b.EndGroup();
    b.AddField(kTypeDecimal, 5, "ORD:Amount", 2, nullptr, nullptr);
    b.EndGroup();
    dynfile::KeyHandle* byId = b.AddKey(kKeyPrimary);
    byId->SetLabel("ORD:ById");
    byId->AddComponent(1, 1);
    dynfile::KeyHandle* byCity = b.AddKey(kKeyDup | kKeyNocase);
    byCity->SetLabel("ORD:ByCity");
    // Components go by field number, and a group takes a number too: Id 1, Name 2, Ship 3, City 4,
    // Zip 5, Amount 6. So this key is City, then Amount.
    byCity->AddComponent(4, 1);
    byCity->AddComponent(6, -1);
    dynfile::MemoHandle* notes = b.AddMemo();
    notes->SetLabel("ORD:Notes");
    notes->SetFlags(kMemoMemo);
    notes->SetSize(64);
    f.Finish();
    Vrk$FILE_CREATE(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << spxtest::FileErrorMessage();
  }

  dynfile::FileNode file(nullptr);
  // The import returns 1 when it worked and 0 when it failed; the checks below need a filled tree,
  // so a failure ends the test here.
  ASSERT_EQ(dynfile::ImportThroughDriver(&file, "V60spxX.dll", name.c_str(), "", ""), 1)
      << Vrk$ERRORCODE() << " " << spxtest::FileErrorMessage();
  EXPECT_EQ(Label(&file), "orders");
  EXPECT_STREQ(file.GetText(dynfile::kPropPrefix), "ORD");
  EXPECT_STREQ(file.GetText(dynfile::kPropName), name.c_str());

  // Id, Name, Ship (with City and Zip), Amount, then the memo.
  dynfile::ChildList& record = file.record();
  ASSERT_EQ(record.Count(), 5u);
  EXPECT_EQ(Label(record.At(0)), "Id");
  EXPECT_EQ(Label(record.At(1)), "Name");
  EXPECT_EQ(Label(record.At(2)), "Ship");
  EXPECT_EQ(Label(record.At(3)), "Amount");
  EXPECT_EQ(Label(record.At(4)), "Notes");
  // City and Zip sit inside Ship, so the search must go into groups; it takes a name with or
  // without the prefix.
  EXPECT_NE(file.FindField("City"), nullptr);
  EXPECT_NE(file.FindField("ORD:Zip"), nullptr);

  ASSERT_EQ(file.keys().Count(), 2u);
  dynfile::KeyNode* byCity = file.FindKey("ByCity");
  ASSERT_NE(byCity, nullptr);
  ASSERT_EQ(byCity->components().Count(), 2u);
  // The casts are unchecked, and the count asserted above makes both positions valid.
  auto* first = static_cast<dynfile::KeyComponentNode*>(byCity->components().At(0));
  auto* second = static_cast<dynfile::KeyComponentNode*>(byCity->components().At(1));
  EXPECT_EQ(Label(first->field()), "City");
  EXPECT_EQ(Label(second->field()), "Amount");
}

TEST_F(SpandrexImport, AFileThatIsNotThereFailsWithTheDriversError) {
  dynfile::FileNode file(nullptr);
  std::string name = dir.RuntimePath("none.spx");
  EXPECT_EQ(dynfile::ImportThroughDriver(&file, "V60spxX.dll", name.c_str(), "", ""), 0);
  // The error code must still be set after the import returns.
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotFound);
}

}  // namespace
