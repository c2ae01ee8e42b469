// How the program ends: exit code 0 on success, 1 on failure, 2 on wrong usage, and every
// message on standard error as "dynfile: what: why".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/example_shop.h"

namespace clitest {
namespace {

using ExitCodes = ExampleShop;

// Help asked for is a success: exit code 0 and nothing on standard error, for the program as a
// whole and for a single command, by the long or the short option.
TEST_F(ExitCodes, HelpGoesToStandardOutput) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"load", "--help"}, {"convert", "-h"}, {"protect", "--help"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << args[0];
  }
  // The top-level help has to name the commands listed here. The list is kept by hand, so a
  // command is looked for only once it has been added to it.
  std::string top = Run({"--help"}).out;
  for (const char* command : {"files", "text", "layout", "deftext", "create", "load", "dump",
                              "import", "convert", "protect"}) {
    EXPECT_NE(top.find(command), std::string::npos) << command;
  }
}

// These command lines are refused for their form alone. Some name files this test never makes,
// such as x.csv and x.spx, and the answer must still be the usage error with code 2, not a missing
// file with code 1.
TEST_F(ExitCodes, WrongUsageIsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;  // the start of the one line on standard error
  };
  // Only the start of each message is fixed. An entry that ends in a colon and a blank leaves the
  // reason's wording open, while "dupm" is spelled out to its end because the suggested command is
  // what it tests.
  const Case cases[] = {
      {{}, "dynfile: usage: "},
      {{"frobnicate", "shop.txd"}, "dynfile: frobnicate: no such command"},
      {{"files"}, "dynfile: files: DICT is required"},
      {{"text", "shop.txd"}, "dynfile: text: FILE is required"},
      {{"files", "shop.txd", "extra"}, "dynfile: files: "},
      {{"dump", "shop.txd", "Customer", "--format", "xml"}, "dynfile: dump: --format: "},
      {{"load", "shop.txd", "Customer", "--bogus", "x.csv"}, "dynfile: load: "},
      {{"protect", "shop.txd", "out.txr"}, "dynfile: protect: --password is required"},
      {{"protect", "shop.txd", "out.txr", "--password", ""}, "dynfile: protect: --password: "},
      {{"files", ""}, "dynfile: files: DICT: must not be empty"},
      {{"import", "x.spx", "--driver", ""}, "dynfile: import: --driver: must not be empty"},
      {{"dupm", "shop.txd"}, "dynfile: dupm: no such command (did you mean dump?)"},
      {{"load", "shop.txd", "Customer", "c.csv", "--on-duplicate", "ignore"},
       "dynfile: load: --on-duplicate: "},
      {{"load", "shop.txd", "Customer", "c.csv", "--encoding", "ebcdic"},
       "dynfile: load: --encoding: "},
      {{"dump", "shop.txd", "Customer", "--limit", "-1"}, "dynfile: dump: --limit: must be 0 or more"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    // The first case has no arguments, so reading args[0] there would go past the end of an empty
    // vector.
    std::string shown = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_TRUE(MessagesWellFormed(r)) << r.err;
    EXPECT_EQ(r.ErrorLines().size(), 1u) << r.err;
    // With position 0, rfind can match only at the very start: it gives 0 for a message that
    // begins this way and npos for any other.
    EXPECT_EQ(r.err.rfind(c.starts, 0), 0u) << r.err;
  }
  // Two of the protect cases name out.txr as their output; a refused command line must not leave
  // that file behind.
  EXPECT_FALSE(FileExists(Path("out.txr")));
}

TEST_F(ExitCodes, FailuresAreOneWithWhatAndWhy) {
  // This dictionary exists but has nothing in it, which must be told apart from missing.txd, a
  // name with no file behind it.
  WriteFile(Path("empty.txd"), "");
  // A file of another kind, where SPANDREX is the default driver.
  WriteFile(Path("other.dbf"), std::string(600, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The command lines here are well formed and fail on what they name. The dictionary has 4 files,
  // so 0 and 5 are the numbers just outside its range. The customers file is not created in this
  // test: dump therefore reports error 2, whereas load reports its missing CSV first. The same
  // other.dbf gets a different hint from import than from convert, since each offers another way
  // out.
  const Case cases[] = {
      {{"files", "missing.txd"}, "dynfile: missing.txd: No such file or directory"},
      {{"files", "shop"}, "dynfile: shop: shop.TXR: No such file or directory"},
      {{"files", "."}, "dynfile: .: is a folder"},
      {{"files", "empty.txd"}, "dynfile: empty.txd: defines no files (is it a dictionary?)"},
      {{"text", "shop.txd", "Nobody"}, "dynfile: shop.txd: no file labelled Nobody"},
      {{"layout", "shop.txd", "0"}, "dynfile: shop.txd: no file number 0 (the dictionary has 4)"},
      {{"deftext", "shop.txd", "5"}, "dynfile: shop.txd: no file number 5 (the dictionary has 4)"},
      {{"dump", "shop.txd", "Customer"},
       "dynfile: " + Path("customers.SPX") + ": error 2: File Not Found"},
      {{"load", "shop.txd", "Customer", "nothing.csv"},
       "dynfile: nothing.csv: No such file or directory"},
      {{"import", "nothing.spx"}, "dynfile: nothing.spx: error 2: File Not Found"},
      {{"convert", "shop_v2.txd", "Customer", "nothing.spx"},
       "dynfile: nothing.spx: error 2: File Not Found"},
      {{"import", "other.dbf"},
       "dynfile: other.dbf: error 90: not a SPANDREX file: " + Path("other.dbf") +
           " (a file of another driver needs --driver NAME)"},
      {{"convert", "shop_v2.txd", "Customer", "other.dbf"},
       "dynfile: other.dbf: error 90: not a SPANDREX file: " + Path("other.dbf") +
           " (convert reads SPANDREX files; dump another driver's file and load it)"},
      {{"protect", "missing.txd", "out.txr", "--password", "p"},
       "dynfile: missing.txd: No such file or directory"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // The whole of standard error is compared, so a second line or a missing final newline fails
    // as well.
    EXPECT_EQ(r.err, c.message + "\n");
  }
}

// On Linux, /dev/full opens normally but refuses every write as if the disk were full. Output as
// short as this can wait in a buffer, so the error may not show until the flush; the program has
// to notice it even then and not exit with 0.
TEST_F(ExitCodes, OutputThatCannotBeWrittenIsAFailure) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"files", "shop.txd"}, {"text", "shop.txd", "Customer"}}) {
    RunResult r = RunProgram(args, dir_.path(), 20000, "/dev/full");
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, "dynfile: " + args[0] + ": standard output could not be written\n");
  }
}

// Mistakes that would otherwise pass silently: a key, a CSV column or an assignment that names
// nothing, and an expression the run-time cannot evaluate. Nothing is written.
TEST_F(ExitCodes, NamesThatNameNothingAreFailures) {
  // The customers must be loaded first; otherwise the cases on that file would stop at error 2,
  // File Not Found, before the wrong name was looked at.
  LoadCustomers();
  Ok({"create", "shop.txd", "Orders"});
  WriteFile(Path("unknown.csv"), "Id,Nickname\n9,Bob\n");
  // Id and CUS:Id are one field, with and without its prefix, so this header names the same column
  // twice.
  WriteFile(Path("twice.csv"), "Id,CUS:Id\n9,9\n");
  WriteFile(Path("none.csv"), "");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A near miss gets a suggestion and a distant name does not: BySnice leads to BySince, ByAge to
  // nothing. Key 4 is one past the last of 3. Error 801 is for an expression that is complete but
  // uses an unknown name, error 800 for one that breaks off. Rank is a field of the new structure
  // only, so it can be assigned to, but OLD:Rank names nothing.
  const Case cases[] = {
      {{"dump", "shop.txd", "Customer", "--key", "ByAge"},
       "dynfile: Customer: no key ByAge (the file has 3 keys: CUS:ById, CUS:ByName, CUS:BySince)"},
      {{"dump", "shop.txd", "Customer", "--key", "BySnice"},
       "dynfile: Customer: no key BySnice (the file has 3 keys: CUS:ById, CUS:ByName, "
       "CUS:BySince) (did you mean BySince?)"},
      {{"dump", "shop.txd", "Customer", "--key", "4"},
       "dynfile: Customer: no key 4 (the file has 3 keys)"},
      {{"dump", "shop.txd", "Customer", "--columns", "Id,Nmae"},
       "dynfile: --columns: Customer has no field or memo named \"Nmae\" (did you mean Name?)"},
      {{"dump", "shop.txd", "Customer", "--where", "CUS:Nope > 1"},
       "dynfile: --where: CUS:Nope > 1: error 801: Unknown Name In Expression"},
      {{"dump", "shop.txd", "Customer", "--where", "CUS:Balance >"},
       "dynfile: --where: CUS:Balance >: error 800: Invalid Expression"},
      {{"dump", "shop.txd", "Customer", "--from", "3"},
       "dynfile: --from/--to: need the key they are values of (--key)"},
      {{"text", "shop.txd", "Custmer"},
       "dynfile: shop.txd: no file labelled Custmer (did you mean Customer?)"},
      {{"load", "shop.txd", "Customer", "unknown.csv"},
       "dynfile: unknown.csv: Customer has no field or memo named \"Nickname\""},
      {{"load", "shop.txd", "Customer", "twice.csv"},
       "dynfile: twice.csv: the header names CUS:Id twice"},
      {{"load", "shop.txd", "Customer", "none.csv"}, "dynfile: none.csv: no header line"},
      {{"count", "shop.txd", "Orders", "--name", "shop.spx\\!nothere"},
       "dynfile: " + Path("shop.spx") +
           "\\!nothere: error 2: File Not Found (shop.spx holds no table nothere)"},
      {{"convert", "shop.txd", "Orders", "shop.spx\\!nothere"},
       "dynfile: shop.spx\\!nothere: error 2: File Not Found (shop.spx holds no table nothere)"},
      {{"convert", "shop_v2.txd", "Customer", "customers.SPX", "--assign", "Nope = 1"},
       "dynfile: --assign: Nope = 1: Customer has no field Nope"},
      {{"convert", "shop_v2.txd", "Customer", "customers.SPX", "--assign", "Rank"},
       "dynfile: --assign: Rank: has no \"=\""},
      {{"convert", "shop_v2.txd", "Customer", "customers.SPX", "--assign", "Rank =  "},
       "dynfile: --assign: Rank =  : no expression"},
      {{"convert", "shop_v2.txd", "Customer", "customers.SPX", "--assign", "Rank = (1 +"},
       "dynfile: --assign: Rank = (1 +: not a valid expression"},
      {{"convert", "shop_v2.txd", "Customer", "customers.SPX", "--assign", "Rank = OLD:Rank"},
       "dynfile: --assign: Rank = OLD:Rank: names something that is not a field of OLD"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, c.message + "\n");
  }
  // A conversion in place keeps the old file under this name, so its absence shows that none of
  // the refused assignments got as far as exchanging the files.
  EXPECT_FALSE(FileExists(Path("$0ustomers.SPX")));
  // The refused CSV files carry Id 9, which no customer has. Had one of their rows been added, it
  // would appear in this dump as an extra line.
  EXPECT_EQ(Ok({"dump", "shop.txd", "Customer"}), ReadFile(Path("customers.csv")));

  // A driver name that the run-time does not know is named as such, with the known ones.
  RunResult r = Run({"import", "customers.SPX", "--driver", "dbase"});
  EXPECT_EQ(r.exitCode, 1);
  // The comparison stops where the list of drivers begins, so the list can change without breaking
  // the test; the next check asks only that SPANDREX is in it.
  EXPECT_EQ(r.err.rfind("dynfile: customers.SPX: no driver named dbase (did you mean dBase3?); "
                        "the drivers: ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("SPANDREX"), std::string::npos) << r.err;

  // A definition whose block cannot be made for want of its driver says so.
  WriteFile(Path("drivers.txd"),
            "[DICTIONARY]\nVERSION('1.0')\n\n[FILES]\n"
            "Nowhere FILE,PRE(NOW),DRIVER('Nope'),CREATE\n__Record RECORD\nId LONG\n END\n END\n\n"
            "Remote FILE,PRE(REM),DRIVER('Oracle'),CREATE\n__Record RECORD\nId LONG\n END\n END\n");
  // All three commands need the file's definition made before they can do their work, so they must
  // fail alike. The message starts with the label Nowhere, not with the command or the dictionary.
  for (const char* command : {"layout", "create", "count"}) {
    r = Run({command, "drivers.txd", "Nowhere"});
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_EQ(r.err.rfind("dynfile: Nowhere: error 53: File Definition Cannot Be Made (no driver "
                          "named Nope; the drivers: ",
                          0),
              0u)
        << r.err;
  }
  // Here the driver's name is known but its library cannot be found, which is a different reason
  // under the same error 53. The expected text holds only on a machine where V60oraX is not
  // installed.
  r = Run({"layout", "drivers.txd", "Remote"});
  EXPECT_EQ(r.err,
            "dynfile: Remote: error 53: File Definition Cannot Be Made (the driver Oracle is not "
            "installed here: no library V60oraX found)\n");
}

}  // namespace
}  // namespace clitest
