// Keys and sealing through libsodium.
#include "host/drivers/varnak/varnak_crypto.h"

#include <sodium.h>

namespace host::varnak {

// A plain memset of memory about to die may be optimized away; sodium_memzero is not.
SecretKey::~SecretKey() { sodium_memzero(bytes, sizeof bytes); }

bool DeriveKey(const std::string& owner, const uint8_t salt[16], SecretKey* key) {
  static_assert(crypto_pwhash_SALTBYTES == 16);
  // sodium_init returns 1 when the library is already started, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return false;
  // Changing the limits or the algorithm gives another key for the same owner and salt, and
  // existing encrypted files would no longer open.
  return crypto_pwhash(key->bytes, sizeof key->bytes, owner.data(), owner.size(), salt,
                       crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

void RandomBytes(void* out, size_t size) {
  if (sodium_init() < 0) return;
  randombytes_buf(out, size);
}

void Seal(const SecretKey& key, const std::string& associated, const uint8_t* plain, size_t size,
          uint8_t* out) {
  static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24 &&
                crypto_aead_xchacha20poly1305_ietf_ABYTES == 16);
  // A rewritten slot is sealed under the same key again, so each call needs its own nonce.
  randombytes_buf(out, 24);
  unsigned long long written = 0;
  // For 100 plain bytes, the ciphertext fills out[24..123] and the tag out[124..139].
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + 24, &written, plain, size, reinterpret_cast<const unsigned char*>(associated.data()),
      associated.size(), nullptr, out, key.bytes);
}

bool Unseal(const SecretKey& key, const std::string& associated, const uint8_t* sealed,
            size_t sealedSize, uint8_t* plain) {
  // Exactly 40 bytes is a sealed empty message; fewer cannot hold nonce and tag.
  if (sealedSize < 40) return false;
  unsigned long long written = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(
             plain, &written, nullptr, sealed + 24, sealedSize - 24,
             reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), sealed,
             key.bytes) == 0;
}

}  // namespace host::varnak
