// A small CSV reader and writer for the command-line program: fields separated by commas,
// fields in double quotes may hold commas, quotes (doubled) and line breaks; lines end in LF
// or CR LF. Bytes are passed through unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dynfile_cli {

using CsvRow = std::vector<std::string>;

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Reads the next row; false at the end of the text. A row that cannot be read (a quoted
  // field without its closing quote, or junk after a closing quote) gives false with error().
  bool Next(CsvRow* row);
  const std::string& error() const { return error_; }
  // 1-based line number where the last row read started.
  size_t line() const { return rowLine_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  size_t lineNumber_ = 1;
  size_t rowLine_ = 0;
  std::string error_;
};

// One field as CSV: quoted when it holds a comma, a quote, a line break or leading or
// trailing blanks.
std::string CsvField(std::string_view value);
std::string CsvLine(const CsvRow& row);

}  // namespace dynfile_cli
