/*
 * Turns a comma-separated list of signed labels into signed field numbers in one left-to-right
 * pass. The label lookup is left to the caller's function, and the first bad part ends the pass
 * with an error.
 */
#include "host/drivers/kit/index_components.h"

#include "runtime/error_code.h"

namespace host::kit {

int32_t ParseIndexComponents(const std::string& text,
                             const std::function<uint32_t(const std::string&)>& fieldNumber,
                             std::vector<int32_t>* components) {
  components->clear();
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t b = part.find_first_not_of(' ');
    size_t e = part.find_last_not_of(' ');
    part = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
    int32_t sign = 1;
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
      sign = part[0] == '-' ? -1 : 1;
      // Blanks may follow the sign: "- Id" gives sign -1 and "Id".
      size_t rest = part.find_first_not_of(' ', 1);
      part = rest == std::string::npos ? std::string() : part.substr(rest);
    }
    // An empty text, a doubled comma or a trailing comma ends here; parts already read stay in
    // components.
    if (part.empty()) return kErrNoSuchField;
    uint32_t n = fieldNumber(part);
    if (n == 0) return kErrNoSuchField;
    components->push_back(sign * static_cast<int32_t>(n));
    if (components->size() > 255) return kErrNoSuchField;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return kErrNone;
}

}  // namespace host::kit
