// The ASCII, BASIC and DOS drivers as driver libraries: one DriverRecord each, under the library
// file names "V60ascX.dll", "V60basX.dll" and "V60dosX.dll", and the host service hooks that
// register them and, at the end, close every file they still have open.
#pragma once

#include "runtime/driver_interface.h"

namespace host::text {

DriverRecord* AsciiDriverRecord();
DriverRecord* BasicDriverRecord();
DriverRecord* DosDriverRecord();

void StartTextModules();
void StopTextModules();

}  // namespace host::text
