#include "drivers/drivers_module.h"

namespace dynfile {

// The registry and the library cache are created here when they exist.
void StartDriversModule() {}

void StopDriversModule() {}

}  // namespace dynfile
