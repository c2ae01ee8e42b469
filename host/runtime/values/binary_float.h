// BFLOAT4 and BFLOAT8: the 4GL's own binary floating-point storage, which is not IEEE 754.
//
// A value is stored as a little-endian word (32 bits for BFLOAT4, 64 for BFLOAT8) holding,
// from the top bit down:
//   exponent  8 bits, excess 128; an exponent of 0 means the value is zero (whatever follows)
//   sign      1 bit, set for a negative value
//   fraction  23 bits (BFLOAT4) or 55 bits (BFLOAT8), below an implied leading 1 bit
// and the value is (-1)^sign x 0.1fff...(binary) x 2^(exponent - 128), that is
// (1 + fraction / 2^bits) x 2^(exponent - 129). So 1.0 is exponent 129 with fraction 0, and
// 0.5 is exponent 128. There are no infinities, no NaN and no denormals: values too small for
// the exponent store zero, values too large store the largest magnitude of their sign.
#pragma once

#include <cstdint>

namespace host {

uint32_t EncodeBfloat4(double value);
double DecodeBfloat4(uint32_t word);
uint64_t EncodeBfloat8(double value);
double DecodeBfloat8(uint64_t word);

}  // namespace host
