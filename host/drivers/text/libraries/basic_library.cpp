// The BASIC driver library: its record, exported as ordinal 1.
#include "host/drivers/kit/driver_export.h"
#include "host/drivers/text/text_library.h"

DYNFILE_EXPORT_DRIVER_RECORD(host::text::MakeTextDriverRecord(host::text::BasicDriver()));
