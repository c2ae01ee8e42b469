// The loader: file names, headers and dispatch, protected libraries, definition text, and what
// a failed load shows and leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dictreader/dict_loader.h"
#include "dictreader/section_readers.h"
#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "model/search_paths.h"
#include "tests/dictreader/loader_test_support.h"
#include "tests/dictreader/reader_test_support.h"
#include "tools/protect/protected_library.h"

namespace {

using namespace dynfile;
using readertest::LoaderTest;
using readertest::LoadPath;
using readertest::LoadText;
using readertest::Messages;
using readertest::TempFile;

// Drives the loader from outside: a test puts dictionary text in a temporary file, or passes it in
// directly, loads it into a root, then compares the result flag, the file labels, the stored name
// and the message log. The helper here flattens the root's file list to strings, so one comparison
// covers which definitions were read and in what order. The log, library settings and password
// slots are shared by the whole program; the fixture resets them around a test, and a test that
// compares messages per load clears the log itself.
std::vector<std::string> FileLabels(DictionaryRoot& root) {
  std::vector<std::string> labels;
  for (uint32_t i = 0; i < root.files().Count(); ++i) {
    labels.push_back(static_cast<FileNode*>(root.files().At(i))->Label());
  }
  return labels;
}

// Starts without a section header, so a load by path needs "[FILES]" put in front, while
// definition text is read as it stands. The inner END closes RECORD and the outer one closes FILE.
const char kTwoFiles[] =
    "One FILE,PRE(ONE)\r\n"
    "RECORD RECORD\r\n"
    "A  LONG\r\n"
    "  END\r\n"
    " END\r\n"
    "Two FILE\r\n"
    " END\r\n";

TEST_F(LoaderTest, NameWithoutExtensionGetsTxr) {
  TempFile plain("loadname.TXR", "[FILES]\r\n" + std::string(kTwoFiles));
  // Cuts the four characters of ".TXR", so the loader has to add them back to find the file and to
  // store the full name.
  std::string base = plain.runtimePath().substr(0, plain.runtimePath().size() - 4);
  readertest::Loaded l = LoadPath(base);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(std::string(l.root->GetText(kPropName)), plain.runtimePath());
  EXPECT_EQ(FileLabels(*l.root), (std::vector<std::string>{"One", "Two"}));
  EXPECT_TRUE(LoadPath(plain.runtimePath()).ok);  // an extension is kept as it is
  // A given extension that matches no file is not replaced by ".TXR".
  EXPECT_FALSE(LoadPath(base + ".txd").ok);
}

TEST_F(LoaderTest, ExtensionIsLookedForInTheLastPartOnly) {
  // The dot sits in the directory's name: a search for an extension through the whole path would
  // find ".dir" and add nothing to "dict".
  std::string dir = testing::TempDir() + "dotted.dir";
  std::filesystem::create_directories(dir);
  {
    // The inner scope removes the file first, because std::filesystem::remove deletes a directory
    // only when it is empty.
    TempFile inside("dotted.dir/dict.TXR", "[FILES]\r\n");
    std::string runtimeDir = host::ToRuntimePath(dir);
    readertest::Loaded l = LoadPath(runtimeDir + "\\dict");
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(std::string(l.root->GetText(kPropName)), runtimeDir + "\\dict.TXR");
  }
  std::filesystem::remove(dir);
}

TEST_F(LoaderTest, EmptyMissingOrOverlongNamesFail) {
  EXPECT_FALSE(LoadPath("").ok);
  EXPECT_FALSE(LoadPath("\\no\\such\\file.txd").ok);
  EXPECT_FALSE(LoadPath(std::string(257, 'n')).ok);  // no room for ".TXR"
  // A name that can't be opened fails silently, unlike broken definition text, which logs a
  // message.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoaderTest, HeadersAndDispatch) {
  // An empty files list still expects a successful load: text without a known section yields a
  // root with no files. While a section is being skipped, a header is found even in mid-line, so
  // "some text [FILES]" starts one; after a known header the rest of the line is dropped, so
  // "[here" starts none.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> files;
  } cases[] = {
      {"no headers at all", "One FILE\r\n END\r\n", {}},
      {"lower-case header, text after it ignored",
       "[files] anything [here\r\n" + std::string(kTwoFiles),
       {"One", "Two"}},
      {"unknown section skipped", "[OTHER]\r\nOne FILE\r\n END\r\n", {}},
      {"a header in the middle of a skipped line",
       "[OTHER]\r\nsome text [FILES]\r\nTwo FILE\r\n END\r\n",
       {"Two"}},
      {"two FILES sections add in order",
       "[FILES]\r\nOne FILE\r\n END\r\n[ALIASES]\r\n[FILES]\r\nTwo FILE\r\n END\r\n",
       {"One", "Two"}},
      {"a header line without its bracket", "[FILES\r\nOne FILE\r\n END\r\n", {}},
      {"Ctrl-Z ends the text",
       "[FILES]\r\nOne FILE\r\n END\r\n\x1a[FILES]\r\nTwo FILE\r\n END\r\n",
       {"One"}},
  };
  for (const Case& c : cases) {
    // The same name is written anew for each case; the previous file is gone by then, as its scope
    // has ended.
    TempFile file("dispatch.txd", c.text);
    readertest::Loaded l = LoadPath(file.runtimePath());
    EXPECT_TRUE(l.ok) << c.what;
    EXPECT_EQ(FileLabels(*l.root), c.files) << c.what;
    EXPECT_EQ(std::string(l.root->GetText(kPropName)), file.runtimePath()) << c.what;
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoaderTest, ProtectedLibraryNeedsItsPassword) {
  TempFile locked("locked.txr",
                  protect::ProtectLibraryText("[FILES]\r\n" + std::string(kTwoFiles), "Key7"));
  readertest::Loaded right = LoadPath(locked.runtimePath(), "Key7");
  ASSERT_TRUE(right.ok);
  EXPECT_EQ(FileLabels(*right.root), (std::vector<std::string>{"One", "Two"}));
  EXPECT_STREQ(right.root->GetText(kPropPassword), "Key7");  // the password offered last

  // Differs from the right password in case alone.
  EXPECT_FALSE(LoadPath(locked.runtimePath(), "key7").ok);
  EXPECT_FALSE(LoadPath(locked.runtimePath(), nullptr).ok);  // the default password only
  // Code 1 makes the password callback refuse at the first try, so no password is offered.
  EXPECT_FALSE(LoadPath(locked.runtimePath(), "\x01").ok);
  EXPECT_TRUE(Messages().empty());

  // The default offers a single character, so a library meant to open by default must be protected
  // with a password of that length.
  SetDefaultLibraryPassword("Z");
  TempFile byDefault("default.txr",
                     protect::ProtectLibraryText("[FILES]\r\nOne FILE\r\n END\r\n", "Z"));
  // An empty password counts as none given. The root then holds the default that was offered, not
  // the empty string passed in.
  readertest::Loaded withDefault = LoadPath(byDefault.runtimePath(), "");
  EXPECT_TRUE(withDefault.ok);
  EXPECT_STREQ(withDefault.root->GetText(kPropPassword), "Z");

  TempFile plain("plain.txd", "[FILES]\r\nOne FILE\r\n END\r\n");
  EXPECT_TRUE(LoadPath(plain.runtimePath(), "\x01").ok);  // code 1 refuses protected ones only
}

TEST_F(LoaderTest, DefinitionTextReadsEveryDefinition) {
  readertest::Loaded l = LoadText(kTwoFiles);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(FileLabels(*l.root), (std::vector<std::string>{"One", "Two"}));
  FileNode* one = static_cast<FileNode*>(l.root->files().At(0));
  EXPECT_EQ(one->record().Count(), 1u);
  // Three letters of ONE plus one, which fits the colon in a qualified name such as ONE:A.
  EXPECT_EQ(one->prefixLength(), 4);
}

TEST_F(LoaderTest, BrokenDefinitionTextFailsWithTheCorruptFileMessage) {
  // A null text marks the case whose text is built in the loop below.
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"cut off", "Cut FILE\r\nRECORD RECORD\r\nA LONG\r\n"},
      {"FILE line last, no line end", "Last FILE,PRE(LAS)"},
      {"label not followed by FILE", "Bad KEY(A)\r\n"},
      {"nesting deeper than the container stack", nullptr},
  };
  for (const Case& c : cases) {
    std::string text;
    if (c.text != nullptr) {
      text = c.text;
    } else {
      text = "Deep FILE\r\nRECORD RECORD\r\n";
      // Opens G0 to G39, each inside the one before and all inside FILE and RECORD, and closes
      // none.
      for (int i = 0; i < 40; ++i) text += "G" + std::to_string(i) + " GROUP\r\n";
    }
    // With the log emptied per case, the comparison also fails if one load shows the message
    // twice.
    host::ClearMessageLog();
    readertest::Loaded l = LoadText(text);
    EXPECT_FALSE(l.ok) << c.what;
    EXPECT_EQ(Messages(), (std::vector<std::string>{kCorruptFileMessage})) << c.what;
  }
}

// The locations a load records are those of recording each file of the root alone after it:
// files of two FILES sections with an alias between them, a file without a data file, and a
// file read into the root before the load whose NAME changed since.
TEST_F(LoaderTest, ALoadRecordsTheLocationOfEveryFileAsItStandsAtTheEnd) {
  // A root of its own, as one file must be in it before the load starts.
  DictionaryRoot root;
  std::string before = "Early FILE,DRIVER('SPANDREX'),NAME('OLD\\Early')\r\n END\r\n";
  ASSERT_TRUE(ReadFileText(&root, before.data(), uint32_t(before.size())));
  // Changed after reading, so a location taken from the old NAME would show up as a difference
  // below.
  static_cast<FileNode*>(root.files().At(0))->SetText(kPropName, "NEW\\Moved");
  TempFile file("locations.txd",
                "[FILES]\r\n"
                "One FILE,DRIVER('SPANDREX'),NAME('DATA\\One')\r\n END\r\n"
                "Plain FILE,DRIVER('Mystery')\r\n END\r\n"
                "Two FILE,DRIVER('SPANDREX'),NAME('..\\UP\\Two.X')\r\n END\r\n"
                "[ALIASES]\r\n"
                "Copy ALIAS(One)\r\n"
                "[FILES]\r\n"
                "Three FILE,DRIVER('SPANDREX')\r\n END\r\n");
  ASSERT_TRUE(LoadFile(&root, file.runtimePath().c_str(), nullptr));
  ASSERT_EQ(FileLabels(root),
            (std::vector<std::string>{"Early", "One", "Plain", "Two", "Copy", "Three"}));
  // An alias's location is recorded as it is read, then every file's at the end.
  DictionaryRoot alone;
  alone.RecordFileLocation(*root.FindFile("Copy"));
  for (uint32_t i = 0; i < root.files().Count(); ++i) {
    alone.RecordFileLocation(*static_cast<FileNode*>(root.files().At(i)));
  }
  // Joins mask and directory with a bar, so that comparing two lists checks both parts and the
  // order of the entries.
  auto entries = [](DictionaryRoot& r) {
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < r.searchPaths().Count(); ++i) {
      auto* entry = static_cast<SearchPathNode*>(r.searchPaths().At(i));
      texts.push_back(std::string(entry->mask()) + "|" + entry->directory());
    }
    return texts;
  };
  std::vector<std::string> recorded = entries(root);
  EXPECT_EQ(recorded, entries(alone));
  // One's location comes first, through Copy, followed by those of Early, Two and Three. Plain
  // adds none, and One and Copy add no second entry when their turn comes.
  ASSERT_EQ(recorded.size(), 4u);  // the alias has the location of its file
  // Entry 1 belongs to Early: the mask is the last part of its new NAME with the driver's
  // extension.
  EXPECT_EQ(recorded[1].substr(0, recorded[1].find('|')), "Moved.SPX");
}

TEST_F(LoaderTest, AFailedLoadLeavesNoBlockBehind) {
  if (readertest::LiveAllocations() < 0) GTEST_SKIP() << "the sanitizer's leak check covers this";
  // A section fails while a FILE with keys, groups and fields is half read; every node held
  // by the reader at that moment must be released. The first run fills the name table.
  std::string text =
      "[FILES]\r\n"
      "Good FILE,PRE(GOO)\r\nK KEY(A)\r\nRECORD RECORD\r\nA LONG\r\n  END\r\n END\r\n"
      "Half FILE,PRE(HAL),DRIVER('SPANDREX')\r\nK KEY(-A,B),DUP\r\nM MEMO(10)\r\n"
      "RECORD RECORD\r\nA LONG\r\nG GROUP\r\nB STRING(10)\r\nC DECIMAL(5,2)\r\n";
  TempFile file("half.txd", text);
  for (int round = 0; round < 2; ++round) {
    host::ClearMessageLog();
    // Both counts are taken with an empty message log, since logged texts may hold heap blocks
    // too. The inner scope destroys the root before the second count, so what remains would be
    // blocks the reader lost.
    long before = readertest::LiveAllocations();
    {
      readertest::Loaded l = LoadPath(file.runtimePath());
      EXPECT_FALSE(l.ok);
    }
    host::ClearMessageLog();
    if (round == 1) {
      EXPECT_EQ(readertest::LiveAllocations(), before);
    }
  }
  // The same check for text read without a file: substr(9) drops "[FILES]" and its line end, 7 + 2
  // characters.
  for (int round = 0; round < 2; ++round) {
    long before = readertest::LiveAllocations();
    { EXPECT_FALSE(LoadText(text.substr(9)).ok); }
    host::ClearMessageLog();
    if (round == 1) {
      EXPECT_EQ(readertest::LiveAllocations(), before);
    }
  }
}

}  // namespace
