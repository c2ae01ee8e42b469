// The value stack: byte strings of explicit length, longs, reals and the rounded reals of
// expressions. A value keeps its kind until it is popped, when it is converted to what the
// popper asks for.
//
// The bytes of the strings live in one arena, in push order, so that pushing and popping never
// allocate once the arena has grown to the program's needs: the top string is always the last
// one in the arena, and popping it gives its place back.
#include "host/runtime/value_stack.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/runtime/values/packed_decimal.h"
#include "host/runtime/values/rounded_digits.h"
#include "runtime/value_stack.h"

namespace host {
namespace {

// kRounded: a real that stands for its 15 significant digits (see PushRoundedReal).
struct StackValue {
  enum Kind { kString, kLong, kReal, kRounded } kind;
  uint32_t offset;  // a string: where its bytes start in the arena
  uint32_t length;
  int32_t longValue;
  double realValue;
};

struct ValueStack {
  std::vector<StackValue> values;
  char* arena = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  // The text of a popped number, for PopView. A vector, not a std::string: every compiler we
  // build with can constant-initialize it.
  std::vector<char> scratch;
  size_t underflows = 0;

  ~ValueStack() { std::free(arena); }

  // Appends bytes to the arena (they may lie in it, e.g. a view of a popped value).
  uint32_t Append(const char* bytes, size_t n) {
    if (used + n > capacity) {
      size_t grown = capacity == 0 ? 4096 : capacity;
      while (grown < used + n) grown *= 2;
      ptrdiff_t inside = bytes >= arena && bytes < arena + capacity ? bytes - arena : -1;
      char* bigger = static_cast<char*>(std::realloc(arena, grown));
      if (bigger == nullptr) {
        std::fputs("value stack: out of memory\n", stderr);
        std::abort();
      }
      arena = bigger;
      capacity = grown;
      if (inside >= 0) bytes = arena + inside;
    }
    uint32_t offset = static_cast<uint32_t>(used);
    if (n) std::memmove(arena + used, bytes, n);
    used += n;
    return offset;
  }
};

// Constant-initialized, so that it is ready before any other object of the program is made.
constinit ValueStack gStack;

inline ValueStack& Stack() { return gStack; }

// Pops the top value; false (and one more underflow) when the stack is empty. A string's bytes
// stay readable at arena + offset until the next push.
bool Pop(StackValue* out) {
  ValueStack& s = Stack();
  if (s.values.empty()) {
    ++s.underflows;
    return false;
  }
  *out = s.values.back();
  s.values.pop_back();
  if (out->kind == StackValue::kString) s.used = out->offset;
  return true;
}

std::string_view Scratch(const std::string& text) {
  std::vector<char>& scratch = Stack().scratch;
  scratch.assign(text.begin(), text.end());
  return std::string_view(scratch.data(), scratch.size());
}

// What the text of a rounded real reads as (TextToReal of NumberToText), without the text.
double RoundedValue(double value) {
  RoundedDigits d;
  if (!RoundTo15(value, &d)) return 0;
  double rounded = 0;
  if (ValueOfDigits(d, &rounded)) return rounded;
  return TextToReal(NumberToText(value));  // beyond the largest double: as the text reads
}

// A real as a LONG takes it: toward zero, clamped to the range.
int32_t RealToLong(double real) {
  if (real >= 2147483647.0) return INT32_MAX;
  if (real <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(real);  // truncates toward zero, as the 4GL assigns
}

std::string_view ViewOf(const StackValue& v) {
  ValueStack& s = Stack();
  switch (v.kind) {
    case StackValue::kLong:
      return Scratch(LongToText(v.longValue));
    case StackValue::kReal:
      return Scratch(RealToText(v.realValue));
    case StackValue::kRounded:
      return Scratch(NumberToText(v.realValue));
    default:
      return std::string_view(s.arena + v.offset, v.length);
  }
}

void PushValue(StackValue v) { Stack().values.push_back(v); }

}  // namespace

size_t StackDepth() { return Stack().values.size(); }

void ClearStack() {
  Stack().values.clear();
  Stack().used = 0;
}

void PushBytes(std::string_view bytes) {
  uint32_t offset = Stack().Append(bytes.data(), bytes.size());
  PushValue({StackValue::kString, offset, static_cast<uint32_t>(bytes.size()), 0, 0});
}

std::string_view PopView() {
  StackValue v;
  if (!Pop(&v)) return std::string_view();
  return ViewOf(v);
}

std::string PopBytes() { return std::string(PopView()); }

void PushRoundedReal(double value) { PushValue({StackValue::kRounded, 0, 0, 0, value}); }

bool PopDecimal(DecimalNumber* out) {
  StackValue v;
  if (!Pop(&v)) {
    *out = DecimalNumber();
    return false;
  }
  if (v.kind != StackValue::kRounded) return ParseDecimal(ViewOf(v), out);
  *out = RoundedDecimal(v.realValue);
  return true;
}

bool PopRoundedReal(double* value) {
  ValueStack& s = Stack();
  if (s.values.empty() || s.values.back().kind != StackValue::kRounded) return false;
  *value = s.values.back().realValue;
  s.values.pop_back();
  return true;
}

std::string PeekBytes() {
  if (Stack().values.empty()) return std::string();
  return std::string(ViewOf(Stack().values.back()));
}

size_t StackUnderflows() { return Stack().underflows; }
void ResetStackUnderflows() { Stack().underflows = 0; }

std::string LongToText(int64_t value) {
  // Most numbers are longs: their digits come from 32-bit division, far cheaper on this
  // platform than the 64-bit one.
  char buffer[24];
  auto result = value >= INT32_MIN && value <= INT32_MAX
                    ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<int32_t>(value))
                    : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string RealToText(double value) {
  if (std::isnan(value) || std::isinf(value)) return "0";
  if (value == 0) return "0";  // negative zero too
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[64];
  // Shortest text that reads back as the same double, without an exponent where it is short.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find('e') != std::string::npos && std::fabs(value) >= 1e-6 && std::fabs(value) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.15f", value);
    text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

std::string NumberToText(double value) {
  RoundedDigits d;
  if (!RoundTo15(value, &d)) return "0";
  // The digits placed around the point without an exponent.
  size_t n = d.count;
  int exponent = d.exponent;
  std::string text;
  text.reserve(n + 24 + (exponent < 0 ? static_cast<size_t>(-exponent) : exponent));
  if (d.negative) text += '-';
  if (exponent < 0) {
    text += "0.";
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text.append(d.digits, n);
  } else if (n <= static_cast<size_t>(exponent) + 1) {
    text.append(d.digits, n);
    text.append(static_cast<size_t>(exponent) + 1 - n, '0');
  } else {
    text.append(d.digits, static_cast<size_t>(exponent) + 1);
    text += '.';
    text.append(d.digits + exponent + 1, n - static_cast<size_t>(exponent) - 1);
  }
  return text;
}


namespace {

// Narrows [*p, *stop) to the text without its leading and trailing blanks and tabs.
[[gnu::always_inline]] inline void TrimNumber(const char** p, const char** stop) {
  while (*p < *stop && (**p == ' ' || **p == '\t')) ++*p;
  while (*stop > *p && ((*stop)[-1] == ' ' || (*stop)[-1] == '\t')) --*stop;
}

// The most common number of all, read without floating point: trimmed text of an optional
// plus, an optional minus and one to nine digits, which any reading of it gives exactly.
// *negative tells a minus apart, so that "-0" can still read as negative zero.
[[gnu::always_inline]] inline bool ShortWhole(const char* p, const char* stop, uint32_t* whole,
                                              bool* negative) {
  if (p < stop && *p == '+') ++p;
  *negative = p < stop && *p == '-';
  const char* q = *negative ? p + 1 : p;
  if (q == stop || stop - q > 9) return false;
  uint32_t sum = 0;
  for (; q < stop; ++q) {
    if (*q < '0' || *q > '9') return false;
    sum = sum * 10 + static_cast<uint32_t>(*q - '0');
  }
  *whole = sum;
  return true;
}

}  // namespace

int32_t TextToLong(std::string_view text) {
  const char* p = text.data();
  const char* stop = p + text.size();
  TrimNumber(&p, &stop);
  uint32_t whole = 0;
  bool negative = false;
  // Nine digits stay below 2^31: the long is the number itself, without a real in between.
  if (ShortWhole(p, stop, &whole, &negative)) {
    return negative ? -static_cast<int32_t>(whole) : static_cast<int32_t>(whole);
  }
  return RealToLong(TextToReal(text));
}

double TextToReal(std::string_view text) {
  const char* p = text.data();
  const char* stop = p + text.size();
  TrimNumber(&p, &stop);
  if (p == stop) return 0;
  // The common forms without a copy: a whole number of up to nine digits is exact as it is
  // summed; other plain numbers read as strtod reads them, which from_chars matches for
  // everything it takes but a leading plus and values beyond the doubles' range.
  uint32_t whole = 0;
  bool negative = false;
  if (ShortWhole(p, stop, &whole, &negative)) {
    return negative ? -static_cast<double>(whole) : static_cast<double>(whole);
  }
  std::string_view trimmed(p, static_cast<size_t>(stop - p));
  if (*p == '+') ++p;
  if (p < stop && *p != '+') {
    double value = 0;
    auto result = std::from_chars(p, stop, value);
    if (result.ec == std::errc()) {
      // Infinities and NaN are not numbers here.
      return result.ptr == stop && std::isfinite(value) ? value : 0;
    }
    if (result.ec == std::errc::invalid_argument) return 0;
  }
  std::string body(trimmed);
  if (body[0] == '+') body.erase(0, 1);
  // Only plain decimal numbers convert; hexadecimal, infinities and NaN are not numbers here.
  for (char c : body) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'e' ||
          c == 'E' || c == '+')) {
      return 0;
    }
  }
  char* parsed = nullptr;
  double value = std::strtod(body.c_str(), &parsed);
  if (parsed != body.c_str() + body.size()) return 0;
  if (std::isnan(value) || std::isinf(value)) return 0;
  return value;
}

}  // namespace host

// ---- The run-time's calls ----

extern "C" void Vrk$PushCString(const char* text) { host::PushBytes(text ? text : ""); }

extern "C" void Vrk$PushString(const char* bytes, uint32_t length) {
  host::PushBytes(bytes ? std::string_view(bytes, length) : std::string_view());
}

extern "C" void Vrk$PushLong(int32_t value) {
  host::PushValue({host::StackValue::kLong, 0, 0, value, 0});
}

extern "C" void Vrk$PushReal(double value) {
  host::PushValue({host::StackValue::kReal, 0, 0, 0, value});
}

extern "C" void Vrk$PopString(char* destination, uint32_t length) {
  std::string_view value = host::PopView();
  if (destination == nullptr) return;
  uint32_t n = value.size() < length ? static_cast<uint32_t>(value.size()) : length;
  if (n) std::memmove(destination, value.data(), n);
  std::memset(destination + n, ' ', length - n);
}

extern "C" void Vrk$PopTemp(CountedString* out) {
  std::string_view value = host::PopView();
  if (out == nullptr) return;
  if (value.empty()) {
    out->text = nullptr;
    out->length = 0;
    return;
  }
  out->text = static_cast<char*>(std::malloc(value.size()));
  if (out->text == nullptr) {
    out->length = 0;
    return;
  }
  std::memcpy(out->text, value.data(), value.size());
  out->length = static_cast<uint32_t>(value.size());
}

extern "C" int32_t Vrk$PopLong() {
  host::StackValue v;
  if (!host::Pop(&v)) return 0;
  switch (v.kind) {
    case host::StackValue::kLong:
      return v.longValue;
    case host::StackValue::kReal:
      return host::TextToLong(host::RealToText(v.realValue));
    case host::StackValue::kRounded:
      return host::RealToLong(host::RoundedValue(v.realValue));
    default:
      return host::TextToLong(host::ViewOf(v));
  }
}

extern "C" double Vrk$PopReal() {
  host::StackValue v;
  if (!host::Pop(&v)) return 0;
  switch (v.kind) {
    case host::StackValue::kLong:
      return v.longValue;
    case host::StackValue::kReal:
      return v.realValue;
    case host::StackValue::kRounded:
      return host::RoundedValue(v.realValue);
    default:
      return host::TextToReal(host::ViewOf(v));
  }
}

extern "C" void Vrk$STACKpop() {
  host::StackValue v;
  host::Pop(&v);
}

extern "C" void Vrk$StackTYPE() {
  std::string_view text = host::PopView();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
