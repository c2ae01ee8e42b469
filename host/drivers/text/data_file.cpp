// Positioned reads and writes on a file descriptor.
#include "host/drivers/text/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace host::text {
namespace {

#ifdef _WIN32
// The Windows C library has no positioned calls: seek, then transfer.
int64_t Seek(int fd, uint64_t offset) {
  return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET);
}
long ReadSomeBytes(int fd, uint64_t offset, void* buffer, size_t n) {
  // The seek moves the descriptor's file position, which pread64 and pwrite64 leave alone.
  if (Seek(fd, offset) < 0) return -1;
  // _read takes an unsigned count but returns an int, so one call asks for at most 0x40000000
  // bytes; the loop in ReadSome fetches the rest.
  return _read(fd, buffer, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
}
long WriteSomeBytes(int fd, uint64_t offset, const void* buffer, size_t n) {
  if (Seek(fd, offset) < 0) return -1;
  return _write(fd, buffer, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
}
#else
long ReadSomeBytes(int fd, uint64_t offset, void* buffer, size_t n) {
  return ::pread64(fd, buffer, n, static_cast<off64_t>(offset));
}
long WriteSomeBytes(int fd, uint64_t offset, const void* buffer, size_t n) {
  return ::pwrite64(fd, buffer, n, static_cast<off64_t>(offset));
}
#endif

}  // namespace

DataFile::~DataFile() { Close(); }

int DataFile::Open(const std::string& path, bool writable, bool create) {
  Close();
  int flags = writable ? O_RDWR : O_RDONLY;
  if (create) flags |= O_CREAT | O_TRUNC;
#ifdef _WIN32
  // Without O_BINARY the C library would translate line ends, and byte offsets would no longer
  // match the file.
  flags |= O_BINARY;
  fd_ = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
  // O_LARGEFILE admits files beyond 2 GB in a 32-bit process; O_CLOEXEC keeps the descriptor from
  // programs started later.
  flags |= O_LARGEFILE | O_CLOEXEC;
  fd_ = ::open(path.c_str(), flags, 0666);
#endif
  // An errno of 0 would read as success, so EIO stands in for it.
  if (fd_ < 0) return errno ? errno : EIO;
#ifndef _WIN32
  struct stat64 st;
  // POSIX lets a directory be opened for reading, so it is turned away here.
  if (::fstat64(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    Close();
    return EISDIR;
  }
#endif
  return 0;
}

void DataFile::Close() {
  if (fd_ < 0) return;
#ifdef _WIN32
  _close(fd_);
#else
  ::close(fd_);
#endif
  // With -1 a second Close, such as the destructor's, does nothing.
  fd_ = -1;
}

int DataFile::Size(uint64_t* size) const {
  *size = 0;
#ifdef _WIN32
  struct _stati64 st;
  if (_fstati64(fd_, &st) != 0) return errno;
#else
  struct stat64 st;
  if (::fstat64(fd_, &st) != 0) return errno;
#endif
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int DataFile::ReadSome(uint64_t offset, void* buffer, size_t n, size_t* got) const {
  *got = 0;
  char* out = static_cast<char*>(buffer);
  // A call may transfer less than asked: if 60 of 100 bytes arrive, the next round reads 40 at
  // offset + 60.
  while (*got < n) {
    long r = ReadSomeBytes(fd_, offset + *got, out + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file is no error here; *got stays below n, which ReadAt turns into EIO.
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return 0;
}

int DataFile::ReadAt(uint64_t offset, void* buffer, size_t n) const {
  size_t got = 0;
  int error = ReadSome(offset, buffer, n, &got);
  if (error != 0) return error;
  return got == n ? 0 : EIO;
}

int DataFile::WriteAt(uint64_t offset, const void* buffer, size_t n) {
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < n) {
    long w = WriteSomeBytes(fd_, offset + done, in + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Retrying after zero bytes could loop forever. On any failure, the bytes already written stay
    // in the file.
    if (w == 0) return EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

int DataFile::Truncate(uint64_t size) {
#ifdef _WIN32
  return _chsize_s(fd_, static_cast<__int64>(size)) == 0 ? 0 : errno;
#else
  // A size beyond the current end extends the file with zero bytes.
  return ::ftruncate64(fd_, static_cast<off64_t>(size)) == 0 ? 0 : errno;
#endif
}

}  // namespace host::text
