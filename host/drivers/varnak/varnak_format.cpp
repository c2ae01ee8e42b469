// Header bytes of the VARNAK files.
#include "host/drivers/varnak/varnak_format.h"

#include <cstring>

namespace host::varnak {

namespace {

// Turns the in-memory headers of the data and memo files into fixed little-endian bytes and back.
// The writers fill a zeroed buffer and put a CRC of all bytes before it into the last field. The
// parsers check length, signature and checksum before they take any field, then test the values
// against each other or against this driver's constants. An empty string from a parser means
// success; any other result is the reason for refusal.
constexpr char kDataSignature[8] = {'V', 'A', 'R', 'N', 'A', 'K', 'D', 0x1A};
constexpr char kMemoSignature[8] = {'V', 'A', 'R', 'N', 'A', 'K', 'M', 0x1A};

// Offsets in the data file's fixed header.
enum : size_t {
  // Each gap to the next offset must hold its field's width. The tag ends at byte 136, so bytes
  // 136 to 155 carry no field; they stay zero, yet the checksum covers them.
  kAtVersion = 8,
  kAtFlags = 10,
  kAtHeaderSize = 12,
  kAtRecordSize = 16,
  kAtMemoCount = 20,
  kAtSlotSize = 24,
  kAtSlotCount = 28,
  kAtLiveCount = 32,
  kAtFreeHead = 36,
  kAtStamp = 40,
  kAtRewrites = 48,
  kAtFileId = 56,
  kAtSalt = 72,
  kAtDescriptionSize = 88,
  kAtDescriptionCrc = 92,
  kAtCheckNonce = 96,
  kAtCheckTag = 120,
  kAtHeaderCrc = 156,
};
static_assert(kAtCheckTag + 16 <= kAtHeaderCrc && kAtHeaderCrc + 4 == kFixedHeaderSize);

// ParseHeader refuses a header with any bit outside this mask, so a new flag must be added here
// before files that carry it can be opened.
constexpr uint16_t kKnownFlags = kHeaderEncrypted | kHeaderReclaim | kHeaderKeysDirty;

}  // namespace

// Shifting byte by byte gives the same file on every machine, whatever its own byte order: 0x1234
// is stored as 34 12.
void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t GetU32(const uint8_t* at) {
  uint32_t v = 0;
  // Without the cast the byte would be promoted to a signed int, and a top byte of 0x80 or more
  // would be shifted into its sign bit.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return v;
}
uint64_t GetU64(const uint8_t* at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
  return v;
}

// The complement on entry undoes the one on return, so passing one call's result as crc to the
// next gives the checksum of both pieces joined.
uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// A plain record of 100 bytes with 2 memos takes 1 + 0 + 16 + 100 = 117 bytes. The sum is 32 bits
// wide and can wrap, which ParseHeader catches.
uint32_t SlotSizeFor(uint32_t recordSize, uint32_t memoCount, bool encrypted) {
  return 1 + (encrypted ? kSealOverhead : 0) + 8 * memoCount + recordSize;
}

std::string HeaderBytes(const Header& h) {
  std::string bytes(kFixedHeaderSize, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(bytes.data());
  std::memcpy(b, kDataSignature, 8);
  PutU16(b + kAtVersion, h.version);
  PutU16(b + kAtFlags, h.flags);
  PutU32(b + kAtHeaderSize, h.headerSize);
  PutU32(b + kAtRecordSize, h.recordSize);
  PutU32(b + kAtMemoCount, h.memoCount);
  PutU32(b + kAtSlotSize, h.slotSize);
  PutU32(b + kAtSlotCount, h.slotCount);
  PutU32(b + kAtLiveCount, h.liveCount);
  PutU32(b + kAtFreeHead, h.freeHead);
  PutU64(b + kAtStamp, h.stamp);
  PutU64(b + kAtRewrites, h.rewrites);
  std::memcpy(b + kAtFileId, h.fileId, 16);
  std::memcpy(b + kAtSalt, h.salt, 16);
  PutU32(b + kAtDescriptionSize, h.descriptionSize);
  PutU32(b + kAtDescriptionCrc, h.descriptionCrc);
  std::memcpy(b + kAtCheckNonce, h.checkNonce, 24);
  std::memcpy(b + kAtCheckTag, h.checkTag, 16);
  // Must stay the last write, since it covers every byte before its own offset.
  PutU32(b + kAtHeaderCrc, Crc32(b, kAtHeaderCrc));
  return bytes;
}

// Fields are stored as they are read, so after a refusal h may be partly filled and must not be
// used.
std::string ParseHeader(const std::string& bytes, Header* h) {
  if (bytes.size() < kFixedHeaderSize) return "the file is shorter than its header";
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (std::memcmp(b, kDataSignature, 8) != 0) return "the file is not a VARNAK data file";
  if (GetU32(b + kAtHeaderCrc) != Crc32(b, kAtHeaderCrc)) {
    return "the header's checksum does not match its bytes";
  }
  h->version = GetU16(b + kAtVersion);
  if (h->version != kFormatVersion) {
    return "the file has format version " + std::to_string(h->version) +
           ", which this driver does not read";
  }
  h->flags = GetU16(b + kAtFlags);
  h->headerSize = GetU32(b + kAtHeaderSize);
  h->recordSize = GetU32(b + kAtRecordSize);
  h->memoCount = GetU32(b + kAtMemoCount);
  h->slotSize = GetU32(b + kAtSlotSize);
  h->slotCount = GetU32(b + kAtSlotCount);
  h->liveCount = GetU32(b + kAtLiveCount);
  h->freeHead = GetU32(b + kAtFreeHead);
  h->stamp = GetU64(b + kAtStamp);
  h->rewrites = GetU64(b + kAtRewrites);
  std::memcpy(h->fileId, b + kAtFileId, 16);
  std::memcpy(h->salt, b + kAtSalt, 16);
  h->descriptionSize = GetU32(b + kAtDescriptionSize);
  h->descriptionCrc = GetU32(b + kAtDescriptionCrc);
  std::memcpy(h->checkNonce, b + kAtCheckNonce, 24);
  std::memcpy(h->checkTag, b + kAtCheckTag, 16);
  if (h->flags & ~kKnownFlags) return "the header has flags this driver does not know";
  // The limit of 255 memos also keeps 8 * memoCount at 2040 or less in the slot size check that
  // follows.
  if (h->recordSize == 0 || h->memoCount > 255) return "the header's record size is not sound";
  // The second test catches a wrapped sum: a plain record size of 0xFFFFFFFF without memos gives
  // slot size 0, which would match a stored 0.
  if (h->slotSize != SlotSizeFor(h->recordSize, h->memoCount, h->encrypted()) ||
      h->slotSize < h->recordSize) {
    return "the header's slot size does not fit its record size";
  }
  // Added in 64 bits, because a description size of 0xFFFFFFFF would wrap in 32 bits and pass as a
  // small header.
  if (h->headerSize != kFixedHeaderSize + static_cast<uint64_t>(h->descriptionSize)) {
    return "the header's size does not fit its description";
  }
  // Equality is allowed for both; with no slots, both must be 0.
  if (h->liveCount > h->slotCount || h->freeHead > h->slotCount) {
    return "the header's counts do not agree";
  }
  return std::string();
}

// Version and block size come from this driver's constants, not from h, so ParseMemoHeader
// compares them and does not hand them back.
std::string MemoHeaderBytes(const MemoHeader& h) {
  std::string bytes(kMemoHeaderSize, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(bytes.data());
  std::memcpy(b, kMemoSignature, 8);
  PutU16(b + 8, kFormatVersion);
  PutU32(b + 12, kMemoBlockSize);
  PutU32(b + 16, h.blockCount);
  std::memcpy(b + 20, h.fileId, 16);
  PutU32(b + 60, Crc32(b, 60));
  return bytes;
}

std::string ParseMemoHeader(const std::string& bytes, MemoHeader* h) {
  if (bytes.size() < kMemoHeaderSize) return "the memo file is shorter than its header";
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (std::memcmp(b, kMemoSignature, 8) != 0) return "the memo file is not a VARNAK memo file";
  if (GetU32(b + 60) != Crc32(b, 60)) return "the memo file's header checksum does not match";
  if (GetU16(b + 8) != kFormatVersion || GetU32(b + 12) != kMemoBlockSize) {
    return "the memo file has a format this driver does not read";
  }
  // Reached only when every check has passed, so a refusal leaves h untouched. The file id is
  // handed back without being compared with the data file's.
  h->blockCount = GetU32(b + 16);
  std::memcpy(h->fileId, b + 20, 16);
  return std::string();
}

}  // namespace host::varnak
