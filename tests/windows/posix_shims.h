// The few POSIX calls that the shared tests use and that MinGW's C library lacks, for the
// Windows builds of those tests (forced into each of them by tests/windows' CMake setup).
#pragma once

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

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

// Makes and opens a fresh file from a template whose "XXXXXX" stands before a suffix of
// suffixLength characters; answers the open descriptor or -1. The letters come from the
// process id, the time and a count, so that processes (and runs) try different names: a file
// left behind by an earlier run is never in the way of every name a later one tries.
inline int mkstemps(char* pattern, int suffixLength) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned calls = 0;
  size_t n = strlen(pattern);
  if (suffixLength < 0 || n < static_cast<size_t>(suffixLength) + 6) return -1;
  char* x = pattern + n - suffixLength - 6;
  if (memcmp(x, "XXXXXX", 6) != 0) return -1;
  unsigned long long state = (static_cast<unsigned long long>(_getpid()) << 32) ^
                             static_cast<unsigned long long>(time(nullptr)) ^
                             (static_cast<unsigned long long>(++calls) << 48);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (int i = 0; i < 6; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      x[i] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
    }
    int fd = _open(pattern, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
  }
  return -1;
}
#endif
