// Start and stop of the run-time and of the library's modules. The host starts its own
// services first and stops them last; the library's modules run between, stopped in the
// reverse of their start order.
#include "runtime/startup.h"

#include "host/runtime/host_services.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"

namespace {
const ModuleDescriptor* library = nullptr;
bool started = false;
bool vrkInitialised = false;
}  // namespace

extern "C" int32_t __sysinit(const ModuleDescriptor* descriptor) {
  if (started) return 1;
  started = true;
  host::StartHostServices();
  library = descriptor;
  if (library != nullptr) {
    for (uint32_t i = 0; i < library->count; ++i) {
      if (library->modules[i].start) library->modules[i].start();
    }
  }
  return 1;
}

extern "C" int32_t __systerm() {
  if (!started) return 1;
  if (library != nullptr) {
    for (uint32_t i = library->count; i > 0; --i) {
      if (library->modules[i - 1].stop) library->modules[i - 1].stop();
    }
  }
  library = nullptr;
  host::StopHostServices();
  vrkInitialised = false;
  started = false;
  return 1;
}

extern "C" int32_t __systhrinit() { return 1; }
extern "C" int32_t __systhrterm() { return 1; }

extern "C" void Vrk$init() {
  if (vrkInitialised) return;
  vrkInitialised = true;
  Vrk$clearerror();
}
