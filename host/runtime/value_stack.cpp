// The value stack: byte strings of explicit length, longs and reals. A value keeps its kind
// until it is popped, when it is converted to what the popper asks for.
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
  std::string bytes;
  int32_t longValue = 0;
  double realValue = 0;
};

std::vector<StackValue>& Stack() {
  static std::vector<StackValue> stack;
  return stack;
}

size_t underflows = 0;

bool Pop(StackValue* out) {
  auto& stack = Stack();
  if (stack.empty()) {
    ++underflows;
    return false;
  }
  *out = std::move(stack.back());
  stack.pop_back();
  return true;
}

std::string AsText(const StackValue& v) {
  switch (v.kind) {
    case StackValue::kLong:
      return LongToText(v.longValue);
    case StackValue::kReal:
      return RealToText(v.realValue);
    default:
      return v.bytes;
  }
}

}  // namespace

size_t StackDepth() { return Stack().size(); }
void ClearStack() { Stack().clear(); }

void PushBytes(std::string_view bytes) {
  StackValue v{StackValue::kString, std::string(bytes)};
  Stack().push_back(std::move(v));
}

std::string PopBytes() {
  StackValue v;
  if (!Pop(&v)) return std::string();
  return AsText(v);
}

std::string PeekBytes() {
  if (Stack().empty()) return std::string();
  return AsText(Stack().back());
}

size_t StackUnderflows() { return underflows; }
void ResetStackUnderflows() { underflows = 0; }

std::string LongToText(int64_t value) { return std::to_string(value); }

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
  host::Stack().push_back({host::StackValue::kLong, std::string(), value, 0});
}

extern "C" void Vrk$PushReal(double value) {
  host::Stack().push_back({host::StackValue::kReal, std::string(), 0, value});
}

extern "C" void Vrk$PopString(char* destination, uint32_t length) {
  std::string value = host::PopBytes();
  if (destination == nullptr) return;
  uint32_t n = value.size() < length ? static_cast<uint32_t>(value.size()) : length;
  std::memcpy(destination, value.data(), n);
  std::memset(destination + n, ' ', length - n);
}

extern "C" void Vrk$PopTemp(CountedString* out) {
  std::string value = host::PopBytes();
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
      return host::TextToLong(v.bytes);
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
      return host::TextToReal(v.bytes);
  }
}

extern "C" void Vrk$STACKpop() {
  host::StackValue v;
  host::Pop(&v);
}

extern "C" void Vrk$StackTYPE() {
  std::string text = host::PopBytes();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
