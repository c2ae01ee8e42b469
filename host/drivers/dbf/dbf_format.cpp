// Headers and column descriptors of .DBF files.
#include "host/drivers/dbf/dbf_format.h"

#include <cstring>
#include <ctime>

namespace host::dbf {

namespace {

// Converts .DBF headers between raw bytes and the Header struct, with one table of flavour traits
// behind both directions. ParseHeader reads the fixed fields, then walks the descriptors while
// summing a running offset, and finally holds that sum against the stored record length and the
// record count against the file size. HeaderBytes goes the other way: it settles the version and
// column lengths first, because the offsets, header length and record length all follow from them.
// FixedPart supplies the first 12 bytes of that result.
constexpr FlavourTraits kTraits[] = {
    {Flavour::kDbase3, "dBase3", "V60db3X.dll", 0x03, 0x83, "CNDLM", MemoKind::kDbt3, 254, 19,
     128, false},
    {Flavour::kDbase4, "dBase4", "V60db4X.dll", 0x04, 0x8B, "CNDLMF", MemoKind::kDbt4, 254, 20,
     255, true},
    {Flavour::kClipper, "Clipper", "V60clpX.dll", 0x03, 0x83, "CNDLM", MemoKind::kDbt3, 65535, 19,
     255, false},
    {Flavour::kFoxPro, "FoxPro", "V60foxX.dll", 0x30, 0xF5, "CNDLMFIBYT", MemoKind::kFpt, 254, 20,
     255, true},
};

// Every column type that reading understands.
constexpr char kReadableTypes[] = "CNDLMFIBYTGP";

// Going through uint8_t keeps a byte of 0x80 or more from sign-extending into the high bits. The
// caller makes sure that at + 1 is inside the string.
uint32_t U16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

uint32_t U32(const std::string& b, size_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}

void Put16(std::string* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<char>(v & 0xFF);
  (*b)[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string* b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

bool IsMemoType(char type) { return type == 'M' || type == 'G' || type == 'P'; }

}  // namespace

const FlavourTraits& TraitsOf(Flavour flavour) {
  for (const FlavourTraits& t : kTraits) {
    if (t.flavour == flavour) return t;
  }
  // A value that matches no row gets the dBase3 traits, so the returned reference is always valid.
  return kTraits[0];
}

bool Header::HasMemoColumns() const {
  for (const Column& c : columns) {
    if (IsMemoType(c.type)) return true;
  }
  return false;
}

uint32_t RecordLength(const std::vector<Column>& columns) {
  // The 1 is the deletion flag: columns of 10 and 5 bytes make a record of 16.
  uint32_t length = 1;
  for (const Column& c : columns) length += c.length;
  return length;
}

std::string ParseHeader(const std::string& bytes, uint64_t fileSize, Header* out) {
  *out = Header();
  if (fileSize < kHeaderSize || bytes.size() < kHeaderSize) {
    return "the file is shorter than a header (" + std::to_string(fileSize) + " bytes)";
  }
  out->version = static_cast<uint8_t>(bytes[0]);
  out->year = static_cast<uint8_t>(bytes[1]);
  out->month = static_cast<uint8_t>(bytes[2]);
  out->day = static_cast<uint8_t>(bytes[3]);
  out->recordCount = U32(bytes, 4);
  out->headerLength = U16(bytes, 8);
  out->recordLength = U16(bytes, 10);
  out->codePage = static_cast<uint8_t>(bytes[29]);
  // The smallest length accepted is 33, the fixed part plus the byte that ends the descriptors.
  if (out->headerLength < kHeaderSize + 1) {
    return "the header length " + std::to_string(out->headerLength) + " is too small";
  }
  if (out->headerLength > fileSize) {
    return "the header length " + std::to_string(out->headerLength) + " is past the end of the " +
           std::to_string(fileSize) + "-byte file";
  }
  // From here on every index below headerLength is inside bytes, which the descriptor loop relies
  // on.
  if (bytes.size() < out->headerLength) return "the header could not be read whole";

  // Column descriptors up to the 0x0D that ends them, all inside the header.
  uint32_t at = kHeaderSize;
  uint32_t offset = 1;
  for (;;) {
    if (at >= out->headerLength) return "the column descriptors run past the header length";
    if (static_cast<uint8_t>(bytes[at]) == kHeaderEnd) break;
    // A descriptor must fit whole before its fields are read; the check above covers only its
    // first byte.
    if (at + kDescriptorSize > out->headerLength) {
      return "the column descriptors run past the header length";
    }
    Column c;
    size_t nameLength = 0;
    while (nameLength < 11 && bytes[at + nameLength] != '\0') ++nameLength;
    c.name.assign(bytes, at, nameLength);
    while (!c.name.empty() && c.name.back() == ' ') c.name.pop_back();
    c.type = static_cast<char>(bytes[at + 11]);
    // Lower-case type letters are folded, so the later comparisons need only upper case.
    if (c.type >= 'a' && c.type <= 'z') c.type = static_cast<char>(c.type - 32);
    c.length = static_cast<uint8_t>(bytes[at + 16]);
    c.decimals = static_cast<uint8_t>(bytes[at + 17]);
    // For example, a length byte of 44 with a decimal byte of 1 gives 1 * 256 + 44 = 300
    // characters.
    if (c.type == 'C' && c.decimals != 0) {
      // A character column longer than 255: the decimal byte holds the high byte.
      c.length += c.decimals * 256;
      c.decimals = 0;
    }
    // strchr also matches the terminating NUL, so a zero type byte needs its own test.
    if (std::strchr(kReadableTypes, c.type) == nullptr || c.type == '\0') {
      return "column " + std::to_string(out->columns.size() + 1) + " (" + c.name +
             ") has the unknown type byte " + std::to_string(static_cast<uint8_t>(bytes[at + 11]));
    }
    if (c.length == 0) return "column " + c.name + " has the length 0";
    if (c.name.empty()) return "column " + std::to_string(out->columns.size() + 1) + " has no name";
    c.offset = offset;
    offset += c.length;
    out->columns.push_back(std::move(c));
    at += kDescriptorSize;
  }
  if (out->columns.empty()) return "the file has no columns";
  // The offset after the last column equals the full record length, as it started at 1 for the
  // deletion flag.
  if (offset != out->recordLength) {
    return "the record length " + std::to_string(out->recordLength) +
           " disagrees with its columns (" + std::to_string(offset) + " bytes)";
  }
  // The product is taken in 64 bits because a 32-bit count times the record length can overflow.
  // The end-of-file byte is not counted, so a file without one still passes.
  uint64_t needed =
      out->headerLength + static_cast<uint64_t>(out->recordCount) * out->recordLength;
  if (needed > fileSize) {
    return "the file is shorter than its header says: " + std::to_string(out->recordCount) +
           " records of " + std::to_string(out->recordLength) + " bytes need " +
           std::to_string(needed) + " bytes, the file has " + std::to_string(fileSize);
  }
  return std::string();
}

void StampToday(Header* header) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // tm_year already counts from 1900 (2024 is 124), while tm_mon starts at 0 and needs the 1
  // added.
  header->year = static_cast<uint8_t>(local.tm_year);
  header->month = static_cast<uint8_t>(local.tm_mon + 1);
  header->day = static_cast<uint8_t>(local.tm_mday);
}

std::string FixedPart(const Header& header) {
  std::string b(12, '\0');
  b[0] = static_cast<char>(header.version);
  b[1] = static_cast<char>(header.year);
  b[2] = static_cast<char>(header.month);
  b[3] = static_cast<char>(header.day);
  Put32(&b, 4, header.recordCount);
  Put16(&b, 8, header.headerLength);
  Put16(&b, 10, header.recordLength);
  return b;
}

std::string HeaderBytes(Flavour flavour, bool withMemo, uint8_t codePage,
                        std::vector<Column>* columns, Header* header) {
  const FlavourTraits& traits = TraitsOf(flavour);
  *header = Header();
  header->version = withMemo ? traits.versionWithMemo : traits.version;
  // Columns of the later FoxPro types need its later version, whose memo columns hold the
  // block number as 4 binary bytes.
  bool laterTypes = false;
  for (const Column& c : *columns) laterTypes = laterTypes || std::strchr("IBYT", c.type) != nullptr;
  // This replaces the with-memo version byte chosen above, and it must come before the offsets are
  // computed because it changes memo column lengths. The caller's columns are changed too.
  if (flavour == Flavour::kFoxPro && laterTypes) {
    header->version = traits.version;
    for (Column& c : *columns) {
      if (c.type == 'M') c.length = 4;
    }
  }
  StampToday(header);
  uint32_t offset = 1;
  for (Column& c : *columns) {
    c.offset = offset;
    offset += c.length;
  }
  bool backlink = header->version == 0x30;
  // Two columns give 32 + 64 + 1 = 97 bytes, or 360 with the back-link area.
  header->headerLength = kHeaderSize + kDescriptorSize * static_cast<uint32_t>(columns->size()) +
                         1 + (backlink ? kFoxBacklinkSize : 0);
  header->recordLength = offset;
  header->codePage = codePage;
  header->columns = *columns;

  // Zero filling leaves the unused header bytes, the name padding and the back-link area as NULs.
  std::string b(header->headerLength, '\0');
  std::string fixed = FixedPart(*header);
  b.replace(0, fixed.size(), fixed);
  b[29] = static_cast<char>(codePage);
  if (backlink && withMemo) b[28] = 0x02;  // the table has a memo file
  size_t at = kHeaderSize;
  for (const Column& c : *columns) {
    // At most 10 bytes are copied, so the eleventh stays NUL and ends the name.
    std::memcpy(&b[at], c.name.data(), c.name.size() < 10 ? c.name.size() : 10);
    b[at + 11] = c.type;
    // FoxPro readers take the column's offset from here.
    if (flavour == Flavour::kFoxPro) Put32(&b, at + 12, c.offset);
    // The inverse of the split length in ParseHeader: 300 is stored as 44 and 1.
    if (c.type == 'C') {
      b[at + 16] = static_cast<char>(c.length & 0xFF);
      b[at + 17] = static_cast<char>(c.length >> 8);
    } else {
      b[at + 16] = static_cast<char>(c.length);
      b[at + 17] = static_cast<char>(c.decimals);
    }
    at += kDescriptorSize;
  }
  b[at] = static_cast<char>(kHeaderEnd);
  return b;
}

}  // namespace host::dbf
