// Fatal stops, message boxes and the operating-system error texts.
#include "errors/error_reporting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/runtime/messages.h"
#include "tests/support/runtime_test.h"

namespace {

// Calls the error reporting functions directly and checks what they leave behind. Fatal reports
// are run in a child process that must exit; the others are read back from the host's message log.
// Each check of the log clears it first, so record 0 is the box just shown. The deletion test also
// works on a real file and a folder under the build directory.
class ErrorReportingTest : public testsupport::RuntimeTest {};

using ErrorReportingDeathTest = ErrorReportingTest;

TEST_F(ErrorReportingDeathTest, FatalErrorsEndTheProgramWithCode99AndTheirMessage) {
  EXPECT_EXIT(dynfile::ReportInternalError("Unknown field type"), testing::ExitedWithCode(99),
              "Internal Error: Unknown field type");
  EXPECT_EXIT(dynfile::ReportSystemError(10), testing::ExitedWithCode(99), "System Error #10");
  // An empty pattern matches whatever is written, so a null message is held to the exit code
  // alone.
  EXPECT_EXIT(dynfile::StopWithMessage(nullptr), testing::ExitedWithCode(99), "");
}

TEST_F(ErrorReportingTest, OsErrorTexts) {
  struct Case {
    int32_t code;
    const char* prefix;
    const char* file;
    const char* text;
  };
  // The neighbouring codes pin the edges: 18 has a text of its own and 19 has none; 128 still
  // reads as a DOS error and 129 as an internal one. The file line is left out for a null name and
  // for an empty one.
  const Case cases[] = {
      {5, "Delete File: ", "C:\\X.TMP", "Delete File: Access Denied\nFile: C:\\X.TMP"},
      {32, nullptr, nullptr, "DOS Error 32"},
      {240, nullptr, nullptr, "Disk Full"},
      {99, nullptr, "", "Disk Full"},
      {200, nullptr, nullptr, "Internal Error 200"},
      {2, "Open: ", nullptr, "Open: File Not Found"},
      {18, nullptr, nullptr, "No More Files"},
      {19, nullptr, nullptr, "DOS Error 19"},
      {128, nullptr, nullptr, "DOS Error 128"},
      {129, nullptr, nullptr, "Internal Error 129"},
  };
  for (const Case& c : cases) {
    host::ClearMessageLog();
    dynfile::ReportOsError(c.code, c.prefix, c.file);
    ASSERT_EQ(host::MessageLog().size(), 1u) << c.code;
    EXPECT_EQ(host::MessageLog()[0].text, c.text);
    EXPECT_EQ(host::MessageLog()[0].caption, "Varnak Report Writer");
  }
  // Code 0 shows no box, even with a prefix and a file name given.
  host::ClearMessageLog();
  dynfile::ReportOsError(0, "x", "y");
  EXPECT_TRUE(host::MessageLog().empty());

  char small[8];
  // Eight bytes hold seven characters and the terminating zero, so the text stops after the blank
  // of "Delete ".
  dynfile::FormatOsError(5, "Delete File: ", "F", small, sizeof small);
  EXPECT_EQ(std::string(small), "Delete ");  // cut to the buffer, never past it
}

TEST_F(ErrorReportingTest, MessageBoxesCarryTheIconOfTheirStyle) {
  struct Case {
    uint32_t style;
    char icon;
  };
  // Style 0 shares icon 5 with style 0x40.
  for (Case c : {Case{0x10, 2}, Case{0x20, 3}, Case{0x30, 4}, Case{0x40, 5}, Case{0, 5}}) {
    host::ClearMessageLog();
    dynfile::ShowMessageBox("text", "caption", 3, c.style);
    ASSERT_EQ(host::MessageLog().size(), 1u);
    const host::MessageBoxRecord& box = host::MessageLog()[0];
    EXPECT_EQ(box.icon, std::string({'\xFF', '\x01', c.icon, '\x7F'}));
    EXPECT_EQ(box.buttons, "3");
    EXPECT_EQ(box.text, "text");
    EXPECT_EQ(box.caption, "caption");
  }
  host::ClearMessageLog();
  dynfile::ShowMessage("Invalid or corrupt TXR or TXD file");
  ASSERT_EQ(host::MessageLog().size(), 1u);
  EXPECT_EQ(host::MessageLog()[0].caption, "Varnak Report Writer");
  EXPECT_EQ(host::MessageLog()[0].icon[2], 4);
  EXPECT_EQ(host::MessageLog()[0].buttons, "1");
}

TEST_F(ErrorReportingTest, DeletingAFileThatIsNotThereSucceedsQuietly) {
  EXPECT_EQ(dynfile::DeleteFileReporting("\\tmp\\no-such-dynfile-test-file.tmp"), 1);
  EXPECT_TRUE(host::MessageLog().empty());

  std::string path = std::string(DYNFILE_BINARY_DIR) + "/delete-me.tmp";
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  // The function is given a path with backslashes, while fopen keeps the host's spelling of the
  // same file.
  std::string runtimePath = path;
  for (char& c : runtimePath) c = c == '/' ? '\\' : c;
  EXPECT_EQ(dynfile::DeleteFileReporting(runtimePath.c_str()), 1);
  EXPECT_EQ(std::fopen(path.c_str(), "r"), nullptr);

  // A directory cannot be removed as a file: the failure is shown and answered with 0.
  std::string dir = std::string(DYNFILE_BINARY_DIR);
  for (char& c : dir) c = c == '/' ? '\\' : c;
  EXPECT_EQ(dynfile::DeleteFileReporting((dir + "\\tests").c_str()), 0);
  ASSERT_EQ(host::MessageLog().size(), 1u);
  // rfind from position 0 can match just at the start, so this asks whether the text begins with
  // the prefix.
  EXPECT_EQ(host::MessageLog()[0].text.rfind("Delete File: ", 0), 0u);
}

}  // namespace
