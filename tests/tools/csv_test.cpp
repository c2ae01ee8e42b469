// The command-line program's CSV reader and writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/dynfile/csv.h"

namespace {

using dynfile_cli::CsvReader;
using dynfile_cli::CsvRow;

std::vector<CsvRow> ReadAll(const std::string& text, std::vector<std::string>* errors = nullptr) {
  CsvReader reader(text);
  std::vector<CsvRow> rows;
  CsvRow row;
  while (true) {
    if (reader.Next(&row)) {
      rows.push_back(row);
    } else if (!reader.error().empty()) {
      if (errors) errors->push_back(reader.error());
    } else {
      break;
    }
  }
  return rows;
}

TEST(Csv, QuotingEmbeddedCommasLineBreaksAndCrLf) {
  std::string text =
      "Id,Name,Notes\r\n"
      "1,\"Smith, John\",\"said \"\"hi\"\"\"\r\n"
      "2,Ann,\"two\nlines\"\n"
      "3,,\n";
  std::vector<CsvRow> rows = ReadAll(text);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (CsvRow{"Id", "Name", "Notes"}));
  EXPECT_EQ(rows[1], (CsvRow{"1", "Smith, John", "said \"hi\""}));
  EXPECT_EQ(rows[2], (CsvRow{"2", "Ann", "two\nlines"}));
  EXPECT_EQ(rows[3], (CsvRow{"3", "", ""}));
}

TEST(Csv, BrokenRowsAreReportedAndReadingGoesOn) {
  std::vector<std::string> errors;
  std::vector<CsvRow> rows = ReadAll("a,b\n\"x\"y,z\nc,d\n\"open", &errors);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (CsvRow{"c", "d"}));
  ASSERT_EQ(errors.size(), 2u);
}

TEST(Csv, WrittenFieldsReadBack) {
  CsvRow row{"plain", "with,comma", "with \"quote\"", "line\r\nbreak", " padded ", ""};
  std::vector<CsvRow> rows = ReadAll(dynfile_cli::CsvLine(row) + "\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], row);
}

}  // namespace
