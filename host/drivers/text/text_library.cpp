// The driver record of a text driver library.
#include "host/drivers/text/text_library.h"

#include <cstring>

#include "host/drivers/kit/library_lifetime.h"

namespace host::text {
namespace {

TextDriver* unloading = nullptr;  // the one driver of this library

void CloseFilesAtUnload() {
  if (unloading != nullptr) unloading->CloseAll();
}

}  // namespace

DriverRecord MakeTextDriverRecord(TextDriver& driver) {
  DriverRecord r{};
  // The driver's own part of the record starts with its name.
  std::strncpy(reinterpret_cast<char*>(r.driverOwn0), driver.Name(), sizeof r.driverOwn0 - 1);
  r.entry = static_cast<FileDriver*>(&driver);
  unloading = &driver;
  kit::AtLibraryUnload(CloseFilesAtUnload);
  return r;
}

}  // namespace host::text
