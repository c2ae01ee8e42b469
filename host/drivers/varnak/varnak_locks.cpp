// The statement lock of a VARNAK data file. 64-bit offsets, so that the open-file-description
// lock commands get the lock record the kernel expects.
#define _FILE_OFFSET_BITS 64
#include "host/drivers/varnak/varnak_locks.h"

#include <cstdint>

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
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace host::varnak {

namespace {

// The kit's sharing locks lie on base + 0 to base + 8; this one after them.
constexpr uint64_t kStatementByte = 0x7FFFFF00 + 16;

}  // namespace

#ifdef _WIN32

// Windows' byte-range locks belong to one handle, as the open-file-description locks belong to
// one open on Linux. A handle's locks do not merge: the driver takes the statement lock at most
// once at a time on a descriptor, so each lock is given back by exactly one unlock.
namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

OVERLAPPED Region() {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(kStatementByte);
  o.OffsetHigh = static_cast<DWORD>(kStatementByte >> 32);
  return o;
}

bool Lock(int fd, DWORD flags) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED o = Region();
  return ::LockFileEx(h, flags, 0, 1, 0, &o) != 0;
}

}  // namespace

void LockStatements(int fd, bool exclusive) { Lock(fd, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0); }

bool TryLockStatements(int fd) {
  return Lock(fd, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

void UnlockStatements(int fd) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED o = Region();
  ::UnlockFileEx(h, 0, 1, 0, &o);
}

#else

namespace {

struct flock Region(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = static_cast<off_t>(kStatementByte);
  l.l_len = 1;
  return l;
}

}  // namespace

void LockStatements(int fd, bool exclusive) {
  struct flock l = Region(exclusive ? F_WRLCK : F_RDLCK);
  while (::fcntl(fd, F_OFD_SETLKW, &l) != 0 && errno == EINTR) {
  }
}

bool TryLockStatements(int fd) {
  struct flock l = Region(F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

void UnlockStatements(int fd) {
  struct flock l = Region(F_UNLCK);
  ::fcntl(fd, F_OFD_SETLK, &l);
}

#endif

StatementLock::StatementLock(int fd, bool exclusive) : fd_(fd) {
  if (fd_ >= 0) LockStatements(fd_, exclusive);
}

StatementLock::~StatementLock() {
  if (fd_ >= 0) UnlockStatements(fd_);
}

}  // namespace host::varnak
