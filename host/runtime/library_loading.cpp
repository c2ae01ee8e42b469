// Library loading over dlopen, and GetProcAddress over dlsym. (Windows: library_loading_windows.cpp.)
#if !defined(_WIN32)
#include "host/runtime/library_loading.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/drivers/kit/driver_export.h"
#include "host/runtime/os_paths.h"
#include "runtime/windows_api.h"

namespace host {
namespace {

constexpr size_t kRequestsKept = 1024;

struct OpenLibrary {
  std::string path;  // the file's real path
  void* handle = nullptr;
  uint32_t references = 0;
};

// Never destroyed: a library may detach (and stop the host) during the process's exit, after
// the program's static objects are gone.
struct LoaderState {
  std::vector<OpenLibrary> open;
  std::map<std::string, uint32_t> loads;  // by real path, for the life of the process
  std::vector<std::string> requests;
  std::vector<std::string> folders;  // the setting
  std::string lastError;
};

LoaderState& State() {
  static auto* state = new LoaderState;
  return *state;
}

std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string ProgramDirectory() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  buffer[n] = '\0';
  return DirectoryOf(buffer);
}

// The folder of the shared object that holds this code (the run-time library).
std::string RuntimeLibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ProgramDirectory), &info) == 0 || info.dli_fname == nullptr)
    return "";
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return "";
  return DirectoryOf(resolved);
}

std::vector<std::string> SplitPathList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file in folder whose name is fileName without regard to case; an exact match wins, then
// the first in name order, so that the choice does not depend on the directory's order.
std::string FindInFolder(const std::string& folder, const std::string& fileName) {
  std::string exact = folder + "/" + fileName;
  if (IsRegularFile(exact)) return exact;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::vector<std::string> matches;
  while (dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, fileName.c_str()) == 0) matches.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(matches.begin(), matches.end());
  for (const std::string& m : matches) {
    std::string path = folder + "/" + m;
    if (IsRegularFile(path)) return path;
  }
  return "";
}

struct SplitName {
  std::string directory;  // run-time form, "" for a bare name
  std::string fileName;   // "libXXX.so"
};

// "C:\DRV\V60ascX.dll" -> {"C:\DRV", "libV60ascX.so"}. False for a name without a file part.
bool SplitLibraryName(std::string_view name, SplitName* out) {
  size_t cut = name.find_last_of("\\/");
  std::string_view file = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (cut != std::string_view::npos) out->directory = std::string(name.substr(0, cut + 1));
  if (file.size() >= 4 && strncasecmp(file.data() + file.size() - 4, ".DLL", 4) == 0) {
    file.remove_suffix(4);
  }
  if (file.empty() || file == "." || file == "..") return false;
  out->fileName = "lib" + std::string(file) + ".so";
  return true;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The host folder a run-time directory names, each part matched without regard to case (the
// library hands over names in upper case, as the run-time's file system would take them).
std::string FindFolderIgnoringCase(const std::string& hostFolder) {
  std::string path = hostFolder.empty() || hostFolder[0] != '/' ? "." : "";
  size_t start = 0;
  while (start < hostFolder.size()) {
    size_t end = hostFolder.find('/', start);
    if (end == std::string::npos) end = hostFolder.size();
    std::string part = hostFolder.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    std::string parent = path.empty() ? "/" : path;
    std::string exact = path + "/" + part;
    struct stat st{};
    if (part == ".." || (stat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      path = exact;
      continue;
    }
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr) return "";
    std::vector<std::string> matches;
    while (dirent* e = readdir(dir)) {
      if (strcasecmp(e->d_name, part.c_str()) == 0) matches.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(matches.begin(), matches.end());
    std::string found;
    for (const std::string& m : matches) {
      std::string candidate = path + "/" + m;
      if (stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) return "";
    path = found;
  }
  return path.empty() ? "/" : path;
}

// The real path of the library's file, or "".
std::string Resolve(const std::string& libraryName) {
  SplitName split;
  if (!SplitLibraryName(libraryName, &split)) return "";
  if (!split.directory.empty()) {
    std::string folder = FindFolderIgnoringCase(ToHostPath(split.directory));
    if (folder.empty()) return "";
    std::string found = FindInFolder(folder, split.fileName);
    return found.empty() ? "" : RealPath(found);
  }
  for (const std::string& folder : DriverFolders()) {
    std::string found = FindInFolder(folder, split.fileName);
    if (!found.empty()) return RealPath(found);
  }
  return "";
}

OpenLibrary* FindOpen(const std::string& path) {
  for (OpenLibrary& l : State().open) {
    if (l.path == path) return &l;
  }
  return nullptr;
}

OpenLibrary* FindOpen(void* handle) {
  if (handle == nullptr) return nullptr;
  for (OpenLibrary& l : State().open) {
    if (l.handle == handle) return &l;
  }
  return nullptr;
}

// dlsym looks through the library's dependencies too; only the library's own symbol counts.
void* OwnSymbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) return nullptr;
  link_map* map = nullptr;
  Dl_info info{};
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr || map->l_name == nullptr)
    return nullptr;
  return std::string_view(info.dli_fname) == map->l_name ? symbol : nullptr;
}

}  // namespace

void SetDriverFolders(const std::vector<std::string>& folders) { State().folders = folders; }

std::vector<std::string> DriverFolders() {
  std::vector<std::string> folders = State().folders;
  if (folders.empty()) {
    if (const char* env = std::getenv("DYNFILE_DRIVER_PATH")) folders = SplitPathList(env);
  }
  std::string program = ProgramDirectory();
  if (!program.empty()) folders.push_back(program + "/drivers");
  std::string runtime = RuntimeLibraryDirectory();
  if (!runtime.empty() && runtime != program) folders.push_back(runtime + "/drivers");
  return folders;
}

std::string FindLibraryFile(const std::string& libraryName) { return Resolve(libraryName); }

const std::string& LastLibraryLoadError() { return State().lastError; }

uint32_t LibraryLoadCount(const std::string& libraryName) {
  std::string path = Resolve(libraryName);
  auto it = State().loads.find(path);
  return path.empty() || it == State().loads.end() ? 0 : it->second;
}

uint32_t LibraryReferenceCount(const std::string& libraryName) {
  std::string path = Resolve(libraryName);
  OpenLibrary* l = path.empty() ? nullptr : FindOpen(path);
  return l ? l->references : 0;
}

const std::vector<std::string>& LibraryLoadRequests() { return State().requests; }
void ClearLibraryLoadRequests() { State().requests.clear(); }

void StartLibraryLoading() {
  State().requests.clear();
  State().lastError.clear();
}

void StopLibraryLoading() {
  // Closed in reverse order of opening, as the process would unload them.
  std::vector<OpenLibrary> open;
  open.swap(State().open);
  for (size_t i = open.size(); i > 0; --i) dlclose(open[i - 1].handle);
  State().requests.clear();
}

}  // namespace host

extern "C" HMODULE Vrw$LoadLibrary(const char* name) {
  host::LoaderState& state = host::State();
  if (name == nullptr) {
    state.lastError = "no library name";
    return nullptr;
  }
  // The log is for programs and tests to look at; it keeps the latest requests only.
  if (state.requests.size() >= host::kRequestsKept) {
    state.requests.erase(state.requests.begin(), state.requests.begin() + host::kRequestsKept / 2);
  }
  state.requests.emplace_back(name);
  std::string path = host::Resolve(name);
  if (path.empty()) {
    state.lastError = std::string(name) + ": no such driver library";
    return nullptr;
  }
  if (host::OpenLibrary* open = host::FindOpen(path)) {
    ++open->references;
    state.lastError.clear();
    return open->handle;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    state.lastError = why ? why : path + ": cannot be loaded";
    return nullptr;
  }
  state.open.push_back({path, handle, 1});
  ++state.loads[path];
  state.lastError.clear();
  return handle;
}

extern "C" void Vrw$FreeLibrary(HMODULE module) {
  host::LoaderState& state = host::State();
  host::OpenLibrary* open = host::FindOpen(module);
  if (open == nullptr) return;  // not a handle of ours, or already closed
  if (--open->references > 0) return;
  void* handle = open->handle;
  state.open.erase(state.open.begin() + (open - state.open.data()));
  dlclose(handle);
}

extern "C" FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (host::FindOpen(module) == nullptr) return nullptr;
  uintptr_t value = reinterpret_cast<uintptr_t>(name);
  if (value < 0x10000) {
    // An ordinal: only ordinal 1, the driver's record, is exported.
    return value == 1 ? reinterpret_cast<FARPROC>(host::OwnSymbol(module, host::kOrdinalOneSymbol))
                      : nullptr;
  }
  return reinterpret_cast<FARPROC>(host::OwnSymbol(module, name));
}

#endif  // !_WIN32
