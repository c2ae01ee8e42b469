// What each of the three driver libraries exports: the DriverRecord of its driver (entry is the
// host::FileDriver of the driver; the drivers attach no descriptions, so the three sizes are 0),
// with the driver's open files closed when the library is unloaded.
#pragma once

#include "host/drivers/text/text_driver.h"
#include "runtime/driver_interface.h"

namespace host::text {

// REQUIRES: called once, while the library is being loaded.
DriverRecord MakeTextDriverRecord(TextDriver& driver);

}  // namespace host::text
