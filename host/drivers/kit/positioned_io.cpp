// Positioned reads and writes with 64-bit offsets.
#define _FILE_OFFSET_BITS 64
#include "host/drivers/kit/positioned_io.h"

#ifndef _WIN32

#include <unistd.h>

#include <cerrno>

namespace host::kit {

bool ReadAt(int fd, void* buffer, size_t size, uint64_t at) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAt(int fd, const void* buffer, size_t size, uint64_t at) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace host::kit

#endif
