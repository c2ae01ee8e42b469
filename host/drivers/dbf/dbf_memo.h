// The memo files beside a .DBF: a record's memo column holds the number of the memo's first
// block (10 digits, right-aligned; blanks for no memo; 4 little-endian bytes in a FoxPro file
// whose memo columns are 4 wide), and the memo file holds the contents.
//
//   .DBT (dBase3, Clipper)  512-byte blocks; block 0 is the header, whose first 4 bytes are the
//                           next free block (little-endian). A memo is its bytes ended by
//                           0x1A 0x1A, running over as many blocks as it needs; reading stops
//                           at the first 0x1A.
//   .DBT (dBase4)           as above, with the block size at offset 20 (16 bits); each memo
//                           starts with FF FF 08 00 and a 32-bit length that counts those
//                           8 bytes too, so its contents may hold any bytes.
//   .FPT (FoxPro)           block size at offset 6 and next free block at offset 0, both
//                           big-endian; each memo starts with its type (1 text, 0 binary) and
//                           its length, big-endian 32-bit words.
//
// A changed memo that still fits the blocks it had is written in place; otherwise it goes to
// the end of the file and the next free block moves on (the old blocks stay unused, as the
// format's own programs leave them). Every read is bounded by the memo file's size: a block
// number or a length past its end is reported, never followed.
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/dbf/dbf_format.h"

namespace host::dbf {

class MemoFile {
 public:
  MemoFile() = default;
  ~MemoFile();
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;

  // Makes an empty memo file (replacing one that is there). Empty on success, else the reason.
  std::string Create(const std::string& path, MemoKind kind);
  // Opens an existing memo file. Empty on success, else the reason.
  std::string Open(const std::string& path, MemoKind kind, bool writable);
  void Close();
  // Reads the header again (another process may have added memos). Empty on success.
  std::string Refresh() { return ReadHeader(); }
  bool open() const { return fd_ >= 0; }
  MemoKind kind() const { return kind_; }

  // The memo starting at block; empty text for block 0. Empty on success, else the reason.
  std::string Read(uint32_t block, std::string* contents);
  // Writes contents (binary: FoxPro's binary memo type) in place of the memo at oldBlock
  // (0: none) and gives its block (0 for empty contents). Empty on success, else the reason.
  std::string Write(const std::string& contents, bool binary, uint32_t oldBlock,
                    uint32_t* block);

 private:
  std::string ReadHeader();
  uint32_t BlocksFor(uint64_t bytes) const;
  // The bytes the memo at block occupies on disk, or 0 when that cannot be told.
  uint64_t StoredExtent(uint32_t block);

  int fd_ = -1;
  MemoKind kind_ = MemoKind::kNone;
  uint32_t blockSize_ = 512;
  uint32_t nextFree_ = 1;
  uint64_t fileSize_ = 0;
};

}  // namespace host::dbf
