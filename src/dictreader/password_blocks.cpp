// The block routine, the sealed text form, and the password slots.
//
// The routine is an obfuscation of our own design, not cryptography. One round has 16 steps,
// one per key word in ascending order. Step i with key word k chooses the partner word p = k & 15
// of the block; the two words swap the bits where k has a 0 bit, then k is added to word i and
// a value derived from the new word i is added to the partner. When p is i the word is rotated
// and k is added. Decoding runs the steps backwards, each undone exactly.
#include "dictreader/password_blocks.h"

#include <cstring>
#include <optional>

namespace dynfile {
namespace {

// The password tried for a protected library when the caller gave none. A setting of the
// reader (SetDefaultLibraryPassword changes it); one character long.
constexpr char kInitialDefaultLibraryPassword[] = "V";

constexpr char kSealAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
static_assert(sizeof kSealAlphabet == 65, "the sealed form needs 64 characters");

inline uint32_t RotateLeft(uint32_t v, uint32_t n) {
  n &= 31;
  return n == 0 ? v : (v << n) | (v >> (32 - n));
}
inline uint32_t RotateRight(uint32_t v, uint32_t n) { return RotateLeft(v, 32 - (n & 31)); }

void EncodeWords(const uint32_t* key, uint32_t* w) {
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t k = key[i];
    uint32_t p = k & 15;
    if (p == i) {
      w[i] = RotateLeft(w[i] ^ k, 1 + ((k >> 4) & 15)) + k;
      continue;
    }
    uint32_t a = w[i], b = w[p];
    uint32_t x = ((a & k) | (b & ~k)) + k;
    uint32_t y = ((b & k) | (a & ~k)) + (RotateLeft(x, 13) ^ k);
    w[i] = x;
    w[p] = y;
  }
}

void DecodeWords(const uint32_t* key, uint32_t* w) {
  for (uint32_t step = 16; step-- > 0;) {
    uint32_t i = step;
    uint32_t k = key[i];
    uint32_t p = k & 15;
    if (p == i) {
      w[i] = RotateRight(w[i] - k, 1 + ((k >> 4) & 15)) ^ k;
      continue;
    }
    uint32_t x = w[i] - k;
    uint32_t y = w[p] - (RotateLeft(w[i], 13) ^ k);
    w[i] = (x & k) | (y & ~k);
    w[p] = (y & k) | (x & ~k);
  }
}

inline void LoadWords(const uint8_t* bytes, uint32_t* w) {
  for (uint32_t i = 0; i < 16; ++i) {
    const uint8_t* b = bytes + 4 * i;
    w[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
}
inline void StoreWords(const uint32_t* w, uint8_t* bytes) {
  for (uint32_t i = 0; i < 16; ++i) {
    uint8_t* b = bytes + 4 * i;
    b[0] = uint8_t(w[i]);
    b[1] = uint8_t(w[i] >> 8);
    b[2] = uint8_t(w[i] >> 16);
    b[3] = uint8_t(w[i] >> 24);
  }
}

int SealDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '-') return 63;
  return -1;
}

// The process-wide password slots.
std::optional<std::string> gCallerPassword;
PasswordReceiver* gPasswordReceiver = nullptr;
std::string gDefaultLibraryPassword = kInitialDefaultLibraryPassword;

}  // namespace

BlockKey MakeBlockKey(std::string_view password) {
  uint8_t bytes[kBlockSize];
  // Walk the 64 positions in the order 11, 40, 5, ... (29 is odd, so every position is met
  // once), each getting the next password character altered by the step number.
  for (uint32_t step = 0; step < kBlockSize; ++step) {
    uint32_t place = (step * 29 + 11) & 63;
    uint8_t c = password.empty() ? 0 : uint8_t(password[step % password.size()]);
    bytes[place] = uint8_t(c ^ uint8_t(step * 73 + 0xA5));
  }
  BlockKey key;
  LoadWords(bytes, key.words);
  for (int pass = 0; pass < 2; ++pass) {
    BlockKey copy = key;
    EncodeWords(copy.words, key.words);
  }
  return key;
}

void EncodeBlock(const BlockKey& key, uint8_t* block) {
  uint32_t w[16];
  LoadWords(block, w);
  EncodeWords(key.words, w);
  StoreWords(w, block);
}

void DecodeBlock(const BlockKey& key, uint8_t* block) {
  uint32_t w[16];
  LoadWords(block, w);
  DecodeWords(key.words, w);
  StoreWords(w, block);
}

void DecodeBlocks(const BlockKey& key, uint8_t* bytes, uint32_t count) {
  for (uint32_t offset = 0; offset < count; offset += kBlockSize) DecodeBlock(key, bytes + offset);
}

void EncodeBlocks(const BlockKey& key, uint8_t* bytes, uint32_t count) {
  for (uint32_t offset = 0; offset < count; offset += kBlockSize) EncodeBlock(key, bytes + offset);
}

std::string SealText(std::string_view text, std::string_view keyText) {
  uint8_t block[kBlockSize] = {};
  std::memcpy(block, text.data(), text.size() < kBlockSize ? text.size() : kBlockSize);
  EncodeBlock(MakeBlockKey(keyText), block);
  std::string sealed;
  sealed.reserve(kSealedTextLength);
  for (uint32_t i = 0; i < kBlockSize; i += 2) {
    uint32_t v = uint32_t(block[i]) | uint32_t(block[i + 1]) << 8;
    sealed += kSealAlphabet[v & 63];
    sealed += kSealAlphabet[(v >> 6) & 63];
    sealed += kSealAlphabet[(v >> 12) & 63];
  }
  return sealed;
}

bool UnsealText(std::string_view sealed, std::string_view keyText, std::string* out) {
  out->clear();
  if (sealed.size() != kSealedTextLength) return false;
  uint8_t block[kBlockSize];
  for (uint32_t i = 0; i < kBlockSize / 2; ++i) {
    int d0 = SealDigit(sealed[3 * i]);
    int d1 = SealDigit(sealed[3 * i + 1]);
    int d2 = SealDigit(sealed[3 * i + 2]);
    if (d0 < 0 || d1 < 0 || d2 < 0 || d2 > 15) return false;
    uint32_t v = uint32_t(d0) | uint32_t(d1) << 6 | uint32_t(d2) << 12;
    block[2 * i] = uint8_t(v);
    block[2 * i + 1] = uint8_t(v >> 8);
  }
  DecodeBlock(MakeBlockKey(keyText), block);
  const void* zero = std::memchr(block, 0, kBlockSize);
  uint32_t length = zero ? uint32_t(static_cast<const uint8_t*>(zero) - block) : kBlockSize;
  out->assign(reinterpret_cast<const char*>(block), length);
  return true;
}

void SetCallerPassword(const char* password) {
  if (password == nullptr) {
    gCallerPassword.reset();
  } else {
    gCallerPassword = password;
  }
}

void SetPasswordReceiver(PasswordReceiver* receiver) { gPasswordReceiver = receiver; }

const std::string& DefaultLibraryPassword() { return gDefaultLibraryPassword; }

void SetDefaultLibraryPassword(std::string_view password) {
  gDefaultLibraryPassword =
      password.empty() ? std::string(kInitialDefaultLibraryPassword) : std::string(password, 0, 1);
}

bool PasswordCallback(uint32_t tryNumber, std::string* password) {
  if (gCallerPassword && *gCallerPassword == "\x01") return false;
  password->clear();
  // A second try would ask the user; the prompt of this system always answers cancel.
  if (tryNumber > 0) return false;
  if (gCallerPassword && !gCallerPassword->empty()) {
    *password = *gCallerPassword;
  } else {
    *password = gDefaultLibraryPassword;
  }
  if (gPasswordReceiver != nullptr) gPasswordReceiver->ReceivePassword(*password);
  return true;
}

}  // namespace dynfile
