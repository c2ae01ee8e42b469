/*
 * Gives the run-time a table of modules at process attach and passes the detach and thread events
 * on without it, answering with whatever the run-time returns.
 */
#include "dynfile/library_entry.h"

#include "convert/convert_module.h"
#include "dictreader/dictreader_module.h"
#include "drivers/drivers_module.h"

namespace dynfile {

namespace {
// In start order; stopped in reverse.
const ModuleHooks kModules[] = {
    {"keywords", StartDictionaryReaderModule, StopDictionaryReaderModule},
    {"drivers", StartDriversModule, StopDriversModule},
    {"conversion", StartConversionModule, StopConversionModule},
};
// The count is worked out from the array, 3 at present, so a module added to the table is counted
// without a second edit.
const ModuleDescriptor kLibrary = {kModules, sizeof kModules / sizeof kModules[0]};
}  // namespace

const ModuleDescriptor& LibraryModules() { return kLibrary; }

}  // namespace dynfile

extern "C" int32_t DynFileLibraryEntry(void*, uint32_t event, void*) {
  switch (event) {
    case kProcessAttach:
      return __sysinit(&dynfile::LibraryModules());
    case kProcessDetach:
      return __systerm();
    case kThreadAttach:
      return __systhrinit();
    case kThreadDetach:
      return __systhrterm();
    default:
      return static_cast<int32_t>(event);
  }
}
