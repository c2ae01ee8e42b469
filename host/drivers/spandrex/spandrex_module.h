// The SPANDREX driver as a driver library: its DriverRecord (exported under ordinal 1 of the
// module "V60SPXX.DLL", which the host's library loading knows it by) and the host service
// hooks that register the module and, at the end, close every file the driver still has open.
#pragma once

#include "runtime/driver_interface.h"

namespace host::spandrex {

// The library file name the driver is registered under.
inline constexpr const char kLibraryFileName[] = "V60spxX.dll";

// The driver's record: entry is the host::FileDriver of the driver, and the three sizes are
// those of the description records the driver attaches (file_description.h).
DriverRecord* SpandrexDriverRecord();

void StartSpandrexModule();
void StopSpandrexModule();

}  // namespace host::spandrex
