// Locks of a VARNAK data file. Sharing between opens (OPEN's access byte, in this process and
// in others) is the kit's (host/drivers/kit/sharing_locks.h). Beside it the file has its
// statement lock, on a byte far past any record (base + 16 of the kit's lock region):
// exclusive for every statement that writes (record first, then the header) and for the whole
// of a transaction frame, shared for a statement that reads a file others may write when it
// cannot read without it, so that no reader sees a record without its header. A record held
// for update is the kit's record hold on its slot number.
#pragma once

#include "host/drivers/kit/sharing_locks.h"

namespace host::varnak {

using kit::AccessDeniesWrite;
using kit::HeldElsewhere;
using kit::HoldRecord;
using kit::ReleaseRecord;
using kit::AccessReads;
using kit::AccessWrites;
using kit::TakeSharing;

// Takes the statement lock (waiting for it) and gives it back.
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
