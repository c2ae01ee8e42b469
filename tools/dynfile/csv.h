// A streaming CSV reader and a writer for the command-line program: fields separated by a
// delimiter (a comma unless told otherwise); fields in double quotes may hold delimiters,
// quotes (doubled) and line breaks; lines end in LF or CR LF. A UTF-8 byte-order mark at the
// very start is skipped. Bytes are passed through unchanged.
//
// The reader holds one buffer of input and the row being read, never the whole text, so that
// its memory stays flat however long the input is.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace dynfile_cli {

using CsvRow = std::vector<std::string>;

class CsvReader {
 public:
  // Reads text held in memory (which must outlive the reader).
  explicit CsvReader(std::string_view text, char delimiter = ',');
  // Reads a stream from its current position to its end; the stream stays the caller's.
  explicit CsvReader(std::FILE* stream, char delimiter = ',');

  // Reads the next row; false at the end of the text. A row that cannot be read (a quoted
  // field without its closing quote, junk after a closing quote, a NUL byte unless allowed)
  // gives false with error(); reading goes on with the next line.
  bool Next(CsvRow* row);
  const std::string& error() const { return error_; }
  // True when the stream could not be read (error() says so too).
  bool failed() const { return failed_; }
  // True when a signal interrupted reading: Next gives false from then on.
  bool stopped() const { return stopped_; }
  // 1-based line number where the last row read started.
  size_t line() const { return rowLine_; }
  // Values with NUL bytes are refused unless this is set.
  void AllowNul(bool allow) { allowNul_ = allow; }

 private:
  // The next byte, or -1 at the end of the input.
  int Get() {
    if (at_ < end_) return static_cast<unsigned char>(data_[at_++]);
    return Refill() ? static_cast<unsigned char>(data_[at_++]) : -1;
  }
  int Peek() {
    if (at_ < end_) return static_cast<unsigned char>(data_[at_]);
    return Refill() ? static_cast<unsigned char>(data_[at_]) : -1;
  }
  bool Refill();
  void SkipLine();

  std::FILE* stream_ = nullptr;
  std::vector<char> buffer_;
  const char* data_ = nullptr;
  size_t at_ = 0;
  size_t end_ = 0;
  bool started_ = false;
  bool failed_ = false;
  bool stopped_ = false;  // a signal interrupted reading
  bool allowNul_ = false;
  char delimiter_;
  size_t lineNumber_ = 1;
  size_t rowLine_ = 0;
  std::string error_;
};

// One field as CSV: quoted when it holds the delimiter, a quote, a line break or leading or
// trailing blanks.
std::string CsvField(std::string_view value, char delimiter = ',');
// Appends the field to out, quoted as CsvField quotes it.
void AppendCsvField(std::string* out, std::string_view value, char delimiter = ',');
std::string CsvLine(const CsvRow& row, char delimiter = ',');

}  // namespace dynfile_cli
