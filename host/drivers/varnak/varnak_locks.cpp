// The statement lock of a VARNAK data file. 64-bit offsets, so that the open-file-description
// lock commands get the lock record the kernel expects.
#define _FILE_OFFSET_BITS 64
#include "host/drivers/varnak/varnak_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace host::varnak {

namespace {

// The kit's sharing locks lie on base + 0 to base + 8; this one after them.
constexpr off_t kStatementByte = 0x7FFFFF00 + 16;

struct flock Region(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kStatementByte;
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

StatementLock::StatementLock(int fd, bool exclusive) : fd_(fd) {
  if (fd_ >= 0) LockStatements(fd_, exclusive);
}

StatementLock::~StatementLock() {
  if (fd_ >= 0) UnlockStatements(fd_);
}

}  // namespace host::varnak
