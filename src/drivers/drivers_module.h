// Start and stop hooks of the drivers: the DriverRegistry and the DriverLibraryCache.
#pragma once

namespace dynfile {

void StartDriversModule();
void StopDriversModule();

}  // namespace dynfile
