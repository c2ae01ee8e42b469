// The text drivers through the command-line program, as a user meets them: files made with
// create and load, read back with dump, read by other programs (Python's csv module, cmp
// against the bytes expected), filled by convert from a SPANDREX file, and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/program_runner.h"

namespace {

using clitest::ReadFile;
using clitest::RunProgram;
using clitest::RunResult;
using clitest::WriteFile;

std::string Fixture(const std::string& name) {
  return std::string(DYNFILE_FIXTURES) + "/text/" + name;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TextDriverProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"people.txd", "people.in.csv", "accounts.in.csv", "labels.in.csv", "short.in.csv"}) {
      WriteFile(dir_ / name, ReadFile(Fixture(name)));
    }
  }

  RunResult Run(const std::vector<std::string>& args) { return RunProgram(args, dir_.path()); }
  // A command that must succeed with nothing on standard error but its summary; its standard
  // output. Dates travel as day numbers (--raw) in these files.
  std::string Ok(std::vector<std::string> args, std::string* summary = nullptr) {
    if (args[0] == "load" || args[0] == "dump") args.push_back("--raw");
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    for (const std::string& line : r.ErrorLines()) {
      EXPECT_TRUE(line.rfind("added ", 0) == 0 || line.rfind("created ", 0) == 0 ||
                  line.rfind("converted ", 0) == 0)
          << args[0] << ": " << line;
    }
    if (summary) *summary = r.err;
    return r.out;
  }
  void CreateAndLoad(const std::string& file, const std::string& csv) {
    Ok({"create", "people.txd", file});
    std::string summary;
    Ok({"load", "people.txd", file, csv}, &summary);
    EXPECT_TRUE(Contains(summary, "rejected 0")) << summary;
  }
  // Runs a shell command in the folder; its exit code and output.
  int Shell(const std::string& command, std::string* out) {
    std::string full = "cd '" + dir_.path() + "' && " + command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  clitest::ScratchDir dir_;
};

TEST_F(TextDriverProgram, LoadAndDumpRoundTripThroughEachDriver) {
  // The dump of what was loaded gives back the loaded text, for SPANDREX and for each driver.
  std::string people = ReadFile(dir_ / "people.in.csv");
  for (const char* file : {"People", "PeopleCsv", "PeopleBin"}) {
    SCOPED_TRACE(file);
    CreateAndLoad(file, "people.in.csv");
    EXPECT_EQ(Ok({"dump", "people.txd", file}), people);
  }
  CreateAndLoad("Labels", "labels.in.csv");
  EXPECT_EQ(Ok({"dump", "people.txd", "Labels"}), ReadFile(dir_ / "labels.in.csv"));
  CreateAndLoad("Short", "short.in.csv");
  EXPECT_EQ(Ok({"dump", "people.txd", "Short"}), ReadFile(dir_ / "short.in.csv"));
}

TEST_F(TextDriverProgram, OtherProgramsReadTheFiles) {
  CreateAndLoad("PeopleCsv", "people.in.csv");
  // Python's csv module reads the BASIC file as the rows that were loaded.
  std::string out;
  int code = Shell(
      "python3 -c \"import csv, sys\n"
      "rows = list(csv.reader(open('people.csv', newline='', encoding='utf-8')))\n"
      "sys.stdout.write(repr(rows))\"",
      &out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out,
            "[['1', 'Ann \"Nan\" Smith', '031 111', '031 222', 'Bern', '3000', '80000', '12.5'], "
            "['2', 'Lee, Bob', '', '', 'Z\xC3\xBCrich', '8000', '0', '-3.1'], "
            "['3', 'Cy', '044', '', 'Basel', '4000', '81234', '1000000']]");
  // The ASCII and DOS files are the bytes expected, to the last one.
  CreateAndLoad("Labels", "labels.in.csv");
  CreateAndLoad("Short", "short.in.csv");
  for (const auto& [data, expected] : std::vector<std::pair<std::string, std::string>>{
           {"labels.txt", "labels.expected.txt"}, {"short.bin", "short.expected.bin"}}) {
    std::string cmpOut;
    EXPECT_EQ(Shell("cmp " + data + " '" + Fixture(expected) + "'", &cmpOut), 0) << cmpOut;
  }
}

TEST_F(TextDriverProgram, ConvertFromSpandrexLosesNothing) {
  // Account has a group, a REAL and a BYTE; People an array of strings as well.
  struct Case {
    const char* from;
    const char* csv;
    const char* data;
    std::vector<const char*> to;
  };
  for (const Case& c :
       {Case{"Account", "accounts.in.csv", "accounts.spx", {"AccountCsv", "AccountBin"}},
        Case{"People", "people.in.csv", "people.spx", {"PeopleCsv", "PeopleBin"}}}) {
    CreateAndLoad(c.from, c.csv);
    std::string original = Ok({"dump", "people.txd", c.from});
    ASSERT_EQ(original, ReadFile(dir_ / c.csv));
    for (const char* file : c.to) {
      SCOPED_TRACE(file);
      std::string said;
      Ok({"convert", "people.txd", file, c.data}, &said);
      EXPECT_TRUE(Contains(said, "converted")) << said;
      EXPECT_EQ(Ok({"dump", "people.txd", file}), original);
    }
  }
  // The BASIC file holds the values as text.
  EXPECT_EQ(ReadFile(dir_ / "accounts.csv"),
            "1,\"Ann \"\"Nan\"\" Smith\",\"Bern\",\"3000\",80000,12.5,0.25,1\r\n"
            "2,\"Lee, Bob\",\"Z\xC3\xBCrich\",\"8000\",0,-3.1,-0.00001,0\r\n"
            "3,\"Cy\",\"Basel\",\"\",81234,1000000,3,255\r\n");
}

TEST_F(TextDriverProgram, DamagedFilesAreReportedNotCrashedOn) {
  struct Case {
    const char* file;
    const char* data;
    std::string bytes;
    std::string message;
  };
  for (const Case& c : {
           Case{"Labels", "labels.txt", "A1  Ann\r\n" + std::string(60, 'x') + "\r\n",
                "error 90: line 2 is too long: 60 characters where a record takes at most 36"},
           Case{"PeopleCsv", "people.csv",
                "1,\"Ann\",\"\",\"\",\"Bern\",\"3000\",0,0\r\n2,\"Bob\r\n",
                "error 90: line 2, value 2: a quoted value is not closed"},
           Case{"PeopleCsv", "people.csv", "1,\"Ann\",\"\",\"\",\"Bern\",\"3000\",0,1e99\r\n",
                "error 90: line 1, field PEO:Balance: 1e99 does not fit in DECIMAL(9,2)"},
           Case{"PeopleBin", "people.bin", std::string(72, '\0'),
                "error 90: the file holds 72 bytes, not a whole number of 71-byte records"},
       }) {
    SCOPED_TRACE(c.message);
    WriteFile(dir_ / c.data, c.bytes);
    RunResult r = Run({"dump", "people.txd", c.file});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
  }
}

TEST_F(TextDriverProgram, ImportSaysTheDriverCannotDescribeAFile) {
  CreateAndLoad("PeopleCsv", "people.in.csv");
  CreateAndLoad("Labels", "labels.in.csv");
  CreateAndLoad("Short", "short.in.csv");
  for (const auto& [data, driver] : std::vector<std::pair<std::string, std::string>>{
           {"people.csv", "BASIC"}, {"labels.txt", "ASCII"}, {"short.bin", "DOS"}}) {
    RunResult r = Run({"import", data, "--driver", driver});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "the " + driver + " driver cannot describe a file")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(TextDriverProgram, RefusedDefinitionSaysWhatAndWhichDriver) {
  // A text file keeps neither keys, memos nor blobs: create refuses such a definition, and the
  // message names the driver and what it lacks, not only "function not supported".
  struct Case {
    const char* driver;
    const char* declares;
    const char* lacking;
  };
  for (const Case& c :
       {Case{"BASIC", "Notes     MEMO(40)", "memos"}, Case{"DOS", "ById      KEY(X:Id)", "keys"},
        Case{"ASCII", "Picture   BLOB", "blobs"}}) {
    SCOPED_TRACE(c.driver);
    WriteFile(dir_ / "refused.txd", std::string("[FILES]\r\nRefused FILE,PRE(X),DRIVER('") +
                                        c.driver + "'),NAME('refused.dat'),CREATE\r\n" +
                                        c.declares +
                                        "\r\n__Record  RECORD\r\nId          STRING(8)\r\n"
                                        "          END\r\n        END\r\n");
    RunResult r = Run({"create", "refused.txd", "Refused"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, std::string("error 80: Function Not Supported: the ") + c.driver +
                                    " driver does not support " + c.lacking))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "refused.dat"));
  }
}

}  // namespace
