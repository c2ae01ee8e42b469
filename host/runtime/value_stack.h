// The host's value stack, as programs and tests see it beyond the run-time's own calls: depth,
// raw pushes and pops of byte strings, and a count of pops from an empty stack (a program that
// pops more than it pushed has a fault; tests assert that the count stays 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

size_t StackDepth();
void ClearStack();

void PushBytes(std::string_view bytes);
// Pops the top value as a byte string (numbers as their decimal text).
std::string PopBytes();
// The same without a copy: the bytes stay valid until the next push or pop.
std::string_view PopView();
// The top value as bytes, without popping; empty when the stack is empty.
std::string PeekBytes();

size_t StackUnderflows();
void ResetStackUnderflows();

// The 4GL's conversions between text and numbers.
std::string LongToText(int64_t value);
std::string RealToText(double value);
// Leading blanks, an optional sign and digits; anything that is not a number gives 0.
int32_t TextToLong(std::string_view text);
double TextToReal(std::string_view text);

}  // namespace host
