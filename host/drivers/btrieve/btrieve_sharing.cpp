// Byte-range locks for the sharing of BTRIEVE files. 64-bit file offsets, so that the
// open-file-description lock commands take the lock record the kernel expects.
#define _FILE_OFFSET_BITS 64

#include "host/drivers/btrieve/btrieve_sharing.h"

#include <fcntl.h>
#include <unistd.h>

namespace host::btrieve {

namespace {

// Lets the opens of one file agree through one-byte locks that stand for states, not for data.
// TakeSharing first looks for locks of other opens that conflict with the access asked for, then
// sets shared locks of its own. Record holds are exclusive locks in a range apart, one byte per
// record id. The locks belong to the open file description, so two separate opens within one
// process conflict just as two processes do.
constexpr off_t kLockBase = 0x7FFFFF00;
constexpr off_t kReading = 0, kWriting = 1, kDenyRead = 2, kDenyWrite = 3;
constexpr off_t kHoldBase = off_t{1} << 32;
static_assert(sizeof(off_t) == 8, "record holds lie past 4 GiB");

bool DeniesRead(uint32_t access) {
  uint32_t share = access & 0xF0;
  return share == 0x10 || share == 0x30;
}

bool DeniesWrite(uint32_t access) {
  uint32_t share = access & 0xF0;
  return share == 0x10 || share == 0x20 || share == 0;
}

struct flock Region(short type, off_t byte) {
  // Zeroed because the open-file-description commands require l_pid to be 0.
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kLockBase + byte;
  l.l_len = 1;
  return l;
}

// True when some other open holds a lock on the byte.
bool Held(int fd, off_t byte) {
  // A write lock conflicts with shared and exclusive locks alike, so asking for one finds either
  // kind; F_OFD_GETLK sets nothing.
  struct flock l = Region(F_WRLCK, byte);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
  return l.l_type != F_UNLCK;
}

bool Share(int fd, off_t byte) {
  struct flock l = Region(F_RDLCK, byte);
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

}  // namespace

bool AccessReads(uint32_t access) { return (access & 0x0F) != 1; }
bool AccessWrites(uint32_t access) { return (access & 0x0F) != 0; }

// For access 0x22 (reads and writes, denies writing), another open that writes, denies reading or
// denies writing makes this false; one that only reads does not.
bool TakeSharing(int fd, uint32_t access) {
  bool reads = AccessReads(access), writes = AccessWrites(access);
  if (reads && Held(fd, kDenyRead)) return false;
  if (writes && Held(fd, kDenyWrite)) return false;
  if (DeniesRead(access) && Held(fd, kReading)) return false;
  if (DeniesWrite(access) && Held(fd, kWriting)) return false;
  bool ok = true;
  if (reads) ok = ok && Share(fd, kReading);
  if (writes) ok = ok && Share(fd, kWriting);
  if (DeniesRead(access)) ok = ok && Share(fd, kDenyRead);
  if (DeniesWrite(access)) ok = ok && Share(fd, kDenyWrite);
  return ok;
}

namespace {

struct flock HoldRegion(short type, uint32_t id) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kHoldBase + id;
  l.l_len = 1;
  return l;
}

}  // namespace

// Does not wait: false when another open holds the record. An exclusive lock needs fd to be open
// for writing.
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

}  // namespace host::btrieve
