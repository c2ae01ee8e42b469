// The components that BUILD gives a dynamic index, as text: "+PRE:Name, -Id", field labels
// (with or without the file's prefix, as the driver's lookup takes them), each optionally
// signed ('-' orders downwards), separated by commas.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host::kit {

// The components as key blocks hold them: field numbers from 1, negative for a descending
// one. fieldNumber gives the number of a label (already stripped of blanks and sign), 0 when
// it names no field. kErrNoSuchField for an empty or unknown part, or more than 255 parts.
int32_t ParseIndexComponents(const std::string& text,
                             const std::function<uint32_t(const std::string&)>& fieldNumber,
                             std::vector<int32_t>* components);

}  // namespace host::kit
