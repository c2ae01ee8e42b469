// Binding names and evaluating expressions over them through the run-time's calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "host/runtime/expressions/bindings.h"
#include "host/runtime/expressions/evaluator.h"
#include "host/runtime/values/packed_decimal.h"
#include "runtime/binding.h"
#include "runtime/class_descriptor.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_definition.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

// Bindings are shared by the whole process and refer to storage that is often a local variable of
// one test. They are therefore cleared both before and after each test, so that no name leads to a
// variable that is gone.
class EvaluateTest : public testsupport::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    host::ClearBindings();
  }
  void TearDown() override {
    host::ClearBindings();
    RuntimeTest::TearDown();
  }

  // Evaluates through the value stack; the error code is left for the test.
  std::string Evaluate(const std::string& expression) {
    // The evaluator takes the text off the stack and leaves one result in its place, an empty one
    // on failure, so the single Pop balances the stack either way.
    Push(expression);
    Vrk$Evaluate();
    return Pop();
  }

  // Takes over the wrapper and deletes it, so callers pass a new or released one. The storage
  // behind it must stay alive for as long as the name is evaluated.
  void Bind(const char* name, VarUfo* wrapper) {
    Push(name);
    Vrk$BindV(wrapper);
    delete wrapper;  // the binding keeps what it needs
  }
};

TEST_F(EvaluateTest, ComputesConstantExpressions) {
  // The rows fix precedence and typing. Powers group from the right, so 2 ^ 3 ^ 2 is 2 ^ 9 = 512,
  // and bind tighter than a leading minus, so -2 ^ 2 is -4. Addition comes before &, giving n=3.
  // Two strings compare as text, so '10' < '9' holds, while one number makes the comparison
  // numeric, so 10 < '9' does not. ROUND goes to the nearest multiple of its second argument: 17 /
  // 5 is 3.4, so 3 * 5 = 15, and 18 / 5 is 3.6, so 20. A negative start in SUB counts from the
  // end.
  struct Case {
    const char* expression;
    const char* result;
  } cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"2 ^ 3 ^ 2", "512"},
      {"-2 ^ 2", "-4"},
      {"2 ^ -1", "0.5"},
      {"7 % 3", "1"},
      {"10 / 4", "2.5"},
      {"12.34 * 3", "37.02"},
      {"0.1 + 0.2", "0.3"},
      {"1 / 3", "0.333333333333333"},
      {"'abc' & 'def'", "abcdef"},
      {"'n=' & 1 + 2", "n=3"},
      {"'It''s'", "It's"},
      {"'abc' = 'abc  '", "1"},
      {"'abc' < 'abd'", "1"},
      {"'10' < '9'", "1"},
      {"10 < '9'", "0"},
      {"1 <> 2", "1"},
      {"1 ~= 1", "0"},
      {"3 >= 3 AND 2 <= 1", "0"},
      {"1 = 2 OR NOT 0", "1"},
      {"~(1 = 1)", "0"},
      {"not 1 or 1", "1"},
      {"'abc' + 1", "1"},
      {"UPPER('abc') & lower('DeF')", "ABCdef"},
      {"CLIP('ab  ') & '|'", "ab|"},
      {"LEFT('  ab') & '|'", "ab  |"},
      {"LEFT('  ab', 3) & '|'", "ab |"},
      {"SUB('abcdef', 2, 3)", "bcd"},
      {"SUB('abcdef', -2, 5)", "ef"},
      {"SUB('abc', 5, 2)", ""},
      {"LEN('abc  ')", "5"},
      {"INT(-3.7)", "-3"},
      {"ABS(-2.5)", "2.5"},
      {"ROUND(2.675, .01)", "2.68"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(17, 5)", "15"},
      {"ROUND(18, 5)", "20"},
      {"FORMAT(1234.5, '@n10.2')", "  1,234.50"},
      {"FORMAT(80355, '@d2')", "01/02/2020"},
      {"DEFORMAT('01/02/2020', '@d2') + 1", "80356"},
  };
  for (const Case& c : cases) {
    Vrk$clearerror();
    EXPECT_EQ(Evaluate(c.expression), c.result) << c.expression;
  }
}

TEST_F(EvaluateTest, MalformedExpressionsAndUnknownNamesGiveAnErrorAndAnEmptyResult) {
  struct Case {
    std::string expression;
    int32_t error;
  } cases[] = {
      {"", kErrBadExpression},
      {"1 +", kErrBadExpression},
      {"(1 + 2", kErrBadExpression},
      {"1 + 2)", kErrBadExpression},
      {"'unterminated", kErrBadExpression},
      {"1 $ 2", kErrBadExpression},
      {"1 / 0", kErrBadExpression},
      {"5 % 0", kErrBadExpression},
      {"(-8) ^ 0.5", kErrBadExpression},
      {"10 ^ 400", kErrBadExpression},
      {"NOSUCH(1)", kErrBadExpression},
      {"UPPER()", kErrBadExpression},
      {"SUB('a', 1)", kErrBadExpression},
      {"1 AND", kErrBadExpression},
      {"1e3", kErrBadExpression},  // no exponents in number literals
      {"OLD:Price * 2", kErrUnknownName},
      {std::string(100000, '('), kErrBadExpression},
      {std::string(100000, '-') + "1", kErrBadExpression},
      {std::string("'a") + '\0' + "b' & ", kErrBadExpression},
  };
  // The rows with 100000 parentheses or minus signs must fail by a limit on nesting and not by
  // running out of stack; the last row has a zero byte inside its text, which is why the
  // expressions are std::string here.
  for (const Case& c : cases) {
    // Cleared for each row, so that the code checked below comes from this evaluation and not from
    // the row before.
    Vrk$clearerror();
    EXPECT_EQ(Evaluate(c.expression), "") << c.expression.substr(0, 20);
    EXPECT_EQ(Vrk$ERRORCODE(), c.error) << c.expression.substr(0, 20);
  }
  // An error is set beforehand on purpose: only then does the 0 below show that a successful
  // evaluation resets the code itself.
  Vrk$seterror(kErrBadExpression);
  EXPECT_EQ(Evaluate("1"), "1");
  EXPECT_EQ(Vrk$ERRORCODE(), 0) << "a sound expression clears the error";
}

TEST_F(EvaluateTest, ArbitraryTextNeverBreaksTheEvaluator) {
  // Texts made of the language's own pieces, in any order: each either evaluates or fails
  // with 800 or 801, and always leaves exactly one result.
  const char* pieces[] = {"1",  "2.5", "'a'", "X",      "X[1]", "(",  ")",   "[",   "]",
                          ",",  "+",   "-",   "*",      "/",    "%",  "^",   "&",   "=",
                          "<>", "<",   ">=",  "~",      "AND",  "OR", "NOT", "LEN", "SUB(",
                          "'",  " ",   "0",   "ROUND(", ".",    "''", "ABS", "~="};
  // X is bound as a single LONG, so the piece X can evaluate, while X[1] puts a subscript on
  // something that is not an array.
  int32_t x = 4;
  Bind("X", Vrk$Mem2Ufo(&x, kTypeLong, 0, 4, 0));
  // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same 3000 texts on
  // every run. Lengths cycle from 1 to 12 pieces, 250 texts of each.
  uint32_t seed = 12345;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    int length = 1 + n % 12;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The piece is picked from the upper 16 bits because the low bits of such a generator repeat
      // after very few steps.
      text += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
    }
    Vrk$clearerror();
    std::string result = Evaluate(text);
    int32_t error = Vrk$ERRORCODE();
    EXPECT_TRUE(error == 0 || error == kErrBadExpression || error == kErrUnknownName) << text;
    if (error != 0) {
      EXPECT_EQ(result, "") << text;
    }
    // A value left behind would stay under the results of later rounds, so the test stops at the
    // first text that leaves one.
    ASSERT_EQ(host::StackDepth(), 0u) << text;
  }
}

TEST_F(EvaluateTest, BoundNamesReadTheStorageAtEvaluationTimeWithoutRegardToCase) {
  char price[5];
  int32_t qty = 3;
  // The wrapper serves twice: Assign stores the pushed 12.34 into price as a packed decimal with
  // two places, then release hands the wrapper to Bind, which deletes it.
  std::unique_ptr<VarUfo> priceWrapper(Vrk$Mem2Ufo(price, kTypeDecimal, 2, 5, 0));
  Push("12.34");
  priceWrapper->Assign();
  Bind("OLD:Price", priceWrapper.release());
  Bind("old:qty", Vrk$Mem2Ufo(&qty, kTypeLong, 0, 4, 0));
  EXPECT_EQ(host::BindingCount(), 2u);

  EXPECT_EQ(Evaluate("OLD:Price * OLD:Qty"), "37.02");
  // Only the variable changes, with no new binding, and the result moves from 12.34 * 3 = 37.02 to
  // 12.34 * 10 = 123.4.
  qty = 10;
  EXPECT_EQ(Evaluate("old:PRICE * Old:Qty"), "123.4");

  char name[8];
  // Exactly 8 bytes are copied, leaving no room for a terminating zero; the wrapper is given the
  // length instead.
  std::memcpy(name, "Smith   ", 8);
  Bind("Name", new StringUfo(name, 8, 0));
  EXPECT_EQ(Evaluate("CLIP(Name) & '!'"), "Smith!");
  EXPECT_EQ(Evaluate("Name = 'Smith'"), "1");

  Push("OLD:QTY  ");  // trailing blanks are not part of a name
  Vrk$UnbindV();
  // Three names were bound by now, so 2 shows that the name in other case and with trailing blanks
  // was found and removed.
  EXPECT_EQ(host::BindingCount(), 2u);
  EXPECT_EQ(Evaluate("OLD:Qty"), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrUnknownName);
  Push("never bound");
  Vrk$UnbindV();  // nothing to remove
  EXPECT_EQ(host::BindingCount(), 2u);
}

TEST_F(EvaluateTest, SubscriptsSelectArrayElements) {
  testsupport::TestDefinition def;
  FileBlock* block = def.Field(kTypeLong, "Grid", 0, 0, nullptr, {3, 4}).Finish();
  ClassDesc layout(block->typeBlock, 1);
  // Each element holds its own position counted from 0, with the last subscript running fastest.
  // Subscripts start at 1, so Grid[2,3] is at (2 - 1) * 4 + (3 - 1) = 6, and Grid[3][4] is the
  // last one, 11.
  for (int32_t i = 0; i < 12; ++i) std::memcpy(block->record + 4 * i, &i, 4);
  Bind("Grid", layout.Field2Ufo(1, block->record, 0));
  EXPECT_EQ(Evaluate("Grid[2,3]"), "6");
  EXPECT_EQ(Evaluate("Grid[3][4] + Grid[1,1]"), "11");
  // One past either dimension is refused: 4 of 3 rows here, 5 of 4 columns below. Without the
  // check Grid[1,5] would quietly read Grid[2,1].
  EXPECT_EQ(Evaluate("Grid[4,1]"), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrBadExpression);
  EXPECT_EQ(Evaluate("Grid[1,5]"), "");
  EXPECT_EQ(Evaluate("Grid[0]"), "");
}

TEST_F(EvaluateTest, RebindingANameReplacesItsStorage) {
  int32_t a = 1;
  int32_t b = 2;
  Bind("X", Vrk$Mem2Ufo(&a, kTypeLong, 0, 4, 0));
  Bind("x", Vrk$Mem2Ufo(&b, kTypeLong, 0, 4, 0));
  // X and x are one name, so the second Bind replaces the first and the count stays at 1.
  EXPECT_EQ(host::BindingCount(), 1u);
  EXPECT_EQ(Evaluate("X"), "2");
  Push("");
  Vrk$BindV(nullptr);  // no wrapper: only the name is taken
  EXPECT_EQ(host::BindingCount(), 1u);
}

// A text is parsed once and its tree kept; what a name stands for is looked up again whenever a
// name was bound or unbound since, and the kept trees never outlive their use.
TEST_F(EvaluateTest, TheSameTextFollowsItsBindingsAcrossEvaluations) {
  const std::string text = "Total * 2 + 1";
  // The text is first evaluated while Total is unknown, so that the failure too must give way once
  // the name is bound: 5 * 2 + 1 = 11, then 7 * 2 + 1 = 15 after rebinding.
  EXPECT_EQ(Evaluate(text), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrUnknownName);
  int32_t a = 5;
  int32_t b = 7;
  Bind("Total", Vrk$Mem2Ufo(&a, kTypeLong, 0, 4, 0));
  EXPECT_EQ(Evaluate(text), "11");
  Bind("Total", Vrk$Mem2Ufo(&b, kTypeLong, 0, 4, 0));
  EXPECT_EQ(Evaluate(text), "15");
  // More texts than are kept, then the first again.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(Evaluate(std::to_string(i) + " + Total"), std::to_string(i + 7));
  // Total still refers to b, so the new value shows without another binding: 1 * 2 + 1 = 3.
  b = 1;
  EXPECT_EQ(Evaluate(text), "3");
  Push("Total");
  Vrk$UnbindV();
  EXPECT_EQ(Evaluate(text), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrUnknownName);
  // Evaluated twice so that the second call meets a text that has already failed to parse.
  EXPECT_EQ(Evaluate("1 +"), "");
  EXPECT_EQ(Evaluate("1 +"), "") << "a text that does not parse keeps failing";
  EXPECT_EQ(Vrk$ERRORCODE(), kErrBadExpression);
}

// Long chains of operators nest as deeply as parentheses do once parsed; past a bound they
// are malformed instead of exhausting the stack.
TEST_F(EvaluateTest, ChainsOfOperatorsAreBounded) {
  // The two chains lie on either side of the bound: 900 additions to 1 must still give 901, while
  // 100000 joins must be refused with an empty result.
  std::string sum = "1";
  for (int i = 0; i < 900; ++i) sum += " + 1";
  EXPECT_EQ(Evaluate(sum), "901");
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  std::string longer = "1";
  for (int i = 0; i < 100000; ++i) longer += "&1";
  EXPECT_EQ(Evaluate(longer), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrBadExpression);
}

TEST(NumberTextTest, NumbersAreShownAsPlainDecimalsOf15Digits) {
  EXPECT_EQ(host::NumberToText(0.1 + 0.2), "0.3");
  // Negative zero loses its sign in the text.
  EXPECT_EQ(host::NumberToText(-0.0), "0");
  EXPECT_EQ(host::NumberToText(1e-7), "0.0000001");
  EXPECT_EQ(host::NumberToText(1e20), "100000000000000000000");
  EXPECT_EQ(host::NumberToText(-123456789.125), "-123456789.125");
}

// The text of a number is the plain form of printf's 15 significant digits: the same text as
// reading "%.15g" back as a decimal and writing it without exponent, for any double.
std::string ThroughPrintf(double value) {
  // Both zeros, NaN and the infinities have the text 0; printf would write words such as nan or
  // inf, which are not decimals.
  if (value == 0 || !std::isfinite(value)) return "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  host::DecimalNumber number;
  std::string text;
  // The && matters: the number is written out only after the parse has filled it.
  EXPECT_TRUE(host::ParseDecimal(buffer, &number) && host::DecimalToText(number, &text));
  return text;
}

TEST(NumberTextTest, TextIsThePlainFormOfFifteenDigits) {
  const double cases[] = {1,       -1,        10,       0.5,         123.45 * 3,  9.999999999999995,
                          999999999999999.5, 1e15, 1e16,   1e-5,        -1e-300,     5e-324,
                          1.7976931348623157e308, 2.675, 0.1 * 3, 37.019999999999996, 100.0 / 3,
                          -4.35,   123456789012345678.0, 0.000123456789012345678,
                          std::nan(""), -INFINITY};
  // 999999999999999.5 needs 16 digits, so rounding to 15 carries through all the nines: printf
  // gives 1e+15 and the plain form is 1000000000000000.
  for (double v : cases) EXPECT_EQ(host::NumberToText(v), ThroughPrintf(v)) << v;
  std::mt19937_64 random(17);
  for (int round = 0; round < 20000; ++round) {
    // Random bits also yield NaN, infinities and subnormal numbers, which the comparison covers as
    // well. The fixed seed repeats the same values on every run.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);  // every exponent and fraction pattern
    // The remainder is made signed before the subtraction, because an unsigned one would wrap
    // instead of going negative. This gives -10000000 to 9999999, divided by a power of two from 1
    // to 2^19.
    double nearby = static_cast<double>(static_cast<int64_t>(random() % 20000000) - 10000000) /
                    static_cast<double>(uint64_t{1} << (random() % 20));  // everyday values
    ASSERT_EQ(host::NumberToText(v), ThroughPrintf(v)) << v;
    ASSERT_EQ(host::NumberToText(nearby), ThroughPrintf(nearby)) << nearby;
  }
}

}  // namespace
