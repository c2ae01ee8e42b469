// Byte-range locks of a VARNAK data file. 64-bit offsets, so that the open-file-description
// lock commands get the lock record the kernel expects.
#define _FILE_OFFSET_BITS 64
#include "host/drivers/varnak/varnak_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace host::varnak {

namespace {

constexpr off_t kLockBase = 0x7FFFFF00;
constexpr off_t kReading = 0, kWriting = 1, kDenyRead = 2, kDenyWrite = 3, kStatement = 8;

struct flock Region(short type, off_t byte) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kLockBase + byte;
  l.l_len = 1;
  return l;
}

bool Held(int fd, off_t byte) {
  struct flock l = Region(F_WRLCK, byte);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
  return l.l_type != F_UNLCK;
}

bool Take(int fd, short type, off_t byte) {
  struct flock l = Region(type, byte);
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

bool AccessDeniesRead(uint32_t access) {
  uint32_t share = access & 0xF0;
  return share == 0x10 || share == 0x30;
}

}  // namespace

bool AccessReads(uint32_t access) { return (access & 0x0F) != 0x01; }
bool AccessWrites(uint32_t access) { return (access & 0x0F) != 0x00; }
bool AccessDeniesWrite(uint32_t access) {
  uint32_t share = access & 0xF0;
  return share == 0x10 || share == 0x20 || share == 0;
}

bool TakeSharing(int fd, uint32_t access) {
  bool reads = AccessReads(access), writes = AccessWrites(access);
  bool deniesRead = AccessDeniesRead(access), deniesWrite = AccessDeniesWrite(access);
  if ((reads && Held(fd, kDenyRead)) || (writes && Held(fd, kDenyWrite)) ||
      (deniesRead && Held(fd, kReading)) || (deniesWrite && Held(fd, kWriting))) {
    return false;
  }
  return (!reads || Take(fd, F_RDLCK, kReading)) && (!writes || Take(fd, F_RDLCK, kWriting)) &&
         (!deniesRead || Take(fd, F_RDLCK, kDenyRead)) &&
         (!deniesWrite || Take(fd, F_RDLCK, kDenyWrite));
}

void LockStatements(int fd, bool exclusive) {
  struct flock l = Region(exclusive ? F_WRLCK : F_RDLCK, kStatement);
  while (::fcntl(fd, F_OFD_SETLKW, &l) != 0 && errno == EINTR) {
  }
}

bool TryLockStatements(int fd) { return Take(fd, F_WRLCK, kStatement); }

void UnlockStatements(int fd) {
  struct flock l = Region(F_UNLCK, kStatement);
  ::fcntl(fd, F_OFD_SETLK, &l);
}

StatementLock::StatementLock(int fd, bool exclusive) : fd_(fd) {
  if (fd_ >= 0) LockStatements(fd_, exclusive);
}

StatementLock::~StatementLock() {
  if (fd_ >= 0) UnlockStatements(fd_);
}

}  // namespace host::varnak
