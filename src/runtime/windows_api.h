// The few Windows calls the library makes. On Windows they come from the system; elsewhere
// the run-time (the host on this machine) supplies them: GetProcAddress over the driver
// libraries it loaded, and no-ops for the error mode and the cursors.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
typedef void* HMODULE;
typedef void* HCURSOR;
typedef void* HINSTANCE;
typedef void (*FARPROC)();
typedef unsigned int UINT;

#define SEM_NOOPENFILEERRORBOX 0x8000u
#define IDC_ARROW reinterpret_cast<const char*>(32512)
#define IDC_WAIT reinterpret_cast<const char*>(32514)

extern "C" {
// name may be an ordinal (a value below 65536 cast to a pointer).
FARPROC GetProcAddress(HMODULE module, const char* name);
UINT SetErrorMode(UINT mode);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
HCURSOR SetCursor(HCURSOR cursor);
}
#endif

extern "C" {
// The run-time's library loading: a handle below 32 means failure.
HMODULE Vrw$LoadLibrary(const char* name);
void Vrw$FreeLibrary(HMODULE module);
}
