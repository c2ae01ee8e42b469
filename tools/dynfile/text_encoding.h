// The encodings of the text that data files hold and that CSV carries: CSV bytes are the data
// file's bytes (sizes are byte sizes), and the encoding says how to read them.
//
//   utf-8   the text is UTF-8 (a value that is not UTF-8 is refused on load)
//   latin1  the text is ISO 8859-1
//   cp1252  the text is Windows-1252
// JSON is always UTF-8: text in the 8-bit encodings is converted, and bytes of a utf-8 file
// that do not form UTF-8 are taken as Windows-1252, so that the output stays valid.
#pragma once

#include <string>
#include <string_view>

namespace dynfile_cli {

enum class TextEncoding { kUtf8, kLatin1, kCp1252 };

// "utf-8", "utf8", "latin1", "iso-8859-1", "cp1252", "windows-1252", in any case.
bool ParseEncoding(std::string_view name, TextEncoding* out);

// Appends a data file's text in the encoding as valid UTF-8.
void AppendUtf8(std::string* out, std::string_view bytes, TextEncoding encoding);

// A value read from CSV as the data file's bytes: the same bytes, once they are known to be
// text of the encoding. False (with *bad saying why) for a utf-8 value that is not UTF-8.
bool DecodeText(std::string_view text, TextEncoding encoding, std::string* bytes, std::string* bad);

}  // namespace dynfile_cli
