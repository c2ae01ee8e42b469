// The encodings of the text that the program reads and writes (CSV and JSON), and how that text
// meets the 8-bit text that data files hold.
//
//   utf-8   CSV is UTF-8; a data file's text is taken as Windows-1252 and converted both ways
//           (a character that Windows-1252 has no byte for cannot be stored and is refused)
//   latin1  CSV bytes are a data file's bytes, taken as ISO 8859-1
//   cp1252  CSV bytes are a data file's bytes, taken as Windows-1252
// JSON is always UTF-8: the data file's bytes are converted from the chosen 8-bit encoding
// (Windows-1252 for utf-8). Sizes are always the data file's byte sizes.
#pragma once

#include <string>
#include <string_view>

namespace dynfile_cli {

enum class TextEncoding { kUtf8, kLatin1, kCp1252 };

// "utf-8", "utf8", "latin1", "iso-8859-1", "cp1252", "windows-1252", in any case.
bool ParseEncoding(std::string_view name, TextEncoding* out);

// Appends 8-bit text as UTF-8 (Windows-1252 unless the encoding is latin1).
void AppendUtf8(std::string* out, std::string_view bytes, TextEncoding encoding);

// 8-bit text as the encoding writes it to CSV (appended).
void AppendEncoded(std::string* out, std::string_view bytes, TextEncoding encoding);

// Text read in the encoding as the data file's 8-bit bytes. False when it is not valid UTF-8
// or holds a character without a byte; *bad then says which.
bool DecodeText(std::string_view text, TextEncoding encoding, std::string* bytes,
                std::string* bad);

}  // namespace dynfile_cli
