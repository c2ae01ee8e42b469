// The DriverLibraryCache: every driver library this library has asked for, keyed by its file
// name after normalisation (upper case, ".DLL" appended when the name has no extension), with
// the library's module handle (0 while it is not loaded). A library is loaded at most once per
// process, however many files use it, and stays loaded until the drivers module stops, which
// frees every loaded library.
//
// LoadDriverRecord is the one way in: it hands out the DriverRecord that a driver library
// exports under ordinal 1. It sets no error code; callers turn null into their own error.
#pragma once

#include <cstdint>

#include "drivers/name_hash_table.h"
#include "runtime/driver_interface.h"
#include "runtime/windows_api.h"

namespace dynfile {

// Room for a normalised library name with its terminator.
inline constexpr uint32_t kLibraryNameBufferSize = 260;

// Writes the normalised form of name into out (kLibraryNameBufferSize bytes): upper case, and
// ".DLL" appended unless a "." follows the last "\". False, with out empty, when the name is
// null, empty, or too long to take ".DLL" within the buffer.
bool NormaliseLibraryName(const char* name, char* out);

class DriverLibraryCache {
 public:
  DriverLibraryCache();
  // Frees every loaded library.
  ~DriverLibraryCache();
  DriverLibraryCache(const DriverLibraryCache&) = delete;
  DriverLibraryCache& operator=(const DriverLibraryCache&) = delete;

  // The module handle of the library with this normalised name, loading it when the entry has
  // none; 0 when it cannot be loaded (the entry stays, with handle 0, so that the next request
  // tries again).
  HMODULE Load(const char* normalisedName);

  uint32_t Count() const { return table_.Count(); }
  uint32_t SlotCount() const { return table_.SlotCount(); }

 private:
  NameHashTable<HMODULE> table_;
};

// The process-wide cache (null before the drivers module starts and after it stops).
DriverLibraryCache* TheDriverLibraryCache();
void CreateDriverLibraryCache();
void DestroyDriverLibraryCache();

// The DriverRecord of the driver library with this name (normalised first), loading the
// library once; null when the library cannot be loaded or has no ordinal 1.
DriverRecord* LoadDriverRecord(const char* libraryName);

}  // namespace dynfile
