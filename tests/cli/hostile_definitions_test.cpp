// Definitions that a dictionary may hold but the library cannot lay out, and names that would
// not read back: each is refused with a message that names what is wrong (never a crash, an
// exit with 99 or a wrong size reported as success), and the import writes text that reads
// back as the same definition.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/cli/example_shop.h"

namespace clitest {
namespace {

class HostileDefinitions : public ExampleShop {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream out(Path(name), std::ios::binary);
    out << text;
  }
  // A one-file dictionary whose record holds Id LONG and then the given field line.
  std::string WithField(const std::string& line) {
    return "[FILES]\r\nT FILE,PRE(T),DRIVER('SPANDREX'),NAME('t'),CREATE\r\n"
           "__Record RECORD\r\nId LONG\r\n" +
           line + "\r\n END\r\n END\r\n";
  }
};

TEST_F(HostileDefinitions, FieldsAndRecordsTooLargeAreRefusedNamingTheField) {
  const std::string label98(98, 'L');
  struct Case {
    std::string field, message;
  };
  const Case cases[] = {
      {"Name STRING(4294967295)",
       "The field T:Name of T is too large: 4294967295 bytes, a field holds at most 2147483647 "
       "bytes"},
      {"Grid STRING(1),DIM(65535,65535)",
       "The field T:Grid of T is too large: 4294836225 bytes, a field holds at most 2147483647 "
       "bytes"},
      {"Many LONG,DIM(2147483647)",
       "The field T:Many of T is too large: 8589934588 bytes, a field holds at most 2147483647 "
       "bytes"},
      {"Cost DECIMAL(4294967295)",
       "The field T:Cost of T is too large: 2147483648 bytes, a field holds at most 2147483647 "
       "bytes"},
      // Two fields that each fit but together do not: the second ends beyond the record.
      {"A STRING(2000000000)\r\nB STRING(2000000000)",
       "The field T:B of T ends beyond the largest record, 2147483647 bytes"},
      // A label too long for the layout, with and without DIM and OVER.
      {label98 + " LONG", "The label T:" + std::string(38, 'L') + "... is longer than 99"},
      {label98 + " LONG,DIM(2)", "The label T:" + std::string(38, 'L') + "... is longer than 99"},
      {label98 + " LONG,OVER(Id)",
       "The label T:" + std::string(38, 'L') + "... is longer than 99"},
  };
  for (const Case& c : cases) {
    Write("t.txd", WithField(c.field));
    for (const char* command : {"layout", "deftext", "create"}) {
      RunResult r = Run({command, "t.txd", "T"});
      EXPECT_EQ(r.exitCode, 1) << c.field << " " << command << "\n" << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.field << " " << command << "\n"
                                                          << r.err;
      EXPECT_TRUE(MessagesWellFormed(r)) << c.field;
    }
  }
  // At the limit's edge a long label is laid out.
  Write("t.txd", WithField(std::string(97, 'L') + " LONG,DIM(2)"));
  EXPECT_EQ(Run({"layout", "t.txd", "T"}).exitCode, 0);
}

TEST_F(HostileDefinitions, ALabelWithAQuoteInsideIsRefused) {
  const char* const lines[] = {"Na\"me STRING(3)", "K\"ey KEY(T:Id)"};
  for (const char* line : lines) {
    Write("t.txd", WithField(line));
    RunResult r = Run({"layout", "t.txd", "T"});
    EXPECT_EQ(r.exitCode, 1) << line;
    std::string label(line, std::string(line).find(' '));
    EXPECT_NE(r.err.find("The label " + label + " holds a quote"), std::string::npos) << r.err;
  }
  // A quote that ends a label cuts nothing off: it stays the label's.
  Write("t.txd", WithField("Name\" STRING(3)"));
  RunResult r = Run({"layout", "t.txd", "T"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Name\"  STRING"), std::string::npos) << r.out;
}

// External names with quotes, blanks and other bytes that a label cannot hold: the import
// makes the labels safe and keeps every name in NAME (quotes doubled), so that its text reads
// back as the same layout.
TEST_F(HostileDefinitions, ImportedNamesThatAreNoLabelsReadBack) {
  Write("q.txd",
        "[FILES]\r\nQ FILE,DRIVER('SPANDREX'),NAME('q.spx'),CREATE\r\n"
        "ById KEY(Id),NAME('by\"id')\r\n"
        "Notes MEMO(10),NAME('no\"tes')\r\n"
        "__Record RECORD\r\nId LONG\r\n"
        "Name STRING(3),NAME('Na\"me')\r\n"
        "Other STRING(3),NAME('it''s')\r\n"
        "Blank STRING(3),NAME('two words')\r\n"
        "Digit STRING(3),NAME('1st')\r\n"
        " END\r\n END\r\n");
  ASSERT_EQ(Run({"create", "q.txd", "Q"}).exitCode, 0);
  RunResult imported = Run({"import", "q.spx"});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  for (const char* expected : {"Na_me       STRING(3),NAME('Na\"me')",
                               "it_s        STRING(3),NAME('it''s')",
                               "two_words   STRING(3),NAME('two words')",
                               "_1st        STRING(3),NAME('1st')"}) {
    EXPECT_NE(imported.out.find(expected), std::string::npos) << expected << "\n" << imported.out;
  }
  Write("back.txd", "[FILES]\r\n" + imported.out);
  RunResult original = Run({"layout", "q.txd", "Q"});
  RunResult back = Run({"layout", "back.txd", "1", "--name", "q.spx"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  // The same fields under the same layout labels (the file lines differ: prefix, name).
  auto fields = [](const std::string& layout) {
    size_t from = layout.find("fields (");
    return layout.substr(from, layout.find("keys (") - from);
  };
  EXPECT_EQ(fields(back.out), fields(original.out));
}

}  // namespace
}  // namespace clitest
