// The import's conversation with a driver whose descriptions the test writes itself: the names
// carried from the first description to the second, reserved words, external names, sizes,
// labels made from file names, dropped keys, and what the driver is asked to release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/driver_import.h"
#include "drivers/driver_library_cache.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "runtime/class_descriptor.h"
#include "runtime/driver_interface.h"
#include "tests/support/answering_driver.h"
#include "tests/support/runtime_test.h"

namespace {

using namespace dynfile;

char* Copy(const char* text) {
  if (text == nullptr) return nullptr;
  char* c = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(c, text);
  return c;
}

// One field of the first description.
struct FieldSpec {
  uint8_t type;
  const char* label;
  const char* externalName;
  uint32_t size;
  uint32_t count = 0;
  uint32_t length = 0;
  uint8_t byteSize = 0;
  uint8_t places = 0;
  const char* attributes = nullptr;
};

// Describes files as the test says: "IMPORTFILE" attaches the first description, the file-name
// request a second one made from the block's layout (as a driver reads back what it was given),
// with one extra key whose component names no field.
class DescribingDriver : public testsupport::AnsweringDriver {
 public:
  std::vector<FieldSpec> fields;
  const char* label = nullptr;
  const char* fileName = "C:\\DATA\\CUSTOMER.DBF";
  std::map<DriverFileInfo*, uint32_t> live;  // attached, not yet released: field records made
  int32_t importError = 0;

  int32_t Send(FileBlock* block, const std::string& command, std::string* answer) override {
    answer->clear();
    if (command != "IMPORTFILE") return 0;
    if (importError != 0) return importError;
    DriverFileInfo* info = NewInfo(block);
    info->label = Copy(label);
    info->fieldCount = static_cast<uint32_t>(fields.size());
    auto* records =
        static_cast<DriverFieldInfo*>(std::calloc(fields.size(), sizeof(DriverFieldInfo)));
    for (size_t i = 0; i < fields.size(); ++i) {
      const FieldSpec& s = fields[i];
      DriverFieldInfo& f = records[i];
      f.type = s.type;
      f.label = Copy(s.label);
      f.externalName = Copy(s.externalName);
      f.attributes = Copy(s.attributes);
      f.size = s.size;
      f.count = s.count;
      if (s.type == kTypeDecimal) {
        f.u.decimal.byteSize = s.byteSize;
        f.u.decimal.places = s.places;
      } else {
        f.u.length = s.length;
      }
    }
    info->fields = reinterpret_cast<uint8_t*>(records);
    live[info] = info->fieldCount;
    // One key on the first field.
    auto* key = static_cast<DriverKeyInfo*>(std::calloc(1, sizeof(DriverKeyInfo)));
    key->label = Copy("CUS:ById");
    key->flags = kInfoKeyPrimary;
    key->components = static_cast<DriverKeyComponent*>(std::calloc(1, sizeof(DriverKeyComponent)));
    key->components[0].field = &records[0];
    key->componentCount = 1;
    info->keys = reinterpret_cast<uint8_t*>(key);
    info->keyCount = 1;
    block->importInfo = info;
    return 0;
  }

  int32_t Describe(FileBlock* block) override {
    if (block->importInfo != nullptr) return 0;
    DriverFileInfo* info = NewInfo(block);
    ClassDesc layout(block->typeBlock, 0);
    uint32_t n = layout.NFields();
    auto* records = static_cast<DriverFieldInfo*>(std::calloc(n + 1, sizeof(DriverFieldInfo)));
    for (uint32_t i = 0; i < n; ++i) {
      const field_descriptor* d = layout.FieldDesc(i + 1);
      DriverFieldInfo& f = records[i];
      uint32_t count = 1;
      for (int k = 0; k < d->dimensionCount; ++k) count *= d->dimensions[k];
      f.type = d->type;
      f.offset = d->offset;
      f.label = Copy(d->label);
      f.count = count;
      f.size = d->size * count;
      if (d->type == kTypeDecimal) {
        f.u.decimal.byteSize = static_cast<uint8_t>(d->size);
        f.u.decimal.places = static_cast<uint8_t>(d->places);
      } else {
        f.u.length = d->size;
      }
      f.index = i;
    }
    records[n].label = Copy("Nowhere");  // a field record outside the layout
    info->fields = reinterpret_cast<uint8_t*>(records);
    info->fieldCount = n;
    live[info] = n + 1;
    // The block's keys, and a key on the field that is not there.
    uint32_t keys = block->keyCount + 1;
    auto* keyRecords = static_cast<DriverKeyInfo*>(std::calloc(keys, sizeof(DriverKeyInfo)));
    for (uint32_t k = 0; k < keys; ++k) {
      DriverKeyInfo& key = keyRecords[k];
      key.components = static_cast<DriverKeyComponent*>(std::calloc(1, sizeof(DriverKeyComponent)));
      key.componentCount = 1;
      if (k < block->keyCount) {
        const KeyBlock* b = block->keys[k];
        key.label = static_cast<char*>(std::calloc(b->label.length + 1, 1));
        std::memcpy(key.label, b->label.text, b->label.length);
        int32_t c = b->components[0];
        key.components[0].field = &records[(c < 0 ? -c : c) - 1];
        uint32_t flags = b->flags;
        key.flags = static_cast<uint8_t>(((flags & kKeyPrimary) ? kInfoKeyPrimary : 0) |
                                         ((flags & kKeyDup) ? kInfoKeyDup : 0));
      } else {
        key.label = Copy("CUS:Lost");
        key.components[0].field = &records[n];
      }
    }
    info->keys = reinterpret_cast<uint8_t*>(keyRecords);
    info->keyCount = keys;
    block->importInfo = info;
    return 0;
  }

  int32_t Destroy(FileBlock* block, int32_t) override {
    auto* info = static_cast<DriverFileInfo*>(block->importInfo);
    auto it = live.find(info);
    if (it != live.end()) {
      Free(info, it->second);
      live.erase(it);
      block->importInfo = nullptr;
    }
    return 0;
  }

 private:
  DriverFileInfo* NewInfo(FileBlock* block) {
    auto* info = static_cast<DriverFileInfo*>(std::calloc(1, sizeof(DriverFileInfo)));
    info->fileName = Copy(fileName);
    info->block = block;
    live[info] = 0;
    return info;
  }
  static void Free(DriverFileInfo* info, uint32_t records_made) {
    auto* records = reinterpret_cast<DriverFieldInfo*>(info->fields);
    for (uint32_t i = 0; records && i < records_made; ++i) {
      std::free(records[i].label);
      std::free(records[i].externalName);
      std::free(records[i].attributes);
      std::free(records[i].picture);
    }
    std::free(records);
    auto* keys = reinterpret_cast<DriverKeyInfo*>(info->keys);
    for (uint32_t k = 0; keys && k < info->keyCount; ++k) {
      std::free(keys[k].label);
      std::free(keys[k].externalName);
      std::free(keys[k].components);
    }
    std::free(keys);
    std::free(info->fileName);
    std::free(info->label);
    std::free(info->owner);
    std::free(info->options);
    std::free(info);
  }
};

constexpr const char* kLibrary = "TESTIMPX.DLL";

class ImportConversationTest : public testsupport::RuntimeTest {
 protected:
  // A blank driver library (tests/driver_plugins) whose record is given the test's driver; the
  // library stays loaded for the process.
  static void SetUpTestSuite() {
    DriverRecord* record = LoadDriverRecord(kLibrary);
    ASSERT_NE(record, nullptr) << kLibrary;
    record->entry = &driver_;
    record->fieldInfoSize = sizeof(DriverFieldInfo);
    record->keyInfoSize = sizeof(DriverKeyInfo);
    record->memoInfoSize = sizeof(DriverMemoInfo);
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    driver_.fields.clear();
    driver_.label = nullptr;
    driver_.importError = 0;
    file_.reset(root_.NewFile());
  }
  void TearDown() override {
    EXPECT_TRUE(driver_.live.empty()) << "a description was not released";
    RuntimeTest::TearDown();
  }
  int32_t Import() { return ImportThroughDriver(file_.get(), kLibrary, "source", "", ""); }
  FieldType* Field(uint32_t i) { return static_cast<FieldType*>(file_->record().At(i)); }

  static DescribingDriver driver_;
  DictionaryRoot root_;
  std::unique_ptr<FileNode> file_;
};

DescribingDriver ImportConversationTest::driver_;

TEST_F(ImportConversationTest, NamesTravelFromTheFirstDescription) {
  driver_.label = "FILE";  // reserved
  driver_.fields = {
      {kTypeLong, "CUS:Id", nullptr, 4},
      {kTypeString, "CUS:Name", "cus:name", 20, 0, 20},            // equal: the NAME goes
      {kTypeString, "Code", "Code", 6, 0, 6},                      // reserved: FLD_Code, NAME kept
      {kTypeLong, "CUS:Same", "CUS:Same", 4, 0, 0, 0, 0, "\x01"},  // kept by its attributes
      {kTypeString, nullptr, "CUS:Bare", 4, 0, 4},  // no label: the NAME is the label
      {kTypeDecimal, "CUS:Total", nullptr, 6, 0, 0, 6, 2},
      {kTypeString, "CUS:Phones", nullptr, 100, 5, 100},
      {kTypePstring, "CUS:Code2", nullptr, 300, 0, 300},
  };
  ASSERT_EQ(Import(), 1);
  EXPECT_STREQ(file_->Label(), "FILE_FILE");
  EXPECT_STREQ(file_->GetText(kPropName), "C:\\DATA\\CUSTOMER.DBF");
  ASSERT_EQ(file_->record().Count(), 8u);
  // The prefix is taken out of what shares it; FLD_Code shares none, so nothing is taken out.
  EXPECT_STREQ(file_->GetText(kPropPrefix), "");
  EXPECT_STREQ(Field(1)->GetText(kPropName), "");
  EXPECT_STREQ(Field(2)->Label(), "FLD_Code");
  EXPECT_STREQ(Field(2)->GetText(kPropName), "Code");
  EXPECT_STREQ(Field(3)->GetText(kPropName), "CUS:Same");
  EXPECT_STREQ(Field(4)->Label(), "CUS:Bare");
  EXPECT_STREQ(Field(4)->GetText(kPropName), "");
  EXPECT_EQ(Field(5)->GetNumber(kPropSize), 11);  // 6 bytes: 11 digits
  EXPECT_EQ(Field(5)->GetNumber(kPropPlaces), 2);
  EXPECT_EQ(Field(6)->GetNumber(kPropDim), 5);
  EXPECT_EQ(Field(6)->GetNumber(kPropSize), 20);
  EXPECT_EQ(Field(7)->GetNumber(kPropSize), 254);
  EXPECT_EQ(Field(7)->GetNumber(kPropItemNumber), 8);
}

TEST_F(ImportConversationTest, ThePrefixLeavesFieldsAndKeysAndALostKeyLeavesNoGap) {
  driver_.fields = {{kTypeLong, "CUS:Id", nullptr, 4},
                    {kTypeString, "CUS:Name", nullptr, 10, 0, 10}};
  ASSERT_EQ(Import(), 1);
  EXPECT_STREQ(file_->Label(), "CUSTOMER");  // no label from the driver: the file's name
  EXPECT_STREQ(file_->GetText(kPropPrefix), "CUS");
  EXPECT_EQ(file_->prefixLength(), 4);
  EXPECT_STREQ(Field(0)->Label(), "Id");
  EXPECT_STREQ(Field(1)->Label(), "Name");
  ASSERT_EQ(file_->keys().Count(), 1u);  // CUS:Lost names a field that is not there
  EXPECT_STREQ(file_->keys().At(0)->Label(), "ById");
  EXPECT_EQ(file_->keys().At(0)->GetNumber(kPropItemNumber), 20001);
  EXPECT_EQ(file_->keys().At(0)->GetNumber(kPropPrimary), 1);

  driver_.fileName = "C:\\DATA\\DB.SPX\\!X";
  file_.reset(root_.NewFile());
  ASSERT_EQ(Import(), 1);
  EXPECT_STREQ(file_->Label(), "X");
  driver_.fileName = "C:\\DATA\\CUSTOMER.DBF";
}

TEST_F(ImportConversationTest, AFailedImportLeavesNothingBehind) {
  driver_.importError = 35;
  EXPECT_EQ(Import(), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), 35);  // the driver's error stays
  EXPECT_EQ(file_->record().Count(), 0u);
  Vrk$clearerror();
  EXPECT_EQ(ImportThroughDriver(file_.get(), "", "source", "", ""), 0);
  EXPECT_EQ(ImportThroughDriver(file_.get(), "NOSUCHX.DLL", "source", "", ""), 0);
}

}  // namespace
