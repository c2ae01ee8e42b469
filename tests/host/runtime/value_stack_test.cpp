// The value stack, DynStr and the literal escapes that BinaryToText writes and TextToBinary
// reads.
#include "host/runtime/value_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/value_stack.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

class ValueStackTest : public testsupport::RuntimeTest {};

TEST_F(ValueStackTest, ValuesConvertAsTheyArePopped) {
  Vrk$PushLong(-42);
  EXPECT_EQ(Pop(), "-42");
  Vrk$PushReal(2.5);
  EXPECT_EQ(Pop(), "2.5");
  Vrk$PushReal(-0.0);
  // The sign of a negative zero is dropped when the value is popped as text.
  EXPECT_EQ(Pop(), "0");
  Vrk$PushReal(3.0);
  EXPECT_EQ(Pop(), "3");
  Push("  17  ");
  EXPECT_EQ(Vrk$PopLong(), 17);
  Push("12.9");
  EXPECT_EQ(Vrk$PopLong(), 12);
  Push("abc");
  EXPECT_EQ(Vrk$PopLong(), 0);
  // C's strtod would read this as 16; here hexadecimal is no number and gives 0.
  Push("0x10");
  EXPECT_EQ(Vrk$PopLong(), 0);
  Push("-1.25");
  EXPECT_DOUBLE_EQ(Vrk$PopReal(), -1.25);
}

// A text popped as a long is the number it reads as, cut toward zero and held to a long's
// range, whether it is read as a short whole number or as a real.
TEST_F(ValueStackTest, TextsPopAsTheLongOfTheirNumber) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0", 0},           {"-0", 0},           {" 7\t", 7},         {"+7", 7},
      {"-7", -7},         {"999999999", 999999999}, {"-999999999", -999999999},
      {"1000000000", 1000000000},              {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},               {"-99999999999", INT32_MIN},
      {"-12.9", -12},     {"+-5", -5},         {"--5", 0},          {"+", 0},
      {"-", 0},           {"", 0},             {"1 2", 0},          {"12 ", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Push(c.text);
    EXPECT_EQ(Vrk$PopLong(), c.expected);
    // The same number as a real, cut toward zero.
    Push(c.text);
    double real = Vrk$PopReal();
    // The value is held to the range before the cast, because converting a double outside the
    // range of int32_t is undefined. For example, 2147483648 becomes 2147483647.
    EXPECT_EQ(static_cast<int32_t>(std::fmax(std::fmin(std::trunc(real), INT32_MAX), INT32_MIN)),
              c.expected);
  }
  // A minus before a zero still reads as negative zero.
  Push("-0");
  // The sign bit is tested because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(Vrk$PopReal()));
}

TEST_F(ValueStackTest, BytesOfAnyValueTravelWithTheirLength) {
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // after the first letter.
  std::string bytes("a\0b\xff", 4);
  Vrk$PushString(bytes.data(), 4);
  DynStr s;
  s.PopString();
  EXPECT_EQ(std::string(s.str(), s.len()), bytes);
}

TEST_F(ValueStackTest, PopStringFillsAFixedAreaWithBlanksOrCutsIt) {
  // The sixth byte stands guard: only five are handed over, so the # must survive both the filling
  // and the cutting, and no terminator may be written.
  char area[6] = {'x', 'x', 'x', 'x', 'x', '#'};
  Push("ab");
  Vrk$PopString(area, 5);
  EXPECT_EQ(std::string(area, 6), "ab   #");
  Push("abcdefgh");
  Vrk$PopString(area, 5);
  EXPECT_EQ(std::string(area, 6), "abcde#");
}

TEST_F(ValueStackTest, PopTempMakesACountedCopy) {
  Push("Name ");
  CountedString s{};
  Vrk$PopTemp(&s);
  ASSERT_EQ(s.length, 5u);
  EXPECT_EQ(std::string(s.text, s.length), "Name ");
  // The copy belongs to the caller, who releases it with free.
  std::free(s.text);
  Push("");
  Vrk$PopTemp(&s);
  // An empty value gives a null text, so there is nothing to free.
  EXPECT_EQ(s.text, nullptr);
  EXPECT_EQ(s.length, 0u);
}

TEST_F(ValueStackTest, PoppingAnEmptyStackGivesTheEmptyStringAndIsCounted) {
  EXPECT_EQ(Pop(), "");
  EXPECT_EQ(host::StackUnderflows(), 1u);
  // Clears the underflow caused on purpose, so that it is not counted against anything that runs
  // later.
  host::ResetStackUnderflows();
}

TEST_F(ValueStackTest, DynStrOperations) {
  DynStr s;
  s.cat("Key");
  s.catc(' ');
  s.catn(-20001);
  EXPECT_STREQ(s.str(), "Key -20001");
  // The text is 10 characters long, so padding to 14 adds four blanks, which clip then takes off.
  s.PadTo(14);
  EXPECT_STREQ(s.str(), "Key -20001    ");
  s.clip();
  EXPECT_STREQ(s.str(), "Key -20001");
  s.trunc(3);
  EXPECT_STREQ(s.str(), "Key");
  s.cat(nullptr);
  // Padding to less than the present length does not shorten the text, and adding null leaves it
  // as it is.
  s.PadTo(2);
  EXPECT_STREQ(s.str(), "Key");
  s.clear();
  EXPECT_EQ(s.len(), 0u);
  std::string big(100000, 'z');
  s.cat(big.c_str());
  EXPECT_EQ(s.len(), 100000u);
}

// Decodes what BinaryToText wrote, as the lexer does after an opening quote.
std::string Decode(const std::string& literal, int32_t* status, uint32_t capacity = 1024) {
  // Filled to the full capacity so that the decoder has real memory to write into; the length it
  // reports then cuts off the rest.
  std::string out(capacity, '\0');
  uint32_t length = 0, consumed = 0;
  *status = TextToBinary(literal.data(), static_cast<uint32_t>(literal.size()), out.data(),
                         capacity, &length, &consumed);
  return out.substr(0, length);
}

TEST_F(ValueStackTest, BinaryToTextAndTextToBinaryAreInverses) {
  // Besides plain text these hold quotes, the characters that open an escape or a repeat count,
  // control bytes with a zero among them, and bytes above 127.
  const std::string cases[] = {
      "", "plain", "it's", "''", "a<b", "{x}", std::string("\0\r\n\x1f", 4), "\xe9t\xe9",
  };
  for (const std::string& c : cases) {
    DynStr s;
    s.BinaryToText(c.data(), static_cast<uint32_t>(c.size()));
    std::string literal(s.str(), s.len());
    int32_t status;
    // BinaryToText writes only the inside of the literal, so the closing quote that the decoder
    // needs is added here.
    EXPECT_EQ(Decode(literal + "'", &status), c) << literal;
    EXPECT_EQ(status, 0);
  }
  DynStr s;
  s.BinaryToText("it's", 4);
  EXPECT_STREQ(s.str(), "it''s");
}

TEST_F(ValueStackTest, TextToBinaryRejectsMalformedLiteralsAndStaysInItsBuffer) {
  int32_t status;
  Decode("no closing quote", &status);
  EXPECT_NE(status, 0);
  Decode("bad <x> escape'", &status);
  EXPECT_NE(status, 0);
  // A character code of 300 does not fit in one byte.
  Decode("<300>'", &status);
  EXPECT_NE(status, 0);
  // The count gives the total number of characters, including the one already written, so A{3} is
  // three and not four.
  EXPECT_EQ(Decode("A{3}'", &status), "AAA");
  EXPECT_EQ(status, 0);
  // Longer material is consumed and dropped.
  std::string shortOut = Decode(std::string(50, 'q') + "'", &status, 8);
  // A buffer of 8 yields 7 characters, one fewer than its capacity. The status stays 0, so a cut
  // is not reported as an error.
  EXPECT_EQ(shortOut, std::string(7, 'q'));
  EXPECT_EQ(status, 0);
  // A repeat count obeys the same limit: 99999 repeats into 16 bytes stop at 15.
  EXPECT_EQ(Decode("Z{99999}'", &status, 16), std::string(15, 'Z'));
}

}  // namespace
