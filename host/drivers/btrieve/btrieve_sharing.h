// Sharing between the opens of one BTRIEVE file, in this process and in others: the kit's
// byte-range locks (host/drivers/kit/sharing_locks.h) on a descriptor of the data file that
// the driver opens beside LMDB's own. LMDB locks only its lock file and reads and writes pages
// far below the kit's lock bytes, so they are free for it on Linux and on Windows (where the
// locks are mandatory). A record held for update (SEND "HOLD") is the kit's record hold on the
// record's id.
#pragma once

#include "host/drivers/kit/sharing_locks.h"

namespace host::btrieve {

using kit::AccessReads;
using kit::AccessWrites;
using kit::HeldElsewhere;
using kit::HoldRecord;
using kit::ReleaseRecord;
using kit::TakeSharing;

}  // namespace host::btrieve
