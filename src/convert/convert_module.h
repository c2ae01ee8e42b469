// Start and stop hooks of the conversion procedure's module: the run-time's services, and the
// module's FIELDS queue (the conversion's assignments, emptied at the end of every call).
#pragma once

#include "runtime/queues.h"

namespace dynfile {

void StartConversionModule();
void StopConversionModule();

// The FIELDS queue; null before the module starts and after it stops.
QueueBlock* ConversionFieldsQueue();

}  // namespace dynfile
