// Definitions imported through the SPANDREX driver from files it made: labels, the prefix,
// reserved words, sizes, and the definition text of the result.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dynfile/dyn_file.h"
#include "host/runtime/os_paths.h"
#include "runtime/file_statements.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::DynFilePtr;
using testsupport::NewDynFile;
using testsupport::Pop;
using testsupport::Push;

// Each test works in its own temporary directory. Create makes a data file from a definition text,
// and Import reads the definition back through a separate DynFile, so what comes back was
// described by the file and not remembered by the object that made it.
class ImportTest : public testsupport::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/dynfile-import-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    RuntimeTest::TearDown();
  }
  std::string Runtime(const std::string& name) { return host::ToRuntimePath(dir_ + "/" + name); }

  // Creates a data file with the definition text.
  void Create(const std::string& text, const std::string& name) {
    DynFilePtr f = NewDynFile();
    // The texts travel on the runtime's string stack, so the order of these pushes is part of the
    // call: the definition text goes last and is on top.
    Push("");
    Push("");
    Push(Runtime(name));
    Push(text);
    f->LoadDefinitionText(0, 0, 0);
    // A failed ASSERT leaves only this helper; the calling test goes on and fails later at its
    // import.
    ASSERT_TRUE(f->Ready());
    Vrk$FILE_CREATE(f->FileBlockOf());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
  }
  // Imports the data file and answers its definition text.
  std::string Import(dynfile::DynFile* f, const std::string& name) {
    Push("");
    Push("");
    Push("SPANDREX");
    Push(Runtime(name));
    f->ImportDefinition(0);
    // Without a definition no text is asked for, and nothing is popped that was never pushed.
    if (!f->Ready()) return std::string();
    f->DefinitionText();
    return Pop();
  }

  std::string dir_;
};

TEST_F(ImportTest, AFileDescribesItselfWithItsPrefixSizesAndKeys) {
  Create(
      "Cust FILE,PRE(CUS),DRIVER('SPANDREX')\r\n"
      "ById      KEY(CUS:Id),PRIMARY\r\n"
      "ByName    KEY(-CUS:Name,CUS:Id),DUP,NOCASE\r\n"
      "Notes     MEMO(100)\r\n"
      "__Record  RECORD\r\n"
      "Id          LONG\r\n"
      "Name        STRING(20)\r\n"
      "Total       DECIMAL(9,2)\r\n"
      "Phones      STRING(12),DIM(3)\r\n"
      "Code        PSTRING(300)\r\n"
      "Place       GROUP\r\n"
      "City          STRING(10)\r\n"
      "            END\r\n"
      "          END\r\n"
      "        END\r\n",
      "cust.spx");
  DynFilePtr f = NewDynFile();
  std::string text = Import(f.get(), "cust.spx");
  ASSERT_TRUE(f->Ready()) << text;
  f->Prefix();
  // Prefix leaves its answer on the string stack; it has to be popped before the next call that
  // uses the stack.
  EXPECT_EQ(Pop(), "CUS");
  EXPECT_EQ(f->KeyCount(), 2);
  EXPECT_EQ(f->KeyFlags(2), kKeyDup | kKeyNocase);
  // Keys and components are numbered from 1: this is CUS:Name in ByName, written with a minus in
  // the definition.
  EXPECT_EQ(f->KeyComponentDescending(2, 1), 1);
  EXPECT_EQ(f->MemoSize(1), 100);
  // Single lines are searched for, so the test does not depend on the rest of the layout.
  // PSTRING(300) comes back as PSTRING(254), the longest one allowed.
  for (const char* line :
       {"ById      KEY(CUS:Id),PRIMARY", "Name        STRING(20)", "Total       DECIMAL(9,2)",
        "Phones      STRING(12),DIM(3)", "Code        PSTRING(254)", "Place       GROUP",
        "City          STRING(10)", "Notes     MEMO(100)"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(ImportTest, ReservedWordsAsLabelsAreRenamed) {
  Create(
      "Cust FILE,DRIVER('SPANDREX')\r\n"
      "Key       KEY(Code)\r\n"
      "__Record  RECORD\r\n"
      "Code        LONG\r\n"
      "Name        STRING(8)\r\n"
      "          END\r\n"
      "        END\r\n",
      "db.spx\\!orders");
  DynFilePtr f = NewDynFile();
  std::string text = Import(f.get(), "db.spx\\!orders");
  ASSERT_TRUE(f->Ready()) << text;
  f->FieldName(1);
  EXPECT_EQ(Pop(), "FLD_Code");
  f->FieldName(2);
  EXPECT_EQ(Pop(), "Name");
  f->KeyName(1);
  EXPECT_EQ(Pop(), "KEY_Key");
  // The key must still lead to field 1 although that field's label has changed.
  EXPECT_EQ(f->KeyComponentField(1, 1), 1);
  EXPECT_EQ(text.rfind("orders", 0), 0u) << text;  // a file without a label: the table's name
}

TEST_F(ImportTest, AMissingFileImportsNothing) {
  DynFilePtr f = NewDynFile();
  EXPECT_EQ(Import(f.get(), "missing.spx"), "");
  EXPECT_FALSE(f->Ready());
  EXPECT_NE(Vrk$ERRORCODE(), 0);
  // The error is expected here and is cleared so that it does not outlive the test.
  Vrk$clearerror();
}

}  // namespace
