// The 15 significant digits of a double, as printf's "%.15g" rounds them (to nearest, an exact
// half to even): the form in which expressions give their numbers. A REAL carries about 15
// decimal digits, so that 12.34 * 3 shows as 37.02 and not as the double's 37.019999999999996.
#pragma once

#include <cstdint>

namespace host {

// 10^0 to 10^19: every power of ten a uint64_t holds.
inline constexpr uint64_t kPowersOfTen[] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000,
                                            1000000000000000000,
                                            10000000000000000000u};

struct RoundedDigits {
  bool negative;
  char digits[16];  // without trailing zeros (at least one digit); the first is not '0'
  uint32_t count;
  int32_t exponent;  // the power of ten of the first digit
};

// The digits of value; false for zero and for what is not a finite number (whose text is "0").
bool RoundTo15(double value, RoundedDigits* out);

// The same digits as one integer of exactly 15 digits (10^14 <= *digits < 10^15, trailing
// zeros kept): value ~ *digits x 10^(*exponent - 14). False as for RoundTo15.
bool RoundTo15Whole(double value, bool* negative, uint64_t* digits, int32_t* exponent);

// The double nearest to the digits, as strtod reads their text; false when that lies beyond
// the largest double (strtod's infinity).
bool ValueOfDigits(const RoundedDigits& digits, double* value);

}  // namespace host
