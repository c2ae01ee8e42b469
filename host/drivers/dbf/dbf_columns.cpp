// Columns of a layout, the binding of a block to a file, and the value conversions.
#include "host/drivers/dbf/dbf_columns.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/runtime/type_block.h"
#include "host/runtime/values/binary_float.h"
#include "host/runtime/values/day_numbers.h"
#include "host/runtime/values/packed_decimal.h"
#include "host/runtime/values/storage_types.h"
#include "runtime/class_descriptor.h"

namespace host::dbf {

namespace {

// Converts records between a Clarion-style field layout and the raw bytes of a .DBF record.
// PlanColumns derives the columns of a new file from a layout; BindColumns matches a layout to a
// file that exists, by name, and both pick their fields through WalkColumnFields. The Binding then
// drives DecodeFields and EncodeFields for each record, and it must be used with the header it was
// built from, since it holds indexes into that header's columns. Memo columns are bound too, but
// the two conversions skip them; MemoPointer and PutMemoPointer handle their block numbers.
// ImportedFields goes the other way, from a header to field descriptions. Functions that answer a
// string report an error in it, and an empty one means success.
bool IsMemoType(char type) { return type == 'M' || type == 'G' || type == 'P'; }

bool IsStringType(uint8_t type) {
  return type == kTypeString || type == kTypeCstring || type == kTypePstring;
}

// DATE and TIME are left out on purpose of the set: BindColumns uses it to decide what an N column
// may feed, so a DATE cannot be bound to a number column.
bool IsIntegerType(uint8_t type) {
  return type == kTypeByte || type == kTypeShort || type == kTypeUshort || type == kTypeLong ||
         type == kTypeUlong;
}

bool IsRealType(uint8_t type) {
  return type == kTypeSreal || type == kTypeReal || type == kTypeBfloat4 || type == kTypeBfloat8;
}

bool IsDecimalType(uint8_t type) { return type == kTypeDecimal || type == kTypePdecimal; }

bool IsNumericType(uint8_t type) {
  return IsIntegerType(type) || IsRealType(type) || IsDecimalType(type);
}

// Serves the error texts only. A type without a word of its own becomes "field", so a message can
// still be built for it.
const char* TypeWord(uint8_t type) {
  switch (type) {
    case kTypeByte: return "BYTE";
    case kTypeShort: return "SHORT";
    case kTypeUshort: return "USHORT";
    case kTypeDate: return "DATE";
    case kTypeTime: return "TIME";
    case kTypeLong: return "LONG";
    case kTypeUlong: return "ULONG";
    case kTypeSreal: return "SREAL";
    case kTypeReal: return "REAL";
    case kTypeDecimal: return "DECIMAL";
    case kTypePdecimal: return "PDECIMAL";
    case kTypeBfloat4: return "BFLOAT4";
    case kTypeBfloat8: return "BFLOAT8";
    case kTypeString: return "STRING";
    case kTypeCstring: return "CSTRING";
    case kTypePstring: return "PSTRING";
    case kTypeGroup: return "GROUP";
    default: return "field";
  }
}

// The letter and digit tests are plain ASCII ranges, so the result does not depend on the locale.
// A leading digit or underscore is refused, and so is an accented letter anywhere.
bool ValidColumnName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Case is folded for ASCII letters only, as Upper does it; PlanColumns relies on this to find
// duplicates and BindColumns to find a field's column.
bool SameName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// The characters a string field holds.
uint32_t StringCapacity(const LayoutField& f) {
  if (f.type == kTypeString) return f.size;
  // A CSTRING gives one byte to its terminator and a PSTRING one to its length, so 21 bytes hold
  // 20 characters. The test for zero keeps the subtraction from wrapping.
  uint32_t n = f.size > 0 ? f.size - 1 : 0;
  // The length of a PSTRING is a single byte, so it cannot count more than 255 characters however
  // large the field is.
  if (f.type == kTypePstring && n > 255) n = 255;
  return n;
}

// A date and time pair inside a group, as a T column takes it.
bool IsStampGroup(const std::vector<LayoutField>& fields, size_t i) {
  // Fields are listed with a group directly followed by its members, which is why the two members
  // are looked for at i + 1 and i + 2. Their order matters: a TIME followed by a DATE is not a
  // stamp.
  const LayoutField& g = fields[i];
  return g.type == kTypeGroup && g.memberCount == 2 && i + 2 < fields.size() + 0 &&
         fields[i + 1].type == kTypeDate && fields[i + 2].type == kTypeTime &&
         fields[i + 1].count == 1 && fields[i + 2].count == 1;
}

// Walks the fields that have columns, calling visit(index, isStamp) for each; returns the first
// error that visit or the walk gives.
template <typename Visit>
std::string WalkColumnFields(const std::vector<LayoutField>& fields, bool stamps, Visit visit) {
  // The end of the bytes that earlier columns have taken. A field that starts before it is an
  // overlay: after a STRING(10) at offset 0, a field at offset 4 is skipped, while one at offset
  // 10 is visited.
  uint64_t covered = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const LayoutField& f = fields[i];
    uint64_t extent = static_cast<uint64_t>(f.size) * f.count;
    if (f.offset < covered) {
      // Overlays bytes that an earlier field has: no column of its own.
      if (f.type == kTypeGroup) i += f.memberCount;
      // This comes before the array test, so an array that merely overlays other fields is passed
      // over and does not make the whole layout fail.
      continue;
    }
    if (f.count > 1) {
      return "the field " + f.label + " is an array, which has no column form";
    }
    if (f.type == kTypeGroup) {
      if (stamps && IsStampGroup(fields, i)) {
        std::string error = visit(i, true);
        if (!error.empty()) return error;
        covered = f.offset + extent;
        // Together with the loop's own step this passes the group and both its members; otherwise
        // the DATE and the TIME would be looked at again.
        i += 2;
      }
      // The covered mark is not moved for a plain group. If it were, the members, which lie inside
      // the group's bytes, would all look like overlays and get no columns.
      continue;  // its members are columns
    }
    std::string error = visit(i, false);
    if (!error.empty()) return error;
    covered = f.offset + extent;
  }
  return std::string();
}

// ---- Numbers between text and storage ----

// A real as a whole number: its integer part, held to the range of int64_t (a converted real
// outside that range has no defined value), and 0 for NaN and the infinities.
int64_t IntegerOfReal(double d) {
  if (!std::isfinite(d)) return 0;
  // The limit lies a little below 2^63 (about 9.223e18), so the cast at the end sees only values
  // that int64_t can hold; a real between the two is saturated as well.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Saturates instead of wrapping: 300 stored in a BYTE becomes 255, and -5 becomes 0. The bytes are
// copied with memcpy because a field may start at any offset of the record. A type that is not an
// integer leaves the record untouched.
void StoreInteger(char* at, uint8_t type, int64_t v) {
  auto clamp = [&](int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
  switch (type) {
    case kTypeByte: {
      uint8_t b = static_cast<uint8_t>(clamp(0, 255));
      std::memcpy(at, &b, 1);
      break;
    }
    case kTypeShort: {
      int16_t s = static_cast<int16_t>(clamp(INT16_MIN, INT16_MAX));
      std::memcpy(at, &s, 2);
      break;
    }
    case kTypeUshort: {
      uint16_t s = static_cast<uint16_t>(clamp(0, UINT16_MAX));
      std::memcpy(at, &s, 2);
      break;
    }
    case kTypeLong: {
      int32_t l = static_cast<int32_t>(clamp(INT32_MIN, INT32_MAX));
      std::memcpy(at, &l, 4);
      break;
    }
    case kTypeUlong: {
      uint32_t l = static_cast<uint32_t>(clamp(0, UINT32_MAX));
      std::memcpy(at, &l, 4);
      break;
    }
    default:
      break;
  }
}

// The counterpart of StoreInteger. All five types fit in int64_t, so signed and unsigned fields
// come back with their true value; the cast of the BYTE keeps 200 from being read as -56.
int64_t LoadInteger(const char* at, uint8_t type) {
  switch (type) {
    case kTypeByte: return static_cast<uint8_t>(*at);
    case kTypeShort: {
      int16_t s;
      std::memcpy(&s, at, 2);
      return s;
    }
    case kTypeUshort: {
      uint16_t s;
      std::memcpy(&s, at, 2);
      return s;
    }
    case kTypeLong: {
      int32_t l;
      std::memcpy(&l, at, 4);
      return l;
    }
    case kTypeUlong: {
      uint32_t l;
      std::memcpy(&l, at, 4);
      return l;
    }
    default:
      return 0;
  }
}

// Does nothing for a type that is not a real. The two BFLOAT types go through their encoders
// because their bits are not those of a float or double in memory.
void StoreReal(char* at, uint8_t type, double v) {
  switch (type) {
    case kTypeSreal: {
      float f = static_cast<float>(v);
      std::memcpy(at, &f, 4);
      break;
    }
    case kTypeReal:
      std::memcpy(at, &v, 8);
      break;
    case kTypeBfloat4: {
      uint32_t w = EncodeBfloat4(v);
      std::memcpy(at, &w, 4);
      break;
    }
    case kTypeBfloat8: {
      uint64_t w = EncodeBfloat8(v);
      std::memcpy(at, &w, 8);
      break;
    }
    default:
      break;
  }
}

double LoadReal(const char* at, uint8_t type) {
  switch (type) {
    case kTypeSreal: {
      float f;
      std::memcpy(&f, at, 4);
      return f;
    }
    case kTypeReal: {
      double d;
      std::memcpy(&d, at, 8);
      return d;
    }
    case kTypeBfloat4: {
      uint32_t w;
      std::memcpy(&w, at, 4);
      return DecodeBfloat4(w);
    }
    case kTypeBfloat8: {
      uint64_t w;
      std::memcpy(&w, at, 8);
      return DecodeBfloat8(w);
    }
    default:
      return 0;
  }
}

// Gives the place of the sign nibble for StorePacked: last in a PDECIMAL, first in a DECIMAL. It
// has to agree with the way PackedDigitString reads the same bytes.
PackedLayout LayoutOf(uint8_t type) {
  return type == kTypePdecimal ? PackedLayout::kTrailingSign : PackedLayout::kLeadingSign;
}

// The text between leading and trailing blanks.
std::string_view Trim(std::string_view s) {
  // NUL counts as a blank here, so a column filled with zero bytes trims to empty text just like
  // one filled with spaces.
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  return s.substr(b, e - b);
}

// Whole-number part of numeric text (truncated toward zero); 0 for text that is not a number.
int64_t IntegerOfText(std::string_view text) {
  text = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    // The guard keeps v from overflowing: once v nears INT64_MAX / 10, further digits are dropped.
    // What remains is still far beyond 32 bits, so StoreInteger clamps it to the field's limit.
    if (v < INT64_MAX / 10 - 10) v = v * 10 + (text[i] - '0');
  }
  // Text that goes on with anything but a point or an exponent is not taken as a number: "12AB"
  // gives 0, while "-12.9" gives -12.
  if (i < text.size() && text[i] != '.' && text[i] != 'e' && text[i] != 'E') return 0;
  // An exponent right after the integer digits changes their magnitude, so the whole text is given
  // to strtod: "12E2" gives 1200. The result is held to the range of int64_t before the cast.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::string copy(text);
    double d = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(d)) return 0;
    if (d > 9.2e18) return INT64_MAX;
    if (d < -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  // Reached by empty or blank text, by a lone sign, and by text such as ".5" whose whole-number
  // part has no digits.
  if (!digits) return 0;
  return negative ? -v : v;
}

// The text is copied because strtod needs a terminator, which a column inside a record does not
// have. All of the trimmed text must be consumed, so "12x" gives 0 and not 12.
double RealOfText(std::string_view text) {
  std::string copy(Trim(text));
  if (copy.empty()) return 0;
  char* end = nullptr;
  double d = std::strtod(copy.c_str(), &end);
  return end && *end == '\0' ? d : 0;
}

// The digits of a packed value, right-aligned, and its sign.
std::string PackedDigitString(const uint8_t* bytes, uint32_t size, uint8_t type, bool* negative) {
  uint32_t capacity = PackedDigits(size);
  // The sign takes the first nibble of a DECIMAL and the last one of a PDECIMAL. So F1 23 as a
  // DECIMAL and 12 3D as a PDECIMAL both read as "123" with a negative sign.
  uint32_t first = type == kTypePdecimal ? 0 : 1;
  auto nibble = [&](uint32_t n) -> uint8_t {
    uint8_t b = bytes[n / 2];
    return n % 2 == 0 ? b >> 4 : b & 0x0F;
  };
  std::string digits;
  digits.reserve(capacity);
  for (uint32_t n = first; n < first + capacity; ++n) {
    uint8_t d = nibble(n);
    // A nibble above 9 is no digit and is read as 0, so damaged or uninitialized bytes still give
    // text that is a number.
    digits.push_back(static_cast<char>('0' + (d > 9 ? 0 : d)));
  }
  uint8_t sign = type == kTypePdecimal ? nibble(2 * size - 1) : nibble(0);
  *negative = type == kTypePdecimal ? sign == 0xD || sign == 0xB : sign == 0xF;
  size_t nonzero = digits.find_first_not_of('0');
  // Leading zeros go, and zero itself becomes the empty string. FixedText and NumericText accept
  // this form, the first by padding it.
  digits.erase(0, nonzero == std::string::npos ? digits.size() : nonzero);
  // Zero has no sign, whatever the sign nibble says; this keeps "-0" from being written to a
  // column.
  if (digits.empty()) *negative = false;
  return digits;
}

// Plain fixed-point text of sign and digits (the value times 10^places) with exactly places
// decimals.
std::string FixedText(bool negative, std::string digits, uint32_t places) {
  // Pads so that at least one digit stands before the point: "5" with 2 places becomes "005" and
  // then "0.05". An empty string with no places becomes "0".
  if (digits.size() < places + 1) digits.insert(0, places + 1 - digits.size(), '0');
  std::string text = negative ? "-" : "";
  text.append(digits, 0, digits.size() - places);
  if (places > 0) {
    text.push_back('.');
    text.append(digits, digits.size() - places, places);
  }
  return text;
}

// A field's numeric value as fixed-point text with the places given; false when it has no
// such form (a real that is not finite).
bool NumericText(const char* at, const ColumnBinding& b, uint32_t places, std::string* text) {
  if (IsIntegerType(b.type)) {
    int64_t v = LoadInteger(at, b.type);
    *text = std::to_string(v);
    // An integer has no decimals, so the places are filled with zeros: 12 with 2 places gives
    // "12.00".
    if (places > 0) *text += "." + std::string(places, '0');
    return true;
  }
  if (IsDecimalType(b.type)) {
    bool negative = false;
    std::string digits =
        PackedDigitString(reinterpret_cast<const uint8_t*>(at), b.size, b.type, &negative);
    // The digits already have the wanted scale, so they can be used as they stand, without
    // rescaling.
    if (places == b.places) {
      *text = FixedText(negative, digits, places);
      return true;
    }
    DecimalNumber n;
    n.negative = negative;
    n.digits = digits;
    // Moves trailing zeros from the digits into the scale. For 12.50 with 2 places, "1250" becomes
    // "125" with scale -1, and adding the field's places makes it 1, which is again 12.5.
    while (!n.digits.empty() && n.digits.back() == '0') {
      n.digits.pop_back();
      --n.scale;
    }
    n.scale += static_cast<int32_t>(b.places);
    bool overflow = false;
    std::string scaled = ScaledDigits(n, places, 64, &overflow);
    if (overflow) return false;
    *text = FixedText(negative && !scaled.empty(), scaled, places);
    return true;
  }
  double v = LoadReal(at, b.type);
  if (!std::isfinite(v)) return false;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(places), v);
  *text = buffer;
  return true;
}

// Right-aligns text in the column; false when it does not fit.
bool PutRight(const std::string& text, char* at, uint32_t width) {
  // Tested before anything is written, so text that is too long leaves the column as it was. It
  // also keeps the subtraction below from wrapping.
  if (text.size() > width) return false;
  std::memset(at, ' ', width - text.size());
  std::memcpy(at + width - text.size(), text.data(), text.size());
  return true;
}

// The shortest "%g" text of a real that fits the width, most digits first.
bool PutRealText(double v, char* at, uint32_t width, uint32_t places) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(places), v);
  // The column's own number of decimals is used only when it loses nothing, meaning the text reads
  // back as the same double. With 10 decimals, 0.1 passes as "0.1000000000", but one third does
  // not and goes on to the loop.
  if (std::strlen(buffer) <= width && std::strtod(buffer, nullptr) == v) {
    return PutRight(buffer, at, width);
  }
  // Gives up one digit at a time until the text fits. One third in 20 characters fits at once as
  // "0.33333333333333331"; a narrower column gets a rounded value. Only a value whose one-digit
  // form is still too wide fails.
  for (int precision = 17; precision >= 1; --precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
    if (std::strlen(buffer) <= width) return PutRight(buffer, at, width);
  }
  return false;
}

// Julian day numbers for FoxPro's T columns.
int64_t JulianOfCivil(int32_t y, int32_t m, int32_t d) {
  // Counts the year from March, so that the leap day falls at its end: a is 1 for January and
  // February and 0 otherwise. For 2000-01-01, yy is 6799 and mm is 10, and the result is 2451545.
  int64_t a = (14 - m) / 12;
  int64_t yy = y + 4800 - a;
  int64_t mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

// The inverse of JulianOfCivil, in the same March-based years: b counts centuries, d the years
// within one, and m the months from March. Day 2451545 gives b = 67, d = 99, e = 306 and m = 10,
// which is 2000-01-01.
CivilDate CivilOfJulian(int64_t j) {
  int64_t a = j + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  CivilDate date;
  date.day = static_cast<int32_t>(e - (153 * m + 2) / 5 + 1);
  date.month = static_cast<int32_t>(m + 3 - 12 * (m / 10));
  date.year = static_cast<int32_t>(100 * b + d - 4800 + m / 10);
  return date;
}

int32_t Little32(const char* p) {
  // Copied and not read through a cast pointer, because a column may begin at any byte of the
  // record.
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}

void PutLittle32(char* p, int32_t v) { std::memcpy(p, &v, 4); }

// The numeric value of a binary column (I, B, Y) into a numeric field.
void StoreNumberOfBinary(const Column& c, const char* in, char* at, const ColumnBinding& b) {
  // BindColumns lets only numeric fields take these columns, so in each branch below a field that
  // is neither of the two types tested is the remaining one.
  if (c.type == 'I') {
    int64_t v = Little32(in);
    if (IsIntegerType(b.type)) {
      StoreInteger(at, b.type, v);
    } else if (IsDecimalType(b.type)) {
      // The number goes through decimal text because StorePacked takes text; it scales the value
      // to the field's places.
      StorePacked(reinterpret_cast<uint8_t*>(at), b.size, b.places, LayoutOf(b.type),
                  std::to_string(v));
    } else {
      StoreReal(at, b.type, static_cast<double>(v));
    }
    return;
  }
  if (c.type == 'B') {
    double v;
    std::memcpy(&v, in, 8);
    if (IsRealType(b.type)) {
      StoreReal(at, b.type, v);
    } else if (IsIntegerType(b.type)) {
      StoreInteger(at, b.type, IntegerOfReal(v));
    } else {
      StorePacked(reinterpret_cast<uint8_t*>(at), b.size, b.places, LayoutOf(b.type),
                  DoubleToText(v));
    }
    return;
  }
  // Y: a 64-bit count of ten-thousandths.
  int64_t v;
  std::memcpy(&v, in, 8);
  bool negative = v < 0;
  // The magnitude is formed in unsigned arithmetic, since negating the lowest int64_t would
  // overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // Going through text keeps the value exact for a DECIMAL: a count of -12345 becomes "-1.2345",
  // with no double in between.
  std::string text = FixedText(negative && magnitude != 0, std::to_string(magnitude), 4);
  if (IsDecimalType(b.type)) {
    StorePacked(reinterpret_cast<uint8_t*>(at), b.size, b.places, LayoutOf(b.type), text);
  } else if (IsIntegerType(b.type)) {
    // Integer division drops the fraction toward zero, so -12345 gives -1, the same truncation
    // that IntegerOfText applies to N columns.
    StoreInteger(at, b.type, v / 10000);
  } else {
    StoreReal(at, b.type, static_cast<double>(v) / 10000.0);
  }
}

}  // namespace

// Changes ASCII letters only and leaves other bytes alone, whatever the locale; in ASCII the two
// cases lie 32 apart.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Drops everything up to the last colon, so CUS:Name gives Name. A label without a colon is
// returned whole, and one that ends in a colon gives an empty name, which ValidColumnName refuses.
std::string BareName(const std::string& label) {
  size_t colon = label.rfind(':');
  return colon == std::string::npos ? label : label.substr(colon + 1);
}

// Parses the block's type description into fields. On failure the list stays empty, because it is
// filled only after every check has passed.
bool ReadLayoutFields(const FileBlock& block, std::vector<LayoutField>* fields) {
  fields->clear();
  if (block.typeBlock == nullptr) return false;
  kit::FileDefinition definition;
  definition.layout.assign(reinterpret_cast<const char*>(block.typeBlock),
                           TypeBlockLength(block.typeBlock));
  if (!kit::ReadLayout(&definition)) return false;
  for (const LayoutField& f : definition.fields) {
    // Every field must end within the record. The conversions rely on this: they add a field's
    // offset to the record pointer without testing it again.
    if (f.offset + kit::FieldExtent(f) > block.recordSize) return false;
  }
  *fields = std::move(definition.fields);
  return true;
}

// Builds the column list for a new file and stops at the first field or memo that the flavour
// cannot keep. The list is filled as the walk goes on, so after an error it may hold the columns
// accepted before; use it only when the answer is empty.
std::string PlanColumns(const FileBlock& block, Flavour flavour, std::vector<Column>* columns) {
  columns->clear();
  const FlavourTraits& traits = TraitsOf(flavour);
  std::vector<LayoutField> fields;
  if (!ReadLayoutFields(block, &fields)) return "the definition has no sound record layout";
  bool fox = flavour == Flavour::kFoxPro;
  auto refuse = [&](const LayoutField& f, const std::string& why) {
    return "the field " + f.label + " (" + TypeWord(f.type) + ") " + why;
  };
  // Fields and memos both enter the list here, so a memo whose name equals a field's is caught as
  // well. Names are compared and stored without their prefix: CUS:Name and ORD:Name in one layout
  // clash.
  auto add = [&](const std::string& label, char type, uint32_t length, uint32_t decimals,
                 const std::string& what) -> std::string {
    std::string name = BareName(label);
    if (!ValidColumnName(name)) {
      return what + " " + label + ": \"" + name +
             "\" is not a column name (at most 10 letters, digits or _, starting with a letter); "
             "give it a NAME that is";
    }
    for (const Column& c : *columns) {
      if (SameName(c.name, name)) return what + " " + label + ": a second column named " + name;
    }
    Column c;
    c.name = Upper(name);
    c.type = type;
    c.length = length;
    c.decimals = decimals;
    columns->push_back(c);
    return std::string();
  };

  // Only FoxPro has a T column, so stamps are recognized for that flavour alone. In the others the
  // group's DATE gets a D column and its TIME is then refused.
  std::string error = WalkColumnFields(fields, fox, [&](size_t i, bool stamp) -> std::string {
    const LayoutField& f = fields[i];
    if (stamp) return add(f.label, 'T', 8, 0, "the field");
    switch (f.type) {
      case kTypeString:
      case kTypeCstring:
      case kTypePstring: {
        uint32_t n = StringCapacity(f);
        if (n == 0) return refuse(f, "holds no characters");
        if (n > traits.maxCharacter) {
          return refuse(f, "holds " + std::to_string(n) + " characters; a " + traits.driverName +
                               " character column holds at most " +
                               std::to_string(traits.maxCharacter));
        }
        return add(f.label, 'C', n, 0, "the field");
      }
      case kTypeDecimal:
      case kTypePdecimal: {
        uint32_t digits = PackedDigits(f.size);
        // A DECIMAL of 10 bytes with 4 places becomes FoxPro's currency column. ImportedFields
        // describes a Y column in the same way, so the type survives a trip in both directions.
        if (fox && f.size == 10 && f.places == 4) return add(f.label, 'Y', 8, 0, "the field");
        // Leaves room for the sign and, when there are decimals, the point: 9 digits with 2 places
        // need 11 characters. Any value of the field then fits its column.
        uint32_t width = digits + 1 + (f.places > 0 ? 1 : 0);
        if (width > traits.maxNumeric || f.places > 15) {
          return refuse(f, "needs a numeric column of " + std::to_string(width) + " characters; " +
                               traits.driverName + " allows at most " +
                               std::to_string(traits.maxNumeric));
        }
        return add(f.label, 'N', width, f.places, "the field");
      }
      case kTypeLong:
        if (fox) return add(f.label, 'I', 4, 0, "the field");
        // These widths hold the longest value of each type: -2147483648 takes 11 characters,
        // 4294967295 takes 10, -32768 takes 6 and 65535 takes 5.
        return add(f.label, 'N', 11, 0, "the field");
      case kTypeUlong:
        return add(f.label, 'N', 10, 0, "the field");
      case kTypeShort:
        return add(f.label, 'N', 6, 0, "the field");
      case kTypeUshort:
        return add(f.label, 'N', 5, 0, "the field");
      case kTypeByte:
        // A BYTE is planned as a logical column, so only 0 and 1 can be stored in it; EncodeFields
        // refuses larger values.
        return add(f.label, 'L', 1, 0, "the field");
      case kTypeSreal:
      case kTypeReal:
      case kTypeBfloat4:
      case kTypeBfloat8:
        if (fox) return add(f.label, 'B', 8, 0, "the field");
        if (flavour == Flavour::kDbase4) return add(f.label, 'F', 20, 10, "the field");
        return add(f.label, 'N', 20, 10, "the field");
      case kTypeDate:
        return add(f.label, 'D', 8, 0, "the field");
      case kTypeTime:
        return refuse(f, std::string("has no column type in ") + traits.driverName +
                             " files" + (fox ? " (a GROUP of a DATE and a TIME is a T column)" : ""));
      default:
        return refuse(f, std::string("has no column type in ") + traits.driverName + " files");
    }
  });
  if (!error.empty()) return error;

  for (uint32_t m = 0; m < block.memoCount; ++m) {
    const MemoBlock* memo = block.memos ? block.memos[m] : nullptr;
    if (memo == nullptr) return "the definition has a memo without its block";
    std::string label = memo->label.text ? std::string(memo->label.text, memo->label.length) : "";
    std::string external =
        memo->externalName.text ? std::string(memo->externalName.text, memo->externalName.length)
                                : "";
    while (!external.empty() && external.back() == ' ') external.pop_back();
    while (!label.empty() && label.back() == ' ') label.pop_back();
    // A blob is treated as binary even without the binary flag, so it too is refused for a flavour
    // whose memo files hold only text.
    bool binary = (memo->flags & (kMemoBinary | kMemoBlob)) != 0;
    const char* what = (memo->flags & kMemoBlob) ? "the blob" : "the memo";
    if (binary && !traits.binaryMemos) {
      return std::string(what) + " " + label + " holds binary data, which " + traits.driverName +
             " memo files cannot keep";
    }
    // The external name wins over the label. The width of 10 holds a block number as digits,
    // enough for the largest 32-bit value, 4294967295.
    error = add(external.empty() ? label : external, 'M', 10, 0, what);
    if (!error.empty()) return error;
  }
  if (columns->empty()) return "the definition has no field that makes a column";
  if (columns->size() > traits.maxColumns) {
    return "the definition makes " + std::to_string(columns->size()) + " columns; " +
           traits.driverName + " files hold at most " + std::to_string(traits.maxColumns);
  }
  if (RecordLength(*columns) > 65535) {
    return "a record of " + std::to_string(RecordLength(*columns)) +
           " bytes is longer than a .DBF record can be (65535)";
  }
  return std::string();
}

// Matches each field and memo to a column of an existing file. The order of the columns does not
// matter, and columns that no field names stay unbound, so EncodeFields leaves their bytes alone.
// A field without a column is an error. After an error the binding may be partly filled.
std::string BindColumns(const FileBlock& block, const Header& header, Binding* binding) {
  *binding = Binding();
  std::vector<LayoutField> fields;
  if (!ReadLayoutFields(block, &fields)) return "the definition has no sound record layout";
  auto find = [&](const std::string& label) -> int32_t {
    std::string name = BareName(label);
    for (size_t c = 0; c < header.columns.size(); ++c) {
      if (SameName(header.columns[c].name, name)) return static_cast<int32_t>(c);
    }
    return -1;
  };
  // The file's columns decide here, not its flavour: once there is a T column, each group of a
  // DATE and a TIME is taken as one stamp and needs a T column under the group's own name.
  bool anyStamp = false;
  for (const Column& c : header.columns) anyStamp = anyStamp || c.type == 'T';
  std::string error = WalkColumnFields(fields, anyStamp, [&](size_t i, bool stamp) -> std::string {
    const LayoutField& f = fields[i];
    int32_t c = find(f.label);
    if (c < 0) return "the file has no column for the field " + f.label;
    const Column& column = header.columns[static_cast<size_t>(c)];
    ColumnBinding b;
    b.column = static_cast<uint32_t>(c);
    b.type = f.type;
    b.offset = f.offset;
    b.size = f.size;
    b.places = f.places;
    bool fits = false;
    if (stamp) {
      fits = column.type == 'T';
      b.kind = ColumnBinding::kStamp;
      // A stamp is bound to its two members and not to the group: offset leads to the DATE and
      // timeOffset to the TIME.
      b.offset = fields[i + 1].offset;
      b.timeOffset = fields[i + 2].offset;
    } else {
      switch (column.type) {
        case 'C':
          fits = IsStringType(f.type);
          break;
        case 'N':
        case 'F':
          // A string field may take a number, date or logical column; it then gets the column's
          // characters as they stand in the file, without conversion.
          fits = IsNumericType(f.type) || IsStringType(f.type);
          break;
        case 'D':
          fits = f.type == kTypeDate || IsStringType(f.type);
          break;
        case 'L':
          fits = f.type == kTypeByte || IsStringType(f.type);
          break;
        case 'I':
        case 'Y':
          fits = IsNumericType(f.type) && column.length == 8 - (column.type == 'I' ? 4 : 0);
          break;
        case 'B':
          fits = IsNumericType(f.type) && column.length == 8;
          break;
        case 'T':
          // A DATE alone can take a T column. It gets the day part, and the time of day is not
          // passed on.
          fits = f.type == kTypeDate && column.length == 8;
          break;
        default:
          break;
      }
    }
    if (!fits) {
      return "the field " + f.label + " (" + TypeWord(f.type) + ") cannot take the column " +
             column.name + " of type " + std::string(1, column.type);
    }
    binding->columns.push_back(b);
    return std::string();
  });
  if (!error.empty()) return error;

  // Gives, for each memo of the definition, its index in binding->columns, not its column number
  // in the file; -1 marks a memo that is not bound yet.
  binding->memoColumn.assign(block.memoCount, -1);
  for (uint32_t m = 0; m < block.memoCount; ++m) {
    const MemoBlock* memo = block.memos ? block.memos[m] : nullptr;
    if (memo == nullptr) return "the definition has a memo without its block";
    std::string label = memo->label.text ? std::string(memo->label.text, memo->label.length) : "";
    std::string external =
        memo->externalName.text ? std::string(memo->externalName.text, memo->externalName.length)
                                : "";
    while (!external.empty() && external.back() == ' ') external.pop_back();
    while (!label.empty() && label.back() == ' ') label.pop_back();
    int32_t c = find(external.empty() ? label : external);
    if (c < 0 || !IsMemoType(header.columns[static_cast<size_t>(c)].type)) {
      return "the file has no memo column for the memo " + label;
    }
    ColumnBinding b;
    b.kind = ColumnBinding::kMemo;
    b.column = static_cast<uint32_t>(c);
    b.memo = m;
    b.size = memo->size;
    b.blob = (memo->flags & kMemoBlob) != 0;
    b.binary = (memo->flags & (kMemoBinary | kMemoBlob)) != 0;
    binding->memoColumn[m] = static_cast<int32_t>(binding->columns.size());
    binding->columns.push_back(b);
  }
  return std::string();
}

// Fills the record from one raw file record. It reports no errors: text that is no number or date
// gives 0 or an empty date. Bytes of the record that no binding covers keep what they held.
void DecodeFields(const Binding& binding, const Header& header, const char* raw, char* record) {
  for (const ColumnBinding& b : binding.columns) {
    if (b.kind == ColumnBinding::kMemo) continue;
    const Column& c = header.columns[b.column];
    const char* in = raw + c.offset;
    char* at = record + b.offset;
    if (b.kind == ColumnBinding::kStamp) {
      int64_t julian = Little32(in);
      int32_t ms = Little32(in + 4);
      int32_t day = 0;
      if (julian > 0) day = DayNumber(CivilOfJulian(julian));
      StoreDate(reinterpret_cast<uint8_t*>(at), day);
      int32_t time = 0;
      // A TIME counts hundredths of a second from midnight plus 1, and 0 means no time. Noon,
      // 43200000 ms, gives 4320001, and midnight with a date gives 1. With neither date nor
      // milliseconds the TIME stays 0, so an empty stamp reads as empty.
      if ((julian > 0 || ms > 0) && ms >= 0 && ms < 86400000) time = ms / 10 + 1;
      StoreTime(reinterpret_cast<uint8_t*>(record + b.timeOffset), time);
      continue;
    }
    // Handled before the column types, because a string field takes the column's characters
    // whatever that type is. The switch below therefore sees only numbers and dates.
    if (IsStringType(b.type)) {
      std::string_view text(in, c.length);
      if (b.type == kTypeString) {
        // The shorter of the two lengths is copied: a wider field is padded with blanks, a
        // narrower one gets only the start of the column. EncodeFields allows for the part that
        // was cut.
        uint32_t n = c.length < b.size ? c.length : b.size;
        std::memcpy(at, in, n);
        std::memset(at + n, ' ', b.size - n);
      } else {
        std::string_view clipped = text;
        while (!clipped.empty() && clipped.back() == ' ') clipped.remove_suffix(1);
        // One byte is kept back for the terminator or the length, as in StringCapacity, and for a
        // PSTRING the count must also fit in its single length byte.
        uint32_t capacity = b.size > 0 ? b.size - 1 : 0;
        if (b.type == kTypePstring && capacity > 255) capacity = 255;
        uint32_t n = clipped.size() < capacity ? static_cast<uint32_t>(clipped.size()) : capacity;
        // Clearing the whole field first gives a CSTRING its terminator, as n is at most one less
        // than the size, and leaves no old text behind the new.
        std::memset(at, 0, b.size);
        if (b.type == kTypeCstring) {
          std::memcpy(at, clipped.data(), n);
        } else if (b.size > 0) {
          at[0] = static_cast<char>(n);
          std::memcpy(at + 1, clipped.data(), n);
        }
      }
      continue;
    }
    switch (c.type) {
      case 'N':
      case 'F': {
        std::string_view text(in, c.length);
        if (IsIntegerType(b.type)) {
          StoreInteger(at, b.type, IntegerOfText(text));
        } else if (IsDecimalType(b.type)) {
          std::string_view t = Trim(text);
          StorePacked(reinterpret_cast<uint8_t*>(at), b.size, b.places, LayoutOf(b.type), t);
        } else {
          StoreReal(at, b.type, RealOfText(text));
        }
        break;
      }
      case 'D': {
        int32_t day = 0;
        if (c.length == 8) {
          // Reads year, month and day from YYYYMMDD: "20240315" gives 2024, 3 and 15. One
          // character that is no digit, as in a blank date, ends the scan and the day stays 0.
          int32_t v[3] = {0, 0, 0};
          const int widths[3] = {4, 2, 2};
          bool ok = true;
          int pos = 0;
          for (int k = 0; k < 3 && ok; ++k) {
            for (int d = 0; d < widths[k]; ++d, ++pos) {
              char ch = in[pos];
              if (ch < '0' || ch > '9') {
                ok = false;
                break;
              }
              v[k] = v[k] * 10 + (ch - '0');
            }
          }
          if (ok) day = DayNumber(CivilDate{v[0], v[1], v[2]});
        }
        StoreDate(reinterpret_cast<uint8_t*>(at), day);
        break;
      }
      case 'L': {
        char ch = in[0];
        // Anything else, including a blank or the "?" of a value not yet set, counts as false.
        uint8_t v = (ch == 'T' || ch == 't' || ch == 'Y' || ch == 'y') ? 1 : 0;
        std::memcpy(at, &v, 1);
        break;
      }
      case 'I':
      case 'B':
      case 'Y':
        StoreNumberOfBinary(c, in, at, b);
        break;
      case 'T': {
        int64_t julian = Little32(in);
        StoreDate(reinterpret_cast<uint8_t*>(at), julian > 0 ? DayNumber(CivilOfJulian(julian)) : 0);
        break;
      }
      default:
        break;
    }
  }
}

// Writes the bound fields into one raw record and answers an error at the first value that a
// column cannot hold. Columns handled before that one have already been changed in raw by then.
std::string EncodeFields(const Binding& binding, const Header& header, const char* record,
                         char* raw) {
  for (const ColumnBinding& b : binding.columns) {
    if (b.kind == ColumnBinding::kMemo) continue;
    const Column& c = header.columns[b.column];
    char* out = raw + c.offset;
    const char* at = record + b.offset;
    auto notFit = [&](const std::string& value) {
      return "the value " + value + " does not fit the column " + c.name + " (" +
             std::string(1, c.type) + " " + std::to_string(c.length) +
             (c.decimals ? "," + std::to_string(c.decimals) : "") + ")";
    };
    if (b.kind == ColumnBinding::kStamp) {
      int32_t day = LoadDate(reinterpret_cast<const uint8_t*>(at));
      int32_t time = LoadTime(reinterpret_cast<const uint8_t*>(record + b.timeOffset));
      CivilDate date;
      // An empty DATE, or one that has no calendar day, is written as Julian day 0, which
      // DecodeFields reads back as an empty date.
      int32_t julian = day > 0 && DateOfDay(day, &date)
                           ? static_cast<int32_t>(JulianOfCivil(date.year, date.month, date.day))
                           : 0;
      PutLittle32(out, julian);
      // Undoes the plus 1 of a TIME: 4320001 gives 43200000 ms. A TIME counts hundredths, so a
      // stamp of 12345 ms that was read and is written back becomes 12340.
      PutLittle32(out + 4, time > 0 ? (time - 1) * 10 : 0);
      continue;
    }
    if (IsStringType(b.type)) {
      const char* text = at;
      uint32_t n = b.size;
      if (b.type == kTypeCstring) {
        const void* nul = std::memchr(at, 0, b.size);
        // A CSTRING without a terminator is taken at its full size, so the search does not run
        // past the field.
        n = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - at) : b.size;
      } else if (b.type == kTypePstring) {
        n = b.size > 0 ? static_cast<uint8_t>(at[0]) : 0;
        // A length byte that claims more than the field has room for is cut to what the field can
        // hold, which keeps the copy inside the field.
        if (n + 1 > b.size) n = b.size > 0 ? b.size - 1 : 0;
        text = at + 1;
      }
      if (n > c.length) n = c.length;
      // A field narrower than its column that still holds what the column starts with leaves
      // the rest of the column as it is.
      uint32_t capacity = b.type == kTypeString ? b.size : (b.size > 0 ? b.size - 1 : 0);
      // Keeps text that the program could not see. A STRING(5) on a C column of 10 with
      // "ABCDEFGHIJ" reads "ABCDE"; written back unchanged, it leaves "FGHIJ" in place. Changed to
      // "ABCDX", it is written and the rest is blanked.
      if (capacity < c.length && std::memcmp(out, text, n) == 0) {
        bool rest = true;
        // Tells unchanged text from shortened text. If a CSTRING held "ABCDE" and now holds "ABC",
        // the first three characters still agree, but "D" is not a blank, so the column is
        // rewritten.
        for (uint32_t i = n; i < capacity && rest; ++i) rest = out[i] == ' ';
        if (rest) continue;
      }
      std::memcpy(out, text, n);
      std::memset(out + n, ' ', c.length - n);
      continue;
    }
    switch (c.type) {
      case 'N':
      case 'F': {
        if (IsRealType(b.type)) {
          double v = LoadReal(at, b.type);
          // A real that is not finite has no text form. Any other is rounded as far as the width
          // demands, and refused only when not even one digit fits.
          if (!std::isfinite(v) || !PutRealText(v, out, c.length, c.decimals)) {
            return notFit(DoubleToText(v));
          }
          break;
        }
        std::string text;
        // Integers and decimals are written with exactly the column's decimals. Unlike a real, a
        // value that is too wide is refused and not shortened.
        if (!NumericText(at, b, c.decimals, &text) || !PutRight(text, out, c.length)) {
          return notFit(text);
        }
        break;
      }
      case 'D': {
        int32_t day = LoadDate(reinterpret_cast<const uint8_t*>(at));
        CivilDate date;
        if (day > 0 && DateOfDay(day, &date)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", date.year, date.month, date.day);
          std::memcpy(out, buffer, 8);
        } else {
          // Eight blanks are an empty date, which DecodeFields turns back into day 0.
          std::memset(out, ' ', 8);
        }
        break;
      }
      case 'L': {
        uint8_t v = static_cast<uint8_t>(*at);
        if (v > 1) return notFit(std::to_string(v) + " (a logical column holds 0 or 1)");
        *out = v ? 'T' : 'F';
        break;
      }
      case 'I': {
        std::string text;
        NumericText(at, b, 0, &text);
        int64_t v = IsRealType(b.type) ? IntegerOfReal(LoadReal(at, b.type))
                                       : IntegerOfText(text);
        // IntegerOfReal gives 0 for NaN and the infinities, so without this test they would be
        // stored as a valid zero.
        if (IsRealType(b.type) && !std::isfinite(LoadReal(at, b.type))) return notFit("infinity");
        // A ULONG or a decimal can exceed the column's signed 32 bits: 4000000000 is refused here
        // and not wrapped to a negative number.
        if (v < INT32_MIN || v > INT32_MAX) return notFit(std::to_string(v));
        PutLittle32(out, static_cast<int32_t>(v));
        break;
      }
      case 'B': {
        double v;
        if (IsRealType(b.type)) {
          v = LoadReal(at, b.type);
        } else {
          std::string text;
          // The field's own number of places is used, so no digits are lost before strtod picks
          // the nearest double.
          NumericText(at, b, b.places, &text);
          v = std::strtod(text.c_str(), nullptr);
        }
        std::memcpy(out, &v, 8);
        break;
      }
      case 'Y': {
        int64_t v = 0;
        if (IsRealType(b.type)) {
          double d = LoadReal(at, b.type) * 10000.0;
          // The bound keeps llround within int64_t. The message divides by 10000 again to show the
          // value as the program knows it.
          if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return notFit(DoubleToText(d / 10000));
          v = std::llround(d);
        } else {
          std::string text;
          if (!NumericText(at, b, 4, &text)) return notFit(text);
          std::string digits;
          // With exactly 4 places, dropping the point multiplies by 10000: "12.5000" becomes
          // "0125000" or "125000" digits alone, which is the count of ten-thousandths that a Y
          // column holds.
          for (char ch : text) {
            if (ch >= '0' && ch <= '9') digits.push_back(ch);
          }
          size_t nonzero = digits.find_first_not_of('0');
          digits.erase(0, nonzero == std::string::npos ? digits.size() : nonzero);
          // Once the leading zeros are gone, two strings of 19 digits compare as numbers do, so
          // the limit of int64_t can be tested before the conversion.
          if (digits.size() > 19 || (digits.size() == 19 && digits > "9223372036854775807")) {
            return notFit(text);
          }
          v = digits.empty() ? 0 : static_cast<int64_t>(std::strtoull(digits.c_str(), nullptr, 10));
          if (!text.empty() && text[0] == '-') v = -v;
        }
        std::memcpy(out, &v, 8);
        break;
      }
      case 'T': {
        int32_t day = LoadDate(reinterpret_cast<const uint8_t*>(at));
        CivilDate date;
        int32_t julian = day > 0 && DateOfDay(day, &date)
                             ? static_cast<int32_t>(JulianOfCivil(date.year, date.month, date.day))
                             : 0;
        PutLittle32(out, julian);
        // The field has no time of day, so the time half is set to 0, which is midnight.
        PutLittle32(out + 4, 0);
        break;
      }
      default:
        break;
    }
  }
  return std::string();
}

// Reads a memo's block number, either as 4 binary bytes or as decimal digits. A blank column gives
// 0, the value that PutMemoPointer writes as blanks. For text that is no number, or does not fit
// 32 bits, the answer is false and the block stays 0.
bool MemoPointer(const Column& column, const char* raw, uint32_t* block) {
  *block = 0;
  const char* at = raw + column.offset;
  if (column.length == 4) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    *block = v;
    return true;
  }
  uint64_t v = 0;
  for (uint32_t i = 0; i < column.length; ++i) {
    char ch = at[i];
    // Blanks and NULs are passed over wherever they stand, so both right-aligned and left-aligned
    // numbers are accepted.
    if (ch == ' ' || ch == '\0') continue;
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
    // Tested after each digit, so v is at most 32 bits wide before it is multiplied and the 64-bit
    // sum cannot overflow, however long the column is.
    if (v > UINT32_MAX) return false;
  }
  *block = static_cast<uint32_t>(v);
  return true;
}

// Writes the form that MemoPointer reads, chosen by the same test of the column's length. In the
// text form block 0 becomes blanks, not the digit 0.
void PutMemoPointer(const Column& column, uint32_t block, char* raw) {
  char* at = raw + column.offset;
  if (column.length == 4) {
    std::memcpy(at, &block, 4);
    return;
  }
  if (block == 0) {
    std::memset(at, ' ', column.length);
    return;
  }
  std::string text = std::to_string(block);
  PutRight(text, at, column.length);
}

// Describes each column as a field, in the file's order. The labels are the column names, so a
// definition made from them finds its columns again in BindColumns.
std::vector<ImportedField> ImportedFields(const Header& header) {
  std::vector<ImportedField> fields;
  for (const Column& c : header.columns) {
    ImportedField f;
    f.label = c.name;
    switch (c.type) {
      case 'C':
        f.type = kTypeString;
        f.size = c.length;
        break;
      case 'N':
        // Nine characters hold at most 999999999, which a LONG can take; ten could hold
        // 9999999999, which it cannot.
        if (c.decimals == 0 && c.length <= 9) {
          f.type = kTypeLong;
          f.size = 4;
        } else {
          // Enough digits for the column's widest positive value.
          uint32_t digits = c.length - (c.decimals > 0 ? 1 : 0);
          // A column with more digits than 31, or more decimals than digits, becomes a REAL, which
          // holds such values only approximately.
          if (digits > 31 || c.decimals > digits) {
            f.type = kTypeReal;
            f.size = 8;
          } else {
            f.type = kTypeDecimal;
            // Two digits share a byte and the sign takes a nibble. N 10,2 has 9 digits besides its
            // point and needs 5 bytes; 10 digits need 6 bytes, with one digit to spare.
            f.size = digits / 2 + 1;
            f.places = c.decimals;
          }
        }
        break;
      case 'F':
      case 'B':
        f.type = kTypeReal;
        f.size = 8;
        break;
      case 'D':
        f.type = kTypeDate;
        f.size = 4;
        break;
      case 'L':
        f.type = kTypeByte;
        f.size = 1;
        break;
      case 'I':
        f.type = kTypeLong;
        f.size = 4;
        break;
      case 'Y':
        f.type = kTypeDecimal;
        f.size = 10;
        f.places = 4;
        break;
      // Gives a group with a DATE and a TIME, in the order that IsStampGroup asks for. The group
      // itself carries the column's name, by which BindColumns finds the T column.
      case 'T': {
        f.type = kTypeGroup;
        f.size = 8;
        f.memberCount = 2;
        fields.push_back(f);
        ImportedField date{kTypeDate, 4, 0, c.name + "_DATE", 0, false};
        ImportedField time{kTypeTime, 4, 0, c.name + "_TIME", 0, false};
        fields.push_back(date);
        fields.push_back(time);
        // The group and its members are already in the list, so the common push at the end of the
        // loop must be passed over.
        continue;
      }
      default:
        continue;  // memos are described as memos
    }
    fields.push_back(f);
  }
  return fields;
}

}  // namespace host::dbf
