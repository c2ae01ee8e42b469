// Byte-range locks for the sharing of a driver's file. 64-bit file offsets, so that the
// open-file-description lock commands get the lock record the kernel expects.
#define _FILE_OFFSET_BITS 64
#include "host/drivers/kit/sharing_locks.h"

#ifndef _WIN32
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

bool TakeSharing(int, uint32_t) { return true; }
bool BeginSole(int) { return true; }
void EndSole(int) {}
AppendLock::AppendLock(int fd) : fd_(fd) {}
AppendLock::~AppendLock() {}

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

#endif

}  // namespace host::kit
