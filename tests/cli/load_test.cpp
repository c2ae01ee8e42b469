// Safety and bulk loading: create refuses a file that holds records, load's handling of
// duplicates and of too many errors, batches that a rejected row leaves alone, an interrupt
// that commits and ends with 130, a kill that loses only the open batch, and a commit that a
// full disk refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/example_shop.h"

namespace clitest {
namespace {

using Load = ExampleShop;

TEST_F(Load, CreateRefusesAFileThatHoldsRecords) {
  LoadCustomers();
  std::string before = Ok({"dump", "shop.txd", "Customer"});
  RunResult r = Run({"create", "shop.txd", "Customer"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dynfile: " + Path("customers.SPX") +
                       ": holds 5 records; --replace recreates it empty\n");
  EXPECT_EQ(Ok({"dump", "shop.txd", "Customer"}), before);
  // A table of a multi-table file, and --replace.
  Ok({"create", "shop.txd", "Orders"});
  Summary({"load", "shop.txd", "Orders", "orders.csv"});
  EXPECT_EQ(Run({"create", "shop.txd", "Orders"}).exitCode, 1);
  EXPECT_EQ(Ok({"count", "shop.txd", "Orders"}), "3\n");
  EXPECT_EQ(Summary({"create", "shop.txd", "Customer", "--replace"}),
            "created " + Path("customers.SPX") + "\n");
  EXPECT_EQ(Ok({"count", "shop.txd", "Customer"}), "0\n");
  // An empty file is simply made again.
  EXPECT_EQ(Run({"create", "shop.txd", "Customer"}).exitCode, 0);
}

TEST_F(Load, DuplicatesFailSkipOrReplace) {
  WriteFile(Path("again.csv"),
            "Id,Name,Balance\n"
            "1,Ada Again,1\n"  // the primary key exists
            "6,New One,2\n"
            "6,Twice In File,3\n");
  struct Case {
    const char* mode;
    int exitCode;
    std::string summary;
    std::string firstName;  // of Id 1 afterwards
    std::string sixthName;
  } cases[] = {
      {"fail", 1,
       "dynfile: again.csv: line 2: a record with CUS:ById (Id 1) exists already\n"
       "dynfile: again.csv: line 4: a record with CUS:ById (Id 6) exists already\n"
       "added 1, rejected 2\n",
       "Ada Lovelace", "New One"},
      {"skip", 0, "added 1, skipped 2, rejected 0\n", "Ada Lovelace", "New One"},
      {"replace", 0, "added 1, replaced 2, rejected 0\n", "Ada Again", "Twice In File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Ok({"create", "shop.txd", "Customer", "--replace"});
    Summary({"load", "shop.txd", "Customer", "customers.csv"});
    RunResult r = Run({"load", "shop.txd", "Customer", "again.csv", "--on-duplicate", c.mode});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.summary);
    EXPECT_EQ(Ok({"dump", "shop.txd", "Customer", "--columns", "Name", "--key", "ById", "--from",
                  "1", "--to", "1"}),
              "Name\n" + c.firstName + "\n");
    EXPECT_EQ(Ok({"dump", "shop.txd", "Customer", "--columns", "Name", "--where", "Id = 6"}),
              "Name\n" + c.sixthName + "\n");
    EXPECT_EQ(Ok({"count", "shop.txd", "Customer"}), "6\n");
  }
}

TEST_F(Load, RejectedRowsLeaveTheirBatchAndMaxErrorsStops) {
  Ok({"create", "shop.txd", "Product"});
  std::string csv = "Code,Title,Price\n";
  for (int i = 1; i <= 9; ++i) {
    csv += "P" + std::to_string(i) + ",Thing," + (i % 3 == 0 ? "bad" : "1.00") + "\n";
  }
  WriteFile(Path("p.csv"), csv);
  // Batches of two: rows 3, 6 and 9 are rejected inside their batches, the rest stay.
  RunResult r = Run({"load", "shop.txd", "Product", "p.csv", "--batch", "2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.ErrorLines().back(), "added 6, rejected 3");
  EXPECT_EQ(Ok({"count", "shop.txd", "Product"}), "6\n");

  Ok({"create", "shop.txd", "Product", "--replace"});
  r = Run({"load", "shop.txd", "Product", "p.csv", "--max-errors", "2"});
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> lines = r.ErrorLines();
  ASSERT_EQ(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines[2], "dynfile: load: stopped after 2 rejected rows (--max-errors)");
  EXPECT_EQ(lines[3], "added 4, rejected 2");
  EXPECT_EQ(Ok({"count", "shop.txd", "Product"}), "4\n");
}

// Waits until another process sees count records in the file (bounded).
bool WaitForCount(const std::string& dir, const std::string& count) {
  for (int i = 0; i < 500; ++i) {
    RunResult r = RunProgram({"count", "shop.txd", "Product"}, dir);
    if (r.exitCode == 0 && r.out == count + "\n") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Rows(int from, int to) {
  std::string rows;
  for (int i = from; i <= to; ++i) rows += "P" + std::to_string(i) + ",Thing,1.00\n";
  return rows;
}

TEST_F(Load, InterruptCommitsWhatIsInAndKillLosesOnlyTheOpenBatch) {
  Ok({"create", "shop.txd", "Product"});
  {
    // Ten rows in two committed batches, two more in an open one; then Ctrl-C.
    BackgroundProgram load({"load", "shop.txd", "Product", "-", "--batch", "5"}, dir_.path());
    ASSERT_TRUE(load.Write("Code,Title,Price\n" + Rows(1, 12)));
    ASSERT_TRUE(WaitForCount(dir_.path(), "10"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    load.Signal(SIGINT);
    RunResult r = load.Finish();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_EQ(r.err, "dynfile: load: interrupted; added 12, rejected 0 (committed)\n");
    EXPECT_EQ(Ok({"count", "shop.txd", "Product"}), "12\n");
  }
  {
    // The same, killed: the open batch is lost, the committed ones stay.
    BackgroundProgram load({"load", "shop.txd", "Product", "-", "--batch", "5"}, dir_.path());
    ASSERT_TRUE(load.Write("Code,Title,Price\n" + Rows(13, 29)));
    ASSERT_TRUE(WaitForCount(dir_.path(), "27"));
    load.Signal(SIGKILL);
    RunResult r = load.Finish();
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(Ok({"count", "shop.txd", "Product"}), "27\n");
    EXPECT_EQ(Ok({"dump", "shop.txd", "Product", "--key", "ByCode", "--columns", "Code", "--from",
                  "P29"}),
              "Code\nP3\nP4\nP5\nP6\nP7\nP8\nP9\n");
  }
}

// A batch that cannot be committed (the disk is full) ends the load with the driver's error
// and says which rows are in the file: those of the batches committed before.
TEST_F(Load, AFailedCommitSaysWhatTheFileKeeps) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  std::string full = Path("full");
  ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{full};
  WriteFile(Path("many.csv"), "Code,Title,Price\n" + Rows(1, 20000));
  Ok({"create", "shop.txd", "Product", "--name", "full/products.SPX"});
  RunResult r =
      Run({"load", "shop.txd", "Product", "many.csv", "--name", "full/products.SPX", "--batch", "500"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m,
                                std::regex("^dynfile: .*products.SPX: error 90: .* \\(the rows of "
                                           "lines ([0-9]+) to ([0-9]+) were not committed; the "
                                           "file keeps the ([0-9]+) rows committed before them\\)\n$")))
      << r.err;
  long kept = std::stol(m[3]);
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept % 500, 0);
  EXPECT_EQ(std::stol(m[1]), kept + 2);  // the header is line 1
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0);
  EXPECT_EQ(Ok({"count", "shop.txd", "Product", "--name", "full/products.SPX"}),
            std::to_string(kept) + "\n");
}

}  // namespace
}  // namespace clitest
