// The statement writer: a file's definition text and the forms of single attributes.
#include "model/text_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  FieldType* notes = AddField(file, kKindMemo, "Notes");
  notes->SetNumber(kPropSize, 200);
  notes->SetNumber(kPropItemNumber, 10001);
  FieldType* name = AddField(file, kKindString, "Name");
  name->SetNumber(kPropSize, 30);
  name->SetNumber(kPropItemNumber, 2);
  AddKey(file, "KeyId", 0, {"Id"})->SetNumber(kPropNocase, 1);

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

}  // namespace
