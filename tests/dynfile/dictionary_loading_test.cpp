// Definitions taken from a dictionary and from definition text, and the definition written back
// as text, through the method table as a 4GL program calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictreader/dict_loader.h"
#include "dynfile/built_block_list.h"
#include "dynfile/definition_model.h"
#include "dynfile/dyn_file.h"
#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "model/text_writer.h"
#include "runtime/class_descriptor.h"
#include "runtime/os_files.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_blocks.h"

namespace {

using testsupport::Copy;
using testsupport::DynFilePtr;
using testsupport::NewDynFile;
using testsupport::Pop;
using testsupport::Push;

std::string Fixture(const std::string& name) { return std::string(DYNFILE_FIXTURES) + "/" + name; }

class DictionaryLoadingTest : public testsupport::RuntimeTest {
 protected:
  // Calls with the strings in parameter order (pushed last first).
  static void Args(std::vector<std::string> strings) {
    for (auto s = strings.rbegin(); s != strings.rend(); ++s) Push(*s);
  }
  static void Open(dynfile::DynFile* f, const std::string& path, const std::string& password = "") {
    Args({path, password});
    f->OpenDictionary();
  }
  static void Load(dynfile::DynFile* f, int32_t n, const std::string& name = "") {
    Args({name, "", ""});
    f->LoadDictionaryFile(n, 0, 0);
  }
  static void LoadText(dynfile::DynFile* f, const std::string& text) {
    Args({text, "", "", ""});
    f->LoadDefinitionText(0, 0, 0);
  }
  static std::string Text(dynfile::DynFile* f) {
    f->DefinitionText();
    return Pop();
  }
  static std::string FileText(dynfile::DynFile* f, int32_t n) {
    f->DictionaryFileText(n);
    return Pop();
  }
};

TEST_F(DictionaryLoadingTest, TheFilesOfADictionaryAreListedAndFound) {
  DynFilePtr f = NewDynFile();
  Open(f.get(), Fixture("dynfile/stock.txd"));
  ASSERT_NE(f->dictionary, nullptr);
  EXPECT_EQ(f->DictionaryFileCount(), 2);
  Args({"elsewhere"});
  EXPECT_EQ(f->FindDictionaryFile(), 2);
  Args({"Nothing"});
  EXPECT_EQ(f->FindDictionaryFile(), 0);
  Args({""});
  EXPECT_EQ(f->FindDictionaryFile(), 0);
  f->DictionaryFileName(1);
  EXPECT_EQ(Pop(), "Stock");
  for (int32_t n : {0, 3, -1}) {
    f->DictionaryFileName(n);
    EXPECT_EQ(Pop(), "");
    f->DictionaryFileText(n);
    EXPECT_EQ(Pop(), "");
  }
  // A dictionary that cannot be read leaves none open.
  Open(f.get(), Fixture("dictionaries/cut_off.txd"));
  EXPECT_EQ(f->dictionary, nullptr);
  EXPECT_EQ(f->DictionaryFileCount(), 0);
  host::ClearMessageLog();
}

TEST_F(DictionaryLoadingTest, ADictionaryFileBecomesTheDefinition) {
  DynFilePtr f = NewDynFile();
  Open(f.get(), Fixture("dynfile/stock.txd"));
  Load(f.get(), 1);
  ASSERT_TRUE(f->Ready());
  f->Prefix();
  EXPECT_EQ(Pop(), "STK");
  Args({"price"});
  int32_t price = f->FieldNumber();
  int32_t size = 0, places = 0;
  EXPECT_EQ(f->GetFieldType(price, &size, &places), kTypeDecimal);
  EXPECT_EQ(size, 4);  // DECIMAL(7,2) takes 4 bytes
  EXPECT_EQ(places, 2);

  ClassDesc& layout = *f->layout;
  EXPECT_EQ(layout.FieldNum("STK:Num"), 5u);
  EXPECT_EQ(layout.FieldNum("STK:Kind"), 8u);  // a group's members take the file's prefix
  EXPECT_EQ(Copy(layout.FieldDesc(6)->offset), Copy(layout.FieldDesc(5)->offset));   // Raw
  EXPECT_EQ(Copy(layout.FieldDesc(10)->offset), Copy(layout.FieldDesc(8)->offset));  // PartText

  EXPECT_EQ(f->KeyCount(), 3);
  EXPECT_EQ(f->KeyFlags(1), kKeyNocase);
  EXPECT_EQ(f->KeyFlags(2), 0x4001);
  EXPECT_EQ(f->KeyFlags(3), 0xC001);
  EXPECT_EQ(f->KeyComponentDescending(2, 2), 1);
  EXPECT_EQ(f->MemoCount(), 1);
  EXPECT_EQ(f->BlobCount(), 1);
  EXPECT_EQ(f->MemoSize(1), 120);
  f->FileName();
  std::string name = Pop();
  EXPECT_EQ(name.substr(name.size() - 10), "\\stock.SPX");
}

TEST_F(DictionaryLoadingTest, TheSameFileLoadedTwiceGetsAListNameOfItsOwn) {
  DynFilePtr first = NewDynFile();
  DynFilePtr second = NewDynFile();
  Open(first.get(), Fixture("dynfile/stock.txd"));
  Open(second.get(), Fixture("dynfile/stock.txd"));
  Load(first.get(), 1);
  Load(second.get(), 1);
  ASSERT_TRUE(first->Ready() && second->Ready());
  second->Prefix();
  EXPECT_EQ(Pop(), "STK2");
  second->FieldName(1);
  EXPECT_EQ(Pop(), "Code");
  EXPECT_STREQ(second->layout->FieldDesc(1)->label, "STK2:Code");
  second->KeyName(1);
  EXPECT_EQ(Pop(), "STK2:ByCode");
}

// Loading the same file again into one object: the new block is built while the old one still
// stands, so it takes the next list name, but the dictionary keeps its own prefix and the names
// do not pile up (STK, STK2, STK, STK2, ...).
TEST_F(DictionaryLoadingTest, ReloadingTheSameFileKeepsTheDictionaryAndItsPrefixBounded) {
  DynFilePtr f = NewDynFile();
  Open(f.get(), Fixture("dynfile/stock.txd"));
  std::string text = FileText(f.get(), 1);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    Load(f.get(), 1);
    ASSERT_TRUE(f->Ready());
    f->Prefix();
    ASSERT_EQ(Pop(), round % 2 == 0 ? "STK" : "STK2");
  }
  EXPECT_EQ(FileText(f.get(), 1), text);
}

// A misspelt first key does not take the keys after it along: the block, and the definition
// written back from it, have every key that names its fields.
TEST_F(DictionaryLoadingTest, AKeyThatNamesNoFieldTakesNoOtherKeyWithIt) {
  DynFilePtr f = NewDynFile();
  LoadText(f.get(),
           "K FILE,PRE(K),DRIVER('SPANDREX')\r\n"
           "Bad    KEY(K:Misspelt)\r\n"
           "ById   KEY(K:Id)\r\n"
           "ByName INDEX(K:Name)\r\n"
           "RECORD RECORD\r\nId LONG\r\nName STRING(10)\r\n END\r\n END\r\n");
  ASSERT_TRUE(f->Ready());
  ASSERT_EQ(f->FileBlockOf()->keyCount, 2u);
  f->KeyName(1);
  EXPECT_EQ(Pop(), "K:ById");
  f->KeyName(2);
  EXPECT_EQ(Pop(), "K:ByName");
  std::string text = Text(f.get());
  EXPECT_NE(text.find("ById"), std::string::npos) << text;
  EXPECT_NE(text.find("ByName"), std::string::npos) << text;
}

TEST_F(DictionaryLoadingTest, DefinitionsThatCannotBeMadeLeaveNone) {
  DynFilePtr f = NewDynFile();
  Load(f.get(), 1);  // no dictionary is open
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  EXPECT_FALSE(f->Ready());

  Open(f.get(), Fixture("dynfile/stock.txd"));
  Load(f.get(), 1);
  ASSERT_TRUE(f->Ready());
  Load(f.get(), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  EXPECT_FALSE(f->Ready());

  Load(f.get(), 9);  // past the last file: no definition, no error code
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_FALSE(f->Ready());

  Load(f.get(), 2);  // a driver without a library
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  EXPECT_FALSE(f->Ready());

  std::string longLabel = "T FILE,DRIVER('SPANDREX')\r\n__Record RECORD\r\n" +
                          std::string(100, 'L') + " LONG\r\n END\r\n END\r\n";
  LoadText(f.get(), longLabel);
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  EXPECT_FALSE(f->Ready());

  LoadText(f.get(), "no definition here");
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_FALSE(f->Ready());
  Vrk$clearerror();
}

TEST_F(DictionaryLoadingTest, ANameGivenToTheLoadStaysWithTheDictionarysFile) {
  DynFilePtr f = NewDynFile();
  Open(f.get(), Fixture("dynfile/stock.txd"));
  Load(f.get(), 1, "\\data\\other.spx");
  f->FileName();
  // Absolute already; on Windows it also gains the current drive.
  char expanded[kMaxPath] = "\\data\\other.spx";
  ASSERT_EQ(fnexpand(expanded, sizeof expanded), 0);
  EXPECT_EQ(Pop(), expanded);
  EXPECT_NE(FileText(f.get(), 1).find("NAME('\\data\\other.spx')"), std::string::npos);
}

TEST_F(DictionaryLoadingTest, ReleasingKeepsTheErrorCode) {
  DynFilePtr f = NewDynFile();
  Open(f.get(), Fixture("dynfile/stock.txd"));
  Load(f.get(), 1);
  size_t built = dynfile::BuiltBlockCount();
  Vrk$seterror(35);
  f->Release();
  EXPECT_EQ(Vrk$ERRORCODE(), 35);
  EXPECT_EQ(dynfile::BuiltBlockCount(), built - 1);
  EXPECT_EQ(f->dictionary, nullptr);
  Vrk$clearerror();
}

TEST_F(DictionaryLoadingTest, DefinitionTextReadsBackIntoTheSameDefinition) {
  DynFilePtr f = NewDynFile();
  Open(f.get(), Fixture("dynfile/stock.txd"));
  Load(f.get(), 1);
  std::string text = Text(f.get());
  // Every key and index is written, in the block's order, with the driver that names itself.
  size_t byCode = text.find("ByCode"), byShelf = text.find("ByShelf"),
         dynamic = text.find("Dynamic");
  ASSERT_NE(byCode, std::string::npos) << text;
  ASSERT_NE(byShelf, std::string::npos) << text;
  ASSERT_NE(dynamic, std::string::npos) << text;
  EXPECT_LT(byCode, byShelf);
  EXPECT_LT(byShelf, dynamic);
  EXPECT_NE(text.find("DRIVER('SPANDREX')"), std::string::npos);

  int32_t recordSize = f->RecordSize();
  f->Release();
  DynFilePtr g = NewDynFile();
  LoadText(g.get(), text);
  ASSERT_TRUE(g->Ready());
  EXPECT_EQ(g->RecordSize(), recordSize);
  EXPECT_EQ(g->KeyCount(), 3);
  EXPECT_EQ(g->KeyFlags(2), 0x4001);
  EXPECT_EQ(g->KeyComponentField(2, 2), 3);
  EXPECT_EQ(g->KeyComponentDescending(2, 2), 1);
  EXPECT_EQ(Text(g.get()), text);
}

TEST_F(DictionaryLoadingTest, EveryFileOfADictionaryWritesTheTextItIsReadFrom) {
  for (const char* fixture : {"dictionaries/sales.txd", "dynfile/stock.txd"}) {
    DynFilePtr f = NewDynFile();
    Open(f.get(), Fixture(fixture));
    ASSERT_NE(f->dictionary, nullptr) << fixture;
    for (int32_t n = 1; n <= f->DictionaryFileCount(); ++n) {
      std::string text = FileText(f.get(), n);
      dynfile::DictionaryRoot root;
      ASSERT_TRUE(dynfile::ReadFileText(&root, text.data(), static_cast<uint32_t>(text.size())));
      ASSERT_GE(root.files().Count(), 1u) << text;
      DynStr again;
      root.files().At(0)->WriteText(again, dynfile::kWriteDefinitionText);
      EXPECT_EQ(std::string(again.str(), again.len()), text) << fixture << " file " << n;

      // Built into a block (where its driver can be had), written back, read and written again.
      Load(f.get(), n);
      if (!f->Ready()) continue;
      std::string definition = Text(f.get());
      f->Release();
      // Without NAME the text read back names the data file it resolved to (a DOS name made
      // from the label), so only a definition that names its file comes back as it was.
      if (definition.find(",NAME(") == std::string::npos) {
        Open(f.get(), Fixture(fixture));
        continue;
      }
      Open(f.get(), Fixture(fixture));
      DynFilePtr g = NewDynFile();
      LoadText(g.get(), definition);
      ASSERT_TRUE(g->Ready()) << definition;
      EXPECT_EQ(Text(g.get()), definition) << fixture << " file " << n;
    }
  }
  Vrk$clearerror();
}

}  // namespace
