// Text helpers of the dictionary model.
#include "model/model_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors/error_reporting.h"
#include "model/model_arena.h"
#include "runtime/value_stack.h"

namespace dynfile {
namespace {
// Running out of memory is the model's fatal limit, as for its arrays.
constexpr int32_t kOutOfMemoryCode = 10;

// Changes only a to z, independent of the locale; bytes outside ASCII must match exactly.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

bool SameTextNoCase(std::string_view a, std::string_view b) {
  // Equal lengths are needed before the loop, which indexes both texts by the size of a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && SameTextNoCase(text.substr(0, start.size()), start);
}

char* CopyModelText(std::string_view text, ModelArena* arena) {
  // Empty text is stored as null without an allocation, so callers must take null to mean empty.
  if (text.empty()) return nullptr;
  char* copy = nullptr;
  if (arena != nullptr && arena->open()) copy = static_cast<char*>(arena->Take(text.size() + 1));
  if (copy == nullptr) copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) ReportSystemError(kOutOfMemoryCode);
  std::memcpy(copy, text.data(), text.size());
  // A view carries no terminator of its own, and FreeModelText relies on this one to measure a
  // block in an arena.
  copy[text.size()] = '\0';
  return copy;
}

void FreeModelText(char* text) {
  // Arena memory must never reach free, which accepts only heap blocks and null.
  if (text != nullptr && ModelArena::Holds(text)) {
    ModelArena::Forget(text, std::strlen(text) + 1);  // reclaimed with its arena
    return;
  }
  std::free(text);
}

std::string_view ViewOf(const DynStr& text) { return std::string_view(text.str(), text.len()); }

void AppendUnsigned(DynStr& out, uint32_t value) {
  // The largest 32-bit value, 4294967295, has ten digits, so it fits with its terminator.
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(value));
  out.cat(digits, static_cast<uint32_t>(n));
}

}  // namespace dynfile
