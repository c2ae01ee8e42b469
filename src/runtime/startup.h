// Start and stop. The library's entry point hands the operating system's four events to the
// run-time; at process attach the run-time starts itself and runs the start hook of every
// module of the library, at detach it runs their stop hooks (last module first) and stops.
//
// Implemented by the run-time (the host on this machine); declarations only.
#pragma once

#include <cstdint>

// One module of the library with its start and stop hooks (either may be null).
struct ModuleHooks {
  const char* name;
  void (*start)();
  void (*stop)();
};

// The library's module descriptor: its modules in start order.
struct ModuleDescriptor {
  const ModuleHooks* modules;
  uint32_t count;
};

// Event codes of the entry point (the operating system's values).
enum EntryEvent : uint32_t {
  kProcessDetach = 0,
  kProcessAttach = 1,
  kThreadAttach = 2,
  kThreadDetach = 3,
};

extern "C" {
int32_t __sysinit(const ModuleDescriptor* library);
int32_t __systerm();
int32_t __systhrinit();
int32_t __systhrterm();
// Starts the run-time's own services for a module that calls it (the conversion module).
void Vrk$init();
}
