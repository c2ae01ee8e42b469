// What the library knows about file drivers by name:
// - the DriverLibraryTable, which turns a driver name as a definition gives it ("SPANDREX",
//   "dBase3", ...) into the file name of its driver library ("V60spxX.dll");
// - the DriverRegistry, the list of known drivers with their library stems, captions, display
//   names and default extensions, which the dictionary reader and writer use for a file's
//   DRIVER attribute.
//
// The registry is a process-wide object created empty by the drivers module's start hook and
// filled from its constant row texts on first use; it is destroyed by the stop hook. Unguarded:
// the library is used from one thread at a time.
#pragma once

#include <cstdint>

#include "model/grow_array.h"

namespace dynfile {

// ---- DriverLibraryTable ----

// Callers of ResolveDriverLibrary provide at least this many bytes.
inline constexpr uint32_t kDriverLibraryNameCapacity = 256;

// Copies the library file name of the driver (compared without case, in table order) into out,
// or the empty string when the table has no such driver. A null name resolves to nothing.
void ResolveDriverLibrary(const char* driverName, char* out);

// ---- DriverRegistry ----

// One known driver. Every text is a heap copy owned by the registry; extension is null for
// drivers that work on tables rather than files.
struct DriverEntry {
  char* name;
  char* libraryName;  // the stem with "X" appended ("V60ascX")
  char* displayName;
  char* caption;  // a menu caption with "&" before the accelerator letter
  char* extension;
};

class DriverRegistry {
 public:
  DriverRegistry();
  ~DriverRegistry();
  DriverRegistry(const DriverRegistry&) = delete;
  DriverRegistry& operator=(const DriverRegistry&) = delete;

  // Parses the row texts once; later calls do nothing.
  void Load();
  bool loaded() const { return loaded_ != 0; }

  // The index of the first entry whose name matches without case, or -1.
  int32_t Find(const char* name);
  // Entry i, or null when i is not below the entry count.
  const DriverEntry* EntryAt(uint32_t i);
  uint32_t count() const { return entries_.count(); }

 private:
  GrowArray entries_;  // of DriverEntry
  uint8_t loaded_;
};

// The process-wide registry (null before the drivers module starts and after it stops).
DriverRegistry* TheDriverRegistry();
void CreateDriverRegistry();
void DestroyDriverRegistry();

// The registry's operations, loading it first when it is not loaded yet.
int32_t FindDriver(const char* name);
// The entry's library name ("V60vnkX" for 2), or null when the index, taken as unsigned, is not
// below the entry count (so -1 gives null).
const char* DriverLibraryName(int32_t index);
// The entry's default extension ("DAT" for 2), or null as above and for a driver without one.
const char* DriverExtension(int32_t index);

}  // namespace dynfile
