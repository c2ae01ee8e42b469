// The run-time's operating-system layer: file reads by handle, the path functions in the
// run-time's "\" form, and the character classes of the 8-bit (Latin-1) character set.
//
// On POSIX a run-time path loses its drive and "\" becomes "/". On Windows run-time paths are
// the system's own: the drive stays, and "/" is used inside the host only because Windows
// takes it as a separator too (so the drivers split paths the same way on both systems).
#include "runtime/os_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/runtime/os_paths.h"

namespace host {

std::string ToHostPath(std::string_view runtimePath) {
  std::string path(runtimePath);
#if !defined(_WIN32)
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.erase(0, 2);
  }
#endif
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string ToRuntimePath(std::string_view hostPath) {
  std::string path(hostPath);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace host

namespace {

void CopyPart(char* out, uint32_t capacity, const std::string& part) {
  if (out == nullptr) return;
  size_t n = part.size() < capacity - 1 ? part.size() : capacity - 1;
  std::memcpy(out, part.data(), n);
  out[n] = '\0';
}

}  // namespace

extern "C" {

int32_t __OsOpenFile(const char* name, int32_t* handle, int32_t mode) {
  if (handle) *handle = 0;
  if (name == nullptr || name[0] == '\0') return ENOENT;
  int flags = mode == 0 ? O_RDONLY : O_RDWR;
#if defined(_WIN32)
  flags |= O_BINARY;  // bytes as they are on disk, no line-end translation
#endif
  int fd = ::open(host::ToHostPath(name).c_str(), flags);
  if (fd < 0) return errno;
  if (handle) *handle = fd + 1;  // 0 stays "no handle"
  return 0;
}

int32_t __OsReadFile(int32_t handle, uint32_t count, void* buffer, uint32_t* countRead) {
  if (countRead) *countRead = 0;
  if (handle <= 0) return EBADF;
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = ::read(handle - 1, static_cast<char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  if (countRead) *countRead = total;
  return 0;
}

int32_t __OsSeekFile(int32_t handle, int32_t offset, int32_t whence) {
  if (handle <= 0) return EBADF;
  int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  return ::lseek(handle - 1, offset, how) < 0 ? errno : 0;
}

int32_t __OsCloseFile(int32_t handle) {
  if (handle <= 0) return EBADF;
  return ::close(handle - 1) < 0 ? errno : 0;
}

int32_t fnsplit(const char* path, char* drive, char* dir, char* name, char* ext) {
  std::string p(path ? path : "");
  std::string d, directory, file, extension;
  int32_t parts = 0;
  if (p.size() >= 2 && p[1] == ':') {
    d = p.substr(0, 2);
    p.erase(0, 2);
    parts |= kHasDrive;
  }
  size_t slash = p.find_last_of('\\');
  if (slash != std::string::npos) {
    directory = p.substr(0, slash + 1);
    p.erase(0, slash + 1);
    parts |= kHasDirectory;
  }
  size_t dot = p.find_last_of('.');
  if (dot != std::string::npos) {
    extension = p.substr(dot);
    p.erase(dot);
    parts |= kHasExtension;
  }
  file = p;
  if (!file.empty()) parts |= kHasFileName;
  CopyPart(drive, kMaxDrive, d);
  CopyPart(dir, kMaxDir, directory);
  CopyPart(name, kMaxFile, file);
  CopyPart(ext, kMaxExt, extension);
  return parts;
}

int32_t Vrk$fnsplit(const char* path, char* drive, char* dir, char* name, char* ext) {
  return fnsplit(path, drive, dir, name, ext);
}

int32_t fnexpand(char* path, uint32_t capacity) {
  if (path == nullptr || capacity == 0) return 1;
#if defined(_WIN32)
  // The system resolves the drive, the current directory of that drive, "." and "..".
  char full[4096];
  if (::_fullpath(full, path, sizeof full) == nullptr) return 1;
  std::string folded = host::ToRuntimePath(full);
  if (folded.size() + 1 > capacity) return 1;
  std::memcpy(path, folded.c_str(), folded.size() + 1);
  return 0;
#else
  std::string p(path);
  if (p.size() >= 2 && p[1] == ':') p.erase(0, 2);  // drives have no meaning here
  std::string result;
  if (!p.empty() && p[0] == '\\') {
    result = p;
  } else {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return 1;
    result = host::ToRuntimePath(cwd);
    if (result.empty() || result.back() != '\\') result += '\\';
    result += p;
  }
  // Fold "." and ".." segments.
  std::string folded;
  size_t i = 0;
  while (i < result.size()) {
    size_t j = result.find('\\', i + 1);
    std::string segment = result.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (segment == "\\.") {
    } else if (segment == "\\..") {
      size_t back = folded.find_last_of('\\');
      folded.erase(back == std::string::npos ? 0 : back);
    } else if (segment != "\\") {
      folded += segment;
    }
    if (j == std::string::npos) break;
    i = j;
  }
  if (folded.empty()) folded = "\\";
  if (!result.empty() && result.back() == '\\' && folded.back() != '\\') folded += '\\';
  if (folded.size() + 1 > capacity) return 1;
  std::memcpy(path, folded.c_str(), folded.size() + 1);
  return 0;
#endif
}

#ifdef _WIN32
// The volume and file index of an existing file; false when it cannot be opened.
static bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

int32_t Vrk$SameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  BY_HANDLE_FILE_INFORMATION x, y;
  if (!FileIdentity(host::ToHostPath(a), &x) || !FileIdentity(host::ToHostPath(b), &y)) return 0;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}
#else
int32_t Vrk$SameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  struct stat x, y;
  if (::stat(host::ToHostPath(a).c_str(), &x) != 0) return 0;
  if (::stat(host::ToHostPath(b).c_str(), &y) != 0) return 0;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}
#endif

int32_t Vrk$remove(const char* path) {
  if (path == nullptr) {
    errno = ENOENT;
    return -1;
  }
  return std::remove(host::ToHostPath(path).c_str());
}

char* Vrk$getcwd(char* buffer, uint32_t size) {
  char cwd[4096];
  if (buffer == nullptr || ::getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
  std::string path = host::ToRuntimePath(cwd);
  if (path.size() + 1 > size) return nullptr;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

int32_t Vrk$chdir(const char* path) {
  if (path == nullptr) return -1;
  std::string p = host::ToHostPath(path);
  if (p.size() > 1 && p.back() == '/' && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  return ::chdir(p.c_str());
}

// Latin-1: letters are A-Z, a-z and 192-255 but for the multiplication (215) and division
// (247) signs; upper case is A-Z and 192-222 but 215.
int32_t Vrk$isfisupper(int32_t c) {
  c &= 0xFF;
  return (c >= 'A' && c <= 'Z') || (c >= 192 && c <= 222 && c != 215);
}

int32_t Vrk$isfisalpha(int32_t c) {
  c &= 0xFF;
  return (c >= 'a' && c <= 'z') || (c >= 223 && c != 247) || Vrk$isfisupper(c);
}

int32_t Vrk$isfisalnum(int32_t c) {
  c &= 0xFF;
  return (c >= '0' && c <= '9') || Vrk$isfisalpha(c);
}

int32_t Vrk$isftoupper(int32_t c) {
  c &= 0xFF;
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 224 && c <= 254 && c != 247) return c - 32;
  return c;
}

}  // extern "C"
