// The drivers module's start and stop hooks: they create the process-wide DriverRegistry and
// DriverLibraryCache, and destroy them in the order that frees every loaded driver library
// before the registry's entries go.
#include "drivers/drivers_module.h"

#include "drivers/driver_library_cache.h"
#include "drivers/driver_registry.h"

namespace dynfile {

void StartDriversModule() {
  CreateDriverRegistry();
  CreateDriverLibraryCache();
}

void StopDriversModule() {
  DestroyDriverLibraryCache();
  DestroyDriverRegistry();
}

}  // namespace dynfile
