// The block routine, the sealed text form and the password callback.
#include "dictreader/password_blocks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace dynfile;

// Tests the password code in three layers: the block routine, which encodes and decodes in place
// under a key made from a password; sealed text, which turns up to 64 bytes into a fixed-length
// printable form; and the callback that decides which password a load offers. The random
// generators have fixed seeds, so a failure repeats. The callback takes its input from
// program-wide slots for the caller's password, the receiver and the default, so its fixture
// clears them after each test.
TEST(BlockRoutine, DecodeUndoesEncodeForManyKeysAndBlocks) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    // Passwords of 0 to 19 bytes of any value, zero bytes included.
    std::string password(rng() % 20, '\0');
    for (char& c : password) c = char(rng());
    BlockKey key = MakeBlockKey(password);
    uint8_t block[kBlockSize], original[kBlockSize];
    for (uint8_t& b : block) b = uint8_t(rng());
    std::memcpy(original, block, kBlockSize);
    EncodeBlock(key, block);
    EXPECT_NE(std::memcmp(block, original, kBlockSize), 0) << "encoding left the block as it was";
    DecodeBlock(key, block);
    ASSERT_EQ(std::memcmp(block, original, kBlockSize), 0) << "round " << round;
  }
}

TEST(BlockRoutine, KeysDependOnEveryCharacterAndOnCase) {
  auto same = [](const BlockKey& a, const BlockKey& b) {
    return std::memcmp(a.words, b.words, sizeof a.words) == 0;
  };
  EXPECT_TRUE(same(MakeBlockKey("secret"), MakeBlockKey("secret")));
  EXPECT_FALSE(same(MakeBlockKey("secret"), MakeBlockKey("Secret")));
  EXPECT_FALSE(same(MakeBlockKey("secret"), MakeBlockKey("secreu")));
  EXPECT_FALSE(same(MakeBlockKey(""), MakeBlockKey("a")));
}

TEST(SealedText, RoundTripsEveryLengthUpTo63) {
  // Longer than 63 bytes and free of zero bytes, as a zero would end the opened text early.
  const std::string source =
      "The quick brown fox's password: <x>{2} 'quoted' \x01\x7f\xe9\xff and more text....";
  for (size_t n = 0; n <= 63; ++n) {
    std::string text = source.substr(0, n);
    std::string sealed = SealText(text, "CUSTOMER");
    ASSERT_EQ(sealed.size(), kSealedTextLength);
    std::string opened;
    ASSERT_TRUE(UnsealText(sealed, "CUSTOMER", &opened));
    EXPECT_EQ(opened, text) << "length " << n;
  }
}

TEST(SealedText, UsesOnlyCharactersThatNeedNoEscapingInALiteral) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::string text(32, '\0');
    for (char& c : text) c = char(rng());
    for (char c : SealText(text, std::to_string(round))) {
      EXPECT_TRUE(std::isalnum(uint8_t(c)) || c == '+' || c == '-') << int(c);
    }
  }
}

// The sealed form carries no sign of a wrong key: opening succeeds and gives other bytes, so a
// caller can't learn from the result whether the key was right. Keys that differ in case are
// different keys.
TEST(SealedText, AnotherKeyOpensToOtherBytesWithoutError) {
  std::string sealed = SealText("hidden", "ORDERS");
  std::string opened;
  EXPECT_TRUE(UnsealText(sealed, "orders", &opened));
  EXPECT_NE(opened, "hidden");
}

TEST(SealedText, LongTextIsSealedAsItsFirst64Bytes) {
  std::string text(100, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  std::string opened;
  ASSERT_TRUE(UnsealText(SealText(text, "K"), "K", &opened));
  EXPECT_EQ(opened, text.substr(0, 64));  // no zero byte in the block: all of it
}

TEST(SealedText, RejectsWhatIsNotASealedForm) {
  std::string good = SealText("abc", "K");
  // Filled beforehand to show that a failed opening empties the output.
  std::string opened = "junk";
  // One character short: 64 bytes make 32 units of 16 bits, each written as three characters, 96
  // in all.
  EXPECT_FALSE(UnsealText(good.substr(0, 95), "K", &opened));
  EXPECT_EQ(opened, "");
  std::string quote = good;
  quote[10] = '\'';
  EXPECT_FALSE(UnsealText(quote, "K", &opened));
  std::string wide = good;
  // Two characters carry 6 bits each, which leaves 4 for the third, hence its limit of 15.
  wide[2] = 'z';  // a third character above 15 would carry more than 16 bits
  EXPECT_FALSE(UnsealText(wide, "K", &opened));
}

// Counts calls as well as keeping the text, so being told an empty password differs from not being
// told at all.
class Receiver : public PasswordReceiver {
 public:
  void ReceivePassword(const std::string& password) override {
    received = password;
    ++calls;
  }
  std::string received;
  int calls = 0;
};

class PasswordCallbackTest : public testing::Test {
 protected:
  void TearDown() override {
    SetCallerPassword(nullptr);
    SetPasswordReceiver(nullptr);
    SetDefaultLibraryPassword("");
  }
};

TEST_F(PasswordCallbackTest, FirstTryOffersTheCallersPasswordAndTellsTheReceiver) {
  Receiver receiver;
  SetPasswordReceiver(&receiver);
  SetCallerPassword("open sesame");
  // An old value, to show that the callback replaces the string instead of adding to it.
  std::string password = "stale";
  EXPECT_TRUE(PasswordCallback(0, &password));
  EXPECT_EQ(password, "open sesame");
  EXPECT_EQ(receiver.received, "open sesame");
  // The prompt of later tries always reports cancel.
  EXPECT_FALSE(PasswordCallback(1, &password));
  EXPECT_EQ(password, "");
  // The later try did not reach the receiver.
  EXPECT_EQ(receiver.calls, 1);
}

TEST_F(PasswordCallbackTest, AbsentOrEmptyPasswordOffersTheDefaultSetting) {
  // The cast gives both list elements the type const char*, without which the loop's list has no
  // single type.
  for (const char* given : {static_cast<const char*>(nullptr), ""}) {
    SetCallerPassword(given);
    std::string password;
    EXPECT_TRUE(PasswordCallback(0, &password));
    EXPECT_EQ(password, DefaultLibraryPassword());
    EXPECT_EQ(password.size(), 1u);
  }
  SetDefaultLibraryPassword("Qwerty");
  std::string password;
  EXPECT_TRUE(PasswordCallback(0, &password));
  // The setting takes a longer string, but one character of it is offered.
  EXPECT_EQ(password, "Q");
}

TEST_F(PasswordCallbackTest, PasswordOfCodeOneRefusesAtOnce) {
  Receiver receiver;
  SetPasswordReceiver(&receiver);
  SetCallerPassword("\x01");
  std::string password;
  EXPECT_FALSE(PasswordCallback(0, &password));
  // The refusal comes before the receiver is told.
  EXPECT_EQ(receiver.calls, 0);
}

}  // namespace
