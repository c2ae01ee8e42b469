// What each of the three driver libraries exports: the kit's DriverRecord of its driver, with
// the driver's open files closed when the library is unloaded.
#pragma once

#include "host/drivers/text/text_driver.h"
#include "runtime/driver_interface.h"

namespace host::text {

// REQUIRES: called once, while the library is being loaded.
DriverRecord MakeTextDriverRecord(TextDriver& driver);

}  // namespace host::text
