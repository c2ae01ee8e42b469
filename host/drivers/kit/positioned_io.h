// Whole reads and writes at a file offset, for drivers that keep a POSIX descriptor: each
// call goes on after a short transfer or an interrupted one until every byte is moved, so a
// caller sees only success or failure. 64-bit offsets, whatever the build's off_t.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
// The drivers open their files with O_CLOEXEC. The Windows C library has no such flag: there
// a descriptor that no child is to inherit is _O_NOINHERIT, and every file of a driver opens
// in binary mode, so that no byte is translated on its way.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#endif

namespace host::kit {

// True when size bytes were read at offset at; false at the end of the file or on an error
// (errno tells which error).
bool ReadAt(int fd, void* buffer, size_t size, uint64_t at);
// True when all size bytes were written at offset at; false on an error (errno).
bool WriteAt(int fd, const void* buffer, size_t size, uint64_t at);

}  // namespace host::kit
