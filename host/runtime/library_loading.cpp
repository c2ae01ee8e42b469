// Library loading over the registered driver modules, and GetProcAddress.
#include "host/runtime/library_loading.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/windows_api.h"

namespace host {
namespace {

struct Registration {
  LibraryModule module;
  std::string name;  // upper case
  uint32_t loads = 0;
  uint32_t references = 0;
  bool registered = false;
};

// A module's handle is derived from its slot, which is never reused: a handle stays tied to
// the registration it was given for. Slot i has the handle (i + 1) * 0x10000.
constexpr uintptr_t kHandleStep = 0x10000;

// Never destroyed: a library may detach (and stop the host) during the process's exit, after
// the program's static objects are gone.
std::vector<Registration>& Registrations() {
  static auto* registrations = new std::vector<Registration>;
  return *registrations;
}

std::vector<std::string>& Requests() {
  static auto* requests = new std::vector<std::string>;
  return *requests;
}

std::string Upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

// The file-name part of a library name, upper case, with ".DLL" when it has no extension.
std::string ModuleNameOf(std::string_view name) {
  size_t cut = name.find_last_of("\\/:");
  std::string file = Upper(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (!file.empty() && file.find('.') == std::string::npos) file += ".DLL";
  return file;
}

Registration* FindByName(std::string_view fileName) {
  std::string name = Upper(fileName);
  for (Registration& r : Registrations()) {
    if (r.registered && r.name == name) return &r;
  }
  return nullptr;
}

Registration* FindByHandle(HMODULE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value % kHandleStep != 0) return nullptr;
  size_t slot = value / kHandleStep - 1;
  std::vector<Registration>& all = Registrations();
  if (slot >= all.size() || !all[slot].registered) return nullptr;
  return &all[slot];
}

HMODULE HandleOf(const Registration* r) {
  size_t slot = static_cast<size_t>(r - Registrations().data());
  return reinterpret_cast<HMODULE>((slot + 1) * kHandleStep);
}

}  // namespace

void RegisterLibraryModule(const LibraryModule& module) {
  if (module.fileName == nullptr) return;
  UnregisterLibraryModule(module.fileName);
  Registration r;
  r.module = module;
  r.name = Upper(module.fileName);
  r.registered = true;
  Registrations().push_back(r);
}

void UnregisterLibraryModule(const char* fileName) {
  if (fileName == nullptr) return;
  if (Registration* r = FindByName(fileName)) {
    if (r->references > 0 && r->module.onUnload) r->module.onUnload();
    r->references = 0;
    r->registered = false;
  }
}

uint32_t LibraryLoadCount(const char* fileName) {
  Registration* r = fileName ? FindByName(fileName) : nullptr;
  return r ? r->loads : 0;
}

uint32_t LibraryReferenceCount(const char* fileName) {
  Registration* r = fileName ? FindByName(fileName) : nullptr;
  return r ? r->references : 0;
}

const std::vector<std::string>& LibraryLoadRequests() { return Requests(); }
void ClearLibraryLoadRequests() { Requests().clear(); }

void StartLibraryLoading() {
  Registrations().clear();
  Requests().clear();
}

void StopLibraryLoading() {
  for (Registration& r : Registrations()) {
    if (r.registered && r.references > 0 && r.module.onUnload) r.module.onUnload();
  }
  Registrations().clear();
  Requests().clear();
}

}  // namespace host

extern "C" HMODULE Vrw$LoadLibrary(const char* name) {
  if (name == nullptr) return nullptr;
  host::Requests().emplace_back(name);
  host::Registration* r = host::FindByName(host::ModuleNameOf(name));
  if (r == nullptr) return nullptr;
  ++r->loads;
  if (r->references++ == 0 && r->module.onLoad) r->module.onLoad();
  return host::HandleOf(r);
}

extern "C" void Vrw$FreeLibrary(HMODULE module) {
  host::Registration* r = host::FindByHandle(module);
  if (r == nullptr || r->references == 0) return;
  if (--r->references == 0 && r->module.onUnload) r->module.onUnload();
}

extern "C" FARPROC GetProcAddress(HMODULE module, const char* name) {
  host::Registration* r = host::FindByHandle(module);
  if (r == nullptr) return nullptr;
  // Only ordinal 1 is exported: a "name" whose value is below 65536 is an ordinal.
  if (reinterpret_cast<uintptr_t>(name) != 1) return nullptr;
  return reinterpret_cast<FARPROC>(r->module.ordinal1);
}
