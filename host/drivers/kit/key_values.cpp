// Ordered byte strings of key values.
#include "host/drivers/kit/key_values.h"

#include <cstring>

namespace host::kit {

namespace {

// The most significant byte goes first, so that comparing bytes from the left compares the
// numbers: 0x0102 in two bytes becomes 01 02.
void PutBigEndian(std::string* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Decides both which components a NOCASE key folds and where a blank counts as empty. It sees the
// type that Define settled on, so an array counts as a group here.
bool IsText(uint8_t type) {
  return type == kTypeString || type == kTypeCstring || type == kTypePstring || type == kTypeGroup;
}

// The encoded width of a part; it depends only on the type and size.
uint32_t WidthOf(uint8_t type, uint32_t size) {
  switch (type) {
    case kTypeByte:
      return 1;
    case kTypeShort:
    case kTypeUshort:
      return 2;
    case kTypeLong:
    case kTypeUlong:
    case kTypeTime:
    case kTypeDate:
    case kTypeSreal:
      return 4;
    case kTypeReal:
      return 8;
    case kTypeDecimal:
    case kTypePdecimal:
      return size * 2;  // the sign, then 2 * size - 1 digits
    case kTypePstring:
      // The length byte is not part of the value: a size of 21 gives 20 bytes.
      return size ? size - 1 : 0;
    default:
      return size;
  }
}

}  // namespace

// Resolves each component to a type, offset and size once, so that Value needs no field list
// afterwards. A bad number clears the parts gathered so far, which makes defined() answer false.
bool KeyValues::Define(const std::vector<FieldLayout>& fields,
                       const std::vector<int32_t>& components, uint32_t flags) {
  parts_.clear();
  flags_ = flags;
  width_ = 0;
  for (int32_t c : components) {
    // Widened to 64 bits before the negation, because the lowest int32_t has no positive
    // counterpart in 32 bits.
    uint32_t n = static_cast<uint32_t>(c < 0 ? -static_cast<int64_t>(c) : c);
    if (n == 0 || n > fields.size()) {
      parts_.clear();
      return false;
    }
    const FieldLayout& f = fields[n - 1];
    Part p;
    // An array compares by its bytes, as a group does.
    p.type = f.count > 1 ? static_cast<uint8_t>(kTypeGroup) : f.type;
    p.offset = f.offset;
    p.size = static_cast<uint32_t>(FieldExtent(f));
    p.descending = c < 0;
    // A decimal of size 0 would make the digit count size * 2 - 1 wrap around in Value; as a group
    // it simply adds no bytes.
    if ((p.type == kTypeDecimal || p.type == kTypePdecimal) && p.size == 0) p.type = kTypeGroup;
    parts_.push_back(p);
    width_ += WidthOf(p.type, p.size);
  }
  return !parts_.empty();
}

// Appends the components in key order. Each is encoded, then folded, then tested for emptiness on
// the record's own bytes, and inverted last. Folding must come before the inversion, since
// inverted letters no longer lie in a to z. The value is complete even when the answer is false.
bool KeyValues::Value(const char* record, std::string* value) const {
  value->clear();
  value->reserve(width_);
  bool empty = true;
  bool nocase = (flags_ & kKeyNocase) != 0;
  for (const Part& p : parts_) {
    const char* at = record + p.offset;
    size_t start = value->size();
    switch (p.type) {
      case kTypeByte:
        value->push_back(*at);
        break;
      case kTypeShort: {
        int16_t v;
        // Copied rather than read through a cast pointer, since a field may start at any offset of
        // the record.
        std::memcpy(&v, at, 2);
        // Flipping the sign bit puts negative numbers below positive ones: -1 becomes 7FFF, 0
        // becomes 8000 and 1 becomes 8001.
        PutBigEndian(value, static_cast<uint16_t>(v) ^ 0x8000u, 2);
        break;
      }
      case kTypeUshort: {
        uint16_t v;
        std::memcpy(&v, at, 2);
        PutBigEndian(value, v, 2);
        break;
      }
      case kTypeLong: {
        int32_t v;
        std::memcpy(&v, at, 4);
        PutBigEndian(value, static_cast<uint32_t>(v) ^ 0x80000000u, 4);
        break;
      }
      case kTypeUlong:
      case kTypeTime: {
        uint32_t v;
        std::memcpy(&v, at, 4);
        PutBigEndian(value, v, 4);
        break;
      }
      case kTypeDate: {
        // Stored day, month, then the year (two bytes): compared as year, month, day.
        const uint8_t* d = reinterpret_cast<const uint8_t*>(at);
        // The year's high byte is stored last, so the four bytes are simply reversed: 5 March
        // 2024, stored as 05 03 E8 07, becomes 07 E8 03 05.
        value->push_back(static_cast<char>(d[3]));
        value->push_back(static_cast<char>(d[2]));
        value->push_back(static_cast<char>(d[1]));
        value->push_back(static_cast<char>(d[0]));
        break;
      }
      case kTypeSreal: {
        uint32_t bits;
        std::memcpy(&bits, at, 4);
        if (bits == 0x80000000u) bits = 0;  // -0 sorts as 0
        // A positive number gets its top bit set; a negative one has all bits inverted, because
        // its pattern grows with its magnitude. So -2.0 gives 3FFFFFFF, -1.0 gives 407FFFFF and
        // 1.0 gives BF800000.
        bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
        PutBigEndian(value, bits, 4);
        break;
      }
      case kTypeReal: {
        uint64_t bits;
        std::memcpy(&bits, at, 8);
        if (bits == 0x8000000000000000ull) bits = 0;
        bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
        PutBigEndian(value, bits, 8);
        break;
      }
      case kTypeDecimal:
      case kTypePdecimal: {
        // Sign, then the digits (complemented for a negative value, so that larger magnitudes
        // sort first).
        const uint8_t* b = reinterpret_cast<const uint8_t*>(at);
        // A size of 3 holds six nibbles: five digits and a sign. PDECIMAL has its sign in the last
        // nibble and digits from nibble 0; DECIMAL has its sign in nibble 0 and digits from nibble
        // 1.
        uint32_t digits = p.size * 2 - 1;
        uint32_t first = p.type == kTypePdecimal ? 0 : 1;
        auto nibble = [&](uint32_t n) -> uint8_t {
          return n % 2 == 0 ? b[n / 2] >> 4 : b[n / 2] & 15;
        };
        uint8_t sign = p.type == kTypePdecimal ? nibble(p.size * 2 - 1) : nibble(0);
        bool negative = p.type == kTypePdecimal ? (sign == 0xD || sign == 0xB) : sign == 0xF;
        bool zero = true;
        for (uint32_t n = first; n < first + digits; ++n) zero = zero && nibble(n) == 0;
        // A zero with a negative sign must give the same bytes as a plain zero, or equal keys
        // would differ.
        if (zero) negative = false;
        value->push_back(negative ? 0 : 1);
        for (uint32_t n = first; n < first + digits; ++n) {
          uint8_t d = nibble(n);
          // A nibble above 9 counts as 0, which also keeps 9 - d from going below zero.
          if (d > 9) d = 0;
          // Each digit takes a whole byte. In size 2, 12 becomes 1 0 1 2, -12 becomes 0 9 8 7 and
          // -13 becomes 0 9 8 6, which sorts before -12.
          value->push_back(static_cast<char>(negative ? 9 - d : d));
        }
        break;
      }
      case kTypeCstring: {
        // Up to the terminator, zero-filled: a shorter text sorts before a longer one.
        const void* nul = std::memchr(at, 0, p.size);
        // Without a terminator the text fills the whole field.
        size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - at) : p.size;
        value->append(at, n);
        value->append(p.size - n, '\0');
        break;
      }
      case kTypePstring: {
        size_t room = p.size ? p.size - 1 : 0;
        size_t n = p.size ? static_cast<uint8_t>(at[0]) : 0;
        // A length byte larger than the field is cut to the room there is, so that the copy stays
        // inside the field and the width stays fixed.
        if (n > room) n = room;
        value->append(at + 1, n);
        value->append(room - n, '\0');
        break;
      }
      default:
        // STRING and groups: their bytes as they stand (blank padding compares as blanks).
        value->append(at, p.size);
        break;
    }
    if (nocase && IsText(p.type)) {
      // Starts at this component's first byte, leaving those before it alone, and folds ASCII
      // letters only.
      for (size_t i = start; i < value->size(); ++i) {
        char& c = (*value)[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
    }
    for (uint32_t i = 0; i < p.size && empty; ++i) {
      char c = at[i];
      if (c == 0 || (IsText(p.type) && c == ' ')) continue;
      // The high nibble of a DECIMAL's first byte is its sign, so a first byte of F0 still counts
      // as zero.
      if (p.type == kTypeDecimal && i == 0 && (static_cast<uint8_t>(c) & 0x0F) == 0) continue;
      empty = false;
    }
    if (p.descending) {
      // Inverting each byte reverses the order at the same width: 01 and 02 become FE and FD.
      for (size_t i = start; i < value->size(); ++i) (*value)[i] = static_cast<char>(~(*value)[i]);
    }
  }
  return !((flags_ & kKeyOpt) && empty);
}

namespace {

std::string Folded(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

std::string Trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

}  // namespace

// Reads the same kind of list as ParseIndexComponents, but looks the labels up in fields itself.
// On failure, components keeps the parts found before the bad one.
bool ComponentsFromLabels(const std::vector<FieldLayout>& fields, const std::string& text,
                          std::vector<int32_t>* components) {
  components->clear();
  size_t at = 0;
  while (true) {
    size_t comma = text.find(',', at);
    std::string part =
        Trimmed(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    int32_t sign = 1;
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
      sign = part[0] == '-' ? -1 : 1;
      part = Trimmed(part.substr(1));
    }
    if (part.empty()) return false;
    std::string wanted = Folded(part);
    int32_t found = 0;
    for (size_t i = 0; i < fields.size() && found == 0; ++i) {
      std::string label = Folded(fields[i].label);
      size_t colon = label.find(':');
      // A label "PRE:Name" is met by "pre:name" and by "name". When several fields share the part
      // after the colon, the first in field order wins.
      if (label == wanted || (colon != std::string::npos && label.substr(colon + 1) == wanted)) {
        found = static_cast<int32_t>(i + 1);
      }
    }
    // Tested before the push, so 255 components pass and a 256th is refused.
    if (found == 0 || components->size() >= 255) return false;
    components->push_back(sign * found);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return !components->empty();
}

}  // namespace host::kit
