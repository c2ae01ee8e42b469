// The run-time's operating-system layer: plain file reads, path functions and the character
// classes of the 8-bit character set. Paths are in the run-time's form: "\" separates the
// parts and a path may start with a drive ("C:").
//
// Implemented by the run-time (the host on this machine); declarations only.
#pragma once

#include <cstdint>

// Buffer sizes of fnsplit's parts, terminator included.
inline constexpr uint32_t kMaxDrive = 3;
inline constexpr uint32_t kMaxDir = 256;
inline constexpr uint32_t kMaxFile = 256;
inline constexpr uint32_t kMaxExt = 256;
inline constexpr uint32_t kMaxPath = 260;

// fnsplit's result bits: the parts that the path has.
enum FnsplitPart : int32_t {
  kHasExtension = 0x02,
  kHasFileName = 0x04,
  kHasDirectory = 0x08,
  kHasDrive = 0x10,
};

extern "C" {

// Each answers 0 on success or an errno value.
int32_t __OsOpenFile(const char* name, int32_t* handle, int32_t mode);  // mode 0: read
int32_t __OsReadFile(int32_t handle, uint32_t count, void* buffer, uint32_t* countRead);
int32_t __OsSeekFile(int32_t handle, int32_t offset, int32_t whence);  // whence 0: from start
int32_t __OsCloseFile(int32_t handle);

// Splits a path into drive ("C:"), directory (ending in "\"), name and extension (with its
// "."); any out buffer may be null. Parts longer than their buffer are cut. Returns the
// FnsplitPart bits of the parts present.
int32_t fnsplit(const char* path, char* drive, char* dir, char* name, char* ext);
int32_t Vrk$fnsplit(const char* path, char* drive, char* dir, char* name, char* ext);
// Makes the path absolute against the current directory, in place, in the same "\" form.
// Returns 0, or non-zero when the result does not fit capacity (the path is then unchanged).
int32_t fnexpand(char* path, uint32_t capacity);

// remove, getcwd and chdir of the run-time's C library, on run-time paths. getcwd's result
// ends without "\" unless it is the root; it answers null when the buffer is too small.
int32_t Vrk$remove(const char* path);
// 1 when the two paths name one existing file, however each reaches it (another spelling, a
// symbolic or a hard link); 0 otherwise, also when either does not exist.
int32_t Vrk$SameFile(const char* a, const char* b);
char* Vrk$getcwd(char* buffer, uint32_t size);
int32_t Vrk$chdir(const char* path);

// Character classes of the 8-bit set (codes 0 to 255).
int32_t Vrk$isfisalpha(int32_t c);
int32_t Vrk$isfisalnum(int32_t c);
int32_t Vrk$isfisupper(int32_t c);
int32_t Vrk$isftoupper(int32_t c);

}  // extern "C"
