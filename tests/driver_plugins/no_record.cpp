// A library in the driver folder that exports no record of its own. It is linked to a blank
// driver library, so a lookup that searched its dependencies too would find theirs.
#include "host/drivers/kit/driver_export.h"

extern "C" DYNFILE_DRIVER_EXPORT int NoRecordHere() { return 1; }

// Uses the dependency, so that the linker keeps it.
extern "C" DriverRecord DYNFILE_ORDINAL_ONE_SYMBOL;
extern "C" DYNFILE_DRIVER_EXPORT void* DependencyRecord() { return &DYNFILE_ORDINAL_ONE_SYMBOL; }
