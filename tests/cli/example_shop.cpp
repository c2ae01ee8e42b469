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

std::string ExampleShop::Ok(const std::vector<std::string>& args) {
  RunResult r = Run(args);
  std::string command;
  for (const std::string& a : args) command += " " + a;
  EXPECT_EQ(r.exitCode, 0) << "dynfile" << command << "\n" << r.err;
  EXPECT_EQ(r.err, "") << "dynfile" << command;
  return r.out;
}

void ExampleShop::LoadCustomers() {
  Ok({"create", "shop.txd", "Customer"});
  EXPECT_EQ(Ok({"load", "shop.txd", "Customer", "customers.csv"}), "added 5, rejected 0\n");
}

::testing::AssertionResult MessagesWellFormed(const RunResult& r) {
  static const std::regex form("dynfile: [^ :][^:]*: .*[^ ]");
  std::vector<std::string> lines = r.ErrorLines();
  if (lines.empty()) return ::testing::AssertionFailure() << "nothing on standard error";
  for (const std::string& line : lines) {
    if (!std::regex_match(line, form)) {
      return ::testing::AssertionFailure() << "not \"dynfile: what: why\": " << line;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace clitest
