// Values of every run-time type through a raw-storage wrapper: assign from the stack, push
// back, and nothing written outside the storage.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/runtime/value_stack.h"
#include "host/runtime/values/binary_float.h"
#include "host/runtime/values/day_numbers.h"
#include "runtime/file_blocks.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

class StorageConversionTest : public testsupport::RuntimeTest {};

// Guard bytes on each side of the storage under test, enough to catch a write just before or just
// past it.
constexpr size_t kGuard = 8;
// Neither zero nor blank, so a stray terminator or padding byte shows up as a change.
constexpr char kCanary = '\x5A';

// The input is pushed as text and expected is the text popped after the round trip. Size is the
// storage in bytes, places the digits after the decimal point.
struct Case {
  uint8_t type;
  uint32_t size;
  uint32_t places;
  std::string input;
  std::string expected;
};

TEST_F(StorageConversionTest, EveryTypeRoundTripsAndStaysInsideItsStorage) {
  const std::string x255(255, 'x');
  // Integers drop the fraction and clamp to the range of their type, so 256 in a BYTE gives 255,
  // but a date or time out of range becomes 0. A DECIMAL of n bytes holds 2n - 1 digits: 5 bytes
  // with 2 places stop at 9999999.99, and halves round away from zero. CSTRING and PSTRING give up
  // one byte of their size, so 5 bytes of CSTRING keep 4 characters.
  const Case cases[] = {
      {kTypeByte, 1, 0, "255", "255"},
      {kTypeByte, 1, 0, "0", "0"},
      {kTypeByte, 1, 0, "256", "255"},
      {kTypeByte, 1, 0, "-1", "0"},
      {kTypeShort, 2, 0, "32767", "32767"},
      {kTypeShort, 2, 0, "-32768", "-32768"},
      {kTypeShort, 2, 0, "40000", "32767"},
      {kTypeUshort, 2, 0, "65535", "65535"},
      {kTypeUshort, 2, 0, "-3", "0"},
      {kTypeLong, 4, 0, "2147483647", "2147483647"},
      {kTypeLong, 4, 0, "-2147483648", "-2147483648"},
      {kTypeLong, 4, 0, "12.9", "12"},
      {kTypeLong, 4, 0, "-12.9", "-12"},
      {kTypeLong, 4, 0, "1e3", "1000"},
      {kTypeLong, 4, 0, "abc", "0"},
      {kTypeLong, 4, 0, "12abc", "0"},
      {kTypeUlong, 4, 0, "4294967295", "4294967295"},
      {kTypeUlong, 4, 0, "-5", "0"},
      {kTypeSreal, 4, 0, "0.1", "0.1"},
      {kTypeSreal, 4, 0, "1e20", "100000000000000000000"},
      {kTypeSreal, 4, 0, "-0", "0"},
      {kTypeReal, 8, 0, "0.1", "0.1"},
      {kTypeReal, 8, 0, "-0", "0"},
      {kTypeReal, 8, 0, "-2.5e-3", "-0.0025"},
      {kTypeBfloat4, 4, 0, "0.5", "0.5"},
      {kTypeBfloat4, 4, 0, "-1.25", "-1.25"},
      {kTypeBfloat4, 4, 0, "0", "0"},
      {kTypeBfloat8, 8, 0, "3.141592653589793", "3.141592653589793"},
      {kTypeBfloat8, 8, 0, "-1e-30", "-1e-30"},
      // DECIMAL(31,10): 16 bytes, every digit kept.
      {kTypeDecimal, 16, 10, "123456789012345678901.0123456789",
       "123456789012345678901.0123456789"},
      {kTypeDecimal, 16, 10, "-123456789012345678901.0123456789",
       "-123456789012345678901.0123456789"},
      {kTypeDecimal, 16, 10, "0.00000000005", "0.0000000001"},
      {kTypeDecimal, 16, 10, "1e25", "999999999999999999999.9999999999"},
      {kTypeDecimal, 5, 2, "12.345", "12.35"},
      {kTypeDecimal, 5, 2, "-12.345", "-12.35"},
      {kTypeDecimal, 5, 2, "-0", "0"},
      {kTypeDecimal, 5, 2, "-0.001", "0"},
      {kTypeDecimal, 5, 2, "abc", "0"},
      {kTypeDecimal, 5, 2, "-12345678", "-9999999.99"},
      {kTypePdecimal, 4, 2, "-12345.67", "-12345.67"},
      {kTypePdecimal, 4, 2, "0.1", "0.1"},
      {kTypeDate, 4, 0, "80355", "80355"},
      {kTypeDate, 4, 0, "1", "1"},
      {kTypeDate, 4, 0, "2994988", "2994988"},
      {kTypeDate, 4, 0, "2994989", "0"},
      {kTypeDate, 4, 0, "-5", "0"},
      {kTypeTime, 4, 0, "1", "1"},
      {kTypeTime, 4, 0, "8640000", "8640000"},
      {kTypeTime, 4, 0, "8640001", "0"},
      {kTypeString, 5, 0, "abc", "abc  "},
      {kTypeString, 5, 0, "abcdefgh", "abcde"},
      {kTypeCstring, 5, 0, "abcdefgh", "abcd"},
      {kTypeCstring, 5, 0, "ab", "ab"},
      {kTypePstring, 256, 0, x255, x255},
      {kTypePstring, 256, 0, x255 + "yyy", x255},
      {kTypePstring, 4, 0, "abcdef", "abc"},
      {kTypeGroup, 4, 0, "ab", "ab  "},
  };
  for (const Case& c : cases) {
    // The input is cut to 40 characters to keep the 255-character rows readable in a failure
    // message.
    SCOPED_TRACE("type " + std::to_string(c.type) + " input '" + c.input.substr(0, 40) + "'");
    std::string buffer(kGuard + c.size + kGuard, kCanary);
    // Points into the buffer, which therefore must not be resized while the wrapper is in use.
    char* storage = buffer.data() + kGuard;
    // Mem2Ufo takes places before size, the reverse of the order in Case; swapping them would
    // still compile.
    std::unique_ptr<VarUfo> w(Vrk$Mem2Ufo(storage, c.type, c.places, c.size, 0));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ByteSize(), c.size);
    Push(c.input);
    w->Assign();
    w->Push();
    EXPECT_EQ(Pop(), c.expected);
    EXPECT_EQ(buffer.substr(0, kGuard), std::string(kGuard, kCanary));
    EXPECT_EQ(buffer.substr(kGuard + c.size), std::string(kGuard, kCanary));
  }
}

TEST_F(StorageConversionTest, NumbersOnTheStackAssignWithoutTextOnTheWay) {
  char storage[8] = {};
  std::unique_ptr<VarUfo> ulong(Vrk$Mem2Ufo(storage, kTypeUlong, 0, 4, 0));
  // This value lies above the signed 32-bit range, so a detour through a signed LONG would lose
  // it.
  Vrk$PushReal(4294967295.0);
  ulong->Assign();
  ulong->Push();
  EXPECT_EQ(Pop(), "4294967295");

  std::unique_ptr<VarUfo> decimal(Vrk$Mem2Ufo(storage, kTypeDecimal, 2, 5, 0));
  Vrk$PushLong(-42);
  decimal->Assign();
  double value = 0;
  ASSERT_TRUE(decimal->Number(&value));
  EXPECT_EQ(value, -42.0);
  // 0.1 has no exact double, yet two decimal places must store it as 0.10, which is pushed back
  // without the trailing zero.
  Vrk$PushReal(0.1);
  decimal->Assign();
  decimal->Push();
  EXPECT_EQ(Pop(), "0.1");
}

TEST_F(StorageConversionTest, OneWrapperAssignsFromAnotherAcrossTypes) {
  // What a copy from an old field to a new one of another type does: push, then assign.
  struct Case {
    // This local Case hides the one at file level. The value goes into the first field, and
    // expected is what the second gives back, so both conversions count: 0.125 survives in a REAL
    // and becomes 0.13 only in the two-place PDECIMAL.
    uint8_t fromType;
    uint32_t fromSize;
    uint32_t fromPlaces;
    const char* value;
    uint8_t toType;
    uint32_t toSize;
    uint32_t toPlaces;
    const char* expected;
  } cases[] = {
      {kTypeDecimal, 5, 2, "-12.99", kTypeLong, 4, 0, "-12"},
      {kTypeString, 6, 0, "  42  ", kTypeDecimal, 5, 2, "42"},
      {kTypeString, 6, 0, "4x2", kTypeShort, 2, 0, "0"},
      {kTypeLong, 4, 0, "123456", kTypeString, 4, 0, "1234"},
      {kTypeReal, 8, 0, "0.125", kTypePdecimal, 3, 2, "0.13"},
      {kTypeUlong, 4, 0, "4000000000", kTypeLong, 4, 0, "2147483647"},
      {kTypeDate, 4, 0, "80355", kTypeLong, 4, 0, "80355"},
      {kTypeCstring, 8, 0, "abc", kTypePstring, 8, 0, "abc"},
      {kTypeBfloat8, 8, 0, "-2.75", kTypeBfloat4, 4, 0, "-2.75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " to type " + std::to_string(c.toType));
    // Larger than any field in the table, whose widest takes 8 bytes.
    char from[16] = {};
    char to[16] = {};
    std::unique_ptr<VarUfo> source(Vrk$Mem2Ufo(from, c.fromType, c.fromPlaces, c.fromSize, 0));
    std::unique_ptr<VarUfo> target(Vrk$Mem2Ufo(to, c.toType, c.toPlaces, c.toSize, 0));
    Push(c.value);
    source->Assign();
    // The source's push leaves the value that the target's Assign takes next, so these calls must
    // stay in this order.
    source->Push();
    target->Assign();
    target->Push();
    EXPECT_EQ(Pop(), c.expected);
  }
}

TEST_F(StorageConversionTest, StorageLayoutsAreTheDocumentedOnes) {
  uint8_t bytes[8];
  auto assign = [&](uint8_t type, uint32_t places, uint32_t size, const char* text) {
    // The fill makes bytes the wrapper leaves alone recognizable, as the check of bytes[3] below
    // relies on.
    std::memset(bytes, 0xEE, sizeof bytes);
    std::unique_ptr<VarUfo> w(Vrk$Mem2Ufo(bytes, type, places, size, 0));
    Push(text);
    w->Assign();
  };
  // DECIMAL: sign nibble first; PDECIMAL: sign nibble last; digits right-aligned.
  assign(kTypeDecimal, 2, 3, "-12.34");
  // Three bytes hold a sign nibble and five digits: minus 12.34 is F, then 01234, giving F0 12 34.
  EXPECT_EQ(bytes[0], 0xF0);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 0x34);
  EXPECT_EQ(bytes[3], 0xEE);
  assign(kTypePdecimal, 2, 3, "12.34");
  // The same digits with the sign nibble C at the end: 01 23 4C.
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x23);
  EXPECT_EQ(bytes[2], 0x4C);
  // DATE: day, month, year (little-endian); 1 January 2000 is day 73049.
  assign(kTypeDate, 0, 4, "73049");
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 1);
  // 2000 is 0x07D0, so the low byte D0 comes first.
  EXPECT_EQ(bytes[2] | (bytes[3] << 8), 2000);
  // TIME: the time number itself; midnight is 1, not the 0 of no time.
  assign(kTypeTime, 0, 4, "1");
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);

  // The top byte is the exponent, with 0x80 standing for 0.5 and 0x81 for 1.0. The sign is the
  // highest bit of the next byte, which is why -0.5 gives 0x80800000.
  EXPECT_EQ(host::EncodeBfloat4(1.0), 0x81000000u);
  EXPECT_EQ(host::EncodeBfloat4(-0.5), 0x80800000u);
  EXPECT_EQ(host::EncodeBfloat4(0.0), 0u);
  EXPECT_EQ(host::EncodeBfloat8(1.0), 0x8100000000000000ull);
  EXPECT_EQ(host::DecodeBfloat4(0x00FFFFFFu), 0.0);  // exponent 0 is zero whatever follows
  EXPECT_EQ(host::DecodeBfloat4(host::EncodeBfloat4(1e300)),
            host::DecodeBfloat4(0xFF7FFFFFu));  // too large: the largest magnitude
}

TEST_F(StorageConversionTest, DayNumbersCountFromThe1stOfJanuary1800) {
  host::CivilDate date{};
  // Counting starts at 1, which leaves 0 free to mean no date; impossible dates and those before
  // 1800 return it too.
  EXPECT_EQ(host::DayNumber({1800, 1, 1}), 1);
  EXPECT_EQ(host::DayNumber({2020, 1, 2}), 80355);
  EXPECT_EQ(host::DayNumber({2024, 2, 29}), 81874);
  EXPECT_EQ(host::DayNumber({2023, 2, 29}), 0);
  EXPECT_EQ(host::DayNumber({1799, 12, 31}), 0);
  ASSERT_TRUE(host::DateOfDay(host::kLastDayNumber, &date));
  // Packing year, month and day into one number checks all three at once.
  EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, 99991231);
  EXPECT_FALSE(host::DateOfDay(0, &date));

  host::ClockTime t{};
  EXPECT_EQ(host::TimeNumber({0, 0, 0, 0}), 1);
  // The last hundredth of the day is 8639999 counted from zero, so its time number is 8640000.
  EXPECT_EQ(host::TimeNumber({23, 59, 59, 99}), host::kLastTimeNumber);
  EXPECT_EQ(host::TimeNumber({24, 0, 0, 0}), 0);
  // 4953001 less 1 is 4953000 hundredths, or 49530 seconds, which is 13:45:30.
  ASSERT_TRUE(host::TimeOfNumber(4953001, &t));
  EXPECT_EQ(t.hours * 10000 + t.minutes * 100 + t.seconds, 134530);
}

TEST_F(StorageConversionTest, StorageThatHoldsNoValidValueReadsAsZero) {
  // A record fresh from the builder is blank-filled.
  char blanks[4] = {' ', ' ', ' ', ' '};
  // Four blanks are 0x20 each: as a date that is day 32 of month 32, and as a time 538976288, far
  // beyond the last time number.
  for (uint8_t type : {kTypeDate, kTypeTime}) {
    std::unique_ptr<VarUfo> w(Vrk$Mem2Ufo(blanks, type, 0, 4, 0));
    w->Push();
    EXPECT_EQ(Pop(), "0");
  }
  // The leading 0 is the sign nibble; A, B and C stand where the three digits belong.
  uint8_t badDigits[2] = {0x0A, 0xBC};  // nibbles above 9 read as 0
  std::unique_ptr<VarUfo> w(Vrk$Mem2Ufo(badDigits, kTypeDecimal, 0, 2, 0));
  w->Push();
  EXPECT_EQ(Pop(), "0");
}

// The factories report a refusal by returning null, so a caller has to test the pointer before
// using it.
TEST_F(StorageConversionTest, WrappersThatCannotBeMadeAreNull) {
  char storage[8];
  EXPECT_EQ(Vrk$Mem2Ufo(storage, 12, 0, 4, 0), nullptr);         // unknown type code
  EXPECT_EQ(Vrk$Mem2Ufo(storage, kTypeLong, 0, 2, 0), nullptr);  // smaller than a LONG
  EXPECT_EQ(Vrk$Mem2Ufo(nullptr, kTypeLong, 0, 4, 0), nullptr);
  EXPECT_EQ(Vrk$Picture2Ufo(storage, "@x5", 0), nullptr);
}

}  // namespace
