// Exact decimal numbers read from text, and the packed decimal storage of DECIMAL and PDECIMAL.
// Nothing here goes through binary floating point: a value assigned to a DECIMAL keeps every
// digit that its places can hold.
//
// Packed storage of size bytes holds 2 * size - 1 decimal digits (so a declaration of d digits
// takes d / 2 + 1 bytes) and one sign nibble, most significant nibble first:
//   DECIMAL   sign nibble first (0x0 positive, 0xF negative), then the digits;
//   PDECIMAL  the digits first, then the sign nibble (0xC positive, 0xD negative).
// The digits are the value times 10^places, right-aligned. A value is rounded to its places
// half away from zero; one too large for the digits stores the largest value of its sign (all
// nines); text that is not a number stores 0. Negative zero is stored and read as zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// value = digits x 10^-scale. digits has no leading and no trailing zeros; empty means zero
// (which is never negative).
struct DecimalNumber {
  bool negative = false;
  std::string digits;
  int32_t scale = 0;
};

// Reads plain decimal text: blanks, an optional sign, digits with at most one point (at least
// one digit), an optional exponent (e or E, an optional sign, digits), blanks. False (and zero)
// for anything else.
bool ParseDecimal(std::string_view text, DecimalNumber* out);

// The digits of |value| x 10^places rounded half away from zero, without leading zeros (empty
// for zero). *overflow is set when more than limit digits would be needed (the result is then
// empty).
std::string ScaledDigits(const DecimalNumber& value, uint32_t places, uint32_t limit,
                         bool* overflow);

// Plain text of sign, digits and places: "-12.5" for ("1250", 2, negative); trailing zeros of
// the fraction and the point are dropped, "0" for zero.
std::string DigitsToText(bool negative, std::string_view digits, uint32_t places);

// The number's plain text (no exponent), e.g. "-0.001"; "0" for zero. Bounded: digits shifted
// by more than limitZeros places are refused (false).
bool DecimalToText(const DecimalNumber& value, std::string* text, uint32_t limitZeros = 400);

enum class PackedLayout { kLeadingSign, kTrailingSign };

// The number of digits packed storage of size bytes holds.
inline uint32_t PackedDigits(uint32_t size) { return size == 0 ? 0 : 2 * size - 1; }

// Stores text (a decimal number) into size bytes of packed storage with the places. A value
// with more integer digits than the storage holds is stored as all nines; false then.
bool StorePacked(uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout,
                 std::string_view text);
// Stores the number as StorePacked stores its text.
bool StorePackedValue(uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout,
                      const DecimalNumber& value);
// The number that a real standing for its 15 significant digits reads as (ParseDecimal of its
// text): zero for zero and for what is not a finite number.
DecimalNumber RoundedDecimal(double value);
// Stores such a real as StorePackedValue stores RoundedDecimal(value), with the same result,
// without building the digits as text: the digits are scaled and rounded as one integer.
bool StoreRoundedPacked(uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout,
                        double value);
// The value held by packed storage as the number that ParseDecimal reads from LoadPacked's text.
DecimalNumber PackedValue(const uint8_t* bytes, uint32_t size, uint32_t places,
                          PackedLayout layout);
// The value held by size bytes of packed storage, as plain decimal text.
std::string LoadPacked(const uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout);
// The value held by packed storage as the double nearest to it (what strtod of LoadPacked's
// text gives), without the text; false when the value has too many digits for that shortcut
// (the caller then goes through the text).
bool PackedToDouble(const uint8_t* bytes, uint32_t size, uint32_t places, PackedLayout layout,
                    double* value);

}  // namespace host
