#include "tools/dynfile/csv.h"

namespace dynfile_cli {

bool CsvReader::Next(CsvRow* row) {
  row->clear();
  error_.clear();
  if (at_ >= text_.size()) return false;
  rowLine_ = lineNumber_;
  std::string field;
  bool quoted = false;     // inside quotes
  bool wasQuoted = false;  // the current field was quoted (and closed)
  while (true) {
    if (at_ >= text_.size()) {
      if (quoted) {
        error_ = "a quoted field has no closing quote";
        at_ = text_.size();
        return false;
      }
      row->push_back(std::move(field));
      return true;
    }
    char c = text_[at_++];
    if (quoted) {
      if (c == '"') {
        if (at_ < text_.size() && text_[at_] == '"') {
          field += '"';
          ++at_;
        } else {
          quoted = false;
          wasQuoted = true;
        }
      } else {
        if (c == '\n') ++lineNumber_;
        field += c;
      }
      continue;
    }
    if (c == ',') {
      row->push_back(std::move(field));
      field.clear();
      wasQuoted = false;
    } else if (c == '\n' || (c == '\r' && at_ < text_.size() && text_[at_] == '\n')) {
      if (c == '\r') ++at_;
      ++lineNumber_;
      row->push_back(std::move(field));
      return true;
    } else if (c == '"' && field.empty() && !wasQuoted) {
      quoted = true;
    } else if (wasQuoted) {
      error_ = "unexpected text after a closing quote";
      // Skip to the end of this line so that reading can go on with the next row.
      while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      if (at_ < text_.size()) {
        ++at_;
        ++lineNumber_;
      }
      return false;
    } else {
      field += c;
    }
  }
}

std::string CsvField(std::string_view value) {
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') quote = true;
  }
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvLine(const CsvRow& row) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += ',';
    line += CsvField(row[i]);
  }
  return line;
}

}  // namespace dynfile_cli
