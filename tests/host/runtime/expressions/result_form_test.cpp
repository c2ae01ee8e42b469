// The evaluator hands a numeric result to the stack as a number, not as its text. Whoever pops
// it, in whatever form, and whichever field it is assigned to, must get exactly what the text
// of the result gives: each result is taken both ways and the outcomes compared.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/runtime/expressions/bindings.h"
#include "host/runtime/expressions/evaluator.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/values/packed_decimal.h"
#include "runtime/binding.h"
#include "runtime/file_blocks.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

// One kind of field a result can be assigned to.
struct Target {
  const char* name;
  uint8_t type;
  uint32_t size;
  uint32_t places;
  const char* picture;  // a picture string instead of raw storage
};

const Target kTargets[] = {
    {"BYTE", kTypeByte, 1, 0, nullptr},
    {"SHORT", kTypeShort, 2, 0, nullptr},
    {"USHORT", kTypeUshort, 2, 0, nullptr},
    {"LONG", kTypeLong, 4, 0, nullptr},
    {"ULONG", kTypeUlong, 4, 0, nullptr},
    {"DATE", kTypeDate, 4, 0, nullptr},
    {"TIME", kTypeTime, 4, 0, nullptr},
    {"SREAL", kTypeSreal, 4, 0, nullptr},
    {"REAL", kTypeReal, 8, 0, nullptr},
    {"BFLOAT4", kTypeBfloat4, 4, 0, nullptr},
    {"BFLOAT8", kTypeBfloat8, 8, 0, nullptr},
    {"DECIMAL(7,2)", kTypeDecimal, 4, 2, nullptr},
    {"DECIMAL(11,0)", kTypeDecimal, 6, 0, nullptr},
    {"DECIMAL(31,20)", kTypeDecimal, 16, 20, nullptr},
    {"PDECIMAL(7,3)", kTypePdecimal, 4, 3, nullptr},
    {"STRING(3)", kTypeString, 3, 0, nullptr},
    {"STRING(40)", kTypeString, 40, 0, nullptr},
    {"CSTRING(6)", kTypeCstring, 6, 0, nullptr},
    {"PSTRING(6)", kTypePstring, 6, 0, nullptr},
    {"@n12.2", kTypeString, 12, 0, "@n12.2"},
};

VarUfo* WrapperOf(const Target& t, char* storage) {
  return t.picture ? Vrk$Picture2Ufo(storage, t.picture, 0)
                   : Vrk$Mem2Ufo(storage, t.type, t.places, t.size, 0);
}

std::string Hex(const char* bytes, size_t n) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[i]));
    out += two;
  }
  return out;
}

std::string Bits(double v) { return Hex(reinterpret_cast<const char*>(&v), sizeof v); }

class ResultFormTest : public testsupport::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    host::ClearBindings();
  }
  void TearDown() override {
    host::ClearBindings();
    Vrk$SetLosslessAssign(0);
    RuntimeTest::TearDown();
  }

  // Pushes the result of the expression as the evaluator pushes it.
  static void PushResult(const std::string& expression) {
    Push(expression);
    Vrk$Evaluate();
  }

  // Every way of popping and assigning the result that pushResult pushes, against the same
  // done with the text it must behave as.
  static void ExpectSameAsText(const std::string& what, const std::function<void()>& pushResult,
                               const std::string& text) {
    SCOPED_TRACE(what + " -> \"" + text.substr(0, 60) + "\"");
    pushResult();
    EXPECT_EQ(Pop(), text);
    pushResult();
    Push(text);
    double realOfText = Vrk$PopReal();
    double realOfResult = Vrk$PopReal();
    EXPECT_EQ(Bits(realOfResult), Bits(realOfText)) << "as a real";
    pushResult();
    Push(text);
    int32_t longOfText = Vrk$PopLong();
    int32_t longOfResult = Vrk$PopLong();
    EXPECT_EQ(longOfResult, longOfText) << "as a long";
    char fixedA[8];
    char fixedB[8];
    pushResult();
    Vrk$PopString(fixedA, sizeof fixedA);
    Push(text);
    Vrk$PopString(fixedB, sizeof fixedB);
    EXPECT_EQ(Hex(fixedA, 8), Hex(fixedB, 8)) << "into a fixed area";
    DynStr dyn;
    pushResult();
    dyn.PopString();
    EXPECT_EQ(std::string(dyn.str(), dyn.len()), text) << "as a DynStr";
    host::DecimalNumber a;
    host::DecimalNumber b;
    pushResult();
    bool readA = host::PopDecimal(&a);
    Push(text);
    bool readB = host::PopDecimal(&b);
    EXPECT_EQ(readA, readB);
    EXPECT_EQ(a.negative, b.negative);
    EXPECT_EQ(a.digits, b.digits);
    EXPECT_EQ(a.scale, b.scale);

    for (int lossless = 0; lossless <= 1; ++lossless) {
      Vrk$SetLosslessAssign(lossless);
      for (const Target& t : kTargets) {
        SCOPED_TRACE(std::string(t.name) + (lossless ? ", lossless" : ""));
        char viaResult[48];
        char viaText[48];
        std::memset(viaResult, 0x5A, sizeof viaResult);
        std::memset(viaText, 0x5A, sizeof viaText);
        std::unique_ptr<VarUfo> toResult(WrapperOf(t, viaResult));
        std::unique_ptr<VarUfo> toText(WrapperOf(t, viaText));
        ASSERT_TRUE(toResult && toText);
        pushResult();
        Vrk$clearerror();
        toResult->Assign();
        int32_t errorA = Vrk$ERRORCODE();
        Push(text);
        Vrk$clearerror();
        toText->Assign();
        int32_t errorB = Vrk$ERRORCODE();
        EXPECT_EQ(Hex(viaResult, sizeof viaResult), Hex(viaText, sizeof viaText));
        EXPECT_EQ(errorA, errorB);
      }
      Vrk$SetLosslessAssign(0);
    }
  }
};

// Results of every kind: whole and fractional numbers, rounded to 15 digits or not, negative
// zero, beyond the long range, huge and tiny reals, the largest double (whose 15 digits are
// beyond it), texts that are numbers, partly numbers or none, and failed evaluations.
TEST_F(ResultFormTest, EveryResultPopsAndAssignsAsItsText) {
  char largest[400];
  std::snprintf(largest, sizeof largest, "%.0f", DBL_MAX);
  const std::string expressions[] = {
      "1 + 2",
      "12.34 * 3",
      "0.1 + 0.2",
      "1 / 3",
      "-2 / 3",
      "10 / 4",
      "-2.5",
      "12.345",
      "-12.345",
      "0.005",
      "-0.005",
      "2.675 * 1",
      "9.995",
      "0 * -1",
      "-0",
      "-(0)",
      "7 % 3",
      "-7 % 3",
      "INT(-3.7)",
      "ROUND(2.675, .01)",
      "ROUND(-2.5)",
      "1 = 1",
      "LEN('abc')",
      "2147483647.5",
      "-2147483648.9",
      "4294967296",
      "65535.99",
      "255.5",
      "-1",
      "123456789012345678",
      "999999999999999.5",
      "0.000001 * 0.000001",
      "10 ^ 20",
      "10 ^ 22 + 1",
      "10 ^ 300",
      "-(10 ^ 300)",
      "10 ^ -320",
      "2 ^ -1074",
      "-(2 ^ -1074)",
      "1 / 7 * 10 ^ -300",
      largest,
      std::string("-") + largest,
      "99999.995",
      "80355",
      "86400",
      "'12abc'",
      "'  42  '",
      "''",
      "'   '",
      "'abc'",
      "'-0'",
      "'+7'",
      "'12.345'",
      "'0x10'",
      "'inf'",
      "'1' & 2",
      "UPPER('x') & 1.5",
      "1 / 0",
      "5 % 0",
      "1 +",
      "NOSUCH:Name * 2",
  };
  for (const std::string& expression : expressions) {
    std::string text;
    int32_t code = host::EvaluateExpression(expression, &text);
    PushResult(expression);
    EXPECT_EQ(Vrk$ERRORCODE(), code) << expression;
    Vrk$STACKpop();
    ExpectSameAsText(
        expression.substr(0, 40), [&] { PushResult(expression); }, text);
  }
}

// A conversion's assignment: a DECIMAL times a LONG into a DECIMAL, and a STRING read as a
// number, for the values of a run of records.
TEST_F(ResultFormTest, ResultsOverBoundFieldsMatchTheirText) {
  char price[4];
  int32_t qty = 0;
  char code[4];
  std::unique_ptr<VarUfo> priceWrapper(Vrk$Mem2Ufo(price, kTypeDecimal, 2, 4, 0));
  Push("OLD:Price");
  Vrk$BindV(priceWrapper.get());
  std::unique_ptr<VarUfo> qtyWrapper(Vrk$Mem2Ufo(&qty, kTypeLong, 0, 4, 0));
  Push("OLD:Qty");
  Vrk$BindV(qtyWrapper.get());
  Push("OLD:Code");
  Vrk$BindV(std::unique_ptr<VarUfo>(Vrk$Mem2Ufo(code, kTypeString, 0, 4, 0)).get());
  const char* expressions[] = {"OLD:Price * OLD:Qty", "OLD:Price / OLD:Qty", "OLD:Code",
                               "OLD:Code + 0", "-OLD:Price * 0"};
  std::mt19937 random(7);
  for (int record = 0; record < 300; ++record) {
    char value[32];
    std::snprintf(value, sizeof value, "%s%u.%02u", record % 5 == 0 ? "-" : "",
                  static_cast<unsigned>(random() % 100000), static_cast<unsigned>(random() % 100));
    Push(value);
    priceWrapper->Assign();
    qty = static_cast<int32_t>(random() % 200) - 10;
    if (qty == 0) qty = 1;
    const char* codes[] = {"7123", "12ab", "    ", " 42 ", "-0  ", "1e3 "};
    std::memcpy(code, codes[record % 6], 4);
    for (const char* expression : expressions) {
      std::string text;
      ASSERT_EQ(host::EvaluateExpression(expression, &text), 0) << expression;
      ExpectSameAsText(
          expression, [&] { PushResult(expression); }, text);
    }
  }
}

// Any double pushed as a rounded real: every bit pattern and everyday values.
TEST_F(ResultFormTest, RoundedRealsOfEveryMagnitudeBehaveAsTheirText) {
  std::mt19937_64 random(29);
  for (int round = 0; round < 400; ++round) {
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    double everyday = static_cast<double>(static_cast<int64_t>(random() % 2000000) - 1000000) /
                      static_cast<double>(uint64_t{1} << (random() % 12));
    for (double v : {any, everyday}) {
      ExpectSameAsText(
          std::to_string(v), [v] { host::PushRoundedReal(v); }, host::NumberToText(v));
    }
  }
  for (double v : std::vector<double>{0.0, -0.0, DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, -5e-324, 1e15,
                                      1e16, 9.999999999999995, 2147483647.0, 2147483647.9999,
                                      -2147483648.5, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    ExpectSameAsText(
        std::to_string(v), [v] { host::PushRoundedReal(v); }, host::NumberToText(v));
  }
}

}  // namespace
