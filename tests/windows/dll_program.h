// What a Windows program does with the DLLs: it attaches "dynfile.dll" with LoadLibraryA, takes
// CREATEDYNFILE and CONVERTFILESTRUCTURE with GetProcAddress, and drives each DynFile through its
// method table by slot number, with string arguments on the run-time's value stack (from
// "v60runx.dll"). Nothing of the library is linked into the program.
//
// The slots are called as the compiler calls a virtual function on 32-bit Windows: thiscall,
// the object in ECX, the arguments on the stack, removed by the callee.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/file_blocks.h"
#include "runtime/queues.h"

namespace wintest {

using CreateDynFileFn = void* (*)();
using ConvertFn = void (*)(FileBlock*, QueueBlock*, const char*, uint32_t, const char*, uint32_t,
                           const char*, uint32_t, int32_t, int32_t);

// Slot numbers of the method table used here.
enum Slot : int {
  kOpenDictionary = 0,
  kFindDictionaryFile = 2,
  kLoadDictionaryFile = 5,
  kLoadDefinitionText = 7,
  kFileName = 11,
  kPrefix = 12,
  kKill = 14,
  kFieldNumber = 17,
  kGetField = 21,
  kSetField = 22,
  kKeyNumber = 25,
  kKeyBlockOf = 28,
  kMemoNumber = 33,
  kGetMemo = 37,
  kSetMemo = 38,
  kFileBlockOf = 64,
};

template <typename R, typename... A>
R CallSlot(void* object, int slot, A... args) {
  using Method = R(__attribute__((thiscall))*)(void*, A...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Method>(table[slot])(object, args...);
}

// The library attached for the lifetime of the object.
class AttachedLibrary {
 public:
  explicit AttachedLibrary(const char* name);
  ~AttachedLibrary();
  AttachedLibrary(const AttachedLibrary&) = delete;
  AttachedLibrary& operator=(const AttachedLibrary&) = delete;

  HMODULE module() const { return module_; }
  CreateDynFileFn create() const { return create_; }
  ConvertFn convert() const { return convert_; }
  // Detaches now (the destructor then does nothing).
  void Detach();

 private:
  HMODULE module_ = nullptr;
  CreateDynFileFn create_ = nullptr;
  ConvertFn convert_ = nullptr;
};

void Push(const std::string& text);
std::string Pop();

// A run-time path ("Z:\work\...") for a path of the build machine.
std::string RuntimePath(const std::string& path);
// The folder of the examples (shop.txd, customers.csv, ...), in run-time form, ending in "\".
std::string ExamplesFolder();

// A fresh folder under the system's temporary folder, removed with its files at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::string& path() const { return path_; }  // ends in "\"
 private:
  std::string path_;
};

// A CSV file: its header and rows, with quoted fields as they are written ("a, b", "x""y").
struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};
bool ReadCsv(const std::string& path, Csv* out);

}  // namespace wintest
