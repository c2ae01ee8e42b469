// The bytes of a VARNAK file: the data file's header, its slots, the memo file's header and
// blocks, and the key file. FORMAT.md in this folder describes them for a reader of the
// files; this header is what the driver reads and writes. Every reader checks lengths and
// checksums before it trusts a count, so a damaged file is an error with a reason, never a
// read past a buffer.
#pragma once

#include <cstdint>
#include <string>

namespace host::varnak {

inline constexpr uint16_t kFormatVersion = 1;
inline constexpr uint32_t kFixedHeaderSize = 160;
inline constexpr uint32_t kMemoHeaderSize = 64;
inline constexpr uint32_t kMemoBlockSize = 512;
inline constexpr uint32_t kMemoBlockPayload = kMemoBlockSize - 8;
inline constexpr uint32_t kSealOverhead = 24 + 16;  // nonce and tag of a sealed slot or memo

// Header flags.
enum HeaderFlag : uint16_t {
  kHeaderEncrypted = 0x0001,
  kHeaderReclaim = 0x0002,
  kHeaderKeysDirty = 0x0004,  // a write may have changed records since the key file was made
};

// Slot status bytes.
enum SlotStatus : uint8_t {
  kSlotLive = 1,
  kSlotDeleted = 2,
};

struct Header {
  uint16_t version = kFormatVersion;
  uint16_t flags = 0;
  uint32_t headerSize = 0;  // the fixed part and the description: slot 1 starts here
  uint32_t recordSize = 0;
  uint32_t memoCount = 0;
  uint32_t slotSize = 0;
  uint32_t slotCount = 0;  // slots written, live and deleted
  uint32_t liveCount = 0;
  uint32_t freeHead = 0;  // first deleted slot for reuse (0: none)
  uint64_t stamp = 0;     // changes with every write
  uint64_t rewrites = 0;  // changes with every write that is not an append
  uint8_t fileId[16] = {};
  uint8_t salt[16] = {};
  uint32_t descriptionSize = 0;
  uint32_t descriptionCrc = 0;
  uint8_t checkNonce[24] = {};
  uint8_t checkTag[16] = {};

  bool encrypted() const { return (flags & kHeaderEncrypted) != 0; }
  uint64_t SlotOffset(uint32_t slot) const {
    return headerSize + static_cast<uint64_t>(slot - 1) * slotSize;
  }
};

// The slot size of a record of recordSize bytes with memoCount memos.
uint32_t SlotSizeFor(uint32_t recordSize, uint32_t memoCount, bool encrypted);

std::string HeaderBytes(const Header& header);
// Reads the fixed part; an empty result, or the reason the bytes are not a sound header.
std::string ParseHeader(const std::string& bytes, Header* header);

// The memo file's header.
struct MemoHeader {
  uint32_t blockCount = 0;
  uint8_t fileId[16] = {};
};
std::string MemoHeaderBytes(const MemoHeader& header);
std::string ParseMemoHeader(const std::string& bytes, MemoHeader* header);

uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

void PutU16(uint8_t* at, uint16_t v);
void PutU32(uint8_t* at, uint32_t v);
void PutU64(uint8_t* at, uint64_t v);
uint16_t GetU16(const uint8_t* at);
uint32_t GetU32(const uint8_t* at);
uint64_t GetU64(const uint8_t* at);

}  // namespace host::varnak
