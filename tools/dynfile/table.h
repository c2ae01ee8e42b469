// Aligned text tables for the command-line program's listings.
#pragma once

#include <string>
#include <vector>

namespace dynfile_cli {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  size_t size() const { return rows_.size() - 1; }
  // Every column as wide as its widest cell, two blanks between columns, no trailing blanks.
  std::string Render(const std::string& indent = "") const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace dynfile_cli
