// Rounding a double to 15 significant digits. Everyday magnitudes (1e-5 up to 1e15) are done
// exactly in integers: the double is m x 2^-s with m below 2^53, its digits are
// m x 10^k / 2^s for the k that leaves 15 digits before the point, and the bits shifted out
// decide the rounding. The 64 x 64-bit product is made from 32-bit halves, since this platform
// has no wider integer. Other magnitudes go through std::to_chars.
#include "host/runtime/values/rounded_digits.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace host {
namespace {

struct Wide {
  uint64_t high;
  uint64_t low;
};

Wide Multiply(uint64_t a, uint64_t b) {
  uint64_t a0 = static_cast<uint32_t>(a);
  uint64_t a1 = a >> 32;
  uint64_t b0 = static_cast<uint32_t>(b);
  uint64_t b1 = b >> 32;
  uint64_t p00 = a0 * b0;
  uint64_t p01 = a0 * b1;
  uint64_t p10 = a1 * b0;
  uint64_t p11 = a1 * b1;
  uint64_t middle = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
          (middle << 32) | static_cast<uint32_t>(p00)};
}

// floor(p / 2^shift) for 0 < shift < 128, where the quotient fits 64 bits; *rest tells whether
// what was shifted out lies below (-1), at (0) or above (1) half of 2^shift.
uint64_t ShiftDown(Wide p, uint32_t shift, int* rest) {
  uint64_t quotient;
  uint64_t restHigh = 0;
  uint64_t restLow;
  uint64_t halfHigh = 0;
  uint64_t halfLow = 0;
  if (shift < 64) {
    quotient = (p.low >> shift) | (p.high << (64 - shift));
    restLow = p.low & ((uint64_t{1} << shift) - 1);
    halfLow = uint64_t{1} << (shift - 1);
  } else if (shift == 64) {
    quotient = p.high;
    restLow = p.low;
    halfLow = uint64_t{1} << 63;
  } else {
    quotient = p.high >> (shift - 64);
    restHigh = p.high & ((uint64_t{1} << (shift - 64)) - 1);
    restLow = p.low;
    halfHigh = uint64_t{1} << (shift - 65);
  }
  if (restHigh != halfHigh) {
    *rest = restHigh < halfHigh ? -1 : 1;
  } else {
    *rest = restLow == halfLow ? 0 : (restLow < halfLow ? -1 : 1);
  }
  return quotient;
}

// Writes the digits of n (below 10^15, at least 10^14) and drops its trailing zeros.
void SetDigits(uint64_t n, RoundedDigits* out) {
  uint32_t high = static_cast<uint32_t>(n / 100000000);                  // 7 digits
  uint32_t low = static_cast<uint32_t>(n - uint64_t{high} * 100000000);  // 8 digits
  for (int i = 6; i >= 0; --i, high /= 10) out->digits[i] = static_cast<char>('0' + high % 10);
  for (int i = 14; i >= 7; --i, low /= 10) out->digits[i] = static_cast<char>('0' + low % 10);
  uint32_t count = 15;
  while (count > 1 && out->digits[count - 1] == '0') --count;
  out->count = count;
}

// The digits through the library's formatting, for any finite non-zero value.
void FormattedDigits(double value, RoundedDigits* out) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 14).ptr;
  const char* p = text;
  out->negative = *p == '-';
  if (out->negative) ++p;
  uint32_t n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') out->digits[n++] = *p;
  }
  out->exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, out->exponent);
  while (n > 1 && out->digits[n - 1] == '0') --n;
  out->count = n;
}

}  // namespace

namespace {

// The integer form of the rounding for the magnitudes done in integers: false when the value
// is outside them (or the search for its power of ten fails), for the formatting to do.
bool RoundInIntegers(uint64_t bits, uint64_t* digits, int32_t* exponentOut) {
  int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  int32_t binaryExponent = biased - 1075;  // value = m x 2^binaryExponent
  // From 2^-17 (below 1e-5) up to 2^50 (above 1e15): the digits of anything else come from
  // the formatting.
  if (biased == 0 || binaryExponent < -70 || binaryExponent > -3) return false;
  uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  uint32_t shift = static_cast<uint32_t>(-binaryExponent);
  // floor(log10(2^(biased - 1023))): the power of ten of the first digit, or one less.
  int32_t exponent = ((biased - 1023) * 78913) >> 18;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int32_t k = 14 - exponent;
    if (k < 0 || k > 19) break;
    int rest = 0;
    uint64_t n = ShiftDown(Multiply(m, kPowersOfTen[k]), shift, &rest);
    if (n >= kPowersOfTen[15]) {
      ++exponent;
      continue;
    }
    if (n < kPowersOfTen[14]) {
      --exponent;
      continue;
    }
    if (rest > 0 || (rest == 0 && (n & 1) != 0)) ++n;  // to nearest, a half to even
    if (n == kPowersOfTen[15]) {
      n = kPowersOfTen[14];
      ++exponent;
    }
    *digits = n;
    *exponentOut = exponent;
    return true;
  }
  return false;
}

}  // namespace

bool RoundTo15(double value, RoundedDigits* out) {
  if (value == 0 || !std::isfinite(value)) return false;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint64_t n = 0;
  int32_t exponent = 0;
  if (!RoundInIntegers(bits, &n, &exponent)) {
    FormattedDigits(value, out);
    return true;
  }
  out->negative = (bits >> 63) != 0;
  out->exponent = exponent;
  SetDigits(n, out);
  return true;
}

bool RoundTo15Whole(double value, bool* negative, uint64_t* digits, int32_t* exponent) {
  if (value == 0 || !std::isfinite(value)) return false;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  *negative = (bits >> 63) != 0;
  if (RoundInIntegers(bits, digits, exponent)) return true;
  RoundedDigits d;
  FormattedDigits(value, &d);
  uint64_t n = 0;
  for (uint32_t i = 0; i < 15; ++i) n = n * 10 + (i < d.count ? d.digits[i] - '0' : 0);
  *digits = n;
  *exponent = d.exponent;
  return true;
}

bool ValueOfDigits(const RoundedDigits& d, double* value) {
  // d.ddd...e<exponent>: at most 1 + 1 + 15 + 1 + 1 + 4 characters.
  char text[32];
  char* p = text;
  if (d.negative) *p++ = '-';
  *p++ = d.digits[0];
  if (d.count > 1) {
    *p++ = '.';
    std::memcpy(p, d.digits + 1, d.count - 1);
    p += d.count - 1;
  }
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, d.exponent).ptr;
  return std::from_chars(text, p, *value).ec == std::errc();
}

}  // namespace host
