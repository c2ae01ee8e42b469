// The dBase3 driver library: its record, exported as ordinal 1.
#include "host/drivers/dbf/dbf_module.h"
#include "host/drivers/kit/driver_export.h"

DYNFILE_EXPORT_DRIVER_RECORD(host::dbf::MakeDbfDriverRecord(host::dbf::Flavour::kDbase3));
