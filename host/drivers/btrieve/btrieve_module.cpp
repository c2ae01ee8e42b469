// The BTRIEVE driver library: its record, exported as ordinal 1, and what it closes when it is
// unloaded.
#include "host/drivers/btrieve/btrieve_driver.h"
#include "host/drivers/btrieve/btrieve_store.h"
#include "host/drivers/kit/driver_base.h"
#include "host/drivers/kit/driver_export.h"
#include "host/drivers/kit/library_lifetime.h"

namespace host::btrieve {
namespace {

void CloseEverything() {
  TheBtrieveDriver().CloseAll();
  CloseAllEnvironments();
}

const bool closesAtUnload = (kit::AtLibraryUnload(CloseEverything), true);

}  // namespace
}  // namespace host::btrieve

DYNFILE_EXPORT_DRIVER_RECORD(host::kit::MakeDriverRecord(host::btrieve::TheBtrieveDriver()));
