// A driver library for the loading tests: a record with no driver behind it (the test that
// loads it puts its own driver object in entry), whose own part holds the name "BLANK" and,
// from byte 8, the process error mode that was set while the library was being loaded.
#include <cstdint>
#include <cstring>

#include "host/drivers/kit/driver_export.h"
#include "runtime/windows_api.h"

namespace {

DriverRecord MakeBlankRecord() {
  DriverRecord r{};
  std::memcpy(r.driverOwn0, "BLANK", 5);
  UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  std::memcpy(r.driverOwn0 + 8, &mode, sizeof mode);
  return r;
}

}  // namespace

DYNFILE_EXPORT_DRIVER_RECORD(MakeBlankRecord());
