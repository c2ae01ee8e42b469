// Choosing what to dump (--where, --limit, --columns, --from/--to on a key), count, check of a
// dictionary, --data-dir, and the program's polish: --version, help with examples, and the
// password from the environment.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/example_shop.h"

namespace clitest {
namespace {

using Selection = ExampleShop;

// Every row is added to the same dump command over the same five customers, so a row shows what
// its options alone change: the records, their order or the columns. In CSV the header stays even
// when no record is chosen, as the rows with --where 0 and --limit 0 expect.
TEST_F(Selection, WhereLimitColumnsAndKeyRanges) {
  LoadCustomers();
  struct Case {
    // Needs at least two entries, because the loop takes options[1] for its trace.
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{"--where", "CUS:Balance > 300", "--columns", "Id"}, "Id\n1\n2\n3\n"},
      {{"--where", "Balance > 300 AND City = 'London'", "--columns", "Name,Balance"},
       "Name,Balance\nAda Lovelace,1250.50\ncharles babbage,310.00\n"},
      {{"--where", "0", "--columns", "Id"}, "Id\n"},
      {{"--where", "Notes = 'Pays on time'", "--columns", "Id"}, "Id\n1\n"},
      {{"--limit", "2", "--columns", "Id", "--key", "ByName"}, "Id\n1\n4\n"},
      {{"--limit", "0", "--columns", "Id"}, "Id\n"},
      // NOCASE: "b" to "F" takes charles and Edsger.
      {{"--key", "ByName", "--from", "b", "--to", "F", "--columns", "Name"},
       "Name\ncharles babbage\nEdsger Dijkstra\n"},
      // A descending first component: from the later date back to the earlier one.
      {{"--key", "BySince", "--from", "2005-12-01", "--to", "2002-08-09", "--columns", "Id"},
       "Id\n3\n5\n1\n"},
      {{"--key", "ById", "--from", "4", "--columns", "Id,Address"},
       "Id,Street,City,Zip\n4,3 Enigma Way,Manchester,M13 9PL\n5,5 Semaphore St,Nuenen,5671\n"},
      {{"--columns", "Phones[2]", "--where", "Phones[2] <> ''"}, "Phones[2]\n0201 555 199\n"},
      {{"--format", "jsonl", "--columns", "Id,Address", "--limit", "1"},
       "{\"Id\":1,\"Address\":{\"Street\":\"12 Analytical Row\",\"City\":\"London\","
       "\"Zip\":\"N1 4AA\"}}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"dump", "shop.txd", "Customer"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The value of the row's first option, for example "2" for --limit 2, labels a failure.
    SCOPED_TRACE(c.options[1]);
    EXPECT_EQ(Ok(args), c.out);
  }
  EXPECT_EQ(Ok({"count", "shop.txd", "Customer"}), "5\n");
  // A faulty expression is refused even where no record would have been read.
  Ok({"create", "shop.txd", "Product"});
  // Product has just been created and is empty, so the error can only come from looking at the
  // expression before reading. The message repeats the expression as it was typed.
  RunResult r = Run({"dump", "shop.txd", "Product", "--where", "PRO:Nope = 1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dynfile: --where: PRO:Nope = 1: error 801: Unknown Name In Expression\n");
}

// The folder must be given again to each command: create, load and count only meet in the same
// file because all three name it. The dictionary and orders.csv are named without it, so the
// option moves the data file alone.
TEST_F(Selection, DataDirHoldsFilesWithoutAFolder) {
  std::filesystem::create_directory(Path("data"));
  // The message gives the resolved place: folder, file and, after the \! mark, the table inside
  // the file.
  EXPECT_EQ(Summary({"create", "shop.txd", "Orders", "--data-dir", "data"}),
            "created " + Path("data/shop.spx") + "\\!orders\n");
  Summary({"load", "shop.txd", "Orders", "orders.csv", "--data-dir", "data"});
  EXPECT_TRUE(FileExists(Path("data/shop.spx")));
  // A stray second file beside the dictionary would pass the check above but not this one.
  EXPECT_FALSE(FileExists(Path("shop.spx")));
  EXPECT_EQ(Ok({"count", "shop.txd", "Orders", "--data-dir", "data"}), "3\n");
  // --name without a folder goes there too; with a folder it stays where it says.
  Summary({"create", "shop.txd", "Product", "--data-dir", "data", "--name", "p.spx"});
  EXPECT_TRUE(FileExists(Path("data/p.spx")));
  // The "./" counts as a folder although it only means the working folder, so q.spx does not go to
  // data.
  Summary({"create", "shop.txd", "Product", "--data-dir", "data", "--name", "./q.spx"});
  EXPECT_TRUE(FileExists(Path("q.spx")));
}

TEST_F(Selection, CheckReportsWhatTheReaderPassesOver) {
  EXPECT_EQ(Summary({"check", "shop.txd"}), "checked shop.txd: nothing to report\n");
  // The numbers at the right are line numbers in odd.txd, counted from 1 at [FILES]. A line
  // inserted here shifts the numbers in the report expected below.
  WriteFile(Path("odd.txd"),
            "[FILES]\r\n"
            "A FILE,PRE(A),DRIVER('NOSUCH'),NAME('nowhere/a.dat'),CREATE,SPARKLE\r\n"  // 2
            "ById KEY(A:Id),PRIMARY\r\n"
            "ByGone KEY(A:Missing),DUP\r\n"  // 4
            "ByName KEY(A:Name),DUPE\r\n"    // 5
            "__Record RECORD\r\n"
            "Id LONG\r\n"
            "Name STRING(10),PICTUR(@s10)\r\n"  // 8
            "Odd WIDGET(3)\r\n"                 // 9
            "  END\r\n"
            " END\r\n"
            "B FILE,DRIVER('SPANDREX'),NAME(SomeVariable)\r\n"  // 12
            "__Record RECORD\r\n"
            "X LONG\r\n"
            "  END\r\n"
            " END\r\n");
  RunResult r = Run({"check", "odd.txd"});
  // Warnings alone make the exit code 1, so a script can tell without reading the report.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "odd.txd:2: unknown attribute SPARKLE of file A\n"
            "odd.txd:2: unknown driver NOSUCH of file A\n"
            "odd.txd:2: NAME of file A is in a folder that does not exist: nowhere\n"
            "odd.txd:5: unknown attribute DUPE of key ByName (did you mean DUP?)\n"
            "odd.txd:8: unknown attribute PICTUR of field Name (did you mean PICTURE?)\n"
            "odd.txd:9: unknown field type WIDGET of Odd (the reader passes the field over)\n"
            "odd.txd:4: key ByGone of file A: A:Missing names no field, so the reader drops "
            "the key\n"
            "odd.txd:12: NAME(SomeVariable) of file B names a variable, which only a program "
            "can give a value\n");
  // The findings go to standard output and their total to standard error, so the list can be piped
  // by itself.
  EXPECT_EQ(r.err, "checked odd.txd: 8 warnings\n");
  // A protected library is checked as the text it protects.
  Summary({"protect", "odd.txd", "odd.txr", "--password", "pw"});
  RunResult locked = Run({"check", "odd.txr", "--password", "pw"});
  EXPECT_EQ(locked.exitCode, 1);
  std::string expected = r.out;
  // Both names have eight characters with the colon, so the length is kept. The search may start
  // again at the same place because the replaced text no longer matches.
  for (size_t at = 0; (at = expected.find("odd.txd:", at)) != std::string::npos;) {
    expected.replace(at, 8, "odd.txr:");
  }
  EXPECT_EQ(locked.out, expected);
}

TEST_F(Selection, VersionHelpAndPasswordFromTheEnvironment) {
  RunResult version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Searching backwards from position 0 can only match at the very start, so this tests the prefix
  // and leaves the version number free to change.
  EXPECT_EQ(version.out.rfind("dynfile ", 0), 0u) << version.out;
  for (const char* command : {"load", "dump", "create", "check", "count", "convert"}) {
    RunResult help = Run({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_NE(help.out.find("Example"), std::string::npos) << command << help.out;
    EXPECT_EQ(help.out.find(":TEXT"), std::string::npos) << command << help.out;
  }
  EXPECT_NE(Run({"load", "--help"}).out.find("--data-dir"), std::string::npos);

  Summary({"protect", "shop.txd", "shop.txr", "--password", "s3cret"});
  // The arguments hold no password, so the variable set for this one process is its only source.
  RunResult withEnv =
      RunProgram({"files", "shop.txr"}, dir_.path(), 20000, "", "", {"DYNFILE_PASSWORD=s3cret"});
  EXPECT_EQ(withEnv.exitCode, 0) << withEnv.err;
  EXPECT_EQ(withEnv.out, Ok({"files", "shop.txd"}));
  RunResult wrong =
      RunProgram({"files", "shop.txr"}, dir_.path(), 20000, "", "", {"DYNFILE_PASSWORD=nope"});
  EXPECT_EQ(wrong.err, "dynfile: shop.txr: wrong password\n");
}

// Reads from the terminal's side until text has arrived (or the time is up); all that was read.
std::string ReadUntil(int fd, const std::string& text, int timeoutMs) {
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The search covers all that was read so far, so a text split between two reads is still found.
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting at most 100 ms at a time lets the loop look at the deadline while the terminal is
    // silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // On Linux, reading this side fails once the program has closed its own, so an error is also
    // the normal end of output.
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return seen;
}

// On a terminal, a protected library without a password asks for one, and what is typed is not
// shown.
TEST_F(Selection, PasswordPromptOnATerminalDoesNotEcho) {
  Summary({"protect", "shop.txd", "shop.txr", "--password", "s3cret"});
  std::string program = ProgramPath();
  int terminal = -1;
  // forkpty gives the child a real terminal as its standard streams, which pipes would not;
  // terminal is the parent's side of it.
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit leaves the child without running the test program's exit handlers. Code 125 means a
    // failed chdir and 126 a failed exec, and either fails the status check at the end.
    if (chdir(dir_.path().c_str()) != 0) _exit(125);
    // A password inherited from the environment of the test run would do away with the prompt.
    unsetenv("DYNFILE_PASSWORD");
    execl(program.c_str(), program.c_str(), "files", "shop.txr", static_cast<char*>(nullptr));
    _exit(126);
  }
  std::string prompt = ReadUntil(terminal, "password for shop.txr: ", 10000);
  EXPECT_NE(prompt.find("password for shop.txr: "), std::string::npos) << prompt;
  // Sent only after waiting for the prompt, because the terminal itself repeats typed text until
  // the program turns echo off.
  ASSERT_EQ(write(terminal, "s3cret\n", 7), 7);
  std::string rest = ReadUntil(terminal, "4  Lines", 10000);
  EXPECT_EQ(rest.find("s3cret"), std::string::npos) << rest;
  EXPECT_NE(rest.find("1  Customer"), std::string::npos) << rest;
  int status = 0;
  // The program is awaited before the terminal is closed, since closing this side first could end
  // it with a hangup signal instead of status 0.
  waitpid(pid, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Selection, ProgressOnRequest) {
  Ok({"create", "shop.txd", "Product"});
  BackgroundProgram load({"load", "shop.txd", "Product", "-", "--progress"}, dir_.path());
  std::string rows = "Code,Title,Price\n";
  // The first batch ends at row 1100 and the second at 2200, so row 2048, the one reported below,
  // arrives after the pause.
  for (int i = 0; i < 1100; ++i) rows += "A" + std::to_string(i) + ",t,1.00\n";
  ASSERT_TRUE(load.Write(rows));
  // More than a second later, the next thousand rows bring a progress line.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  rows.clear();
  for (int i = 0; i < 1100; ++i) rows += "B" + std::to_string(i) + ",t,1.00\n";
  ASSERT_TRUE(load.Write(rows));
  RunResult r = load.Finish();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\rload: 2048 rows, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" rows/s\nadded 2200, rejected 0\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace clitest
