// Ordered key values of records.
#include "host/drivers/dbf/dbf_keys.h"

#include <cstring>

namespace host::dbf {

namespace {

void PutBigEndian(std::string* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Encodes one component's storage at a width fixed by its type and size.
void Encode(const KeyPart& p, const char* at, bool nocase, std::string* out) {
  size_t start = out->size();
  switch (p.type) {
    case kTypeByte:
      out->push_back(*at);
      break;
    case kTypeShort: {
      int16_t v;
      std::memcpy(&v, at, 2);
      PutBigEndian(out, static_cast<uint16_t>(v) ^ 0x8000u, 2);
      break;
    }
    case kTypeUshort: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      PutBigEndian(out, v, 2);
      break;
    }
    case kTypeLong: {
      int32_t v;
      std::memcpy(&v, at, 4);
      PutBigEndian(out, static_cast<uint32_t>(v) ^ 0x80000000u, 4);
      break;
    }
    case kTypeUlong:
    case kTypeTime: {
      uint32_t v;
      std::memcpy(&v, at, 4);
      PutBigEndian(out, v, 4);
      break;
    }
    case kTypeDate: {
      // Day, month, then the year: compared as year, month, day.
      const uint8_t* d = reinterpret_cast<const uint8_t*>(at);
      out->push_back(static_cast<char>(d[3]));
      out->push_back(static_cast<char>(d[2]));
      out->push_back(static_cast<char>(d[1]));
      out->push_back(static_cast<char>(d[0]));
      break;
    }
    case kTypeSreal: {
      uint32_t bits;
      std::memcpy(&bits, at, 4);
      if (bits == 0x80000000u) bits = 0;  // -0 sorts as 0
      bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
      PutBigEndian(out, bits, 4);
      break;
    }
    case kTypeReal: {
      uint64_t bits;
      std::memcpy(&bits, at, 8);
      if (bits == 0x8000000000000000ull) bits = 0;
      bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
      PutBigEndian(out, bits, 8);
      break;
    }
    case kTypeDecimal:
    case kTypePdecimal: {
      // Sign, then the digits (complemented for a negative value, so that larger magnitudes
      // sort first).
      const uint8_t* b = reinterpret_cast<const uint8_t*>(at);
      uint32_t digits = p.size * 2 - 1;
      uint32_t first = p.type == kTypePdecimal ? 0 : 1;
      auto nibble = [&](uint32_t n) -> uint8_t { return n % 2 == 0 ? b[n / 2] >> 4 : b[n / 2] & 15; };
      uint8_t sign = p.type == kTypePdecimal ? nibble(p.size * 2 - 1) : nibble(0);
      bool negative = p.type == kTypePdecimal ? (sign == 0xD || sign == 0xB) : sign == 0xF;
      bool zero = true;
      for (uint32_t n = first; n < first + digits; ++n) zero = zero && nibble(n) == 0;
      if (zero) negative = false;
      out->push_back(negative ? 0 : 1);
      for (uint32_t n = first; n < first + digits; ++n) {
        uint8_t d = nibble(n);
        if (d > 9) d = 0;
        out->push_back(static_cast<char>(negative ? 9 - d : d));
      }
      break;
    }
    case kTypeCstring: {
      // Up to the terminator, zero-filled: a shorter text sorts before a longer one.
      const void* nul = std::memchr(at, 0, p.size);
      size_t n = nul ? static_cast<const char*>(nul) - at : p.size;
      out->append(at, n);
      out->append(p.size - n, '\0');
      break;
    }
    case kTypePstring: {
      size_t n = p.size ? static_cast<uint8_t>(at[0]) : 0;
      if (n + 1 > p.size) n = p.size ? p.size - 1 : 0;
      out->append(at + 1, n);
      out->append(p.size - 1 - n, '\0');
      break;
    }
    default:
      // STRING and groups: their bytes as they stand (blank padding compares as blanks).
      out->append(at, p.size);
      break;
  }
  if (nocase && (p.type == kTypeString || p.type == kTypeCstring || p.type == kTypePstring ||
                 p.type == kTypeGroup)) {
    for (size_t i = start; i < out->size(); ++i) {
      char& c = (*out)[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
  }
  if (p.descending) {
    for (size_t i = start; i < out->size(); ++i) (*out)[i] = static_cast<char>(~(*out)[i]);
  }
}

bool IsEmpty(const KeyPart& p, const char* at) {
  for (uint32_t i = 0; i < p.size; ++i) {
    char c = at[i];
    if (c != 0 && !((p.type == kTypeString || p.type == kTypeGroup) && c == ' ')) {
      if (p.type == kTypeDecimal && i == 0 && (static_cast<uint8_t>(c) & 0x0F) == 0) continue;
      return false;
    }
  }
  return true;
}

}  // namespace

bool KeyIndex::Define(const std::vector<LayoutField>& fields,
                      const std::vector<int32_t>& components, uint32_t flags) {
  parts_.clear();
  entries_.clear();
  flags_ = flags;
  for (int32_t c : components) {
    uint32_t n = static_cast<uint32_t>(c < 0 ? -static_cast<int64_t>(c) : c);
    if (n == 0 || n > fields.size()) {
      parts_.clear();
      return false;
    }
    const LayoutField& f = fields[n - 1];
    KeyPart p;
    p.type = f.count > 1 ? static_cast<uint8_t>(kTypeGroup) : f.type;  // an array compares by its bytes
    p.offset = f.offset;
    p.size = f.size * f.count;
    if (f.type == kTypeGroup) p.size = f.size * f.count;
    p.descending = c < 0;
    parts_.push_back(p);
  }
  return !parts_.empty();
}

bool KeyIndex::Value(const char* record, std::string* value) const {
  value->clear();
  bool empty = true;
  for (const KeyPart& p : parts_) {
    Encode(p, record + p.offset, (flags_ & kKeyNocase) != 0, value);
    empty = empty && IsEmpty(p, record + p.offset);
  }
  return !((flags_ & kKeyOpt) && empty);
}

bool KeyIndex::Conflicts(const std::string& value, uint32_t recno) const {
  if (!unique()) return false;
  auto it = entries_.lower_bound({value, 0});
  while (it != entries_.end() && it->first == value) {
    if (it->second != recno) return true;
    ++it;
  }
  return false;
}

}  // namespace host::dbf
