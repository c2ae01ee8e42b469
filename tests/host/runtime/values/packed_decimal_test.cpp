// Packed decimal read as a number without its text: the shortcut must give the very double
// that reading the text gives, for every size, sign layout and digit pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/runtime/value_stack.h"
#include "host/runtime/values/packed_decimal.h"
#include "host/runtime/values/storage_types.h"
#include "runtime/error_code.h"
#include "runtime/file_blocks.h"
#include "runtime/value_stack.h"

namespace {

using host::PackedLayout;

// What the value reads as through its text.
double ThroughText(const std::vector<uint8_t>& bytes, uint32_t places, PackedLayout layout) {
  std::string text = host::LoadPacked(bytes.data(), static_cast<uint32_t>(bytes.size()), places,
                                      layout);
  return std::strtod(text.c_str(), nullptr);
}

// Compares the shortcut with the text for one stored value; a value the shortcut declines is
// fine (the caller then reads the text), a different double is not.
void ExpectSameNumber(const std::vector<uint8_t>& bytes, uint32_t places, PackedLayout layout,
                      const std::string& what) {
  double fast = 0;
  if (!host::PackedToDouble(bytes.data(), static_cast<uint32_t>(bytes.size()), places, layout,
                            &fast)) {
    return;
  }
  double slow = ThroughText(bytes, places, layout);
  EXPECT_EQ(fast, slow) << what;
  EXPECT_EQ(std::signbit(fast), std::signbit(slow)) << what;
}

TEST(PackedNumberTest, StoredTextsReadBackAsTheDoubleOfTheirText) {
  struct Case {
    uint32_t size, places;
    const char* text;
  };
  const Case cases[] = {
      {5, 2, "1234567.89"},   {5, 2, "-0.01"},        {5, 2, "0"},
      {5, 2, "-0"},           {4, 2, "12.34"},         {6, 2, "-999999999.99"},
      {1, 0, "7"},            {2, 3, "0.001"},         {8, 4, "123456789012.3456"},
      {8, 15, "0.000000000000001"}, {10, 0, "9007199254740991"}, {10, 0, "9007199254740993"},
      {12, 22, "0.0000000000000000000001"}, {12, 23, "1"},      {16, 0, "-1234567890123456789"},
      {3, 7, "0.1"},          {7, 6, "0.3"},           {7, 5, "-2.675"},
  };
  for (PackedLayout layout : {PackedLayout::kLeadingSign, PackedLayout::kTrailingSign}) {
    for (const Case& c : cases) {
      std::vector<uint8_t> bytes(c.size);
      host::StorePacked(bytes.data(), c.size, c.places, layout, c.text);
      ExpectSameNumber(bytes, c.places, layout, c.text);
    }
  }
  // Small values are never declined.
  std::vector<uint8_t> bytes(5);
  double v = 0;
  host::StorePacked(bytes.data(), 5, 2, PackedLayout::kLeadingSign, "-1234.5");
  ASSERT_TRUE(host::PackedToDouble(bytes.data(), 5, 2, PackedLayout::kLeadingSign, &v));
  EXPECT_EQ(v, -1234.5);
}

// Any bytes at all, including nibbles above 9 and every sign nibble, at every size and a
// spread of places.
TEST(PackedNumberTest, ArbitraryBytesReadAsTheirText) {
  std::mt19937 random(17);
  for (int round = 0; round < 20000; ++round) {
    uint32_t size = 1 + random() % 12;
    uint32_t places = random() % 26;
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    PackedLayout layout = round % 2 ? PackedLayout::kLeadingSign : PackedLayout::kTrailingSign;
    ExpectSameNumber(bytes, places, layout,
                     "size " + std::to_string(size) + " places " + std::to_string(places));
  }
}

// A number assigned from one storage to another without text stores the same bytes, and sets
// the same lossless-assignment error, as pushing the source and assigning the target does.
TEST(PackedNumberTest, NumbersMoveBetweenStorageAsThroughTheStack) {
  struct Storage {
    uint8_t type;
    uint32_t size, places;
  };
  const Storage kinds[] = {
      {kTypeDecimal, 5, 2},  {kTypeDecimal, 6, 2},  {kTypeDecimal, 3, 0},  {kTypeDecimal, 16, 10},
      {kTypePdecimal, 4, 2}, {kTypePdecimal, 8, 5}, {kTypeDecimal, 2, 3},  {kTypeByte, 1, 0},
      {kTypeShort, 2, 0},    {kTypeUshort, 2, 0},   {kTypeLong, 4, 0},     {kTypeUlong, 4, 0},
      {kTypeDate, 4, 0},     {kTypeTime, 4, 0},     {kTypeReal, 8, 0},     {kTypeSreal, 4, 0},
      {kTypeBfloat8, 8, 0},
  };
  const char* values[] = {"0",      "-0.005", "12.345", "-99999.99", "255",       "-32768",
                          "65535",  "80355",  "4294967295", "123456789012345.6789", "0.5",
                          "-2.675", "1e3",    "999.995"};
  std::mt19937 random(5);
  for (bool lossless : {false, true}) {
    host::SetLossless(lossless);
    for (const Storage& from : kinds) {
      for (const Storage& to : kinds) {
        bool packed = from.type == kTypeDecimal || from.type == kTypePdecimal ||
                      to.type == kTypeDecimal || to.type == kTypePdecimal;
        if (!packed) continue;
        for (int v = 0; v < 14 + 40; ++v) {
          std::vector<char> source(from.size);
          if (v < 14) {
            host::PushBytes(values[v]);
            host::AssignStorage(source.data(), from.type, from.places, from.size);
          } else {
            for (char& b : source) b = static_cast<char>(random());  // any bytes at all
          }
          std::vector<char> expected(to.size, 0x5A), actual(to.size, 0x5A);
          Vrk$clearerror();
          host::PushStorage(source.data(), from.type, from.places, from.size);
          host::AssignStorage(expected.data(), to.type, to.places, to.size);
          int32_t expectedError = Vrk$ERRORCODE();
          Vrk$clearerror();
          if (!host::AssignNumberBetween(actual.data(), to.type, to.places, to.size,
                                         source.data(), from.type, from.places, from.size)) {
            continue;  // left to the stack
          }
          SCOPED_TRACE("type " + std::to_string(from.type) + " to " + std::to_string(to.type) +
                       " value " + std::to_string(v));
          EXPECT_EQ(actual, expected);
          EXPECT_EQ(Vrk$ERRORCODE(), expectedError);
          EXPECT_EQ(host::StackDepth(), 0u);
        }
      }
    }
  }
  host::SetLossless(false);
  Vrk$clearerror();
}

// An expression's number stored into packed storage is scaled and rounded in integers; the
// bytes and the lossless-assignment error must be those that its text gives: every sign, zero,
// the largest digits, halves at the last place, too many digits for the storage, magnitudes
// far beyond and below what the integers cover, and what is not a finite number.
TEST(PackedNumberTest, ExpressionNumbersStoreAsTheirText) {
  struct Storage {
    uint8_t type;
    uint32_t size, places;
  };
  const Storage kinds[] = {
      {kTypeDecimal, 6, 2},  {kTypeDecimal, 4, 2},  {kTypeDecimal, 1, 0},  {kTypeDecimal, 3, 0},
      {kTypeDecimal, 16, 0}, {kTypeDecimal, 16, 10}, {kTypeDecimal, 10, 4}, {kTypeDecimal, 8, 15},
      {kTypeDecimal, 2, 3},  {kTypePdecimal, 4, 2}, {kTypePdecimal, 10, 0}, {kTypePdecimal, 12, 20},
  };
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.005,
                                -0.005,
                                0.015,
                                2.675,
                                -2.675,
                                999.995,
                                99999.99,
                                -99999.995,
                                12.34 * 3,
                                1234.5 * 7,
                                -0.3 * 3,
                                0.1 + 0.2,
                                999999999999999.0,
                                99999999999999.95,
                                123456789012345.6,
                                1e15,
                                -1e18,
                                1.5e19,
                                1e22,
                                1e300,
                                -1.7976931348623157e308,
                                1e-5,
                                4.9e-6,
                                5e-21,
                                1e-300,
                                4.9406564584124654e-324,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  std::mt19937 random(29);
  for (int i = 0; i < 3000; ++i) {
    // Whole cents times a count, as a price times a quantity gives them, and doubles of any
    // magnitude.
    double cents = static_cast<double>(static_cast<int32_t>(random() % 20000001) - 10000000);
    values.push_back(cents / 100 * static_cast<double>(random() % 100000));
    values.push_back(std::ldexp(static_cast<double>(random()) / 4294967296.0 - 0.5,
                                static_cast<int>(random() % 200) - 100));
  }
  for (bool lossless : {false, true}) {
    host::SetLossless(lossless);
    for (const Storage& to : kinds) {
      PackedLayout layout =
          to.type == kTypePdecimal ? PackedLayout::kTrailingSign : PackedLayout::kLeadingSign;
      for (double v : values) {
        SCOPED_TRACE("value " + host::NumberToText(v) + " size " + std::to_string(to.size) +
                     " places " + std::to_string(to.places));
        std::vector<char> expected(to.size, 0x5A), actual(to.size, 0x5A);
        Vrk$clearerror();
        host::PushBytes(host::NumberToText(v));
        host::AssignStorage(expected.data(), to.type, to.places, to.size);
        int32_t expectedError = Vrk$ERRORCODE();
        Vrk$clearerror();
        host::PushRoundedReal(v);
        host::AssignStorage(actual.data(), to.type, to.places, to.size);
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(Vrk$ERRORCODE(), expectedError);
        EXPECT_EQ(host::StackDepth(), 0u);
        std::vector<uint8_t> direct(to.size), digits(to.size);
        EXPECT_EQ(host::StoreRoundedPacked(direct.data(), to.size, to.places, layout, v),
                  host::StorePackedValue(digits.data(), to.size, to.places, layout,
                                         host::RoundedDecimal(v)));
        EXPECT_EQ(direct, digits);
      }
    }
  }
  host::SetLossless(false);
  Vrk$clearerror();
}

}  // namespace
