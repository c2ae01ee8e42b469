// The record of a .DBF driver library.
#include "host/drivers/dbf/dbf_module.h"

#include <cstring>

#include "host/drivers/dbf/dbf_description.h"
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
  DriverRecord r{};
  DbfDriver& driver = DriverFor(flavour);
  // The driver's own part of the record starts with its name.
  std::strncpy(reinterpret_cast<char*>(r.driverOwn0), driver.Name(), sizeof r.driverOwn0 - 1);
  r.entry = static_cast<FileDriver*>(&driver);
  r.fieldInfoSize = sizeof(FieldRecord);
  r.keyInfoSize = sizeof(KeyRecord);
  r.memoInfoSize = sizeof(MemoRecord);
  unloading = &driver;
  kit::AtLibraryUnload(CloseFilesAtUnload);
  return r;
}

}  // namespace host::dbf
