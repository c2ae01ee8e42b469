// Sharing of one file between its opens, in this process and in others, by byte-range locks
// (open-file-description locks: two opens in one process meet each other as two processes
// do). The locks lie on bytes far past anything a driver reads or writes (advisory on Linux,
// mandatory on Windows, where nothing reaches them either):
//
//   base + 0  shared by every open that reads
//   base + 1  shared by every open that writes
//   base + 2  shared by every open that denies reading to others
//   base + 3  shared by every open that denies writing to others
//   base + 4  shared by every open; taken alone (exclusive) by an open that rewrites the file
//             while no other open has it (BeginSole)
//   base + 8  exclusive for the length of one append or write, so that appends from several
//             opens take their places one after another (AppendLock)
//   2^32 + n  exclusive while an open holds record n for update (HoldRecord)
//
// An open is refused when it would read what another denies reading, write what another
// denies writing, or deny what another already does. On Windows the same bytes and rules
// hold, with the system's byte-range locks on each open's handle.
#pragma once

#include <cstdint>

namespace host::kit {

// The access byte of OPEN: low nibble 0 read, 1 write, 2 both; high nibble 0x10 deny all,
// 0x20 deny writing (also 0), 0x30 deny reading, 0x40 deny nothing.
bool AccessReads(uint32_t access);
bool AccessWrites(uint32_t access);
bool AccessDeniesRead(uint32_t access);
bool AccessDeniesWrite(uint32_t access);
// True when two opens of one file cannot both hold it: one would read what the other denies
// reading, or write what the other denies writing. The locks below check the same between
// processes; this is for a driver that checks its own opens without them.
bool SharingConflicts(uint32_t mine, uint32_t other);

// Takes the sharing locks of an open on fd; false when another open's sharing refuses it, or
// another open is rewriting the file alone.
bool TakeSharing(int fd, uint32_t access);

// The file's only open: takes base + 4 exclusively (true) or finds another open (false).
// EndSole gives the lock back as shared.
// REQUIRES: fd took its sharing with TakeSharing, or no other open can know the file yet.
bool BeginSole(int fd);
void EndSole(int fd);

// Holds the append lock while it lives (waits for it).
class AppendLock {
 public:
  explicit AppendLock(int fd);
  ~AppendLock();
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  int fd_;
};

// Holding one record for update: the byte 2^32 + id, locked exclusively by the open of fd
// (opened for writing). The lock dies with the open (and its process), so nothing in the file
// keeps a record held after a crash. HoldRecord is false when another open holds the record;
// HeldElsewhere is true when an open other than fd's does.
// REQUIRES: fd does not hold id itself, for HoldRecord and HeldElsewhere (on Windows a handle's
// own lock is in its own way).
bool HoldRecord(int fd, uint32_t id);
void ReleaseRecord(int fd, uint32_t id);
bool HeldElsewhere(int fd, uint32_t id);

// The HOLD and RELEASE commands of an open of fd whose held record is *held (0: none):
// RELEASE lets it go; HOLD holds current in its place (kErrRecordNotAvailable when there is no
// current record, kErrFileLocked when another open holds it). The caller checks first that the
// open writes, since the lock is a write lock.
int32_t HoldOrRelease(bool hold, int fd, uint32_t current, uint32_t* held);

}  // namespace host::kit
