// Platform facts the whole library relies on: 32-bit x86, little-endian, 32-bit pointers.
// The run-time's control blocks are shared byte for byte with the run-time and its drivers,
// so their layouts only hold on this platform.
#pragma once

#include <cstdint>

static_assert(sizeof(void*) == 4, "the library is built for 32-bit x86 only (-m32)");
static_assert(sizeof(int32_t) == 4 && sizeof(long long) == 8, "unexpected integer widths");

// Marks the library's exports (CREATEDYNFILE, CONVERTFILESTRUCTURE).
#if defined(_WIN32)
#define DYNFILE_EXPORT __declspec(dllexport)
#else
#define DYNFILE_EXPORT __attribute__((visibility("default")))
#endif
