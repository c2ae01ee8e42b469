// The driver library cache and LoadDriverRecord.
#include "drivers/driver_library_cache.h"

#include <cstdint>
#include <cstring>

namespace dynfile {

namespace {

constexpr char kDefaultExtension[] = ".DLL";
constexpr uint32_t kFirstValidHandle = 32;  // handles below are the loader's failure codes

DriverLibraryCache* cache = nullptr;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

bool NormaliseLibraryName(const char* name, char* out) {
  out[0] = '\0';
  if (name == nullptr || name[0] == '\0') return false;
  size_t length = std::strlen(name);
  // The longest name that still takes ".DLL" and the terminator.
  if (length > kLibraryNameBufferSize - sizeof kDefaultExtension) return false;
  for (size_t i = 0; i < length; ++i) out[i] = Upper(name[i]);
  out[length] = '\0';

  // A "." after the last "\" is an extension; a "." inside a directory name is not.
  bool hasExtension = false;
  for (size_t i = length; i > 0; --i) {
    char c = out[i - 1];
    if (c == '.') {
      hasExtension = true;
      break;
    }
    if (c == '\\') break;
  }
  if (!hasExtension) std::memcpy(out + length, kDefaultExtension, sizeof kDefaultExtension);
  return true;
}

DriverLibraryCache::DriverLibraryCache() : table_(NameCase::kExact) {}

DriverLibraryCache::~DriverLibraryCache() {
  table_.ForEach([](std::string_view, HMODULE& module) {
    if (module != nullptr) Vrw$FreeLibrary(module);
    module = nullptr;
  });
}

HMODULE DriverLibraryCache::Load(const char* normalisedName) {
  HMODULE* module = table_.FindOrAdd(normalisedName, nullptr);
  if (*module != nullptr) return *module;

  // Keep Windows from showing its own box when the library file is missing.
  UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  HMODULE loaded = Vrw$LoadLibrary(normalisedName);
  SetErrorMode(previousMode);
  if (reinterpret_cast<uintptr_t>(loaded) < kFirstValidHandle) loaded = nullptr;
  *module = loaded;
  return loaded;
}

DriverLibraryCache* TheDriverLibraryCache() { return cache; }

void CreateDriverLibraryCache() {
  if (cache == nullptr) cache = new DriverLibraryCache;
}

void DestroyDriverLibraryCache() {
  delete cache;
  cache = nullptr;
}

DriverRecord* LoadDriverRecord(const char* libraryName) {
  if (cache == nullptr) return nullptr;
  char name[kLibraryNameBufferSize];
  if (!NormaliseLibraryName(libraryName, name)) return nullptr;
  HMODULE module = cache->Load(name);
  if (module == nullptr) return nullptr;
  // Ordinal 1 is passed as a name pointer whose value is the ordinal.
  FARPROC record = GetProcAddress(module, reinterpret_cast<const char*>(static_cast<uintptr_t>(1)));
  return reinterpret_cast<DriverRecord*>(record);
}

}  // namespace dynfile
