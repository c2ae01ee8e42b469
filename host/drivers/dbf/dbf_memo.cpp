// Memo files of the three kinds.
#include "host/drivers/dbf/dbf_memo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/drivers/kit/positioned_io.h"

namespace host::dbf {

namespace {

// Creates, opens, reads and writes memo files, keeping the differences between the layouts in
// switches on kind_. Create or Open has to succeed first, because they set the block size, next
// free block and file size that all later block arithmetic rests on. Read turns a block number
// into a byte offset and checks it against fileSize_. Write builds the whole memo in memory, asks
// StoredExtent whether the old blocks can take it, and otherwise appends at nextFree_ and then
// updates the header. Failures come back as text, an empty string meaning success. No locks are
// taken here, so nextFree_ is only as fresh as the last header read.
constexpr uint32_t kDbt3BlockSize = 512;
constexpr uint32_t kFptBlockSize = 64;
constexpr uint32_t kFptHeaderSize = 512;
constexpr uint32_t kDbt4MemoHeader = 8;
constexpr uint32_t kFptMemoHeader = 8;
// Memos longer than this are taken for damage rather than allocated.
constexpr uint64_t kLongestMemo = 256u << 20;

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t Little32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void PutLittle32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

using kit::ReadAt;
using kit::WriteAt;

// Has to be called straight after the failing system call, since later library calls may overwrite
// errno.
std::string OsReason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

MemoFile::~MemoFile() { Close(); }

// Setting fd_ to -1 lets this run repeatedly: Create, Open and the destructor all call it, whether
// or not a file is open.
void MemoFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Rounds up, and gives at least one block even for zero bytes. With 512-byte blocks, 512 bytes
// take 1 block and 513 take 2.
uint32_t MemoFile::BlocksFor(uint64_t bytes) const {
  uint64_t blocks = (bytes + blockSize_ - 1) / blockSize_;
  return static_cast<uint32_t>(blocks == 0 ? 1 : blocks);
}

std::string MemoFile::Create(const std::string& path, MemoKind kind) {
  Close();
  kind_ = kind;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return OsReason("the memo file cannot be made");
  uint8_t header[kFptHeaderSize] = {};
  uint32_t headerSize = kDbt3BlockSize;
  switch (kind) {
    case MemoKind::kDbt3:
      blockSize_ = kDbt3BlockSize;
      // Block 0 is the header, so the first memo goes to block 1.
      nextFree_ = 1;
      PutLittle32(header, nextFree_);
      break;
    case MemoKind::kDbt4:
      blockSize_ = kDbt3BlockSize;
      nextFree_ = 1;
      PutLittle32(header, nextFree_);
      // The low byte goes first: 512 is stored as 0x00, 0x02.
      header[20] = static_cast<uint8_t>(blockSize_ & 0xFF);
      header[21] = static_cast<uint8_t>(blockSize_ >> 8);
      break;
    case MemoKind::kFpt:
      blockSize_ = kFptBlockSize;
      // The 512-byte header covers blocks 0 to 7 of 64 bytes, so the first memo goes to block 8.
      nextFree_ = kFptHeaderSize / kFptBlockSize;
      headerSize = kFptHeaderSize;
      PutBig32(header, nextFree_);
      // The high byte goes first here: 64 is stored as 0x00, 0x40.
      header[6] = static_cast<uint8_t>(blockSize_ >> 8);
      header[7] = static_cast<uint8_t>(blockSize_ & 0xFF);
      break;
    case MemoKind::kNone:
      return "no memo file for this file";
  }
  if (!WriteAt(fd_, header, headerSize, 0)) return OsReason("the memo file cannot be written");
  fileSize_ = headerSize;
  return std::string();
}

std::string MemoFile::Open(const std::string& path, MemoKind kind, bool writable) {
  Close();
  kind_ = kind;
  fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT) return "the memo file " + path + " is missing";
    return OsReason("the memo file cannot be opened");
  }
  return ReadHeader();
}

// Serves both Open and Refresh. It takes the file size anew along with the header, so memos
// appended through another open come within the bounds that Read checks.
std::string MemoFile::ReadHeader() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return OsReason("the memo file cannot be examined");
  fileSize_ = static_cast<uint64_t>(st.st_size);
  uint8_t header[24] = {};
  // 24 bytes are enough for every field used below; the furthest is the dBase4 block size at
  // offsets 20 and 21.
  if (fileSize_ < sizeof header || !ReadAt(fd_, header, sizeof header, 0)) {
    return "the memo file is shorter than its header";
  }
  switch (kind_) {
    case MemoKind::kDbt3:
      blockSize_ = kDbt3BlockSize;
      nextFree_ = Little32(header);
      break;
    case MemoKind::kDbt4: {
      nextFree_ = Little32(header);
      uint32_t size = header[20] | static_cast<uint32_t>(header[21]) << 8;
      // A zero size falls back to 512, which also keeps the divisions below from dividing by zero.
      blockSize_ = size == 0 ? kDbt3BlockSize : size;
      break;
    }
    case MemoKind::kFpt: {
      nextFree_ = BigEndian32(header);
      uint32_t size = static_cast<uint32_t>(header[6]) << 8 | header[7];
      // Block sizes below 32 are counted in 512-byte units by some writers.
      blockSize_ = size == 0 ? kFptBlockSize : (size < 32 ? size * 512 : size);
      break;
    }
    case MemoKind::kNone:
      return "no memo file for this file";
  }
  // A block has to have room for at least the 8-byte head that starts a dBase4 or FoxPro memo.
  if (blockSize_ < 8) return "the memo file's block size " + std::to_string(blockSize_) + " is unusable";
  // The FoxPro header is rounded up to whole blocks: 64-byte blocks give 8 as the first data
  // block, 1024-byte blocks give 1.
  uint64_t firstBlock = kind_ == MemoKind::kFpt ? (kFptHeaderSize + blockSize_ - 1) / blockSize_ : 1;
  // A next-free block below the first data block, or far past the end, is repaired on write.
  uint64_t endBlock = (fileSize_ + blockSize_ - 1) / blockSize_;
  // One block past the end is still accepted. A 1000-byte file of 512-byte blocks has endBlock 2,
  // so 1 to 3 are kept while 0 or 4 becomes 2. Only the member changes here; the header gets a new
  // number when Write next appends.
  if (nextFree_ < firstBlock || nextFree_ > endBlock + 1) {
    nextFree_ = static_cast<uint32_t>(endBlock < firstBlock ? firstBlock : endBlock);
  }
  return std::string();
}

std::string MemoFile::Read(uint32_t block, std::string* contents) {
  contents->clear();
  // Block 0 means no memo, so it succeeds with empty contents even when no file is open.
  if (block == 0) return std::string();
  if (fd_ < 0) return "the memo file is not open";
  // Widened before multiplying, since a large block number times the block size would not fit 32
  // bits.
  uint64_t at = static_cast<uint64_t>(block) * blockSize_;
  if (at >= fileSize_) {
    return "a memo points at block " + std::to_string(block) + ", past the end of the memo file";
  }
  switch (kind_) {
    case MemoKind::kDbt3: {
      // Up to the first 0x1A, block by block, never past the file's end.
      char buffer[kDbt3BlockSize];
      while (at < fileSize_) {
        uint64_t left = fileSize_ - at;
        size_t n = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
        if (!ReadAt(fd_, buffer, n, at)) return OsReason("the memo file cannot be read");
        // Searches only the n bytes just read, because the last piece of the file may be shorter
        // than the buffer.
        const void* end = std::memchr(buffer, kEndOfFile, n);
        if (end != nullptr) {
          contents->append(buffer, static_cast<const char*>(end) - buffer);
          return std::string();
        }
        contents->append(buffer, n);
        // Tested after the append, so the text can pass the limit by up to one block before the
        // read gives up.
        if (contents->size() > kLongestMemo) return "a memo has no end in the memo file";
        at += n;
      }
      return std::string();  // the last memo may end with the file
    }
    case MemoKind::kDbt4:
    case MemoKind::kFpt: {
      uint8_t head[8];
      if (at + sizeof head > fileSize_ || !ReadAt(fd_, head, sizeof head, at)) {
        return "a memo at block " + std::to_string(block) + " is cut short by the memo file's end";
      }
      uint64_t length;
      if (kind_ == MemoKind::kDbt4) {
        if (head[0] != 0xFF || head[1] != 0xFF || head[2] != 0x08 || head[3] != 0x00) {
          return "the memo at block " + std::to_string(block) + " has no memo header";
        }
        uint32_t counted = Little32(head + 4);
        // The stored length includes the 8-byte head, so a smaller value would wrap round in the
        // subtraction below. A stored 13 means 5 bytes of contents.
        if (counted < kDbt4MemoHeader) {
          return "the memo at block " + std::to_string(block) + " has the length " +
                 std::to_string(counted);
        }
        length = counted - kDbt4MemoHeader;
      } else {
        length = BigEndian32(head + 4);
      }
      // Checked before the resize, so a damaged length cannot cause a huge allocation. The sum is
      // in 64 bits and cannot wrap for a 32-bit length.
      if (at + sizeof head + length > fileSize_ || length > kLongestMemo) {
        return "the memo at block " + std::to_string(block) + " runs past the end of the memo file";
      }
      contents->resize(static_cast<size_t>(length));
      if (length > 0 && !ReadAt(fd_, contents->data(), contents->size(), at + sizeof head)) {
        return OsReason("the memo file cannot be read");
      }
      return std::string();
    }
    case MemoKind::kNone:
      break;
  }
  return "no memo file for this file";
}

// Write uses this to decide whether a memo can be replaced in place. An answer of 0 makes it
// append, so a block without a recognisable memo is left as it is.
uint64_t MemoFile::StoredExtent(uint32_t block) {
  uint64_t at = static_cast<uint64_t>(block) * blockSize_;
  if (block == 0 || at >= fileSize_) return 0;
  if (kind_ == MemoKind::kDbt3) {
    std::string old;
    if (!Read(block, &old).empty()) return 0;
    // The two closing 0x1A bytes, which Read leaves out, count as well.
    return old.size() + 2;
  }
  uint8_t head[8];
  if (at + sizeof head > fileSize_ || !ReadAt(fd_, head, sizeof head, at)) return 0;
  if (kind_ == MemoKind::kDbt4) {
    if (head[0] != 0xFF || head[1] != 0xFF) return 0;
    return Little32(head + 4);
  }
  // The 64-bit addend keeps a stored length near the 32-bit limit from wrapping to a small extent.
  return BigEndian32(head + 4) + uint64_t{kFptMemoHeader};
}

std::string MemoFile::Write(const std::string& contents, bool binary, uint32_t oldBlock,
                            uint32_t* block) {
  *block = 0;
  if (fd_ < 0) return "the memo file is not open";
  if (contents.empty()) return std::string();
  // Read stops at the first 0x1A, so contents holding one would come back cut off.
  if (kind_ == MemoKind::kDbt3 && contents.find(static_cast<char>(kEndOfFile)) != std::string::npos) {
    return "a memo of this kind cannot hold the byte 0x1A";
  }
  std::string bytes;
  switch (kind_) {
    case MemoKind::kDbt3:
      bytes = contents;
      bytes.append(2, static_cast<char>(kEndOfFile));
      break;
    case MemoKind::kDbt4: {
      uint8_t head[8] = {0xFF, 0xFF, 0x08, 0x00};
      // The head's own 8 bytes are counted, as Read expects: 5 bytes of contents store 13.
      PutLittle32(head + 4, static_cast<uint32_t>(contents.size() + kDbt4MemoHeader));
      bytes.assign(reinterpret_cast<char*>(head), sizeof head);
      bytes += contents;
      // Readers that take the length for the contents' alone read 8 bytes on: they meet the
      // 0x1F that ends a memo.
      bytes.append(kDbt4MemoHeader, static_cast<char>(0x1F));
      break;
    }
    case MemoKind::kFpt: {
      uint8_t head[8];
      PutBig32(head, binary ? 0 : 1);
      PutBig32(head + 4, static_cast<uint32_t>(contents.size()));
      bytes.assign(reinterpret_cast<char*>(head), sizeof head);
      bytes += contents;
      break;
    }
    case MemoKind::kNone:
      return "no memo file for this file";
  }
  // Counts the head and the end marks too. In dBase4 form with 512-byte blocks, 496 bytes of
  // contents make 512 and fill one block, while 497 need two.
  uint32_t needed = BlocksFor(bytes.size());
  uint32_t target = 0;
  if (oldBlock != 0) {
    uint64_t old = StoredExtent(oldBlock);
    // Compared in blocks, not bytes, so a memo may grow into the unused rest of its last block. A
    // shorter memo also stays where it is, and nextFree_ does not move.
    if (old > 0 && BlocksFor(old) >= needed) target = oldBlock;
  }
  bool atEnd = target == 0;
  if (atEnd) {
    target = nextFree_;
    // The next free block is kept in 32 bits, both in the member and in the header.
    if (static_cast<uint64_t>(target) + needed > UINT32_MAX) return "the memo file is full";
  }
  // Whole blocks, so that the next memo starts on a block boundary.
  bytes.resize(static_cast<size_t>(needed) * blockSize_,
               kind_ == MemoKind::kDbt4 ? static_cast<char>(0x1F) : '\0');
  uint64_t at = static_cast<uint64_t>(target) * blockSize_;
  // The contents go out before the header word, so if this fails the header does not yet count
  // blocks that were never filled.
  if (!WriteAt(fd_, bytes.data(), bytes.size(), at)) {
    return OsReason("the memo file cannot be written");
  }
  // Kept up to date so that Read accepts the new memo without a Refresh.
  if (at + bytes.size() > fileSize_) fileSize_ = at + bytes.size();
  if (atEnd) {
    // Only an append moves the next free block; its number is the first 4 bytes of the file in
    // each layout, differing just in byte order.
    nextFree_ = target + needed;
    uint8_t word[4];
    if (kind_ == MemoKind::kFpt) {
      PutBig32(word, nextFree_);
    } else {
      PutLittle32(word, nextFree_);
    }
    if (!WriteAt(fd_, word, sizeof word, 0)) return OsReason("the memo file cannot be written");
  }
  *block = target;
  return std::string();
}

}  // namespace host::dbf
