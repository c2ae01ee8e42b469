#include "tools/dynfile/csv.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dynfile_cli {

namespace {
constexpr size_t kBufferSize = 1 << 16;
}

CsvReader::CsvReader(std::string_view text, char delimiter)
    : data_(text.data()), end_(text.size()), delimiter_(delimiter) {}

CsvReader::CsvReader(std::FILE* stream, char delimiter)
    : stream_(stream), buffer_(kBufferSize), data_(buffer_.data()), delimiter_(delimiter) {}

bool CsvReader::Refill() {
  if (stream_ == nullptr || failed_ || stopped_) return false;
  // read() rather than fread(): from a pipe it gives what has arrived instead of waiting for a
  // whole buffer, so that rows are loaded as they come.
  ssize_t got = ::read(fileno(stream_), buffer_.data(), buffer_.size());
  size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  if (got < 0) {
    if (errno == EINTR) {
      // A signal stopped the read (an interrupt of the program): reading ends here, and the
      // row it was in the middle of is not a row.
      stopped_ = true;
    } else {
      failed_ = true;
      error_ = std::string("cannot be read: ") + std::strerror(errno);
    }
  }
  data_ = buffer_.data();
  at_ = 0;
  end_ = n;
  return n > 0;
}

void CsvReader::SkipLine() {
  for (int c = Get(); c != -1; c = Get()) {
    if (c == '\n') {
      ++lineNumber_;
      return;
    }
  }
}

bool CsvReader::Next(CsvRow* row) {
  error_.clear();
  if (!started_) {
    started_ = true;
    // A UTF-8 byte-order mark, as some programs write one at the start.
    if (Peek() == 0xEF && end_ - at_ >= 3 && static_cast<unsigned char>(data_[at_ + 1]) == 0xBB &&
        static_cast<unsigned char>(data_[at_ + 2]) == 0xBF) {
      at_ += 3;
    }
  }
  if (Peek() == -1) {
    row->clear();
    return false;
  }
  rowLine_ = lineNumber_;
  // The row's strings are reused from row to row, so that their storage is made once.
  size_t count = 0;
  auto next = [&]() -> std::string& {
    if (count == row->size()) row->emplace_back();
    std::string& field = (*row)[count];
    field.clear();
    return field;
  };
  std::string* field = &next();
  bool quoted = false;     // inside quotes
  bool wasQuoted = false;  // the current field was quoted (and closed)
  bool nul = false;
  auto fail = [&](const char* why) {
    row->clear();
    error_ = why;
    return false;
  };
  while (true) {
    if (!quoted) {
      // The ordinary bytes of an unquoted field, as one piece.
      size_t from = at_;
      while (at_ < end_) {
        char b = data_[at_];
        if (b == delimiter_ || b == '\n' || b == '\r' || b == '"' || b == '\0') break;
        ++at_;
      }
      if (at_ > from) {
        if (wasQuoted) {
          SkipLine();
          return fail("unexpected text after a closing quote");
        }
        field->append(data_ + from, at_ - from);
      }
    }
    int c = Get();
    if (c == -1) {
      if (failed_ || stopped_) {
        row->clear();
        return false;
      }
      if (quoted) return fail("a quoted field has no closing quote");
      ++count;
      break;
    }
    if (c == 0) nul = true;
    if (quoted) {
      if (c == '"') {
        if (Peek() == '"') {
          field->push_back('"');
          Get();
        } else {
          quoted = false;
          wasQuoted = true;
        }
      } else {
        if (c == '\n') ++lineNumber_;
        field->push_back(static_cast<char>(c));
      }
      continue;
    }
    if (c == delimiter_) {
      ++count;
      field = &next();
      wasQuoted = false;
    } else if (c == '\n' || (c == '\r' && Peek() == '\n')) {
      if (c == '\r') Get();
      ++lineNumber_;
      ++count;
      break;
    } else if (c == '"' && field->empty() && !wasQuoted) {
      quoted = true;
    } else if (wasQuoted) {
      SkipLine();
      return fail("unexpected text after a closing quote");
    } else {
      field->push_back(static_cast<char>(c));
    }
  }
  row->resize(count);
  if (nul && !allowNul_) {
    row->clear();
    error_ = "a value holds a NUL byte (--allow-nul keeps such values)";
    return false;
  }
  return true;
}

void AppendCsvField(std::string* out, std::string_view value, char delimiter) {
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value) {
    if (c == delimiter || c == '"' || c == '\n' || c == '\r') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out->append(value);
    return;
  }
  out->push_back('"');
  for (char c : value) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

std::string CsvField(std::string_view value, char delimiter) {
  std::string out;
  AppendCsvField(&out, value, delimiter);
  return out;
}

std::string CsvLine(const CsvRow& row, char delimiter) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += delimiter;
    AppendCsvField(&line, row[i], delimiter);
  }
  return line;
}

}  // namespace dynfile_cli
