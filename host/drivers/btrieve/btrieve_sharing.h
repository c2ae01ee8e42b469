// Sharing between the opens of one BTRIEVE file, in this process and in others, through
// open-file-description locks on the file (so that two opens in one process meet each other as
// two processes do). LMDB locks only its lock file, so these bytes of the data file, far past
// any page it uses, are free for it:
//
//   base + 0  held (shared) by every open that reads
//   base + 1  held by every open that writes
//   base + 2  held by every open that denies reading to others
//   base + 3  held by every open that denies writing to others
//
// An open is refused (access denied) when it would read what another denies reading, write
// what another denies writing, or deny what another already does.
//
// A record held for update (SEND "HOLD") is the byte 2^32 + its id, locked exclusively by the
// open that holds it; PUT and DELETE of another open, and its own HOLD, meet the lock.
#pragma once

#include <cstdint>

namespace host::btrieve {

// The access byte of OPEN: low nibble 0 read, 1 write, 2 both; high nibble 0x10 deny all,
// 0x20 deny writing (also 0), 0x30 deny reading, 0x40 deny nothing.
bool AccessReads(uint32_t access);
bool AccessWrites(uint32_t access);

// Takes the sharing locks of an open on fd (the file opened for reading); false when another
// open's sharing refuses it.
bool TakeSharing(int fd, uint32_t access);

// Holds record id for the open of fd (opened for writing); false when another open holds it.
bool HoldRecord(int fd, uint32_t id);
void ReleaseRecord(int fd, uint32_t id);
// True when an open other than fd's holds record id.
bool HeldElsewhere(int fd, uint32_t id);

}  // namespace host::btrieve
