// Encryption of a VARNAK file with an owner: a 32-byte key derived from the owner text and
// the file's salt by Argon2id (libsodium's crypto_pwhash, interactive limits), and every
// record and memo sealed with XChaCha20-Poly1305 (libsodium's AEAD) under a fresh random
// nonce, with the file's id and the record's place as associated data, so that a record moved
// to another place or another file does not open. A check value in the header (an empty
// message sealed with the key) tells a wrong owner from a damaged record.
#pragma once

#include <cstdint>
#include <string>

namespace host::varnak {

struct SecretKey {
  uint8_t bytes[32] = {};
  ~SecretKey();
};

// False when libsodium cannot start or the derivation fails (out of memory).
bool DeriveKey(const std::string& owner, const uint8_t salt[16], SecretKey* key);
void RandomBytes(void* out, size_t size);

// Seals plain into out (nonce, then ciphertext with its tag: plain.size() + 40 bytes).
void Seal(const SecretKey& key, const std::string& associated, const uint8_t* plain, size_t size,
          uint8_t* out);
// Opens what Seal made; false when it does not open with this key and associated data.
bool Unseal(const SecretKey& key, const std::string& associated, const uint8_t* sealed,
            size_t sealedSize, uint8_t* plain);

}  // namespace host::varnak
