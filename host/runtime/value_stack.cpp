// The value stack: byte strings of explicit length, longs and reals. A value keeps its kind
// until it is popped, when it is converted to what the popper asks for.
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

#include "runtime/value_stack.h"

namespace host {
namespace {

struct StackValue {
  enum Kind { kString, kLong, kReal } kind;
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

std::string_view ViewOf(const StackValue& v) {
  ValueStack& s = Stack();
  switch (v.kind) {
    case StackValue::kLong:
      return Scratch(LongToText(v.longValue));
    case StackValue::kReal:
      return Scratch(RealToText(v.realValue));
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

int32_t TextToLong(std::string_view text) {
  double real = TextToReal(text);
  if (real >= 2147483647.0) return INT32_MAX;
  if (real <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(real);  // truncates toward zero, as the 4GL assigns
}

double TextToReal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (i == end) return 0;
  std::string body(text.substr(i, end - i));
  if (body[0] == '+') body.erase(0, 1);
  // Only plain decimal numbers convert; hexadecimal, infinities and NaN are not numbers here.
  for (char c : body) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'e' ||
          c == 'E' || c == '+')) {
      return 0;
    }
  }
  char* stop = nullptr;
  double value = std::strtod(body.c_str(), &stop);
  if (stop != body.c_str() + body.size()) return 0;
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
