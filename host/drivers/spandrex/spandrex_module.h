// The SPANDREX driver as a driver library ("V60spxX"): it exports its DriverRecord as ordinal 1
// and, when the library is unloaded, closes every file the driver still has open.
#pragma once

#include "runtime/driver_interface.h"

namespace host::spandrex {

// The driver's record: entry is the host::FileDriver of the driver, and the three sizes are
// those of the description records the driver attaches (host/drivers/kit/file_description.h).
DriverRecord MakeSpandrexDriverRecord();

}  // namespace host::spandrex
