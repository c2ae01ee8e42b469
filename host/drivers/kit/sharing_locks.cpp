// Byte-range locks for the sharing of a driver's file. 64-bit file offsets, so that the
// open-file-description lock commands get the lock record the kernel expects.
#define _FILE_OFFSET_BITS 64
#include "host/drivers/kit/sharing_locks.h"

#include "runtime/error_code.h"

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

namespace host::kit {

bool AccessReads(uint32_t access) { return (access & 0x0F) != 0x01; }
bool AccessWrites(uint32_t access) { return (access & 0x0F) != 0x00; }
bool AccessDeniesRead(uint32_t access) {
  uint32_t share = access & 0xF0;
  return share == 0x10 || share == 0x30;
}
bool AccessDeniesWrite(uint32_t access) {
  uint32_t share = access & 0xF0;
  return share == 0x10 || share == 0x20 || share == 0;
}
bool SharingConflicts(uint32_t mine, uint32_t other) {
  return (AccessReads(mine) && AccessDeniesRead(other)) ||
         (AccessWrites(mine) && AccessDeniesWrite(other)) ||
         (AccessReads(other) && AccessDeniesRead(mine)) ||
         (AccessWrites(other) && AccessDeniesWrite(mine));
}

#ifdef _WIN32

// Windows' byte-range locks belong to one handle: two opens of one file, in this process or
// in two, hold theirs apart, as the open-file-description locks do on Linux. They are
// mandatory, which the lock bytes far past the data make harmless. Windows has no call that
// only asks whether a byte is locked, so Held tries to lock it alone for an instant; another
// open's attempt can meet that instant, and so can its shared locks being taken, which is why
// both try a few times before they call a byte held.
namespace {

constexpr uint64_t kLockBase = 0x7FFFFF00;
constexpr uint64_t kReading = 0, kWriting = 1, kDenyRead = 2, kDenyWrite = 3, kOpen = 4,
                   kAppending = 8;
constexpr int kAttempts = 4;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

OVERLAPPED Region(uint64_t byte) {
  OVERLAPPED o{};
  uint64_t at = kLockBase + byte;
  o.Offset = static_cast<DWORD>(at);
  o.OffsetHigh = static_cast<DWORD>(at >> 32);
  return o;
}

bool LockOnce(HANDLE h, bool exclusive, bool wait, uint64_t byte) {
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED o = Region(byte);
  DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(h, flags, 0, 1, 0, &o) != 0;
}

bool Unlock(HANDLE h, uint64_t byte) {
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED o = Region(byte);
  return UnlockFileEx(h, 0, 1, 0, &o) != 0;
}

// Takes the byte without waiting; a few attempts, for the instants of other opens' probes.
bool Take(HANDLE h, bool exclusive, uint64_t byte) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) Sleep(1);
    if (LockOnce(h, exclusive, false, byte)) return true;
  }
  return false;
}

// True when another open holds a lock on the byte (this handle holds none there).
bool Held(HANDLE h, uint64_t byte) {
  if (!Take(h, true, byte)) return true;
  Unlock(h, byte);
  return false;
}

}  // namespace

bool TakeSharing(int fd, uint32_t access) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool reads = AccessReads(access), writes = AccessWrites(access);
  bool deniesRead = AccessDeniesRead(access), deniesWrite = AccessDeniesWrite(access);
  if ((reads && Held(h, kDenyRead)) || (writes && Held(h, kDenyWrite)) ||
      (deniesRead && Held(h, kReading)) || (deniesWrite && Held(h, kWriting))) {
    return false;
  }
  // Another open may be rewriting the file alone: this one is refused until it is done.
  if (!Take(h, false, kOpen)) return false;
  return (!reads || Take(h, false, kReading)) && (!writes || Take(h, false, kWriting)) &&
         (!deniesRead || Take(h, false, kDenyRead)) &&
         (!deniesWrite || Take(h, false, kDenyWrite));
}

// A handle's own shared lock stands in the way of its exclusive one, so the shared lock is
// given back first and taken again when another open holds the byte.
bool BeginSole(int fd) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (LockOnce(h, true, false, kOpen)) return true;
  bool hadShared = Unlock(h, kOpen);
  if (Take(h, true, kOpen)) return true;
  if (hadShared) Take(h, false, kOpen);
  return false;
}

void EndSole(int fd) {
  HANDLE h = HandleOf(fd);
  Unlock(h, kOpen);
  Take(h, false, kOpen);
}

AppendLock::AppendLock(int fd) : fd_(fd) { LockOnce(HandleOf(fd_), true, true, kAppending); }
AppendLock::~AppendLock() { Unlock(HandleOf(fd_), kAppending); }

// A record hold is the byte 2^32 + id itself, past the sharing bytes.
namespace {

OVERLAPPED HoldRegion(uint32_t id) {
  OVERLAPPED o{};
  uint64_t at = (uint64_t{1} << 32) + id;
  o.Offset = static_cast<DWORD>(at);
  o.OffsetHigh = static_cast<DWORD>(at >> 32);
  return o;
}

}  // namespace

bool HoldRecord(int fd, uint32_t id) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) Sleep(1);
    OVERLAPPED o = HoldRegion(id);
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o) != 0) {
      return true;
    }
  }
  return false;
}

void ReleaseRecord(int fd, uint32_t id) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED o = HoldRegion(id);
  UnlockFileEx(h, 0, 1, 0, &o);
}

// Windows cannot only ask: the byte is taken for an instant and given back.
bool HeldElsewhere(int fd, uint32_t id) {
  if (!HoldRecord(fd, id)) return true;
  ReleaseRecord(fd, id);
  return false;
}

#else

namespace {

constexpr off_t kLockBase = 0x7FFFFF00;
constexpr off_t kReading = 0, kWriting = 1, kDenyRead = 2, kDenyWrite = 3, kOpen = 4,
                kAppending = 8;

struct flock Region(short type, off_t byte) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kLockBase + byte;
  l.l_len = 1;
  return l;
}

// True when another open holds a lock on the byte.
bool Held(int fd, off_t byte) {
  struct flock l = Region(F_WRLCK, byte);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
  return l.l_type != F_UNLCK;
}

bool Take(int fd, short type, off_t byte) {
  struct flock l = Region(type, byte);
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

}  // namespace

bool TakeSharing(int fd, uint32_t access) {
  bool reads = AccessReads(access), writes = AccessWrites(access);
  bool deniesRead = AccessDeniesRead(access), deniesWrite = AccessDeniesWrite(access);
  if ((reads && Held(fd, kDenyRead)) || (writes && Held(fd, kDenyWrite)) ||
      (deniesRead && Held(fd, kReading)) || (deniesWrite && Held(fd, kWriting))) {
    return false;
  }
  // Another open may be rewriting the file alone: this one is refused until it is done.
  if (!Take(fd, F_RDLCK, kOpen)) return false;
  return (!reads || Take(fd, F_RDLCK, kReading)) && (!writes || Take(fd, F_RDLCK, kWriting)) &&
         (!deniesRead || Take(fd, F_RDLCK, kDenyRead)) &&
         (!deniesWrite || Take(fd, F_RDLCK, kDenyWrite));
}

bool BeginSole(int fd) { return Take(fd, F_WRLCK, kOpen); }
void EndSole(int fd) { Take(fd, F_RDLCK, kOpen); }

AppendLock::AppendLock(int fd) : fd_(fd) {
  struct flock l = Region(F_WRLCK, kAppending);
  while (::fcntl(fd_, F_OFD_SETLKW, &l) != 0 && errno == EINTR) {
  }
}

AppendLock::~AppendLock() {
  struct flock l = Region(F_UNLCK, kAppending);
  ::fcntl(fd_, F_OFD_SETLK, &l);
}

namespace {

constexpr off_t kHoldBase = off_t{1} << 32;
static_assert(sizeof(off_t) == 8, "record holds lie past 4 GiB");

struct flock HoldRegion(short type, uint32_t id) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kHoldBase + id;
  l.l_len = 1;
  return l;
}

}  // namespace

bool HoldRecord(int fd, uint32_t id) {
  struct flock l = HoldRegion(F_WRLCK, id);
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

void ReleaseRecord(int fd, uint32_t id) {
  struct flock l = HoldRegion(F_UNLCK, id);
  ::fcntl(fd, F_OFD_SETLK, &l);
}

bool HeldElsewhere(int fd, uint32_t id) {
  struct flock l = HoldRegion(F_WRLCK, id);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
  return l.l_type != F_UNLCK;
}

#endif

int32_t HoldOrRelease(bool hold, int fd, uint32_t current, uint32_t* held) {
  if (!hold) {
    if (*held != 0) ReleaseRecord(fd, *held);
    *held = 0;
    return kErrNone;
  }
  if (current == 0) return kErrRecordNotAvailable;
  if (*held == current) return kErrNone;
  if (!HoldRecord(fd, current)) return kErrFileLocked;
  if (*held != 0) ReleaseRecord(fd, *held);
  *held = current;
  return kErrNone;
}

}  // namespace host::kit
