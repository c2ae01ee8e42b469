/*
 * Loads a DLL by name and finds its two entry points, and supplies what a program calling it
 * needs: access to the host's value stack, full paths with backslashes, a scratch folder and a
 * small CSV reader. The loaded library and the folder each belong to an object whose destructor
 * gives it up. Failures are not thrown here: they show as a null module, an empty folder path or a
 * false result.
 */
#include "tests/windows/dll_program.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/runtime/value_stack.h"

namespace wintest {

AttachedLibrary::AttachedLibrary(const char* name) {
  module_ = ::LoadLibraryA(name);
  if (module_ == nullptr) return;
  // The step through void* avoids compiler warnings about casting between unlike function types. A
  // name the DLL does not export gives null.
  create_ = reinterpret_cast<CreateDynFileFn>(
      reinterpret_cast<void*>(::GetProcAddress(module_, "CREATEDYNFILE")));
  convert_ = reinterpret_cast<ConvertFn>(
      reinterpret_cast<void*>(::GetProcAddress(module_, "CONVERTFILESTRUCTURE")));
}

AttachedLibrary::~AttachedLibrary() { Detach(); }

void AttachedLibrary::Detach() {
  if (module_ != nullptr) ::FreeLibrary(module_);
  // Cleared so that the destructor does not free the module again after an explicit Detach.
  module_ = nullptr;
}

void Push(const std::string& text) { host::PushBytes(text); }
std::string Pop() { return host::PopBytes(); }

std::string RuntimePath(const std::string& path) {
  char full[MAX_PATH * 4];
  if (::_fullpath(full, path.c_str(), sizeof full) == nullptr) return path;
  std::string result(full);
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

std::string ExamplesFolder() { return RuntimePath(DYNFILE_EXAMPLES) + "\\"; }

ScratchFolder::ScratchFolder() {
  char temp[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof temp, temp);
  std::string base = n > 0 && n < sizeof temp ? std::string(temp, n) : std::string(".\\");
  // The process id keeps test runs apart, and the counter passes over folders left behind under
  // the same id. If no attempt succeeds, path_ stays empty and the destructor does nothing.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = base + "dynfile-win-" + std::to_string(::GetCurrentProcessId()) + "-" +
                            std::to_string(attempt);
    if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate + "\\";
      return;
    }
  }
}

// Windows removes only empty folders, so the files go first; subfolders are not entered.
ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((path_ + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name != "." && name != "..") ::DeleteFileA((path_ + name).c_str());
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryA(path_.c_str());
}

bool ReadCsv(const std::string& path, Csv* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      // Must be tested before the closing quote: in "a""b" the pair adds one quote and the field
      // goes on, giving a"b.
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      field.clear();
      lines.push_back(row);
      row.clear();
    } else if (c != '\r') {
      field += c;
    }
  }
  // Keeps a last line that has no line feed.
  if (!field.empty() || !row.empty()) {
    row.push_back(field);
    lines.push_back(row);
  }
  if (lines.empty()) return false;
  out->header = lines.front();
  out->rows.assign(lines.begin() + 1, lines.end());
  return true;
}

}  // namespace wintest
