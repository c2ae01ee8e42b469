// Broken dictionaries: what each one shows, that the load fails, and the LIBRARY settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictreader/section_reader.h"
#include "model/library_settings.h"
#include "model/property_ids.h"
#include "tests/dictreader/loader_test_support.h"
#include "tests/dictreader/reader_test_support.h"

namespace {

using namespace dynfile;
using readertest::FixturePath;
using readertest::LoaderTest;
using readertest::Messages;

// Messages() is compared as a whole vector, so the number and order of messages count too.
// newer_library.txr must log the version message first and the corrupt message after it.
TEST_F(LoaderTest, BrokenFixturesFailWithTheirMessages) {
  const std::string corrupt = kCorruptFileMessage;
  struct Case {
    const char* fixture;
    std::vector<std::string> messages;
  } cases[] = {
      {"cut_off.txd", {corrupt}},
      {"file_line_last.txd", {corrupt}},
      {"label_without_file.txd", {corrupt}},
      {"newer_library.txr",
       {"Newer Version (4002) of V60RW or V60PRNT required to load this TXR", corrupt}},
      {"view_junk.txr", {corrupt}},
  };
  for (const Case& c : cases) {
    // All cases share one test and one log. Without this, the messages of the previous fixture
    // would still stand in front of those of the next.
    host::ClearMessageLog();
    readertest::Loaded l = readertest::LoadPath(FixturePath(c.fixture));
    EXPECT_FALSE(l.ok) << c.fixture;
    EXPECT_EQ(Messages(), c.messages) << c.fixture;
  }
}

// The cases run in order on settings that outlive each load, so they cannot be reordered or run
// alone. OPTION is a bit mask: 5 is 4 + 1 and sets option1 and option4, while 2 sets option2 only.
// The second text has no VERSION and still expects 4001 from the first, and the third expects
// option2 from the second.
TEST_F(LoaderTest, LibrarySettingsFollowTheLastLibrarySection) {
  struct Case {
    const char* text;
    bool endUser;
    const char* password;
    bool o1, o2, o4;
    int32_t version;
  } cases[] = {
      {"[LIBRARY]\r\nENDUSER('ON','pw')\r\nOPTION(5)\r\nVERSION(4001)\r\n", true, "pw", true, false,
       true, 4001},
      {"[LIBRARY]\r\nENDUSER('off','pw')\r\nOPTION(2)\r\n", false, "pw", false, true, false, 4001},
      // A LIBRARY without ENDUSER turns it off again; the rest keeps its values.
      {"[LIBRARY]\r\nDESCRIPTION('x')\r\n", false, "", false, true, false, 4001},
  };
  for (const Case& c : cases) {
    readertest::TempFile file("library.txr", c.text);
    readertest::Loaded l = readertest::LoadPath(file.runtimePath());
    ASSERT_TRUE(l.ok) << c.text;
    const ReportLibrarySettings& s = LibrarySettings();
    EXPECT_EQ(s.endUserMode, c.endUser) << c.text;
    EXPECT_EQ(s.developerPassword, c.password) << c.text;
    EXPECT_EQ(s.option1, c.o1) << c.text;
    EXPECT_EQ(s.option2, c.o2) << c.text;
    EXPECT_EQ(s.option4, c.o4) << c.text;
    EXPECT_EQ(s.version, c.version) << c.text;
  }
  // None of the three loads may log anything, and since the log is not cleared between them, one
  // check covers them all.
  EXPECT_TRUE(Messages().empty());
}

}  // namespace

namespace {

// Each JOIN line opens inside the one before it, 5000 deep. The load has to come back with a
// failure and exactly one message, not run out of stack on the way down.
TEST_F(LoaderTest, JoinsNestedTooDeeplyAreRefusedAsCorrupt) {
  std::string text =
      "[FILES]\r\nA FILE,PRE(A)\r\nK KEY(X)\r\nRECORD RECORD\r\nX LONG\r\n  END\r\n END\r\n"
      "[REPORTVIEWS]\r\nV VIEW(A)\r\n";
  for (int i = 0; i < 5000; ++i) text += "  JOIN(A:K,A:X)\r\n";
  readertest::TempFile file("deep_joins.txr", text);
  readertest::Loaded l = readertest::LoadPath(file.runtimePath());
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(Messages(), (std::vector<std::string>{kCorruptFileMessage}));
}

// The dictionary's own entry is at index 0 and the one from SOURCES follows at index 1. A second
// VERSION replaces the first, and PASSWORD without a value reads back as "on". The text stops
// right after DATE(5), so the 5 shows that a last line without CR LF is still taken in full.
TEST_F(LoaderTest, LastLinesWithoutLineEndAndRepeatedVersions) {
  readertest::TempFile sources("sources.txd",
                               "[DICTIONARY]\r\n VERSION '1'\r\n VERSION '2'\r\n PASSWORD\r\n"
                               "[SOURCES]\r\n DICTIONARY NAME('A.TXD'),DATE(5)");
  readertest::Loaded a = readertest::LoadPath(sources.runtimePath());
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.root->dictionaries().Count(), 2u);
  EXPECT_STREQ(a.root->dictionaries().At(0)->GetText(kPropVersion), "2");
  EXPECT_STREQ(a.root->dictionaries().At(0)->GetText(kPropPassword), "on");
  EXPECT_STREQ(a.root->dictionaries().At(1)->GetText(kPropName), "A.TXD");
  EXPECT_EQ(a.root->dictionaries().At(1)->GetNumber(kPropDate), 5);

  // The same missing line end, this time for a PATH line: the entry must still be added.
  readertest::TempFile paths("paths.txd", "[SEARCHPATHS]\r\n PATH('*.X','C:\\D')");
  readertest::Loaded b = readertest::LoadPath(paths.runtimePath());
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.root->searchPaths().Count(), 1u);
}

}  // namespace
