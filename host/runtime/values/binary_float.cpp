// BFLOAT4 and BFLOAT8 encoding.
#include "host/runtime/values/binary_float.h"

#include <cmath>

namespace host {
namespace {

// Encodes into a word with fractionBits bits of fraction below the sign bit and 8 bits of
// exponent above it.
uint64_t Encode(double value, int fractionBits) {
  if (!std::isfinite(value)) value = 0;  // the stack never carries these; be safe
  if (value == 0) return 0;
  bool negative = value < 0;
  int exponent2 = 0;
  double mantissa = std::frexp(std::fabs(value), &exponent2);  // [0.5, 1)
  // mantissa = 0.1fff...: the fraction is what follows the leading 1 bit.
  double scaled = std::ldexp(mantissa * 2 - 1, fractionBits);
  uint64_t fraction = static_cast<uint64_t>(std::llround(scaled));
  int exponent = exponent2 + 128;
  const uint64_t fractionLimit = uint64_t{1} << fractionBits;
  if (fraction >= fractionLimit) {  // rounding carried into the leading bit
    fraction = 0;
    ++exponent;
  }
  if (exponent <= 0) return 0;
  if (exponent > 255) {
    exponent = 255;
    fraction = fractionLimit - 1;
  }
  return (static_cast<uint64_t>(exponent) << (fractionBits + 1)) |
         (static_cast<uint64_t>(negative) << fractionBits) | fraction;
}

double Decode(uint64_t word, int fractionBits) {
  int exponent = static_cast<int>((word >> (fractionBits + 1)) & 0xFF);
  if (exponent == 0) return 0;
  bool negative = ((word >> fractionBits) & 1) != 0;
  uint64_t fraction = word & ((uint64_t{1} << fractionBits) - 1);
  double magnitude =
      std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -fractionBits), exponent - 129);
  return negative ? -magnitude : magnitude;
}

}  // namespace

uint32_t EncodeBfloat4(double value) { return static_cast<uint32_t>(Encode(value, 23)); }
double DecodeBfloat4(uint32_t word) { return Decode(word, 23); }
uint64_t EncodeBfloat8(double value) { return Encode(value, 55); }
double DecodeBfloat8(uint64_t word) { return Decode(word, 55); }

}  // namespace host
