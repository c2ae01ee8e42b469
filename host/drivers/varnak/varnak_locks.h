// Sharing of a VARNAK data file between its opens, in this process and in others, by
// byte-range locks (open-file-description locks, so that two opens in one process meet as two
// processes do). The locks lie on bytes far past any record:
//
//   base + 0  shared by every open that reads
//   base + 1  shared by every open that writes
//   base + 2  shared by every open that denies reading to others
//   base + 3  shared by every open that denies writing to others
//   base + 8  the file's statement lock: exclusive for every statement that writes (record
//             first, then the header), shared for a statement that reads a file others may
//             write, so that no reader sees a record without its header
//
// An open is refused when it would read what another denies reading, write what another denies
// writing, or deny what another already does.
#pragma once

#include <cstdint>

namespace host::varnak {

// The access byte of OPEN: low nibble 0 read, 1 write, 2 both; high nibble 0x10 deny all,
// 0x20 deny writing (also 0), 0x30 deny reading, 0x40 deny nothing.
bool AccessReads(uint32_t access);
bool AccessWrites(uint32_t access);
bool AccessDeniesWrite(uint32_t access);

// Takes the sharing locks of an open on fd; false when another open's sharing refuses it.
bool TakeSharing(int fd, uint32_t access);

// Takes the statement lock (waiting for it) and gives it back: a transaction frame holds it
// exclusively from its start to its end.
void LockStatements(int fd, bool exclusive);
void UnlockStatements(int fd);
// Takes the statement lock exclusively if no other open holds it; false otherwise.
bool TryLockStatements(int fd);

// Holds the statement lock while it lives: exclusive (writing) or shared, waiting for it.
// A lock on fd < 0 does nothing.
class StatementLock {
 public:
  StatementLock(int fd, bool exclusive);
  ~StatementLock();
  StatementLock(const StatementLock&) = delete;
  StatementLock& operator=(const StatementLock&) = delete;

 private:
  int fd_;
};

}  // namespace host::varnak
