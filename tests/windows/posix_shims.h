// The few POSIX calls that the shared tests use and that MinGW's C library lacks, for the
// Windows builds of those tests (forced into each of them by tests/windows' CMake setup).
#pragma once

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

// Makes a fresh folder from a template ending in "XXXXXX"; answers the template or null.
inline char* mkdtemp(char* pattern) {
  size_t n = strlen(pattern);
  if (n < 6 || strcmp(pattern + n - 6, "XXXXXX") != 0) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    memcpy(pattern + n - 6, "XXXXXX", 6);
    if (_mktemp_s(pattern, n + 1) != 0) return nullptr;
    if (_mkdir(pattern) == 0) return pattern;
  }
  return nullptr;
}
#endif
