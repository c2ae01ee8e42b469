// The .DBF table format of the four flavours this driver writes (dBase3, dBase4, Clipper,
// FoxPro) and reads: the 32-byte file header, the 32-byte column descriptors ended by 0x0D,
// then fixed-length records, each starting with its deletion flag (' ' live, '*' deleted), and
// an end-of-file byte 0x1A after the last record.
//
//   offset  width  header
//   0       1      version: 0x03 dBase3/Clipper (0x83 with memo), 0x04 dBase4 (0x8B with
//                  memo), 0x30 FoxPro (0xF5 with memo)
//   1       3      date of the last write: years since 1900, month, day
//   4       4      record count (little-endian)
//   8       2      header length: everything before the first record
//   10      2      record length, the deletion flag included
//   29      1      code page mark (carried, never interpreted: text passes as bytes)
//
//   offset  width  column descriptor
//   0       11     name, NUL-padded (at most 10 characters)
//   11      1      type letter
//   16      1      length (Clipper: a character column's length is length + 256 * decimals)
//   17      1      decimal places
//
// A FoxPro file with columns of the later types (I, B, Y, T) is always 0x30, with memo
// columns of 4 binary bytes and the memo flag at offset 28; a 0x30 file has the 263-byte
// back-link area after the 0x0D that its readers expect. Reading accepts any version byte and every column type any of the flavours
// writes; the checks below refuse a header that disagrees with itself or with the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::dbf {

enum class Flavour : uint8_t { kDbase3, kDbase4, kClipper, kFoxPro };

enum class MemoKind : uint8_t {
  kNone,
  kDbt3,  // .DBT, 512-byte blocks, text ended by 0x1A 0x1A
  kDbt4,  // .DBT, blocks of the header's size, each memo with its block header and length
  kFpt,   // .FPT, blocks of the header's size, big-endian type and length words
};

// What distinguishes the flavours.
struct FlavourTraits {
  Flavour flavour;
  const char* driverName;   // "dBase3"
  const char* libraryName;  // "V60db3X.dll"
  uint8_t version;          // version byte without memo
  uint8_t versionWithMemo;  // with memo
  const char* columnTypes;  // the column types the flavour writes
  MemoKind memoKind;
  uint32_t maxCharacter;  // longest character column
  uint32_t maxNumeric;    // widest numeric column
  uint32_t maxColumns;
  bool binaryMemos;  // memos may hold any bytes (length-counted memo blocks)
};

const FlavourTraits& TraitsOf(Flavour flavour);

inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kDescriptorSize = 32;
inline constexpr uint32_t kFoxBacklinkSize = 263;
inline constexpr uint32_t kMaxNameLength = 10;
inline constexpr uint8_t kHeaderEnd = 0x0D;
inline constexpr uint8_t kEndOfFile = 0x1A;
inline constexpr char kLive = ' ';
inline constexpr char kDeleted = '*';

struct Column {
  std::string name;  // as stored (upper case when we wrote it)
  char type = 'C';
  uint32_t offset = 0;  // in the record, after the deletion flag (the first column is at 1)
  uint32_t length = 0;
  uint32_t decimals = 0;
};

struct Header {
  uint8_t version = 0;
  uint8_t year = 0, month = 0, day = 0;  // years since 1900
  uint32_t recordCount = 0;
  uint32_t headerLength = 0;
  uint32_t recordLength = 0;
  uint8_t codePage = 0;
  std::vector<Column> columns;

  bool HasMemoColumns() const;
};

// Reads and checks a header from the first bytes of a file (bytes holds at least the whole
// header when the file is that long) of fileSize bytes. Empty on success, else what is wrong.
std::string ParseHeader(const std::string& bytes, uint64_t fileSize, Header* out);

// The bytes of a header for the columns (offsets and record length are computed here); the
// date is today's.
std::string HeaderBytes(Flavour flavour, bool withMemo, uint8_t codePage,
                        std::vector<Column>* columns, Header* header);

// Sets the header's date to today (local time).
void StampToday(Header* header);
// The header's first 12 bytes (version, date, record count, lengths): what every write updates.
std::string FixedPart(const Header& header);

// The length a record of these columns takes, the deletion flag included.
uint32_t RecordLength(const std::vector<Column>& columns);

}  // namespace host::dbf
