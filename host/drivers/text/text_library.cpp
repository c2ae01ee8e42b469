// The driver record of a text driver library.
#include "host/drivers/text/text_library.h"

#include "host/drivers/kit/library_lifetime.h"

namespace host::text {
namespace {

TextDriver* unloading = nullptr;  // the one driver of this library

void CloseFilesAtUnload() {
  if (unloading != nullptr) unloading->CloseAll();
}

}  // namespace

DriverRecord MakeTextDriverRecord(TextDriver& driver) {
  unloading = &driver;
  kit::AtLibraryUnload(CloseFilesAtUnload);
  return kit::MakeDriverRecord(driver);
}

}  // namespace host::text
