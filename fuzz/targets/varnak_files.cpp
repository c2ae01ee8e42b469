// The VARNAK driver's three files together: the data file (header, description, slots), the
// memo file (header, chains of blocks) and the key file (keys and their entries), which it
// reads when it opens and reads the records, in file and in key order, with their memos.
//
// The input is the files' bytes one after another, each after the first following a line
// "--vmo--" or "--vky--"; a file that is not in the input is not there. Before the files are
// written their checksums are made to match their bytes, and the memo and key files are given
// the data file's id and stamp: otherwise almost every mutated input would stop at the first
// check, and the readers behind it would not be reached.
#include <cstring>

#include "fuzz/driver_file.h"

namespace {

constexpr std::string_view kMemoMark = "\n--vmo--\n";
constexpr std::string_view kKeyMark = "\n--vky--\n";

uint32_t Crc32(const char* data, size_t size) {
  static uint32_t table[256];
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  uint32_t crc = ~0u;
  for (size_t i = 0; i < size; ++i) {
    crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

void PutU32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// Cuts the part that starts at mark out of *rest; false when there is none.
bool TakePart(std::string_view* rest, std::string_view mark, std::string* part) {
  size_t at = rest->find(mark);
  if (at == std::string_view::npos) return false;
  *part = std::string(rest->substr(at + mark.size()));
  *rest = rest->substr(0, at);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string keys, memos;
  bool hasKeys = TakePart(&rest, kKeyMark, &keys);
  bool hasMemos = TakePart(&rest, kMemoMark, &memos);
  std::string dat(rest);

  if (dat.size() >= 160) {
    uint64_t describedEnd = 160 + static_cast<uint64_t>(GetU32(dat, 88));
    if (describedEnd <= dat.size()) PutU32(&dat, 92, Crc32(dat.data() + 160, describedEnd - 160));
    PutU32(&dat, 156, Crc32(dat.data(), 156));
  }
  if (hasMemos && memos.size() >= 64) {
    if (dat.size() >= 160) memos.replace(20, 16, dat, 56, 16);
    PutU32(&memos, 60, Crc32(memos.data(), 60));
  }
  if (hasKeys && keys.size() >= 52) {
    if (dat.size() >= 160) {
      keys.replace(16, 16, dat, 56, 16);  // the file id
      keys.replace(32, 8, dat, 40, 8);    // the stamp
    }
    PutU32(&keys, keys.size() - 4, Crc32(keys.data(), keys.size() - 4));
  }

  fuzzsupport::RemoveScratch("input.VMO");
  fuzzsupport::RemoveScratch("input.VKY");
  if (hasMemos) fuzzsupport::WriteScratch("input.VMO", memos);
  if (hasKeys) fuzzsupport::WriteScratch("input.VKY", keys);
  fuzzsupport::ReadThroughDriver(dat, "input.DAT", "VARNAK");
  return 0;
}
