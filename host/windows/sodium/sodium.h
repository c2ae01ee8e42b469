// The few hashing calls of the sodium library that the SPANDREX driver makes, for the Windows
// build, where no sodium library for MinGW is at hand: the same algorithms and the same stored
// forms, computed with libgcrypt (Debian's libgcrypt-mingw-w64-dev), so that a file made on one
// system opens on the other.
//   crypto_generichash        BLAKE2b, unkeyed, 32 bytes
//   crypto_pwhash_str(_verify) Argon2id in the sodium string form
//                             "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>"
//                             (16-byte salt, 32-byte hash, base64 without padding)
// Only the Windows build puts this folder on the include path (cmake/windows.cmake).
#pragma once

#include <gcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define crypto_generichash_BYTES 32u
#define crypto_pwhash_STRBYTES 128u
#define crypto_pwhash_OPSLIMIT_INTERACTIVE 2ull
#define crypto_pwhash_MEMLIMIT_INTERACTIVE 67108864ull

namespace sodium_compat {

inline bool& Ready() {
  static bool ready = false;
  return ready;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string Base64(const unsigned char* bytes, size_t n) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < n; ++i) {
    bits = (bits << 8) | bytes[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kBase64[(bits >> held) & 63];
    }
  }
  if (held > 0) out += kBase64[(bits << (6 - held)) & 63];
  return out;
}

// Decodes unpadded base64; false on any other character.
inline bool FromBase64(const std::string& text, std::string* out) {
  out->clear();
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const char* at = std::strchr(kBase64, c);
    if (c == '\0' || at == nullptr) return false;
    bits = (bits << 6) | static_cast<uint32_t>(at - kBase64);
    held += 6;
    if (held >= 8) {
      held -= 8;
      *out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return true;
}

inline bool Argon2id(const char* password, unsigned long long length, const std::string& salt,
                     unsigned long passes, unsigned long kib, unsigned char* out, size_t outLength) {
  unsigned long params[4] = {static_cast<unsigned long>(outLength), passes, kib, 1};
  gcry_kdf_hd_t hd = nullptr;
  if (gcry_kdf_open(&hd, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, params, 4, password,
                    static_cast<size_t>(length), salt.data(), salt.size(), nullptr, 0, nullptr,
                    0) != 0) {
    return false;
  }
  bool ok = gcry_kdf_compute(hd, nullptr) == 0 && gcry_kdf_final(hd, outLength, out) == 0;
  gcry_kdf_close(hd);
  return ok;
}

}  // namespace sodium_compat

inline int sodium_init() {
  if (sodium_compat::Ready()) return 1;
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return -1;
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  sodium_compat::Ready() = true;
  return 0;
}

inline int sodium_memcmp(const void* a, const void* b, size_t n) {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char d = 0;
  for (size_t i = 0; i < n; ++i) d |= x[i] ^ y[i];
  return d == 0 ? 0 : -1;
}

inline void sodium_memzero(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

// Unkeyed BLAKE2b of 32 bytes only (the one use here).
inline int crypto_generichash(unsigned char* out, size_t outLength, const unsigned char* in,
                              unsigned long long inLength, const unsigned char* key,
                              size_t keyLength) {
  if (outLength != crypto_generichash_BYTES || key != nullptr || keyLength != 0) return -1;
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_256, out, in, static_cast<size_t>(inLength));
  return 0;
}

inline int crypto_pwhash_str(char out[crypto_pwhash_STRBYTES], const char* password,
                             unsigned long long length, unsigned long long opslimit,
                             size_t memlimit) {
  unsigned char salt[16];
  unsigned char hash[32];
  gcry_randomize(salt, sizeof salt, GCRY_STRONG_RANDOM);
  unsigned long kib = static_cast<unsigned long>(memlimit / 1024);
  if (!sodium_compat::Argon2id(password, length,
                               std::string(reinterpret_cast<char*>(salt), sizeof salt),
                               static_cast<unsigned long>(opslimit), kib, hash, sizeof hash)) {
    return -1;
  }
  std::string text = "$argon2id$v=19$m=" + std::to_string(kib) + ",t=" +
                     std::to_string(opslimit) + ",p=1$" +
                     sodium_compat::Base64(salt, sizeof salt) + "$" +
                     sodium_compat::Base64(hash, sizeof hash);
  sodium_memzero(hash, sizeof hash);
  if (text.size() + 1 > crypto_pwhash_STRBYTES) return -1;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

inline int crypto_pwhash_str_verify(const char* stored, const char* password,
                                    unsigned long long length) {
  unsigned long kib = 0, passes = 0, lanes = 0;
  int consumed = 0;
  if (std::sscanf(stored, "$argon2id$v=19$m=%lu,t=%lu,p=%lu$%n", &kib, &passes, &lanes,
                  &consumed) != 3 ||
      consumed == 0 || lanes != 1) {
    return -1;
  }
  std::string rest(stored + consumed);
  size_t dollar = rest.find('$');
  if (dollar == std::string::npos) return -1;
  std::string salt, expected;
  if (!sodium_compat::FromBase64(rest.substr(0, dollar), &salt) ||
      !sodium_compat::FromBase64(rest.substr(dollar + 1), &expected) || expected.empty() ||
      expected.size() > 64) {
    return -1;
  }
  unsigned char hash[64];
  if (!sodium_compat::Argon2id(password, length, salt, passes, kib, hash, expected.size())) {
    return -1;
  }
  int same = sodium_memcmp(hash, expected.data(), expected.size());
  sodium_memzero(hash, sizeof hash);
  return same;
}
