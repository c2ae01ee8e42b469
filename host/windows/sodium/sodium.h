// The few calls of the sodium library that the SPANDREX and VARNAK drivers make, for the
// Windows build, where no sodium library for MinGW is at hand: the same algorithms and the same
// stored forms, computed with libgcrypt (Debian's libgcrypt-mingw-w64-dev), so that a file made
// on one system opens on the other.
//   crypto_generichash        BLAKE2b, unkeyed, 32 bytes
//   crypto_pwhash             Argon2id (version 0x13), one lane, the memory limit in KiB
//   crypto_pwhash_str(_verify) Argon2id in the sodium string form
//                             "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>"
//                             (16-byte salt, 32-byte hash, base64 without padding)
//   crypto_aead_xchacha20poly1305_ietf_encrypt/_decrypt
//                             XChaCha20-Poly1305: the subkey is HChaCha20 of the key and the
//                             nonce's first 16 bytes, then ChaCha20-Poly1305 of RFC 8439 under
//                             the subkey with the nonce 0000 || nonce[16..24]; the tag (16
//                             bytes) follows the ciphertext
//   randombytes_buf           libgcrypt's strong random bytes
// Only the Windows build puts this folder on the include path (cmake/windows.cmake).
// tests/host/windows/sodium checks these calls against known answers, on Linux against
// libsodium itself.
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
#define crypto_pwhash_SALTBYTES 16u
#define crypto_pwhash_ALG_ARGON2ID13 2
#define crypto_aead_xchacha20poly1305_ietf_KEYBYTES 32u
#define crypto_aead_xchacha20poly1305_ietf_NPUBBYTES 24u
#define crypto_aead_xchacha20poly1305_ietf_ABYTES 16u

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

inline uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void Store32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint32_t Rotate(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void QuarterRound(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = Rotate(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = Rotate(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = Rotate(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = Rotate(x[b] ^ x[c], 7);
}

// HChaCha20: the ChaCha20 state of the key and a 16-byte input after its 20 rounds, without
// the final addition; words 0-3 and 12-15 are the 32-byte subkey.
inline void HChaCha20(unsigned char out[32], const unsigned char in[16],
                      const unsigned char key[32]) {
  uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) x[4 + i] = Load32(key + 4 * i);
  for (int i = 0; i < 4; ++i) x[12 + i] = Load32(in + 4 * i);
  for (int round = 0; round < 10; ++round) {
    QuarterRound(x, 0, 4, 8, 12);
    QuarterRound(x, 1, 5, 9, 13);
    QuarterRound(x, 2, 6, 10, 14);
    QuarterRound(x, 3, 7, 11, 15);
    QuarterRound(x, 0, 5, 10, 15);
    QuarterRound(x, 1, 6, 11, 12);
    QuarterRound(x, 2, 7, 8, 13);
    QuarterRound(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 4; ++i) Store32(out + 4 * i, x[i]);
  for (int i = 0; i < 4; ++i) Store32(out + 16 + 4 * i, x[12 + i]);
  for (uint32_t& w : x) *static_cast<volatile uint32_t*>(&w) = 0;
}

// A ChaCha20-Poly1305 (RFC 8439) handle for the XChaCha20 nonce and key, with the associated
// data given; null when libgcrypt refuses.
inline gcry_cipher_hd_t OpenXChaCha(const unsigned char* npub, const unsigned char* key,
                                    const unsigned char* ad, unsigned long long adLength) {
  unsigned char subkey[32];
  HChaCha20(subkey, npub, key);
  unsigned char nonce[12] = {0, 0, 0, 0};
  std::memcpy(nonce + 4, npub + 16, 8);
  gcry_cipher_hd_t h = nullptr;
  bool ok = gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) == 0;
  ok = ok && gcry_cipher_setkey(h, subkey, sizeof subkey) == 0 &&
       gcry_cipher_setiv(h, nonce, sizeof nonce) == 0 &&
       gcry_cipher_authenticate(h, ad, static_cast<size_t>(adLength)) == 0;
  for (unsigned char& b : subkey) *static_cast<volatile unsigned char*>(&b) = 0;
  if (!ok && h != nullptr) {
    gcry_cipher_close(h);
    h = nullptr;
  }
  return h;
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

inline void randombytes_buf(void* out, size_t size) {
  sodium_init();
  gcry_randomize(out, size, GCRY_STRONG_RANDOM);
}

inline int crypto_pwhash(unsigned char* out, unsigned long long outLength, const char* password,
                         unsigned long long length, const unsigned char* salt,
                         unsigned long long opslimit, size_t memlimit, int algorithm) {
  if (algorithm != crypto_pwhash_ALG_ARGON2ID13 || outLength < 16 || outLength > 0xFFFFFFFFull ||
      opslimit < 1 || opslimit > 0xFFFFFFFFull || sodium_init() < 0) {
    return -1;
  }
  return sodium_compat::Argon2id(
             password, length,
             std::string(reinterpret_cast<const char*>(salt), crypto_pwhash_SALTBYTES),
             static_cast<unsigned long>(opslimit), static_cast<unsigned long>(memlimit / 1024), out,
             static_cast<size_t>(outLength))
             ? 0
             : -1;
}

// The ciphertext, then its 16-byte tag: mLength + 16 bytes at c. nsec is unused (null).
inline int crypto_aead_xchacha20poly1305_ietf_encrypt(
    unsigned char* c, unsigned long long* cLength, const unsigned char* m,
    unsigned long long mLength, const unsigned char* ad, unsigned long long adLength,
    const unsigned char* nsec, const unsigned char* npub, const unsigned char* key) {
  (void)nsec;
  if (cLength != nullptr) *cLength = 0;
  if (sodium_init() < 0) return -1;
  gcry_cipher_hd_t h = sodium_compat::OpenXChaCha(npub, key, ad, adLength);
  if (h == nullptr) return -1;
  size_t n = static_cast<size_t>(mLength);
  bool ok = gcry_cipher_encrypt(h, c, n, m, n) == 0 &&
            gcry_cipher_gettag(h, c + n, crypto_aead_xchacha20poly1305_ietf_ABYTES) == 0;
  gcry_cipher_close(h);
  if (!ok) return -1;
  if (cLength != nullptr) *cLength = mLength + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  return 0;
}

// Opens what the encryption made; -1, with m cleared, when the tag does not match.
inline int crypto_aead_xchacha20poly1305_ietf_decrypt(
    unsigned char* m, unsigned long long* mLength, unsigned char* nsec, const unsigned char* c,
    unsigned long long cLength, const unsigned char* ad, unsigned long long adLength,
    const unsigned char* npub, const unsigned char* key) {
  (void)nsec;
  if (mLength != nullptr) *mLength = 0;
  if (cLength < crypto_aead_xchacha20poly1305_ietf_ABYTES || sodium_init() < 0) return -1;
  gcry_cipher_hd_t h = sodium_compat::OpenXChaCha(npub, key, ad, adLength);
  if (h == nullptr) return -1;
  size_t n = static_cast<size_t>(cLength - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  bool ok = gcry_cipher_decrypt(h, m, n, c, n) == 0 &&
            gcry_cipher_checktag(h, c + n, crypto_aead_xchacha20poly1305_ietf_ABYTES) == 0;
  gcry_cipher_close(h);
  if (!ok) {
    sodium_memzero(m, n);
    return -1;
  }
  if (mLength != nullptr) *mLength = n;
  return 0;
}
