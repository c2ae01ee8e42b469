// Sharing of one data file between its opens, in this process and in others, by byte-range
// locks (open-file-description locks: two opens in one process meet as two processes do). The
// locks are advisory and lie on bytes that no reader or writer of the file uses:
//
//   base + 0  shared by every open that reads
//   base + 1  shared by every open that writes
//   base + 2  shared by every open that denies reading to others
//   base + 3  shared by every open that denies writing to others
//   base + 4  shared by every open; taken alone (exclusive) to rewrite the file
//   base + 8  exclusive for the length of one append, so that appends from several opens
//             follow one another
//
// An open is refused when it would read what another denies reading, write what another denies
// writing, or deny what another already does. On Windows the locks are not taken: the opens of
// one process still check each other (text_driver.h), other processes are not seen.
#pragma once

#include <cstdint>

namespace host::text {

// The access byte of OPEN: low nibble 0 read, 1 write, 2 both; high nibble 0x10 deny all,
// 0x20 deny writing (also 0), 0x30 deny reading, 0x40 deny nothing.
bool AccessReads(uint32_t access);
bool AccessWrites(uint32_t access);
bool AccessDeniesRead(uint32_t access);
bool AccessDeniesWrite(uint32_t access);

// Takes the sharing locks of an open on fd; false when another open's sharing refuses it.
bool TakeSharing(int fd, uint32_t access);

// The file's only open: takes base + 4 exclusively (true) or finds another open (false).
// EndSole gives the lock back as shared.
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

}  // namespace host::text
