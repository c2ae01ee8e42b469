// A count of the records that ADD and APPEND have written in this process, for programs that
// show the progress of work done inside one call (a conversion). Readable from any thread.
#pragma once

#include <cstdint>

namespace host {

uint64_t RecordsWritten();

// Called by the file statements after each record a driver has written.
void CountRecordWritten();

}  // namespace host
