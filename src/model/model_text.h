// Small text helpers of the dictionary model: names compare without regard to case (ASCII
// letters, as the run-time's stricmp does), texts held by nodes are heap copies that their
// owner frees, and numbers are formatted the way the writer prints them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class DynStr;

namespace dynfile {

class ModelArena;

// Null-safe view of a NUL-terminated text (null reads as the empty text).
inline std::string_view TextView(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

bool SameTextNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view start);

// A heap copy (released with FreeModelText), or null for an empty text; the copy lies in arena
// when it is open (a dictionary being loaded; freeing it then does nothing). Running out of
// memory is fatal (System Error #10).
char* CopyModelText(std::string_view text, ModelArena* arena = nullptr);
void FreeModelText(char* text);

// The text a DynStr holds, as a view (valid until the DynStr changes).
std::string_view ViewOf(const DynStr& text);

// Appends a number in unsigned decimal.
void AppendUnsigned(DynStr& out, uint32_t value);

}  // namespace dynfile
