// The command-line program's CSV reader and writer.
#include "tools/dynfile/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dynfile_cli::CsvReader;
using dynfile_cli::CsvRow;

// Next returns false both for a broken row and at the end, and only error() tells them apart: with
// a text the loop goes on, without one it stops. The loop therefore relies on the reader clearing
// its error by the time it reaches the end.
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
  // Mixes CRLF and bare LF line ends, and puts an LF inside quotes that must not end its row. The
  // last row, "3,,", has three fields, two of them empty.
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
  // The second line has text after a closing quote, and the last opens a quote that the input
  // never closes. Each gives one error, and the good row between them is still read.
  std::vector<CsvRow> rows = ReadAll("a,b\n\"x\"y,z\nc,d\n\"open", &errors);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (CsvRow{"c", "d"}));
  ASSERT_EQ(errors.size(), 2u);
}

TEST(Csv, WrittenFieldsReadBack) {
  CsvRow row{"plain", "with,comma", "with \"quote\"", "line\r\nbreak", " padded ", ""};
  // CsvLine returns the row without a line end, so one is added here.
  std::vector<CsvRow> rows = ReadAll(dynfile_cli::CsvLine(row) + "\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], row);
}

TEST(Csv, ByteOrderMarkDelimiterAndNulBytes) {
  std::vector<std::string> errors;
  // The three bytes of the mark must not become part of "Id". With a semicolon as delimiter, the
  // comma in "a,b" is plain text.
  CsvReader reader(std::string_view("\xEF\xBB\xBFId;Name\n1;a,b\n2;\"x;y\"\n"), ';');
  CsvRow row;
  ASSERT_TRUE(reader.Next(&row));
  EXPECT_EQ(row, (CsvRow{"Id", "Name"}));
  ASSERT_TRUE(reader.Next(&row));
  EXPECT_EQ(row, (CsvRow{"1", "a,b"}));
  ASSERT_TRUE(reader.Next(&row));
  EXPECT_EQ(row, (CsvRow{"2", "x;y"}));
  EXPECT_EQ(dynfile_cli::CsvLine({"a;b", "c"}, ';'), "\"a;b\";c");

  // The length is given because a string made from the literal alone would end at the first NUL,
  // after "a".
  const std::string withNul("a\0b,c\nd,e\n", 10);
  CsvReader refusing(withNul);
  EXPECT_FALSE(refusing.Next(&row));
  EXPECT_NE(refusing.error().find("NUL"), std::string::npos);
  ASSERT_TRUE(refusing.Next(&row));  // reading goes on with the next line
  EXPECT_EQ(row, (CsvRow{"d", "e"}));
  CsvReader allowing(withNul);
  allowing.AllowNul(true);
  ASSERT_TRUE(allowing.Next(&row));
  EXPECT_EQ(row[0], std::string("a\0b", 3));
}

// A stream is read in pieces: rows and quoted fields that cross the pieces' borders come out
// whole.
TEST(Csv, StreamReadsRowsAcrossItsBuffer) {
  std::string text = "Id,Text\n";
  // The run of x goes through lengths 0 to 36, so row ends and quotes fall at shifting places in a
  // text of about 200,000 bytes.
  for (int i = 0; i < 5000; ++i) {
    text += std::to_string(i) + ",\"" + std::string(static_cast<size_t>(i % 37), 'x') +
            "\nline, \"\"two\"\"\"\n";
  }
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  std::fwrite(text.data(), 1, text.size(), stream);
  // A stream that was written to must be repositioned before it is read, and reading has to start
  // at the first row.
  std::rewind(stream);
  CsvReader reader(stream);
  CsvRow row;
  ASSERT_TRUE(reader.Next(&row));
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(reader.Next(&row)) << i;
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0], std::to_string(i));
    EXPECT_EQ(row[1], std::string(static_cast<size_t>(i % 37), 'x') + "\nline, \"two\"");
  }
  EXPECT_FALSE(reader.Next(&row));
  // An empty error shows that the false above meant the end, not a broken row.
  EXPECT_EQ(reader.error(), "");
  std::fclose(stream);
}

}  // namespace
