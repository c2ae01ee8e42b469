// Sharing between the opens of one .DBF file, in this process and in others, through
// byte-range locks on the file (open-file-description locks, so that two opens in one process
// meet each other as two processes do). The locked bytes lie far past any record:
//
//   base + 0  held (shared) by every open that reads
//   base + 1  held by every open that writes
//   base + 2  held by every open that denies reading to others
//   base + 3  held by every open that denies writing to others
//   base + 8  held exclusively for the length of one write, so that appends from several
//             opens take record numbers one after another
//
// An open is refused (access denied) when it would read what another denies reading, write
// what another denies writing, or deny what another already does.
#pragma once

#include <cstdint>

namespace host::dbf {

// The access byte of OPEN: low nibble 0 read, 1 write, 2 both; high nibble 0x10 deny all,
// 0x20 deny writing (also 0), 0x30 deny reading, 0x40 deny nothing.
bool AccessReads(uint32_t access);
bool AccessWrites(uint32_t access);

// Takes the sharing locks of an open on fd; false when another open's sharing refuses it.
bool TakeSharing(int fd, uint32_t access);

// Holds the write lock while it lives (waits for it).
class WriteLock {
 public:
  explicit WriteLock(int fd);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  int fd_;
};

}  // namespace host::dbf
