// The record of a .DBF driver library.
#include "host/drivers/dbf/dbf_module.h"

#include "host/drivers/dbf/dbf_driver.h"
#include "host/drivers/kit/library_lifetime.h"

namespace host::dbf {

namespace {

DbfDriver* unloading = nullptr;  // the driver of this library

void CloseFilesAtUnload() {
  if (unloading != nullptr) unloading->CloseAll();
}

}  // namespace

DriverRecord MakeDbfDriverRecord(Flavour flavour) {
  DbfDriver& driver = DriverFor(flavour);
  DriverRecord r = kit::MakeDriverRecord(driver);
  unloading = &driver;
  kit::AtLibraryUnload(CloseFilesAtUnload);
  return r;
}

}  // namespace host::dbf
