// The table of the host's services, in start order; stopped in reverse.
#include "host/runtime/host_services.h"

#include <cstddef>

#include "host/runtime/expressions/bindings.h"
#include "host/runtime/library_loading.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/views/view_driver.h"

namespace host {
namespace {

struct HostService {
  const char* name;
  void (*start)();
  void (*stop)();
};

void StartValueStack() {
  ClearStack();
  ResetStackUnderflows();
}
void StopValueStack() { ClearStack(); }

const HostService kServices[] = {
    {"value stack", StartValueStack, StopValueStack},
    {"library loading", StartLibraryLoading, StopLibraryLoading},
    // Bound names and view descriptors refer to the program's storage: none outlives a run.
    {"bindings", ClearBindings, ClearBindings},
    {"view descriptors", ClearViewDescriptors, ClearViewDescriptors},
};

}  // namespace

void StartHostServices() {
  for (const HostService& s : kServices) {
    if (s.start) s.start();
  }
}

void StopHostServices() {
  for (size_t i = sizeof kServices / sizeof kServices[0]; i > 0; --i) {
    if (kServices[i - 1].stop) kServices[i - 1].stop();
  }
}

}  // namespace host
