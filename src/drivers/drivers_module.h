// Start and stop hooks of the drivers module: the DriverRegistry and the DriverLibraryCache.
#pragma once

namespace dynfile {

void StartDriversModule();
void StopDriversModule();

}  // namespace dynfile
