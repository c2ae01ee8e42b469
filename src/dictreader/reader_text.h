// Small text helpers of the reader: case-insensitive comparison of ASCII letters, as names of
// sections, files and paths are compared.
#pragma once

#include <cstddef>
#include <string_view>

namespace dynfile {

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

inline bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace dynfile
