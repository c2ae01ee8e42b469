// Start and stop hooks of the conversion procedure's module: the run-time's services and the
// module's queue.
#pragma once

namespace dynfile {

void StartConversionModule();
void StopConversionModule();

}  // namespace dynfile
