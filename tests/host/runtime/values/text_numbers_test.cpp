// Text read as a number: the rule (blanks around it, an optional sign, a plain decimal number
// with an optional exponent, nothing else; anything else is 0), held against a plain strtod
// reading of it; a string field copied to a number field without the stack, held against the
// same copy through the stack; and the 15 digits of a double, held against the formatting.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/runtime/value_stack.h"
#include "host/runtime/values/field_wrappers.h"
#include "host/runtime/values/rounded_digits.h"
#include "runtime/file_blocks.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Push;

// The rule read the plain way: trimmed of blanks and tabs, one leading plus dropped, only
// digits, points, signs and exponent letters, all of it taken by strtod, a finite result.
double PlainReading(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return 0;
  size_t last = text.find_last_not_of(" \t");
  std::string body = text.substr(first, last - first + 1);
  if (body[0] == '+') body.erase(0, 1);
  for (char c : body) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || std::strchr(".-+eE", c))) return 0;
  }
  char* end = nullptr;
  double v = std::strtod(body.c_str(), &end);
  if (end != body.c_str() + body.size() || !std::isfinite(v)) return 0;
  return v;
}

std::string Bits(double v) {
  char text[24];
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

TEST(TextNumbersTest, TextReadsAsANumberByOneRule) {
  // clang-format off
  const char* cases[] = {
      "12", " 42 ", "\t7\t", "", "   ", "12abc", "abc", "7000", "   -12.5", "1e3 ",
      "+7", "++7", "+-7", "-+7", "--7", "-", "+", ".", "-.", "+.5", "+ 5", "- 5", "\n5",
      "1.e5", ".e5", ".5", "5.", "-.5e-2", "1e", "1e+", "1e-", "1E3", "1e05", "1d3", "1.5f",
      "00012", "-0", "-0.0", "0.1", "1.5e3", "1 2", "1,5", "12.345.6",
      "0x10", "inf", "-inf", "nan", "infinity",
      "1e400", "-1e400", "1e-400", "-1e-400", "1e-320",
      "999999999", "9999999999", "-999999999", "4294967296", "-2147483649",
      "123456789012345678901234567890",
  };
  // clang-format on
  for (const char* c : cases) {
    EXPECT_EQ(Bits(host::TextToReal(c)), Bits(PlainReading(c))) << '"' << c << '"';
  }
  // Texts made of the characters that matter, in any order.
  const char alphabet[] = " \t+-.eE0123456789x";
  std::mt19937 random(11);
  for (int n = 0; n < 50000; ++n) {
    std::string text;
    size_t length = random() % 9;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    ASSERT_EQ(Bits(host::TextToReal(text)), Bits(PlainReading(text))) << '"' << text << '"';
  }
}

class TextCopyTest : public testsupport::RuntimeTest {
 protected:
  void TearDown() override {
    Vrk$SetLosslessAssign(0);
    RuntimeTest::TearDown();
  }
};

// A string field copied to a number field: the same bytes and the same lossless verdict as the
// string pushed and the number assigned from the stack.
TEST_F(TextCopyTest, AStringCopiedToANumberIsReadAsItsPushedText) {
  struct Field {
    uint8_t type;
    uint32_t size;
    uint32_t places;
  };
  const Field sources[] = {{kTypeString, 6, 0}, {kTypeCstring, 7, 0}, {kTypePstring, 7, 0}};
  const Field targets[] = {
      {kTypeByte, 1, 0},    {kTypeShort, 2, 0},    {kTypeUshort, 2, 0},  {kTypeLong, 4, 0},
      {kTypeUlong, 4, 0},   {kTypeDate, 4, 0},     {kTypeTime, 4, 0},    {kTypeSreal, 4, 0},
      {kTypeReal, 8, 0},    {kTypeBfloat4, 4, 0},  {kTypeBfloat8, 8, 0}, {kTypeDecimal, 4, 2},
      {kTypeDecimal, 2, 0}, {kTypePdecimal, 4, 3},
  };
  const char* texts[] = {"7123", "12abc", "",    "      ", " 42 ",  "-0", "1e3", "999999", "-12.5",
                         "+7",   "0.005", "abc", "1e-400", "65536", "-1", ".5",  "1.e2",   "\t3"};
  for (int lossless = 0; lossless <= 1; ++lossless) {
    Vrk$SetLosslessAssign(lossless);
    for (const Field& s : sources) {
      for (const Field& t : targets) {
        for (const char* text : texts) {
          SCOPED_TRACE(std::string("\"") + text + "\" from type " + std::to_string(s.type) +
                       " to type " + std::to_string(t.type) + (lossless ? ", lossless" : ""));
          char source[8] = {};
          std::unique_ptr<VarUfo> from(Vrk$Mem2Ufo(source, s.type, s.places, s.size, 0));
          Push(text);
          from->Assign();
          char copied[8];
          char assigned[8];
          std::memset(copied, 0x5A, sizeof copied);
          std::memset(assigned, 0x5A, sizeof assigned);
          std::unique_ptr<VarUfo> toCopied(Vrk$Mem2Ufo(copied, t.type, t.places, t.size, 0));
          std::unique_ptr<VarUfo> toAssigned(Vrk$Mem2Ufo(assigned, t.type, t.places, t.size, 0));
          Vrk$clearerror();
          host::AssignValue(*toCopied, *from);
          int32_t copyError = Vrk$ERRORCODE();
          Vrk$clearerror();
          from->Push();
          toAssigned->Assign();
          EXPECT_EQ(std::memcmp(copied, assigned, sizeof copied), 0);
          EXPECT_EQ(copyError, Vrk$ERRORCODE());
        }
      }
    }
  }
  Vrk$clearerror();
}

}  // namespace

// The digits of a double rounded to 15, held against the library's own formatting of them:
// every bit pattern, everyday values, values that lie exactly halfway between two roundings
// (to even), values that round up into the next power of ten, and the edges of the decades.
TEST(RoundedDigitsTest, FifteenDigitsAreThoseOfTheLibrarysFormatting) {
  auto formatted = [](double v) {
    char text[40];
    char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 14).ptr;
    return std::string(text, end);
  };
  auto ours = [](double v) {
    host::RoundedDigits d;
    if (!host::RoundTo15(v, &d)) return std::string("zero");
    std::string digits(d.digits, d.count);
    digits.resize(15, '0');
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%02d", d.exponent < 0 ? '-' : '+',
                  std::abs(d.exponent));
    return std::string(d.negative ? "-" : "") + digits[0] + "." + digits.substr(1) + exponent;
  };
  std::vector<double> values = {1e-5,
                                1e15,
                                9.999999999999995,
                                99999.99999999999,
                                0.1,
                                1.0 / 3,
                                123456.0009765625,
                                123456.0029296875,
                                0.5,
                                1e14,
                                1e14 + 0.5,
                                999999999999999.4,
                                999999999999999.5,
                                7.62939453125e-06};
  for (int e = -6; e <= 15; ++e) {
    double p = std::pow(10.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0), std::nextafter(p, 1e300)});
  }
  std::mt19937_64 random(5);
  for (int n = 0; n < 100000; ++n) {
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
    values.push_back(static_cast<double>(static_cast<int64_t>(random() % 20000000) - 10000000) /
                     static_cast<double>(uint64_t{1} << (random() % 40)));
    // An integer part and a fraction of a few bits: 16 or more digits, often an exact half.
    values.push_back(static_cast<double>(random() % 10000000) +
                     static_cast<double>(random() % 1024) / 1024.0);
    values.push_back(static_cast<double>(random() % 100000) * 0.01 *
                     static_cast<double>(random() % 100 + 1));
  }
  for (double v : values) {
    if (v == 0 || !std::isfinite(v)) continue;
    ASSERT_EQ(ours(v), formatted(v)) << v;
    ASSERT_EQ(ours(-v), formatted(-v)) << -v;
  }
}
