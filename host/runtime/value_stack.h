// The host's value stack, as programs and tests see it beyond the run-time's own calls: depth,
// raw pushes and pops of byte strings, and a count of pops from an empty stack (a program that
// pops more than it pushed has a fault; tests assert that the count stays 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct DecimalNumber;

size_t StackDepth();
void ClearStack();

void PushBytes(std::string_view bytes);
// Pops the top value as a byte string (numbers as their decimal text).
std::string PopBytes();
// The same without a copy: the bytes stay valid until the next push or pop.
std::string_view PopView();
// The top value as bytes, without popping; empty when the stack is empty.
std::string PeekBytes();

// Pushes a number as expressions give one: the double rounded to 15 significant digits. It
// pops as the text NumberToText gives, and as a number it is the double that text reads as.
void PushRoundedReal(double value);
// Pops the top value as the exact decimal number its text reads as (ParseDecimal), without
// making the text where the value's own form allows; false (and zero) when it is no number.
bool PopDecimal(DecimalNumber* out);
// Pops the top value when it is a number pushed by PushRoundedReal, into *value; false (and
// nothing popped) for anything else.
bool PopRoundedReal(double* value);

size_t StackUnderflows();
void ResetStackUnderflows();

// The 4GL's conversions between text and numbers.
std::string LongToText(int64_t value);
std::string RealToText(double value);
// A number as expressions give it: 15 significant digits, plain decimal text, "0" for zero.
std::string NumberToText(double value);
// Leading blanks, an optional sign and digits; anything that is not a number gives 0.
int32_t TextToLong(std::string_view text);
double TextToReal(std::string_view text);

}  // namespace host
