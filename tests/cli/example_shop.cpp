/*
 * Gives each test its own copy of the example files and turns an unexpected ending of a command
 * into a test failure. Ok and Summary both pass their run through Succeeds, which checks the exit
 * code and standard error, then hand back one stream each. MessagesWellFormed is the counterpart
 * for runs that should complain.
 */
#include "tests/cli/example_shop.h"

#include <filesystem>
#include <regex>

namespace clitest {

void ExampleShop::SetUp() {
  for (const auto& entry : std::filesystem::directory_iterator(ExamplesDir())) {
    std::string ext = entry.path().extension().string();
    if (ext == ".txd" || ext == ".csv") {
      std::filesystem::copy_file(entry.path(), dir_ / entry.path().filename().string());
    }
  }
}

bool IsSummaryLine(const std::string& line) {
  // regex_match must cover the whole line, and the blank after the verb is required: "added 5,
  // rejected 0" passes, a bare "added" does not.
  static const std::regex summary("(added|created|converted|protected|checked) .*");
  return std::regex_match(line, summary);
}

namespace {

RunResult Succeeds(const RunResult& r, const std::vector<std::string>& args) {
  std::string command;
  for (const std::string& a : args) command += " " + a;
  EXPECT_EQ(r.exitCode, 0) << "dynfile" << command << "\n" << r.err;
  for (const std::string& line : r.ErrorLines()) {
    EXPECT_TRUE(IsSummaryLine(line)) << "dynfile" << command << ": " << line;
  }
  return r;
}

}  // namespace

std::string ExampleShop::Ok(const std::vector<std::string>& args) {
  return Succeeds(Run(args), args).out;
}

std::string ExampleShop::Summary(const std::vector<std::string>& args) {
  return Succeeds(Run(args), args).err;
}

void ExampleShop::LoadCustomers() {
  Ok({"create", "shop.txd", "Customer"});
  EXPECT_EQ(Summary({"load", "shop.txd", "Customer", "customers.csv"}), "added 5, rejected 0\n");
}

::testing::AssertionResult MessagesWellFormed(const RunResult& r) {
  static const std::regex form("dynfile: [^ :][^:]*: .*[^ ]");
  std::vector<std::string> lines = r.ErrorLines();
  if (lines.empty()) return ::testing::AssertionFailure() << "nothing on standard error";
  bool message = false;
  for (const std::string& line : lines) {
    if (IsSummaryLine(line)) continue;
    message = true;
    if (!std::regex_match(line, form)) {
      return ::testing::AssertionFailure() << "not \"dynfile: what: why\": " << line;
    }
  }
  if (!message) return ::testing::AssertionFailure() << "only summaries on standard error";
  return ::testing::AssertionSuccess();
}

}  // namespace clitest
