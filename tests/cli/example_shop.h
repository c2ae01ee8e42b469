// A scratch copy of the example shop (its dictionaries and CSV files) for tests that run the
// program on it, with helpers that run a command there and check how it ended.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/program_runner.h"

namespace clitest {

class ExampleShop : public ::testing::Test {
 protected:
  void SetUp() override;

  RunResult Run(const std::vector<std::string>& args) { return RunProgram(args, dir_.path()); }
  // Runs a command that must succeed with nothing on standard error but its summary lines
  // ("added 5, rejected 0", "created ..."); its standard output.
  std::string Ok(const std::vector<std::string>& args);
  // The same, answering standard error (the summary) instead.
  std::string Summary(const std::vector<std::string>& args);
  // Creates and loads the customers file from the example's CSV.
  void LoadCustomers();

  std::string Path(const std::string& name) const { return dir_ / name; }

  ScratchDir dir_;
};

// True for a summary line of a command ("added 5, rejected 0", "created ...").
bool IsSummaryLine(const std::string& line);

// True when every line of standard error but the summaries has the form "dynfile: what: why"
// and there is one.
::testing::AssertionResult MessagesWellFormed(const RunResult& r);

}  // namespace clitest
