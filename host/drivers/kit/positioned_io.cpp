// Positioned reads and writes with 64-bit offsets.
#define _FILE_OFFSET_BITS 64
#include "host/drivers/kit/positioned_io.h"

#include <cerrno>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace host::kit {

#ifdef _WIN32

namespace {

// The errno of the last Windows error of a transfer.
int ErrnoOfLastError() {
  // Must run straight after the failed call, before another Windows call can replace the thread's
  // last error. Codes without a case of their own become EIO.
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

// The handle's transfers take their offset from an OVERLAPPED record, so that no shared file
// position is moved between a seek and a transfer of another thread.
OVERLAPPED At(uint64_t at) {
  OVERLAPPED o{};
  // The cast keeps the low 32 bits: offset 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  o.Offset = static_cast<DWORD>(at);
  o.OffsetHigh = static_cast<DWORD>(at >> 32);
  return o;
}

// Windows takes a transfer's length as a 32-bit DWORD, so larger sizes are moved in pieces of at
// most 1 GiB.
constexpr size_t kMostAtOnce = 0x40000000;

}  // namespace

bool ReadAt(int fd, void* buffer, size_t size, uint64_t at) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    OVERLAPPED o = At(at);
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(size < kMostAtOnce ? size : kMostAtOnce);
    if (!ReadFile(h, p, want, &got, &o)) {
      // The end of the file leaves errno untouched, so a caller that wants to tell it from an
      // error must clear errno beforehand.
      if (GetLastError() == ERROR_HANDLE_EOF) return false;
      errno = ErrnoOfLastError();
      return false;
    }
    if (got == 0) return false;
    p += got;
    size -= got;
    at += got;
  }
  return true;
}

bool WriteAt(int fd, const void* buffer, size_t size, uint64_t at) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    OVERLAPPED o = At(at);
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(size < kMostAtOnce ? size : kMostAtOnce);
    if (!WriteFile(h, p, want, &put, &o)) {
      errno = ErrnoOfLastError();
      return false;
    }
    if (put == 0) {
      // A write that succeeds without moving a byte leaves no Windows error to translate, and
      // trying again could loop forever.
      errno = EIO;
      return false;
    }
    p += put;
    size -= put;
    at += put;
  }
  return true;
}

#else

// On failure, the start of the buffer may already hold bytes from earlier rounds.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t at) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    // A signal arrived before anything was moved, so the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 is the end of the file, where pread sets no errno.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// A failure does not undo the pieces already written, so the range may be left partly new.
bool WriteAt(int fd, const void* buffer, size_t size, uint64_t at) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // After a short transfer, pointer, size and offset move together: 100 of 300 bytes written at
    // 50 leaves 200 to write at 150.
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

#endif

}  // namespace host::kit
