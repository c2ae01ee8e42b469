// A data file of the text drivers as plain bytes: opened for reading or for reading and
// writing, read and written at 64-bit byte offsets, so that files beyond 2 GB work in the 32-bit
// process. Failures answer the system's error number (0 on success).
#pragma once

#include <cstdint>
#include <string>

namespace host::text {

class DataFile {
 public:
  DataFile() = default;
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens an existing file (create false) or makes it empty, creating it when missing.
  int Open(const std::string& path, bool writable, bool create);
  void Close();
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  int Size(uint64_t* size) const;
  // Reads exactly n bytes at offset (a short file is EIO).
  int ReadAt(uint64_t offset, void* buffer, size_t n) const;
  // Reads up to n bytes at offset; *got says how many.
  int ReadSome(uint64_t offset, void* buffer, size_t n, size_t* got) const;
  int WriteAt(uint64_t offset, const void* buffer, size_t n);
  int Truncate(uint64_t size);

 private:
  int fd_ = -1;
};

}  // namespace host::text
