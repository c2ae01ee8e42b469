// Start and stop of the run-time and of the libraries that use it. Each library attaches with
// its module descriptor and gets its modules started; detaching stops the modules of the
// library that attached last, in reverse order. The host's own services start with the first
// library and stop with the last one.
#include "runtime/startup.h"

#include <vector>

#include "host/runtime/host_services.h"
#include "runtime/error_code.h"

namespace {

std::vector<const ModuleDescriptor*>& Attached() {
  // Never destroyed: a shared library may detach during the process's exit, after the static
  // objects of the program are gone.
  static auto* attached = new std::vector<const ModuleDescriptor*>;
  return *attached;
}

bool hostStarted = false;
bool vrkInitialised = false;

}  // namespace

extern "C" int32_t __sysinit(const ModuleDescriptor* descriptor) {
  if (!hostStarted) {
    host::StartHostServices();
    hostStarted = true;
  }
  for (const ModuleDescriptor* d : Attached()) {
    if (d == descriptor) return 1;  // already attached
  }
  Attached().push_back(descriptor);
  if (descriptor != nullptr) {
    for (uint32_t i = 0; i < descriptor->count; ++i) {
      if (descriptor->modules[i].start) descriptor->modules[i].start();
    }
  }
  return 1;
}

extern "C" int32_t __systerm() {
  if (!Attached().empty()) {
    const ModuleDescriptor* descriptor = Attached().back();
    Attached().pop_back();
    if (descriptor != nullptr) {
      for (uint32_t i = descriptor->count; i > 0; --i) {
        if (descriptor->modules[i - 1].stop) descriptor->modules[i - 1].stop();
      }
    }
  }
  if (Attached().empty() && hostStarted) {
    host::StopHostServices();
    hostStarted = false;
    vrkInitialised = false;
  }
  return 1;
}

extern "C" int32_t __systhrinit() { return 1; }
extern "C" int32_t __systhrterm() { return 1; }

extern "C" void Vrk$init() {
  if (vrkInitialised) return;
  vrkInitialised = true;
  Vrk$clearerror();
}
