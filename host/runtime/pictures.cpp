// Picture widths.
#include "host/runtime/pictures.h"

#include <cctype>

namespace host {
namespace {

// The first run of digits at or after position i, or 0.
uint32_t LeadingNumber(std::string_view text, size_t i) {
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  uint32_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > 65535) return 0;
    ++i;
  }
  return value;
}

// Widths of the date forms @d1 .. @d18 and the time forms @t1 .. @t8.
constexpr uint32_t kDateWidths[] = {0,  8, 10, 11, 18, 8, 10, 8,  10, 8,
                                    10, 6, 8,  5,  7,  5, 8,  10, 10};
constexpr uint32_t kTimeWidths[] = {0, 5, 4, 7, 8, 6, 10, 5, 8};

}  // namespace

uint32_t PictureWidth(std::string_view picture) {
  if (!picture.empty() && picture[0] == '@') picture.remove_prefix(1);
  if (picture.empty()) return 0;
  char type = static_cast<char>(std::tolower(static_cast<unsigned char>(picture[0])));
  std::string_view body = picture.substr(1);
  switch (type) {
    case 's':
    case 'e':
      return LeadingNumber(body, 0);
    case 'n': {
      // @n[flags]width[.places][flags]: the width counts every character shown.
      size_t i = 0;
      while (i < body.size() && !std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
      return LeadingNumber(body, i);
    }
    case 'd': {
      uint32_t form = LeadingNumber(body, 0);
      return form < sizeof kDateWidths / sizeof kDateWidths[0] ? kDateWidths[form] : 0;
    }
    case 't': {
      uint32_t form = LeadingNumber(body, 0);
      return form < sizeof kTimeWidths / sizeof kTimeWidths[0] ? kTimeWidths[form] : 0;
    }
    case 'p':
    case 'k': {
      // The pattern runs up to the closing type letter; every character is one position.
      size_t end = body.size();
      for (size_t i = 0; i < body.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(body[i])) == type) {
          end = i;
          break;
        }
      }
      return static_cast<uint32_t>(end);
    }
    default:
      return 0;
  }
}

}  // namespace host
