// The password-keyed block routine of the dictionary text: a protected report library is stored
// as 64-byte blocks encoded with a key made from its password, and the OWNER password of a FILE
// definition is written as a sealed text (one encoded block in 96 printable characters).
//
// This is an obfuscation of our own design, not cryptography: it keeps a casual reader from
// seeing the text and nothing more. Anyone with this source can undo it without the password.
//
// Also here: the two process-wide password slots that a load fills before it opens a file (the
// caller's password and the receiver of the password that was used), and the callback that a
// DictStream asks for the password of a protected library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dynfile {

inline constexpr uint32_t kBlockSize = 64;
inline constexpr uint32_t kSealedTextLength = 96;

// 16 little-endian 32-bit words of key state.
struct BlockKey {
  uint32_t words[16];
};

BlockKey MakeBlockKey(std::string_view password);
// Encode and decode one 64-byte block in place; for the same key each undoes the other.
void EncodeBlock(const BlockKey& key, uint8_t* block);
void DecodeBlock(const BlockKey& key, uint8_t* block);
// Decodes count bytes as whole blocks: count is rounded up to a multiple of 64, so the caller's
// buffer must hold that many bytes.
void DecodeBlocks(const BlockKey& key, uint8_t* bytes, uint32_t count);
void EncodeBlocks(const BlockKey& key, uint8_t* bytes, uint32_t count);

// The first 64 bytes of text (zero-filled to a block) encoded with the key of keyText, written
// as 96 characters of a 64-character alphabet of letters, digits, '+' and '-': no character
// needs escaping inside a quoted literal.
std::string SealText(std::string_view text, std::string_view keyText);
// Undoes SealText with the key of keyText: the decoded block up to its first zero byte (all 64
// bytes when it has none). A wrong key gives other bytes, not an error. False, with out empty,
// only when sealed is not 96 characters of the alphabet each triple of which holds 16 bits.
bool UnsealText(std::string_view sealed, std::string_view keyText, std::string* out);

// ---- Password slots and the password callback ----

// Receives the password with which a protected library was opened.
class PasswordReceiver {
 public:
  virtual ~PasswordReceiver() = default;
  virtual void ReceivePassword(const std::string& password) = 0;
};

// The caller's password: absent (null) or a text. The single character with code 1 asks that no
// protected library be opened.
void SetCallerPassword(const char* password);
// The receiver told of the password used; null for none. It must outlive the next open.
void SetPasswordReceiver(PasswordReceiver* receiver);

// The password tried when the caller gave none: a setting of the reader, one character long.
// SetDefaultLibraryPassword keeps the first character of its text (an empty text restores the
// initial value).
const std::string& DefaultLibraryPassword();
void SetDefaultLibraryPassword(std::string_view password);

// What a DictStream asks for each try of opening a protected library: try 0 gets the caller's
// password (or the default one); later tries would prompt the user, which in this system always
// answers cancel. False ends the open.
bool PasswordCallback(uint32_t tryNumber, std::string* password);
using PasswordCallbackFn = bool (*)(uint32_t tryNumber, std::string* password);

}  // namespace dynfile
