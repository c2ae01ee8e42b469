// Writing a protected report library: the program side of the format that the dictionary
// reader opens. The file is an 80-byte header (the signature, a 0 byte, two unused bytes and a
// check block encoded with the password's key) followed by the text encoded in 16384-byte
// chunks, the last one filled up with Ctrl-Z. The library itself only reads such files; tests
// and users make them with this helper.
#pragma once

#include <string>
#include <string_view>

namespace protect {

// The file's bytes for text protected with password.
std::string ProtectLibraryText(std::string_view text, std::string_view password);

// True when bytes (the start of a file, at least its first 13 bytes) are those of a protected
// report library.
bool IsProtectedLibrary(std::string_view bytes);

// Writes ProtectLibraryText(text, password) to the file at hostPath (a path of this machine).
// False, with the reason in *error when it is given, when the file cannot be written.
bool WriteProtectedLibrary(const std::string& hostPath, std::string_view text,
                           std::string_view password, std::string* error = nullptr);

}  // namespace protect
