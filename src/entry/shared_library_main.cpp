// The shared library's own entry: the operating system calls it at load and unload.
#include "dynfile/library_entry.h"

#if defined(_WIN32)
#include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD event, LPVOID reserved) {
  return DynFileLibraryEntry(instance, event, reserved);
}
#else
__attribute__((constructor)) static void AttachLibrary() {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
}
__attribute__((destructor)) static void DetachLibrary() {
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
}
#endif
