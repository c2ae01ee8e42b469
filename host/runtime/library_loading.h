// The host's library loading: driver modules are linked into the host and registered here
// under their library file names (upper case, "V60SPXX.DLL"). Vrw$LoadLibrary finds a module by
// the file-name part of the name it is given (compared without case; ".DLL" assumed when that
// part has no extension) and answers a handle of 32 or more, or 0; GetProcAddress with ordinal
// 1 gives the module's DriverRecord. Each module counts its loads and references so that tests
// can check how often a library was loaded, and every name asked for is logged in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/driver_interface.h"

namespace host {

struct LibraryModule {
  const char* fileName;    // upper case, with extension
  DriverRecord* ordinal1;  // the module's export under ordinal 1 (null: none)
  void (*onLoad)();        // called when the first reference is taken (may be null)
  void (*onUnload)();      // called when the last reference is freed (may be null)
};

// Registers a module; a module already registered under the same name is replaced. The module's
// texts and record must outlive the registration.
void RegisterLibraryModule(const LibraryModule& module);
void UnregisterLibraryModule(const char* fileName);

// Successful loads of the module so far, and references currently held; 0 for a name that is
// not registered.
uint32_t LibraryLoadCount(const char* fileName);
uint32_t LibraryReferenceCount(const char* fileName);

// Every name given to Vrw$LoadLibrary, in order, whether it was found or not.
const std::vector<std::string>& LibraryLoadRequests();
void ClearLibraryLoadRequests();

// Host service hooks: start with no module registered; stop drops every registration.
void StartLibraryLoading();
void StopLibraryLoading();

}  // namespace host
