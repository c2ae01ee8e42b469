// GetField and SetField through the method table: values of every type, array elements by
// number, and bad numbers that select nothing; the value stack stays balanced and no write
// leaves the field it is meant for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dynfile/dyn_file.h"
#include "host/runtime/value_stack.h"
#include "runtime/class_descriptor.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"
#include "tests/support/slot_calls.h"
#include "tests/support/test_definition.h"

namespace {

using dynfile::DynFile;
using testsupport::CallSlot;
using testsupport::Pop;
using testsupport::Push;

// Field numbers of the definition below.
enum : int32_t {
  // The numbers follow the order of the Field and Group calls in the constructor, counted from 1.
  // A group takes a number of its own before its members: kGroup is 19, kGroupCode 20 and
  // kGroupName 21. A field added in one place must be added at the same position in the other, or
  // the numbers after it select the wrong fields.
  kByte = 1,
  kShort,
  kUshort,
  kLong,
  kUlong,
  kSreal,
  kReal,
  kDecimal,
  kPdecimal,
  kBfloat4,
  kBfloat8,
  kDate,
  kTime,
  kString,
  kCstring,
  kPstring,
  kDatePicture,
  kTimePicture,
  kGroup,
  kGroupCode,
  kGroupName,
  kGrid,
  // An alias of the last field, 22, so kFieldCount + 1 is the first number past the end.
  kFieldCount = kGrid
};

class FieldValuesTest : public testsupport::RuntimeTest {
 protected:
  FieldValuesTest() {
    // For the packed types the two numbers are bytes and decimal places: 16 bytes hold 31 digits
    // and a sign, 4 bytes hold 7 digits and a sign. For strings the number is the storage size, so
    // the CSTRING of 10 has room for nine characters and a terminator, and the PSTRING of 256 for
    // a length byte and 255 characters.
    def.Field(kTypeByte, "REC:Byte")
        .Field(kTypeShort, "REC:Short")
        .Field(kTypeUshort, "REC:Ushort")
        .Field(kTypeLong, "REC:Long")
        .Field(kTypeUlong, "REC:Ulong")
        .Field(kTypeSreal, "REC:Sreal")
        .Field(kTypeReal, "REC:Real")
        .Field(kTypeDecimal, "REC:Decimal", 16, 10)  // DECIMAL(31,10)
        .Field(kTypePdecimal, "REC:Pdecimal", 4, 2)  // PDECIMAL(7,2)
        .Field(kTypeBfloat4, "REC:Bfloat4")
        .Field(kTypeBfloat8, "REC:Bfloat8")
        .Field(kTypeDate, "REC:Date")
        .Field(kTypeTime, "REC:Time")
        .Field(kTypeString, "REC:String", 10)
        .Field(kTypeCstring, "REC:Cstring", 10)
        .Field(kTypePstring, "REC:Pstring", 256)
        .Field(kTypeString, "REC:When", 0, 0, "@d2")
        .Field(kTypeString, "REC:At", 0, 0, "@t4")
        .Group("REC:Group")
        .Field(kTypeString, "REC:Code", 2)
        .Field(kTypeString, "REC:Name", 4)
        .EndGroup()
        .Field(kTypeLong, "REC:Grid", 0, 0, nullptr, {3, 4});
    block = def.Finish();
    file->SetDefinition(block);
  }

  // The depth is compared with an absolute 1 before the pop, so the stack must be empty when Get
  // is called. The pop is unconditional because GetField pushes an empty string even when it
  // selects nothing.
  std::string Get(int32_t n, int32_t element = 0, int32_t* failed = nullptr) {
    CallSlot<21>(&DynFile::GetField, file.get(), n, element, failed);
    EXPECT_EQ(host::StackDepth(), 1u) << "GetField pushes exactly one string";
    return Pop();
  }
  // The value goes onto the stack as text; tests that need a long or a real there push it
  // themselves and call the slot directly. The result is SetField's own: 1 for an array element
  // out of range, 0 in the other cases tested here.
  int32_t Set(int32_t n, const std::string& value, int32_t element = 0) {
    Push(value);
    int32_t result = CallSlot<22>(&DynFile::SetField, file.get(), n, element);
    EXPECT_EQ(host::StackDepth(), 0u) << "SetField pops its value";
    return result;
  }
  // Built from pointer and length, so zero bytes inside the record take part in comparisons. It
  // reads the block's current buffer and size, which some tests change.
  std::string Record() const { return std::string(block->record, block->recordSize); }

  // Members are destroyed in reverse order, so file goes away before the definition it was given.
  testsupport::TestDefinition def;
  FileBlock* block;
  testsupport::DynFilePtr file = testsupport::NewDynFile();
};

TEST_F(FieldValuesTest, ValuesOfEveryTypeRoundTripAndTouchOnlyTheirField) {
  const std::string x255(255, 'x');
  // Expected differs from value where the field's type reshapes it. PDECIMAL(7,2) rounds
  // -12345.675 to -12345.68, STRING pads or cuts to ten characters, and CSTRING cuts to nine.
  // Times count hundredths of a second from 1 at midnight: 13:45:30 is 49530 seconds, so 4953000 +
  // 1 = 4953001. The picture fields accept either the number or formatted text and read back as
  // formatted text.
  struct Case {
    int32_t field;
    std::string value;
    std::string expected;
  } cases[] = {
      {kByte, "255", "255"},
      {kByte, "0", "0"},
      {kShort, "-32768", "-32768"},
      {kShort, "32767", "32767"},
      {kUshort, "65535", "65535"},
      {kLong, "2147483647", "2147483647"},
      {kLong, "-2147483648", "-2147483648"},
      {kLong, "not a number", "0"},
      {kUlong, "4294967295", "4294967295"},
      {kUlong, "0", "0"},
      {kSreal, "-1.5", "-1.5"},
      {kReal, "-0", "0"},
      {kReal, "2.5e-7", "0.00000025"},
      {kDecimal, "123456789012345678901.0123456789", "123456789012345678901.0123456789"},
      {kDecimal, "-999999999999999999999.9999999999", "-999999999999999999999.9999999999"},
      {kDecimal, "-0", "0"},
      {kPdecimal, "-12345.675", "-12345.68"},
      {kBfloat4, "0.75", "0.75"},
      {kBfloat8, "-123.456", "-123.456"},
      {kDate, "80355", "80355"},
      {kTime, "4953001", "4953001"},
      {kString, "hello", "hello     "},
      {kString, "longer than its field", "longer tha"},
      {kCstring, "longer than its field", "longer th"},
      {kPstring, x255, x255},
      {kPstring, x255 + "more", x255},
      {kDatePicture, "80355", "01/02/2020"},
      {kDatePicture, "1/3/2020", "01/03/2020"},
      {kTimePicture, "4953001", "13:45:30"},
      {kTimePicture, "9:05:00", "09:05:00"},
      {kGroup, "ABcdef-too-long", "ABcdef"},
      {kGroupName, "wxyz", "wxyz"},
  };
  // The record is not reset between cases, so the snapshot is taken anew for each one and the
  // order of cases matters to the check after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " '" + c.value.substr(0, 40) + "'");
    int32_t size = 0;
    file->GetFieldType(c.field, &size, nullptr);
    std::string before = Record();
    EXPECT_EQ(Set(c.field, c.value), 0);
    EXPECT_EQ(Get(c.field), c.expected);
    // Only the field's own bytes changed.
    std::string after = Record();
    // The offset and size come from the layout, which lets the two comparisons below cut the field
    // out of the record and cover the bytes on both sides of it.
    const field_descriptor* f = file->layout->FieldDesc(static_cast<uint32_t>(c.field));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(after.substr(0, f->offset), before.substr(0, f->offset));
    EXPECT_EQ(after.substr(f->offset + f->size), before.substr(f->offset + f->size));
  }
  // The group case stored "ABcdef" over both members, and the later kGroupName case replaced only
  // the last four bytes, so the first two must still be there.
  EXPECT_EQ(Get(kGroupCode), "AB");
}

TEST_F(FieldValuesTest, ElementsOfAThreeByFourArrayAreNumberedLastDimensionFastest) {
  // Element e gets e * 10, so each value tells which element it came from.
  for (int32_t e = 1; e <= 12; ++e) EXPECT_EQ(Set(kGrid, std::to_string(e * 10), e), 0);
  const field_descriptor* grid = file->layout->FieldDesc(kGrid);
  int32_t sixth = 0;
  // Reads the buffer directly, because a numbering mistake shared by SetField and GetField would
  // cancel out in a round trip. With four columns, [2,2] is (2 - 1) * 4 + 2 = 6, which lies 5 * 4
  // = 20 bytes into the array.
  std::memcpy(&sixth, block->record + grid->offset + 5 * 4, 4);
  EXPECT_EQ(sixth, 60) << "element 6 is [2,2]";
  // Starts at a value GetField does not report, so the 0 below proves that the call wrote the
  // flag.
  int32_t failed = -1;
  EXPECT_EQ(Get(kGrid, 6, &failed), "60");
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Get(kGrid, 12), "120");
  EXPECT_EQ(Get(kGrid, 0, &failed), "10") << "element 0 reads element 1";
  EXPECT_EQ(failed, 0);

  std::string before = Record();
  // One past the twelve elements, a negative number and one far outside. The flag is set back to 0
  // each time so that the 1 must come from the call itself.
  for (int32_t bad : {13, -1, 1000000}) {
    failed = 0;
    EXPECT_EQ(Get(kGrid, bad, &failed), "") << bad;
    EXPECT_EQ(failed, 1) << bad;
    EXPECT_EQ(Set(kGrid, "99", bad), 1) << bad;
  }
  EXPECT_EQ(Record(), before) << "out-of-range elements change nothing";
  // A bad element is reported through the flag and the result only; the run-time's error code is
  // left alone.
  EXPECT_EQ(Vrk$ERRORCODE(), 0);

  EXPECT_EQ(Set(kGrid, "5", 0), 0) << "element 0 assigns the whole array";
  for (int32_t e = 1; e <= 12; ++e) EXPECT_EQ(Get(kGrid, e), "5");
  // Element 99 would be out of range for an array, but here both calls must give the same text,
  // and the assignment below must succeed.
  EXPECT_EQ(Get(kLong, 99), Get(kLong)) << "a field that is no array ignores the element";
  EXPECT_EQ(Set(kLong, "7", 99), 0);
  EXPECT_EQ(Get(kLong), "7");
}

TEST_F(FieldValuesTest, FieldNumbersThatSelectNothingGiveEmptyResults) {
  std::string before = Record();
  // The first number past the end (23), a negative one and a large one. Unlike a bad element, a
  // bad field number gives failed = 0 and a result of 0, so a caller cannot tell it from success
  // by these alone.
  for (int32_t n : {kFieldCount + 1, -1, 1000}) {
    int32_t failed = -1;
    EXPECT_EQ(Get(n, 0, &failed), "") << n;
    EXPECT_EQ(failed, 0) << n;
    EXPECT_EQ(Set(n, "1"), 0) << n;
  }
  EXPECT_EQ(Record(), before);
  EXPECT_EQ(Vrk$ERRORCODE(), 0) << "no error code for a field that does not exist";
  EXPECT_EQ(Get(0), Record()) << "field 0 is the whole record";
}

TEST_F(FieldValuesTest, AFieldBeyondTheRecordBufferIsNeverWritten) {
  // A program's block that declares a shorter record than its layout.
  uint32_t full = block->recordSize;
  const field_descriptor* grid = file->layout->FieldDesc(kGrid);
  // Element 2 starts at offset + 4, exactly where the shortened record ends, so this tests the
  // boundary itself.
  block->recordSize = grid->offset + 4;  // only the grid's first element is inside
  // Copied with the full length from before the change, since Record() would now stop at the
  // shortened end and miss a stray write.
  std::string tail(block->record + grid->offset, full - grid->offset);
  // The result is 0 although nothing is stored: 1 is kept for element numbers outside the array's
  // dimensions, and 2 is inside them.
  EXPECT_EQ(Set(kGrid, "1", 2), 0);
  EXPECT_EQ(Get(kGrid, 2), "");
  EXPECT_EQ(std::string(block->record + grid->offset, full - grid->offset), tail);
  block->recordSize = full;
}

// GetField and SetField keep the field's wrapper between calls; a program may move or shrink
// its record buffer, or give the object another definition, between any two of them.
TEST_F(FieldValuesTest, KeptWrappersFollowTheRecordBufferAndTheDefinition) {
  // These calls make the wrappers while the record is at its first address, so the rest of the
  // test works on wrappers that already exist.
  ASSERT_EQ(Set(kString, "first"), 0);
  ASSERT_EQ(Set(kLong, "11"), 0);
  EXPECT_EQ(Get(kString), "first     ");

  char* original = block->record;
  // Same size and contents as the first buffer, so the only thing that changes for the wrappers is
  // the address.
  std::string other(block->recordSize, '\0');
  std::memcpy(other.data(), original, block->recordSize);
  std::string before = Record();
  block->record = other.data();
  EXPECT_EQ(Set(kString, "second"), 0);
  EXPECT_EQ(Set(kLong, "22"), 0);
  EXPECT_EQ(Get(kString), "second    ");
  EXPECT_EQ(Get(kLong), "22");
  // Moving back must work as well: the reads below have to give the first buffer's values and not
  // "second" or 22.
  block->record = original;
  EXPECT_EQ(Record(), before) << "the first buffer was not written once the record moved";
  EXPECT_EQ(Get(kString), "first     ");
  EXPECT_EQ(Get(kLong), "11");

  // Shrunk after the wrappers were made: the string no longer fits and is not written.
  const field_descriptor* text = file->layout->FieldDesc(kString);
  uint32_t full = block->recordSize;
  // Only two of the string's ten bytes are inside now. The write must be dropped whole and not cut
  // to two bytes, which the last read shows by finding "first" intact once the size is restored.
  block->recordSize = text->offset + 2;
  EXPECT_EQ(Set(kString, "third"), 0);
  EXPECT_EQ(Get(kString), "");
  block->recordSize = full;
  EXPECT_EQ(Get(kString), "first     ");

  // Another definition, whose field 1 is a string where this one has a BYTE.
  testsupport::TestDefinition second;
  second.Field(kTypeString, "NEW:Text", 6);
  FileBlock* secondBlock = second.Finish();
  file->SetDefinition(secondBlock);
  // A wrapper kept from the old definition would treat field 1 as a one-byte number; the new field
  // must take six characters, so "abcdefgh" ends at "f".
  EXPECT_EQ(Set(1, "abcdefgh"), 0);
  EXPECT_EQ(Get(1), "abcdef");
  EXPECT_EQ(std::string(secondBlock->record, 6), "abcdef");
  // The second definition is local to this test while file belongs to the fixture and outlives it,
  // so the object must let go of it here.
  file->SetDefinition(nullptr);
}

// Text fields take the value on the stack as it stands: numbers become their text.
TEST_F(FieldValuesTest, NumbersAssignedToTextFieldsBecomeTheirText) {
  Vrk$PushLong(-42);
  EXPECT_EQ(CallSlot<22>(&DynFile::SetField, file.get(), kString, 0), 0);
  EXPECT_EQ(Get(kString), "-42       ");
  Vrk$PushReal(2.5);
  EXPECT_EQ(CallSlot<22>(&DynFile::SetField, file.get(), kCstring, 0), 0);
  EXPECT_EQ(Get(kCstring), "2.5");
  Vrk$PushLong(7);
  EXPECT_EQ(CallSlot<22>(&DynFile::SetField, file.get(), kLong, 0), 0);
  EXPECT_EQ(Get(kLong), "7");
  EXPECT_EQ(host::StackDepth(), 0u);
}

// GetField leaves out the text round trip for integers, day and time numbers and packed
// decimals, and SetField for packed decimals: what a program pops or stores must be what the
// round trip through a string gives, whatever form the value had on the stack.
TEST_F(FieldValuesTest, FieldsWithoutTheTextRoundTripGiveWhatItGives) {
  enum Form { kText, kLongValue, kRealValue };
  // Only one member counts for each form: text for kText, number for the other two. A double holds
  // any 32-bit integer exactly, so the long values lose nothing on the way. Values such as
  // 2.9999999999999996 sit just below an integer, where truncating the real and rounding it to
  // text can give different results.
  struct Value {
    Form form;
    const char* text;
    double number;
  } values[] = {
      {kText, "1234567", 0},       {kText, "-12.345", 0},         {kText, "  77 ", 0},
      {kText, "junk", 0},          {kText, "4294967295", 0},      {kLongValue, nullptr, -42},
      {kLongValue, nullptr, 2147483647}, {kRealValue, nullptr, 2.9999999999999996},
      {kRealValue, nullptr, 1.2345678901234567e-05}, {kRealValue, nullptr, -1e300},
      {kRealValue, nullptr, 80355.5},   {kRealValue, nullptr, HUGE_VAL},
      {kRealValue, nullptr, -HUGE_VAL}, {kRealValue, nullptr, NAN},
      {kRealValue, nullptr, 1e300},     {kRealValue, nullptr, -0.0},
      {kRealValue, nullptr, 3e10},      {kRealValue, nullptr, -2147483648.5},
      {kRealValue, nullptr, 4294967295.9}, {kRealValue, nullptr, -0.9999999999999999},
      {kRealValue, nullptr, 9.999999999999999e-7}, {kRealValue, nullptr, 2958465.7},
      {kText, "12abc", 0},         {kText, " 7 ", 0},             {kText, "", 0},
      {kText, "1e400", 0},         {kText, "-1234567.89", 0},     {kText, "+3", 0},
      {kText, "inf", 0},           {kText, "nan", 0},             {kText, "0x10", 0},
      {kLongValue, nullptr, -2147483647 - 1}, {kRealValue, nullptr, -2147483648.0},
      {kRealValue, nullptr, 2147483648.0},    {kRealValue, nullptr, 2147483647.0},
      {kRealValue, nullptr, 5e-324},          {kRealValue, nullptr, -7.0},
      // The edges of each integer type's range, inside and just outside it.
      {kText, "255", 0},           {kText, "256", 0},             {kText, "-1", 0},
      {kText, "32767", 0},         {kText, "32768", 0},           {kText, "-32768", 0},
      {kText, "-32769", 0},        {kLongValue, nullptr, 65535},  {kLongValue, nullptr, 65536},
      // The first and last day and time numbers, the numbers beside them, and texts on either
      // side of the nine digits that read as a long without a real.
      {kText, "1", 0},             {kText, "0", 0},               {kText, "-0", 0},
      {kText, "2994988", 0},       {kText, "2994989", 0},         {kText, "8640000", 0},
      {kText, "8640001", 0},       {kText, "+-5", 0},             {kText, "999999999", 0},
      {kText, "1000000000", 0},    {kText, "-1000000000", 0},     {kText, "\t2994988.9 ", 0},
  };
  auto push = [](const Value& v) {
    if (v.form == kText) {
      Push(v.text);
    } else if (v.form == kLongValue) {
      Vrk$PushLong(static_cast<int32_t>(v.number));
    } else {
      Vrk$PushReal(v.number);
    }
  };
  // Replaces the top of the stack with its string form, whatever form it had, and leaves the depth
  // unchanged.
  auto roundTrip = [] {
    DynStr text;
    text.PopString();
    text.PushString();
  };
  const int32_t fields[] = {kByte, kShort, kUshort, kLong,     kUlong,
                            kDate, kTime,  kDecimal, kPdecimal};
  for (int32_t n : fields) {
    const field_descriptor* f = file->layout->FieldDesc(static_cast<uint32_t>(n));
    ASSERT_NE(f, nullptr);
    // This wrapper is the test's own, separate from the one GetField and SetField keep, and is
    // deleted at the end of the loop.
    VarUfo* w = file->layout->Field2Ufo(static_cast<uint32_t>(n), block->record, 0);
    ASSERT_NE(w, nullptr);
    for (const Value& v : values) {
      SCOPED_TRACE("field " + std::to_string(n) + " value " +
                   (v.text ? std::string(v.text) : std::to_string(v.number)));
      // The reference: the value made text, then assigned through the field's own wrapper;
      // with lossless assignment on, the error code it leaves too.
      for (int32_t lossless : {0, 1}) {
        // The mode belongs to the run-time and not to the field, so it holds for both the
        // reference and the call under test, and is switched off again before the reads.
        Vrk$SetLosslessAssign(lossless);
        Vrk$clearerror();
        push(v);
        roundTrip();
        w->Assign();
        // Raw bytes are compared, not the value read back, so two encodings of the same number
        // would count as a difference.
        std::string expected(block->record + f->offset, f->size);
        int32_t expectedError = Vrk$ERRORCODE();
        // Wipes what the reference stored; otherwise a SetField that wrote nothing would pass on
        // the leftover bytes.
        std::memset(block->record + f->offset, 0, f->size);
        Vrk$clearerror();
        push(v);
        EXPECT_EQ(CallSlot<22>(&DynFile::SetField, file.get(), n, 0), 0);
        EXPECT_EQ(std::string(block->record + f->offset, f->size), expected);
        EXPECT_EQ(Vrk$ERRORCODE(), expectedError) << "lossless " << lossless;
      }
      Vrk$SetLosslessAssign(0);
      Vrk$clearerror();
      // What GetField pushes pops as the round-tripped value does, in each form.
      for (int pop = 0; pop < 3; ++pop) {
        w->Push();
        roundTrip();
        std::string text;
        int32_t asLong = 0;
        double asReal = 0;
        if (pop == 0) text = Pop();
        if (pop == 1) asLong = Vrk$PopLong();
        if (pop == 2) asReal = Vrk$PopReal();
        CallSlot<21>(&DynFile::GetField, file.get(), n, 0, nullptr);
        if (pop == 0) {
          EXPECT_EQ(Pop(), text);
        } else if (pop == 1) {
          EXPECT_EQ(Vrk$PopLong(), asLong);
        } else {
          EXPECT_EQ(Vrk$PopReal(), asReal);
        }
      }
      EXPECT_EQ(host::StackDepth(), 0u);
    }
    delete w;
  }
}

// Reals of every size and bit pattern, pushed as reals, store into the integer, day and time
// fields what their text stores.
TEST_F(FieldValuesTest, RandomRealsStoreWhatTheirTextStores) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(17);
  std::vector<double> reals;
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = random();
    // Any 64 bits can come up here, so the set may include infinities, NaN and denormals.
    double pattern;
    std::memcpy(&pattern, &bits, sizeof pattern);
    reals.push_back(pattern);
    // Raw patterns spread over the whole exponent range and seldom fall near the integer limits.
    // This second series does: the mantissa runs from -1 to 1 in steps of a millionth, and the
    // power of ten from -9 to 20.
    double mantissa = static_cast<double>(random() % 2000001) / 1000000.0 - 1.0;
    reals.push_back(mantissa * std::pow(10.0, static_cast<int>(random() % 30) - 9));
  }
  for (int32_t n : {kByte, kShort, kUshort, kLong, kUlong, kDate, kTime}) {
    const field_descriptor* f = file->layout->FieldDesc(static_cast<uint32_t>(n));
    VarUfo* w = file->layout->Field2Ufo(static_cast<uint32_t>(n), block->record, 0);
    ASSERT_NE(w, nullptr);
    for (double real : reals) {
      Vrk$PushReal(real);
      DynStr text;
      text.PopString();
      text.PushString();
      w->Assign();
      std::string expected(block->record + f->offset, f->size);
      // As in the test above, cleared so that the reference's bytes cannot stand in for a missing
      // write.
      std::memset(block->record + f->offset, 0, f->size);
      Vrk$PushReal(real);
      CallSlot<22>(&DynFile::SetField, file.get(), n, 0);
      // ASSERT ends the test at the first mismatch instead of reporting thousands. The real is
      // printed in hexadecimal, which shows its exact value.
      ASSERT_EQ(std::string(block->record + f->offset, f->size), expected)
          << "field " << n << " real " << std::hexfloat << real;
    }
    delete w;
  }
  EXPECT_EQ(host::StackDepth(), 0u);
}

TEST_F(FieldValuesTest, WithoutADefinitionTheStackStaysBalancedAndErrorIs37) {
  testsupport::DynFilePtr fresh = testsupport::NewDynFile();
  int32_t failed = -1;
  // An empty string must be pushed even without a definition, because the caller pops one
  // regardless.
  CallSlot<21>(&DynFile::GetField, fresh.get(), 1, 0, &failed);
  EXPECT_EQ(Pop(), "");
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
  // Cleared so that the second check shows SetField setting the code itself.
  Vrk$clearerror();
  Push("1");
  EXPECT_EQ(CallSlot<22>(&DynFile::SetField, fresh.get(), 1, 0), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
}

}  // namespace
