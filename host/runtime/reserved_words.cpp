// The table of reserved words, kept sorted so that a lookup is a binary search.
#include "host/runtime/reserved_words.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/file_statements.h"

namespace host {
namespace {

// Upper case, sorted (checked by the tests).
constexpr const char* kReservedWords[] = {
    "ACCEPT",  "AND",      "ASSERT",    "BEGIN",   "BLOB",  "BREAK",   "BY",      "CASE",
    "CHOOSE",  "CLASS",    "CODE",      "COMPILE", "CONST", "CYCLE",   "DATA",    "DIM",
    "DO",      "DRIVER",   "ELSE",      "ELSIF",   "END",   "EQUATE",  "EXECUTE", "EXIT",
    "FILE",    "FUNCTION", "GOTO",      "GROUP",   "IF",    "INCLUDE", "INDEX",   "INTERFACE",
    "ITEMIZE", "JOIN",     "KEY",       "LIKE",    "LOOP",  "MAP",     "MEMBER",  "MEMO",
    "MODULE",  "NEW",      "NOT",       "OF",      "OMIT",  "OR",      "OVER",    "OWNER",
    "PARENT",  "PRE",      "PROCEDURE", "PROGRAM", "QUEUE", "RECORD",  "REPORT",  "RETURN",
    "ROUTINE", "SECTION",  "SELF",      "THEN",    "TIMES", "TO",      "UNTIL",   "VIEW",
    "WHILE",   "WINDOW",   "XOR",
};

// Changes the ASCII letters a to z and leaves other bytes alone, whatever the locale: 'e' (101)
// becomes 'E' (69). The lookup needs this because the table is in upper case.
std::string Upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

}  // namespace

bool IsReservedWord(std::string_view word) {
  std::string upper = Upper(word);
  // The table holds pointers, so the comparison must go through strcmp; a plain less-than would
  // order addresses. It has to be the same ordering that ReservedWordsAreSorted checks, or the
  // search could miss words that are present.
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), upper.c_str(),
                            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

bool ReservedWordsAreSorted() {
  return std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords),
                        [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

}  // namespace host

extern "C" int32_t drv_IsReservedWord(const char* text) {
  // Null is answered with 0 before the call, because building a string_view from a null pointer is
  // undefined.
  return text != nullptr && host::IsReservedWord(text) ? 1 : 0;
}
