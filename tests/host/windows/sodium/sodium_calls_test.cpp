// The sodium calls that the drivers make (owner keys and hashes, sealed records), against
// known answers. On Linux they come from libsodium itself, on Windows from the shim over
// libgcrypt (host/windows/sodium/sodium.h): the same answers on both mean that a file made on
// one system opens on the other. The answers are libsodium's; the sealed text is the
// XChaCha20-Poly1305 example of its draft standard.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Two lower-case digits for each byte, the high half first: 0xbd gives 11 and 13, so "bd". The
// expected strings are compared as text and depend on this form.
std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Fixture with the key 80 to 9f and the nonce 40 to 57 in hex, filled again before each test. The
// expected sealed texts hold for exactly these bytes.
class SodiumCallsTest : public testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure. SetUp runs once per test, so 1 has to pass as well.
    ASSERT_GE(sodium_init(), 0);
    for (int i = 0; i < 32; ++i) key_[i] = static_cast<unsigned char>(0x80 + i);
    for (int i = 0; i < 24; ++i) nonce_[i] = static_cast<unsigned char>(0x40 + i);
  }

  unsigned char key_[32];
  unsigned char nonce_[24];
};

constexpr char kPlain[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";
// Authenticated along with the message but not part of the sealed output; opening needs the same
// twelve bytes.
const unsigned char kAssociated[] = {0x50, 0x51, 0x52, 0x53, 0xc0, 0xc1,
                                     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};
// The encrypted text, as long as the plain text, followed by the 16-byte tag on the last line: 114
// + 16 = 130 bytes, 260 digits.
constexpr char kSealed[] =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e"
    "39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3"
    "fff921f9664c97637da9768812f615c68b13b52e"
    "c0875924c1c7987947deafd8780acf49";

TEST_F(SodiumCallsTest, XChaChaPoly1305SealsAsTheStandardSaysAndOpensOnlyUntouched) {
  // The fixture's 24-byte nonce and the literal 16 in the sizes below rest on these two constants.
  static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24 &&
                crypto_aead_xchacha20poly1305_ietf_ABYTES == 16);
  const size_t n = std::strlen(kPlain);
  std::vector<unsigned char> sealed(n + 16);
  unsigned long long written = 0;
  // The null argument is the secret nonce, which this construction doesn't use.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(
                sealed.data(), &written, reinterpret_cast<const unsigned char*>(kPlain), n,
                kAssociated, sizeof kAssociated, nullptr, nonce_, key_),
            0);
  ASSERT_EQ(written, n + 16);
  EXPECT_EQ(Hex(sealed.data(), sealed.size()), kSealed);

  // Filled with 0xEE, so that the text found afterwards can only come from the decryption.
  std::vector<unsigned char> plain(n, 0xEE);
  unsigned long long read = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &read, nullptr, sealed.data(),
                                                       sealed.size(), kAssociated,
                                                       sizeof kAssociated, nonce_, key_),
            0);
  EXPECT_EQ(read, n);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), kPlain);

  // One changed bit anywhere (text, tag, associated data, nonce, key) and nothing opens; the
  // output holds nothing of the text.
  struct Change {
    const char* what;
    unsigned char* byte;
  };
  // A writable copy, since kAssociated is constant and one case changes a byte of it.
  unsigned char associated[sizeof kAssociated];
  std::memcpy(associated, kAssociated, sizeof associated);
  // The first n bytes of sealed are the text, so index 5 lies in the text and n + 3 is the fourth
  // byte of the tag. Key and nonce are changed in the fixture itself. Each byte is flipped back at
  // the end of its round, so that every round has exactly one fault.
  for (Change c : {Change{"text", &sealed[5]}, Change{"tag", &sealed[n + 3]},
                   Change{"associated data", &associated[11]}, Change{"nonce", &nonce_[20]},
                   Change{"key", &key_[31]}}) {
    SCOPED_TRACE(c.what);
    *c.byte ^= 0x01;
    // The buffer still holds the text from the successful decryption above. Without this refill,
    // the search for "Ladies" would find that old text.
    std::fill(plain.begin(), plain.end(), 0xEE);
    EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &read, nullptr,
                                                         sealed.data(), sealed.size(), associated,
                                                         sizeof associated, nonce_, key_),
              -1);
    EXPECT_EQ(std::string(plain.begin(), plain.end()).find("Ladies"), std::string::npos);
    *c.byte ^= 0x01;
  }
  // Shorter than a tag.
  EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &read, nullptr, sealed.data(),
                                                       15, nullptr, 0, nonce_, key_),
            -1);
}

// A file's check value is an empty message sealed with its key: a tag alone.
TEST_F(SodiumCallsTest, EmptyMessageSealsToItsTagAlone) {
  // With no text the output is 0 + 16 bytes, so a buffer for the tag is enough.
  unsigned char tag[16];
  unsigned long long written = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(tag, &written, nullptr, 0, nullptr, 0,
                                                       nullptr, nonce_, key_),
            0);
  EXPECT_EQ(written, 16u);
  EXPECT_EQ(Hex(tag, sizeof tag), "1dac8f73146d1e9da796cb7f7221a5df");
  // Starts at 1, so that the 0 expected below shows that the call wrote the length.
  unsigned long long read = 1;
  // The output pointer may be null because there is no text to write; a result of 0 means that the
  // tag matched.
  EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(nullptr, &read, nullptr, tag, sizeof tag,
                                                       nullptr, 0, nonce_, key_),
            0);
  EXPECT_EQ(read, 0u);
}

TEST_F(SodiumCallsTest, OwnerKeyIsArgon2idOfTheOwnerAndTheSalt) {
  static_assert(crypto_pwhash_SALTBYTES == 16);
  unsigned char salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<unsigned char>(i);
  unsigned char derived[32];
  // The derived key depends on every argument: owner, length, salt, both limits and the algorithm.
  // A change to any of them gives another key, and data sealed under the old one no longer opens.
  // The 8 is the length of "Ow.ner 1" without its terminator.
  ASSERT_EQ(crypto_pwhash(derived, sizeof derived, "Ow.ner 1", 8, salt,
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(Hex(derived, sizeof derived),
            "908e79f9fb08a2f136a33ffb3142ec89d92bbb25f0dfd2582c917874f60ac6c3");
}

TEST_F(SodiumCallsTest, OwnerHashStringsAndDigestsAreLibsodiums) {
  // Made by libsodium's crypto_pwhash_str.
  const char* stored =
      "$argon2id$v=19$m=65536,t=2,p=1$ye4pDiM5WsTw35GOhA00QQ$"
      "/ONACi1bu3m75SqHXiz74QW1D1DKgk3qXb08dLmNHMI";
  // Salt and cost are read from the stored string itself, so only the owner is passed. Its m=65536
  // (in KiB) and t=2 are the interactive limits used for the key above.
  EXPECT_EQ(crypto_pwhash_str_verify(stored, "Ow.ner 1", 8), 0);
  EXPECT_NE(crypto_pwhash_str_verify(stored, "Ow.ner 2", 8), 0);

  unsigned char digest[crypto_generichash_BYTES];
  // A null key of length 0 asks for the plain digest without a key, here with the default length
  // of 32 bytes.
  ASSERT_EQ(crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>("abc"),
                               3, nullptr, 0),
            0);
  EXPECT_EQ(Hex(digest, sizeof digest),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST_F(SodiumCallsTest, RandomBytesDifferFromDrawToDraw) {
  // Both start as zeros, so a call that writes nothing fails the comparison of the two as well as
  // the one with zero.
  unsigned char a[32] = {}, b[32] = {};
  randombytes_buf(a, sizeof a);
  randombytes_buf(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  unsigned char zero[32] = {};
  EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
}

}  // namespace
