/*
 * Turns data-file bytes into valid UTF-8 and checks text on its way in. Both directions rest on
 * Utf8Length for utf-8 text: AppendUtf8 copies each sequence it accepts and converts other high
 * bytes singly through CharOf and AppendCodePoint, while DecodeText refuses the whole value at the
 * first byte that starts no sequence. No state is kept between calls.
 */
#include "tools/dynfile/text_encoding.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace dynfile_cli {

namespace {

// Windows-1252 bytes 0x80 to 0x9F. The five bytes that the code page leaves undefined map to
// the control characters of the same number, so that every byte has a character and back.
const uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The two 8-bit encodings differ only in 0x80 to 0x9F: byte 0x80 gives 0x20AC in Windows-1252 but
// 0x80 in Latin-1.
uint32_t CharOf(unsigned char byte, TextEncoding encoding) {
  if (byte >= 0x80 && byte < 0xA0 && encoding != TextEncoding::kLatin1) {
    return kCp1252High[byte - 0x80];
  }
  return byte;
}

// Three bytes are enough, since the largest value CharOf returns is 0x2122. For example, 0x20AC is
// written as E2 82 AC.
void AppendCodePoint(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool ParseEncoding(std::string_view name, TextEncoding* out) {
  std::string lower;
  // std::tolower is undefined for negative values, so the cast is needed where char is signed.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "utf-8" || lower == "utf8") {
    *out = TextEncoding::kUtf8;
  } else if (lower == "latin1" || lower == "latin-1" || lower == "iso-8859-1") {
    *out = TextEncoding::kLatin1;
  } else if (lower == "cp1252" || lower == "windows-1252") {
    *out = TextEncoding::kCp1252;
  } else {
    // *out keeps its old value when the name is unknown.
    return false;
  }
  return true;
}

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
size_t Utf8Length(std::string_view text, size_t i) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return 1;
  // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong
  // forms, so none of them starts one.
  size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  // The size check must come before the loop, which reads text[i + k] unchecked.
  if (length == 0 || b > 0xF4 || i + length > text.size()) return 0;
  uint32_t c = length == 4 ? b & 0x07 : length == 3 ? b & 0x0F : b & 0x1F;
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000) || (c >= 0xD800 && c <= 0xDFFF) ||
      c > 0x10FFFF) {
    return 0;
  }
  return length;
}

}  // namespace

void AppendUtf8(std::string* out, std::string_view bytes, TextEncoding encoding) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (encoding == TextEncoding::kUtf8) {
      size_t length = Utf8Length(bytes, i);
      if (length) {
        out->append(bytes.substr(i, length));
        i += length;
        continue;
      }
    }
    // Only one byte is consumed, so the next one is tried afresh: in a utf-8 file the bytes E9 41
    // come out as C3 A9 41.
    AppendCodePoint(out, CharOf(b, encoding == TextEncoding::kLatin1 ? TextEncoding::kLatin1
                                                                     : TextEncoding::kCp1252));
    ++i;
  }
}

bool DecodeText(std::string_view text, TextEncoding encoding, std::string* bytes,
                std::string* bad) {
  if (encoding == TextEncoding::kUtf8) {
    for (size_t i = 0; i < text.size();) {
      size_t length = Utf8Length(text, i);
      if (length == 0) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i]));
        *bad = std::string("is not UTF-8 (byte ") + hex +
               "; --encoding latin1 or cp1252 reads 8-bit text)";
        return false;
      }
      i += length;
    }
  }
  // Reached for utf-8 only after the whole text has passed, so a refused value leaves *bytes
  // untouched. The 8-bit encodings accept any byte.
  bytes->assign(text);
  return true;
}

}  // namespace dynfile_cli
