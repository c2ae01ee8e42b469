// The 4GL's reserved words, as drv_IsReservedWord (runtime/file_statements.h) answers for them:
// the words of the language's statements and structures and the attribute words of its
// declarations. A label that is one of them cannot name a file, a field or a key in a program.
#pragma once

#include <string_view>

namespace host {

// True when the word is reserved (compared without case).
bool IsReservedWord(std::string_view word);
// True when the table is in the order the lookup relies on.
bool ReservedWordsAreSorted();

}  // namespace host
