// Library loading on Windows: Vrw$LoadLibrary and Vrw$FreeLibrary over LoadLibraryA and
// FreeLibrary. GetProcAddress and SetErrorMode are the system's own.
//
// The system's loader does what the run-time relies on: a name without extension gets ".DLL",
// names compare without regard to case, and a library already loaded is not mapped again (it
// answers the same module with one more reference). A bare name is looked for, in this order:
//   1. in the folders of the setting (SetDriverFolders), or else those of the environment
//      variable DYNFILE_DRIVER_PATH (separated by ";");
//   2. in "drivers" next to the program;
//   3. next to "v60runx.dll" itself, where the build puts every driver;
//   4. where the system's loader looks (the program's folder, the system folders, PATH).
//
// The host counts, per module, the times it was mapped into the process and the references it
// holds, so that tests can see that one library was loaded once; whatever is still held when the
// host stops is freed then.
#if defined(_WIN32)

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/runtime/library_loading.h"
#include "runtime/windows_api.h"

namespace host {
namespace {

struct HeldModule {
  HMODULE module = nullptr;
  std::string file;  // the module's file as the system names it
  uint32_t references = 0;
  uint32_t loads = 0;  // times it was mapped while the host held none of it
};

struct LoaderState {
  std::vector<std::string> folders;
  bool foldersSet = false;
  std::vector<HeldModule> modules;
  std::vector<std::string> requests;
  std::string lastError;
};

// Never destroyed: a library may detach (and stop the host) during the process's exit.
LoaderState& State() {
  static auto* state = new LoaderState;
  return *state;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

bool HasDirectory(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

// The name as the system's loader takes it: ".DLL" when the last part has no extension (a
// trailing "." would mean "no extension" to the loader, so it is kept as it is).
std::string WithExtension(const std::string& name) {
  size_t cut = name.find_last_of("\\/:");
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  return last.find('.') == std::string::npos ? name + ".DLL" : name;
}

std::vector<std::string> SplitFolders(const char* text) {
  std::vector<std::string> folders;
  std::string current;
  for (const char* p = text; p && *p; ++p) {
    if (*p == ';') {
      if (!current.empty()) folders.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  if (!current.empty()) folders.push_back(current);
  return folders;
}

bool IsFile(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string ModuleFile(HMODULE module) {
  char path[MAX_PATH + 1];
  DWORD n = ::GetModuleFileNameA(module, path, sizeof path);
  return n == 0 || n >= sizeof path ? std::string() : std::string(path, n);
}

std::string FolderOf(const std::string& file) {
  size_t cut = file.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : file.substr(0, cut);
}

// The folder of the module that holds this code (the run-time's DLL).
std::string RuntimeFolder() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<const char*>(&RuntimeFolder), &self)) {
    return "";
  }
  return FolderOf(ModuleFile(self));
}

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

HeldModule* FindHeld(HMODULE module) {
  for (HeldModule& m : State().modules) {
    if (m.module == module) return &m;
  }
  return nullptr;
}

// The file that a library name stands for, in the search order above; "" when none is found.
std::string Resolve(const std::string& libraryName) {
  if (libraryName.empty()) return "";
  std::string name = WithExtension(libraryName);
  if (HasDirectory(name)) return IsFile(name) ? name : "";
  for (const std::string& folder : DriverFolders()) {
    std::string candidate = folder;
    if (!candidate.empty() && candidate.back() != '\\' && candidate.back() != '/') {
      candidate += '\\';
    }
    candidate += name;
    if (IsFile(candidate)) return candidate;
  }
  char found[MAX_PATH + 1];
  DWORD n = ::SearchPathA(nullptr, name.c_str(), nullptr, sizeof found, found, nullptr);
  return n == 0 || n >= sizeof found ? "" : std::string(found, n);
}

}  // namespace

void SetDriverFolders(const std::vector<std::string>& folders) {
  State().folders = folders;
  State().foldersSet = !folders.empty();
}

std::vector<std::string> DriverFolders() {
  std::vector<std::string> folders =
      State().foldersSet ? State().folders : SplitFolders(std::getenv("DYNFILE_DRIVER_PATH"));
  std::string program = FolderOf(ModuleFile(nullptr));
  if (!program.empty()) folders.push_back(program + "\\drivers");
  std::string runtime = RuntimeFolder();
  if (!runtime.empty()) folders.push_back(runtime);
  return folders;
}

std::string FindLibraryFile(const std::string& libraryName) { return Resolve(libraryName); }

const std::string& LastLibraryLoadError() { return State().lastError; }

uint32_t LibraryLoadCount(const std::string& libraryName) {
  std::string file = Upper(Resolve(libraryName));
  if (file.empty()) return 0;
  uint32_t loads = 0;
  for (const HeldModule& m : State().modules) {
    if (Upper(m.file) == file) loads += m.loads;
  }
  return loads;
}

uint32_t LibraryReferenceCount(const std::string& libraryName) {
  std::string file = Upper(Resolve(libraryName));
  if (file.empty()) return 0;
  uint32_t references = 0;
  for (const HeldModule& m : State().modules) {
    if (Upper(m.file) == file) references += m.references;
  }
  return references;
}

const std::vector<std::string>& LibraryLoadRequests() { return State().requests; }
void ClearLibraryLoadRequests() { State().requests.clear(); }

void StartLibraryLoading() {
  State().requests.clear();
  State().lastError.clear();
}

void StopLibraryLoading() {
  for (HeldModule& m : State().modules) {
    while (m.references > 0) {
      --m.references;
      ::FreeLibrary(m.module);
    }
  }
  State().modules.clear();
  State().requests.clear();
}

}  // namespace host

extern "C" HMODULE Vrw$LoadLibrary(const char* name) {
  host::LoaderState& state = host::State();
  if (name == nullptr) {
    state.lastError = "no library name";
    return nullptr;
  }
  state.requests.emplace_back(name);
  // A library found in a folder of the setting is loaded by its full name; anything else goes
  // to the system's loader as it was given, so that its own search and messages apply.
  std::string file = host::Resolve(name);
  std::string request = file.empty() ? std::string(name) : file;
  HMODULE module = ::LoadLibraryA(request.c_str());
  if (module == nullptr) {
    state.lastError = request + ": " + host::SystemMessage(::GetLastError());
    return nullptr;
  }
  state.lastError.clear();
  host::HeldModule* held = host::FindHeld(module);
  if (held == nullptr) {
    state.modules.push_back(host::HeldModule{module, host::ModuleFile(module), 0, 0});
    held = &state.modules.back();
  }
  if (held->references == 0) ++held->loads;
  ++held->references;
  return module;
}

extern "C" void Vrw$FreeLibrary(HMODULE module) {
  host::HeldModule* held = host::FindHeld(module);
  if (held == nullptr || held->references == 0) return;  // not a handle of ours
  --held->references;
  ::FreeLibrary(module);
}

#endif  // _WIN32
