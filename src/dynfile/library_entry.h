// The library's entry point and its module descriptor. The operating system's four events are
// handed to the run-time, which runs the start hook of every module listed in
// library_entry.cpp at process attach and their stop hooks at detach.
#pragma once

#include <cstdint>

#include "runtime/platform.h"
#include "runtime/startup.h"

namespace dynfile {
const ModuleDescriptor& LibraryModules();
}

// event: kProcessAttach, kProcessDetach, kThreadAttach or kThreadDetach. Answers what the
// run-time answers; any other event code is returned unchanged.
extern "C" int32_t DynFileLibraryEntry(void* instance, uint32_t event, void* reserved);
