// The text driver libraries' exports and registration.
#include "host/drivers/text/text_module.h"

#include <cstring>

#include "host/drivers/text/text_driver.h"
#include "host/runtime/library_loading.h"

namespace host::text {
namespace {

DriverRecord* MakeRecord(TextDriver& driver) {
  auto* r = new DriverRecord();
  // The driver's own part of the record starts with its name.
  std::strncpy(reinterpret_cast<char*>(r->driverOwn0), driver.Name(), sizeof r->driverOwn0 - 1);
  r->entry = static_cast<FileDriver*>(&driver);
  // No descriptions are ever attached: the sizes are those of empty records.
  r->fieldInfoSize = 0;
  r->keyInfoSize = 0;
  r->memoInfoSize = 0;
  return r;
}

}  // namespace

DriverRecord* AsciiDriverRecord() {
  static DriverRecord* record = MakeRecord(AsciiDriver());
  return record;
}
DriverRecord* BasicDriverRecord() {
  static DriverRecord* record = MakeRecord(BasicDriver());
  return record;
}
DriverRecord* DosDriverRecord() {
  static DriverRecord* record = MakeRecord(DosDriver());
  return record;
}

void StartTextModules() {
  RegisterLibraryModule({"V60ASCX.DLL", AsciiDriverRecord(), nullptr, nullptr});
  RegisterLibraryModule({"V60BASX.DLL", BasicDriverRecord(), nullptr, nullptr});
  RegisterLibraryModule({"V60DOSX.DLL", DosDriverRecord(), nullptr, nullptr});
}

void StopTextModules() {
  AsciiDriver().CloseAll();
  BasicDriver().CloseAll();
  DosDriver().CloseAll();
  UnregisterLibraryModule("V60ASCX.DLL");
  UnregisterLibraryModule("V60BASX.DLL");
  UnregisterLibraryModule("V60DOSX.DLL");
}

}  // namespace host::text
