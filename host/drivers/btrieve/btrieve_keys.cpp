// Ordered key values of records.
#include "host/drivers/btrieve/btrieve_keys.h"

#include <cmath>
#include <cstring>

namespace host::btrieve {

namespace {

// Most significant byte first, so that comparing keys byte by byte gives the same order as
// comparing the numbers.
void PutBigEndian(std::string* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t LittleEndian(const uint8_t* p, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// The 4GL's own binary floating point: exponent (excess 128, 0 = zero) in the top byte, then
// the sign bit, then the fraction below an implied leading 1.
double DecodeBfloat(uint64_t word, uint32_t bits) {
  uint32_t fractionBits = bits - 9;
  uint32_t exponent = static_cast<uint32_t>(word >> (bits - 8)) & 0xFF;
  if (exponent == 0) return 0.0;
  bool negative = ((word >> fractionBits) & 1) != 0;
  uint64_t fraction = word & ((uint64_t{1} << fractionBits) - 1);
  // The leading 1 is put before the fraction, not after the point, hence 129 rather than the
  // excess of 128: the BFLOAT4 word 0x81000000 has exponent 129 and fraction 0 and gives 1.0.
  double value =
      std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -static_cast<int>(fractionBits)),
                 static_cast<int>(exponent) - 129);
  return negative ? -value : value;
}

void PutReal(std::string* out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  if (bits == 0x8000000000000000ull) bits = 0;  // -0 sorts as 0
  // A negative number has all its bits flipped, so a larger magnitude sorts lower; the others only
  // get the top bit set, which puts them above. -2.0 starts with 0x3F, -1.0 with 0x40 and 1.0 with
  // 0xBF.
  bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
  PutBigEndian(out, bits, 8);
}

bool IsText(uint8_t type) {
  return type == kTypeString || type == kTypeCstring || type == kTypePstring || type == kTypeGroup;
}

// The width of a component's encoding.
uint32_t WidthOf(const KeyPart& p) {
  // Must agree with the number of bytes Encode appends for the type, since Define sums these
  // widths. Both BFLOAT sizes are encoded as an 8-byte double.
  switch (p.type) {
    case kTypeBfloat4:
    case kTypeBfloat8:
      return 8;
    case kTypeDecimal:
    case kTypePdecimal:
      return p.size * 2;  // the sign byte and 2 * size - 1 digits
    default:
      return p.size;
  }
}

// Encodes one component's storage.
void Encode(const KeyPart& p, const char* at, bool nocase, std::string* out) {
  // Earlier components are already in the string; the folding and flipping at the end must touch
  // only the bytes from here on.
  size_t start = out->size();
  const uint8_t* u = reinterpret_cast<const uint8_t*>(at);
  switch (p.type) {
    case kTypeByte:
      out->push_back(*at);
      break;
    case kTypeShort:
      // Flipping the sign bit moves negative numbers below the others: -1 becomes 0x7FFF, 0
      // becomes 0x8000 and 1 becomes 0x8001.
      PutBigEndian(out, LittleEndian(u, 2) ^ 0x8000u, 2);
      break;
    case kTypeUshort:
      PutBigEndian(out, LittleEndian(u, 2), 2);
      break;
    case kTypeLong:
      PutBigEndian(out, LittleEndian(u, 4) ^ 0x80000000u, 4);
      break;
    case kTypeUlong:
    case kTypeTime:
      PutBigEndian(out, LittleEndian(u, 4), 4);
      break;
    case kTypeDate:
      // Day, month, then the year (little-endian): compared as year, month, day.
      out->push_back(static_cast<char>(u[3]));
      out->push_back(static_cast<char>(u[2]));
      out->push_back(static_cast<char>(u[1]));
      out->push_back(static_cast<char>(u[0]));
      break;
    case kTypeSreal: {
      uint32_t bits = static_cast<uint32_t>(LittleEndian(u, 4));
      if (bits == 0x80000000u) bits = 0;
      bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
      PutBigEndian(out, bits, 4);
      break;
    }
    case kTypeReal: {
      double v;
      std::memcpy(&v, at, 8);
      PutReal(out, v);
      break;
    }
    case kTypeBfloat4:
      PutReal(out, DecodeBfloat(LittleEndian(u, 4), 32));
      break;
    case kTypeBfloat8:
      PutReal(out, DecodeBfloat(LittleEndian(u, 8), 64));
      break;
    case kTypeDecimal:
    case kTypePdecimal: {
      // DECIMAL has its sign nibble first (0xF negative), PDECIMAL last (0xB or 0xD negative).
      uint32_t nibbles = p.size * 2;
      bool trailing = p.type == kTypePdecimal;
      auto nibble = [&](uint32_t n) -> uint8_t {
        return n % 2 == 0 ? u[n / 2] >> 4 : u[n / 2] & 15;
      };
      uint8_t sign = trailing ? nibble(nibbles - 1) : nibble(0);
      bool negative = trailing ? (sign == 0xB || sign == 0xD) : sign != 0;
      uint32_t first = trailing ? 0 : 1, last = trailing ? nibbles - 1 : nibbles;
      bool zero = true;
      for (uint32_t n = first; n < last; ++n) zero = zero && (nibble(n) == 0 || nibble(n) > 9);
      // Without this a zero stored with a negative sign would get a key different from that of a
      // plain zero.
      if (zero) negative = false;
      out->push_back(negative ? 0 : 1);
      for (uint32_t n = first; n < last; ++n) {
        uint8_t d = nibble(n);
        if (d > 9) d = 0;
        // Negative digits are complemented to nine so that larger magnitudes sort lower: PDECIMAL
        // bytes 01 2D (-12) give 0, 9, 8, 7, and -13 gives 0, 9, 8, 6, which comes before it.
        out->push_back(static_cast<char>(negative ? 9 - d : d));
      }
      break;
    }
    case kTypeCstring: {
      // Bytes after the terminator are replaced by zeros, so what an earlier, longer value left
      // there cannot make equal strings differ. A field without a terminator counts in full.
      const void* nul = std::memchr(at, 0, p.size);
      size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - at) : p.size;
      out->append(at, n);
      out->append(p.size - n, '\0');
      break;
    }
    case kTypePstring: {
      size_t n = p.size ? u[0] : 0;
      // A length byte larger than the field can hold is cut to the room there is: 200 in a 10-byte
      // field counts as 9, which keeps the read inside the field.
      if (n + 1 > p.size) n = p.size ? p.size - 1 : 0;
      out->push_back('\0');  // keeps the width of the field
      out->append(at + 1, n);
      out->append(p.size - 1 - n, '\0');
      break;
    }
    default:
      out->append(at, p.size);
      break;
  }
  // Folding has to come before the descending flip, because afterwards the bytes are no longer
  // letters. Only a to z are folded; accented letters keep their values.
  if (nocase && IsText(p.type)) {
    for (size_t i = start; i < out->size(); ++i) {
      char& c = (*out)[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
  }
  if (p.descending) {
    // Flipping every byte reverses the order of this component alone. It works because the
    // encoding has a fixed width, so no value is a mere prefix of another.
    for (size_t i = start; i < out->size(); ++i) (*out)[i] = static_cast<char>(~(*out)[i]);
  }
}

// Tests the stored bytes, not the encoded ones: zero bytes are empty for every type, spaces only
// for STRING and GROUP, and a decimal's sign nibble is ignored if the digit sharing its byte is
// zero.
bool IsEmpty(const KeyPart& p, const char* at) {
  for (uint32_t i = 0; i < p.size; ++i) {
    uint8_t c = static_cast<uint8_t>(at[i]);
    if (c == 0) continue;
    if ((p.type == kTypeString || p.type == kTypeGroup) && c == ' ') continue;
    // The sign nibble of a zero: DECIMAL's first, PDECIMAL's last.
    if (p.type == kTypeDecimal && i == 0 && (c & 0x0F) == 0) continue;
    if (p.type == kTypePdecimal && i + 1 == p.size && (c & 0xF0) == 0) continue;
    return false;
  }
  return true;
}

}  // namespace

// Components are field numbers counted from 1, negative for descending: -3 is the third field,
// descending. A number out of range, a field of no size or an empty list gives false and leaves no
// parts.
bool KeyCodec::Define(const std::vector<kit::FieldLayout>& fields,
                      const std::vector<int32_t>& components, uint32_t flags) {
  parts_.clear();
  width_ = 0;
  flags_ = flags;
  for (int32_t c : components) {
    // Widened before negating, since the lowest int32_t has no positive counterpart in 32 bits.
    int64_t n = c < 0 ? -static_cast<int64_t>(c) : c;
    if (n == 0 || n > static_cast<int64_t>(fields.size())) {
      parts_.clear();
      return false;
    }
    const kit::FieldLayout& f = fields[static_cast<size_t>(n - 1)];
    KeyPart p;
    // An array, and a group, compare by their bytes.
    p.type = f.count > 1 ? static_cast<uint8_t>(kTypeGroup) : f.type;
    p.offset = f.offset;
    p.size = static_cast<uint32_t>(kit::FieldExtent(f));
    p.descending = c < 0;
    if (p.size == 0) {
      parts_.clear();
      return false;
    }
    width_ += WidthOf(p);
    parts_.push_back(p);
  }
  return !parts_.empty();
}

// Joins the encoded components in key order, so an earlier one outweighs all later ones. The
// record must reach to the end of every part. False comes back only with kKeyOpt set and all
// components empty; one filled component is enough for true, and the value is written in either
// case.
bool KeyCodec::Value(const char* record, std::string* value) const {
  value->clear();
  bool empty = true;
  for (const KeyPart& p : parts_) {
    Encode(p, record + p.offset, (flags_ & kKeyNocase) != 0, value);
    empty = empty && IsEmpty(p, record + p.offset);
  }
  return !((flags_ & kKeyOpt) && empty);
}

}  // namespace host::btrieve
