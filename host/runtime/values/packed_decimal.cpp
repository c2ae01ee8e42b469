// Exact decimal text and packed decimal storage.
#include "host/runtime/values/packed_decimal.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>

#include "host/runtime/values/rounded_digits.h"

namespace host {
namespace {

constexpr int64_t kExponentLimit = 1000000;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Adds 1 to a string of decimal digits.
void Increment(std::string* digits) {
  for (size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] != '9') {
      ++(*digits)[i];
      return;
    }
    (*digits)[i] = '0';
  }
  digits->insert(digits->begin(), '1');
}

void StripLeadingZeros(std::string* digits) {
  size_t first = digits->find_first_not_of('0');
  if (first == std::string::npos) {
    digits->clear();
  } else if (first > 0) {
    digits->erase(0, first);
  }
}

uint8_t Nibble(const uint8_t* bytes, uint32_t i) {
  uint8_t b = bytes[i / 2];
  return (i % 2 == 0) ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
}

void SetNibble(uint8_t* bytes, uint32_t i, uint8_t v) {
  uint8_t& b = bytes[i / 2];
  if (i % 2 == 0) {
    b = static_cast<uint8_t>((b & 0x0F) | (v << 4));
  } else {
    b = static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
  }
}

}  // namespace

bool ParseDecimal(std::string_view text, DecimalNumber* out) {
  *out = DecimalNumber();
  size_t i = 0;
  size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (n > i && IsBlank(text[n - 1])) --n;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  int64_t fractionDigits = 0;
  bool point = false;
  bool any = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (IsDigit(c)) {
      any = true;
      if (!(digits.empty() && c == '0')) digits.push_back(c);
      if (point) ++fractionDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i >= n || !IsDigit(text[i])) return false;
    for (; i < n && IsDigit(text[i]); ++i) {
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), kExponentLimit);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != n) return false;
  // Leading zeros were never stored; the zeros of the fraction before the first significant
  // digit still count in the scale.
  int64_t scale = fractionDigits - exponent;
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  if (digits.empty()) return true;  // zero, negative or not
  scale = std::clamp<int64_t>(scale, -2 * kExponentLimit, 2 * kExponentLimit);
  out->negative = negative;
  out->digits = std::move(digits);
  out->scale = static_cast<int32_t>(scale);
  return true;
}

std::string ScaledDigits(const DecimalNumber& value, uint32_t places, uint32_t limit,
                         bool* overflow) {
  *overflow = false;
  if (value.digits.empty()) return std::string();
  int64_t shift = static_cast<int64_t>(places) - value.scale;
  std::string result;
  if (shift >= 0) {
    if (static_cast<int64_t>(value.digits.size()) + shift > limit) {
      *overflow = true;
      return std::string();
    }
    result = value.digits;
    result.append(static_cast<size_t>(shift), '0');
    return result;
  }
  uint64_t cut = static_cast<uint64_t>(-shift);
  if (cut > value.digits.size()) return std::string();  // below half of the last place
  size_t keep = value.digits.size() - static_cast<size_t>(cut);
  result = value.digits.substr(0, keep);
  if (value.digits[keep] >= '5') Increment(&result);
  StripLeadingZeros(&result);
  if (result.size() > limit) {
    *overflow = true;
    return std::string();
  }
  return result;
}

std::string DigitsToText(bool negative, std::string_view digits, uint32_t places) {
  std::string all(digits);
  StripLeadingZeros(&all);
  if (all.empty()) return "0";
  if (all.size() <= places) all.insert(0, places - all.size() + 1, '0');
  std::string whole = all.substr(0, all.size() - places);
  std::string fraction = all.substr(all.size() - places);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = negative ? "-" : "";
  text += whole;
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  return text;
}

bool DecimalToText(const DecimalNumber& value, std::string* text, uint32_t limitZeros) {
  if (value.digits.empty()) {
    *text = "0";
    return true;
  }
  if (value.scale < 0) {
    if (static_cast<uint32_t>(-static_cast<int64_t>(value.scale)) > limitZeros) return false;
    std::string digits = value.digits;
    digits.append(static_cast<size_t>(-static_cast<int64_t>(value.scale)), '0');
    *text = DigitsToText(value.negative, digits, 0);
    return true;
  }
  if (static_cast<uint32_t>(value.scale) > value.digits.size() + limitZeros) return false;
  *text = DigitsToText(value.negative, value.digits, static_cast<uint32_t>(value.scale));
  return true;
}

bool StorePacked(uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout,
                 std::string_view text) {
  if (bytes == nullptr || size == 0) return true;
  DecimalNumber value;
  ParseDecimal(text, &value);  // not a number: zero
  return StorePackedValue(bytes, size, places, layout, value);
}

bool StorePackedValue(uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout,
                      const DecimalNumber& value) {
  if (bytes == nullptr || size == 0) return true;
  uint32_t capacity = PackedDigits(size);
  bool overflow = false;
  std::string digits = ScaledDigits(value, places, capacity, &overflow);
  if (overflow) digits.assign(capacity, '9');
  bool negative = value.negative && !digits.empty();

  std::memset(bytes, 0, size);
  uint32_t first = layout == PackedLayout::kLeadingSign ? 1 : 0;  // first digit nibble
  uint32_t at = first + capacity - static_cast<uint32_t>(digits.size());
  for (char c : digits) SetNibble(bytes, at++, static_cast<uint8_t>(c - '0'));
  if (layout == PackedLayout::kLeadingSign) {
    SetNibble(bytes, 0, negative ? 0xF : 0x0);
  } else {
    SetNibble(bytes, 2 * size - 1, negative ? 0xD : 0xC);
  }
  return !overflow;
}

DecimalNumber RoundedDecimal(double value) {
  DecimalNumber out;
  RoundedDigits d;
  if (!RoundTo15(value, &d)) return out;
  // The digits, and as many places as the digits reach below the point.
  out.negative = d.negative;
  out.digits.assign(d.digits, d.count);
  out.scale = static_cast<int32_t>(d.count) - 1 - d.exponent;
  return out;
}

namespace {

// Writes n's digits right-aligned into the digit nibbles that end at nibble last, the nibbles
// before them already zero. Most values fit 32 bits, whose division is far cheaper here.
void WriteDigits(uint8_t* bytes, uint32_t last, uint64_t n) {
  uint32_t at = last;
  while (n > 0xFFFFFFFFu) {
    uint32_t low = static_cast<uint32_t>(n % 1000000000);
    n /= 1000000000;
    for (int i = 0; i < 9; ++i, low /= 10) SetNibble(bytes, at--, static_cast<uint8_t>(low % 10));
  }
  for (uint32_t v = static_cast<uint32_t>(n); v != 0; v /= 10) {
    SetNibble(bytes, at--, static_cast<uint8_t>(v % 10));
  }
}

}  // namespace

bool StoreRoundedPacked(uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout,
                        double value) {
  if (bytes == nullptr || size == 0) return true;
  uint32_t capacity = PackedDigits(size);
  bool negative = false;
  uint64_t n = 0;
  int32_t exponent = 0;
  uint64_t scaled = 0;
  if (RoundTo15Whole(value, &negative, &n, &exponent)) {
    // value = n x 10^(exponent - 14), n of 15 digits; stored: n x 10^shift, rounded half away
    // from zero on the first digit dropped.
    int64_t shift = static_cast<int64_t>(exponent) - 14 + places;
    if (shift >= 0) {
      // 15 + shift digits: past the storage is an overflow, past 19 not done here.
      if (15 + shift > capacity || 15 + shift > 19) {
        return StorePackedValue(bytes, size, places, layout, RoundedDecimal(value));
      }
      scaled = n * kPowersOfTen[shift];
    } else if (-shift <= 15) {
      uint64_t unit = kPowersOfTen[-shift];
      scaled = (n + unit / 2) / unit;
      if (capacity < 20 && scaled >= kPowersOfTen[capacity]) {
        return StorePackedValue(bytes, size, places, layout, RoundedDecimal(value));
      }
    }
    // Below half of the last place: zero.
  }
  std::memset(bytes, 0, size);
  negative = negative && scaled != 0;
  if (layout == PackedLayout::kLeadingSign) {
    WriteDigits(bytes, capacity, scaled);
    SetNibble(bytes, 0, negative ? 0xF : 0x0);
  } else {
    WriteDigits(bytes, capacity - 1, scaled);
    SetNibble(bytes, 2 * size - 1, negative ? 0xD : 0xC);
  }
  return true;
}

DecimalNumber PackedValue(const uint8_t* bytes, uint32_t size, uint32_t places,
                          PackedLayout layout) {
  DecimalNumber value;
  if (bytes == nullptr || size == 0) return value;
  uint32_t capacity = PackedDigits(size);
  uint32_t first = layout == PackedLayout::kLeadingSign ? 1 : 0;
  std::string digits;
  for (uint32_t i = 0; i < capacity; ++i) {
    uint8_t d = Nibble(bytes, first + i);
    if (d > 9) d = 0;  // a nibble above 9 reads as 0
    if (!(digits.empty() && d == 0)) digits.push_back(static_cast<char>('0' + d));
  }
  int64_t scale = places;
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  if (digits.empty()) return value;  // zero is never negative
  if (layout == PackedLayout::kLeadingSign) {
    value.negative = (Nibble(bytes, 0) & 0x8) != 0;
  } else {
    uint8_t sign = Nibble(bytes, 2 * size - 1);
    value.negative = sign == 0xD || sign == 0xB;
  }
  value.digits = std::move(digits);
  value.scale = static_cast<int32_t>(std::clamp<int64_t>(scale, -2 * kExponentLimit,
                                                         2 * kExponentLimit));
  return value;
}

std::string LoadPacked(const uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout) {
  if (bytes == nullptr || size == 0) return "0";
  uint32_t capacity = PackedDigits(size);
  uint32_t first = layout == PackedLayout::kLeadingSign ? 1 : 0;
  bool negative;
  if (layout == PackedLayout::kLeadingSign) {
    negative = (Nibble(bytes, 0) & 0x8) != 0;
  } else {
    uint8_t sign = Nibble(bytes, 2 * size - 1);
    negative = sign == 0xD || sign == 0xB;
  }
  std::string digits;
  digits.reserve(capacity);
  for (uint32_t i = 0; i < capacity; ++i) {
    uint8_t d = Nibble(bytes, first + i);
    digits.push_back(static_cast<char>('0' + (d > 9 ? 0 : d)));  // a nibble above 9 reads as 0
  }
  return DigitsToText(negative, digits, places);
}

namespace {

// The double nearest to a / b for two exact doubles, false when this machine cannot promise it.
// Where doubles are computed as doubles, one division is correctly rounded. Where they are
// computed in the x87's 64-bit mantissa, the quotient is rounded twice (to 64 bits, then to
// 53), which differs from one rounding only when the first lands exactly halfway between two
// doubles: that case is declined.
bool NearestQuotient(uint64_t a, double b, double* out) {
#if FLT_EVAL_METHOD == 0
  *out = static_cast<double>(a) / b;
  return true;
#else
  long double wide = static_cast<long double>(a) / static_cast<long double>(b);
  if constexpr (std::numeric_limits<long double>::digits == 64) {
    uint64_t mantissa = 0;
    std::memcpy(&mantissa, &wide, sizeof mantissa);  // the x87 format's explicit mantissa
    if ((mantissa & 0x7FF) == 0x400) return false;
  } else if constexpr (std::numeric_limits<long double>::digits != 53) {
    return false;
  }
  volatile double rounded = static_cast<double>(wide);  // stored: rounded to a double
  *out = rounded;
  return true;
#endif
}

}  // namespace

bool PackedToDouble(const uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout,
                    double* value) {
  // Digits below 2^53 and a power of ten up to 10^22 are both exact doubles, and one IEEE
  // division of them is correctly rounded: the nearest double to the decimal value.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  if (bytes == nullptr || size == 0) {
    *value = 0;
    return true;
  }
  if (places > 22) return false;
  uint32_t capacity = PackedDigits(size);
  uint32_t first = layout == PackedLayout::kLeadingSign ? 1 : 0;
  uint64_t digits = 0;
  for (uint32_t i = 0; i < capacity; ++i) {
    uint8_t d = Nibble(bytes, first + i);
    digits = digits * 10 + (d > 9 ? 0 : d);  // a nibble above 9 reads as 0
    if (digits >= kExactLimit) return false;
  }
  bool negative;
  if (layout == PackedLayout::kLeadingSign) {
    negative = (Nibble(bytes, 0) & 0x8) != 0;
  } else {
    uint8_t sign = Nibble(bytes, 2 * size - 1);
    negative = sign == 0xD || sign == 0xB;
  }
  double v = 0;
  if (!NearestQuotient(digits, kPowers[places], &v)) return false;
  *value = negative && digits != 0 ? -v : v;
  return true;
}

}  // namespace host
