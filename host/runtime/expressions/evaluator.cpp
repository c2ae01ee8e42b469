// The expression evaluator. Grammar, lowest precedence first:
//
//   or         := and { OR and }
//   and        := not { AND not }
//   not        := (NOT | ~) not | comparison
//   comparison := concat { (= | <> | ~= | < | > | <= | >=) concat }
//   concat     := additive { & additive }
//   additive   := term { (+ | -) term }
//   term       := unary { (* | / | %) unary }
//   unary      := (- | +) unary | power
//   power      := primary [ ^ unary ]
//   primary    := number | string | name { '[' or { , or } ']' } | function ( [or { , or }] )
//               | ( or )
//
// Nesting is bounded, so no text can exhaust the stack.
#include "host/runtime/expressions/evaluator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "host/runtime/expressions/bindings.h"
#include "host/runtime/pictures.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/values/packed_decimal.h"
#include "runtime/binding.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace host {
namespace {

constexpr int kMaxDepth = 200;
constexpr double kMaxTextLength = 1 << 20;  // LEFT and SUB never build more than this

// ---- Values ----

struct Value {
  bool isNumber = true;
  double number = 0;
  std::string text;
};

Value Num(double n) { return Value{true, n, std::string()}; }
Value Str(std::string s) { return Value{false, 0, std::move(s)}; }

double AsNumber(const Value& v) { return v.isNumber ? v.number : TextToReal(v.text); }
std::string AsText(const Value& v) { return v.isNumber ? NumberToText(v.number) : v.text; }

std::string_view Clip(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool Truth(const Value& v) {
  if (v.isNumber) return v.number != 0;
  DecimalNumber number;
  if (ParseDecimal(v.text, &number)) return !number.digits.empty();
  return !Clip(v.text).empty();
}

bool SameWord(std::string_view a, const char* b) {
  size_t n = 0;
  for (; b[n] != '\0'; ++n) {
    if (n >= a.size() || std::toupper(static_cast<unsigned char>(a[n])) != b[n]) return false;
  }
  return n == a.size();
}

// ---- Scanner ----

enum class Tok {
  kEnd,
  kNumber,
  kString,
  kName,
  kLParen,
  kRParen,
  kLBracket,
  kRBracket,
  kComma,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kPercent,
  kCaret,
  kAmp,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kTilde,
  kError,
};

struct Token {
  Token(Tok k = Tok::kEnd) : kind(k) {}  // NOLINT: tokens are made from their kind
  Tok kind;
  std::string text;
  double number = 0;
};

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNamePart(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  Token Next() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) {
      ++pos_;
    }
    if (pos_ >= s_.size()) return {Tok::kEnd};
    char c = s_[pos_];
    switch (c) {
      case '(':
        return Single(Tok::kLParen);
      case ')':
        return Single(Tok::kRParen);
      case '[':
        return Single(Tok::kLBracket);
      case ']':
        return Single(Tok::kRBracket);
      case ',':
        return Single(Tok::kComma);
      case '+':
        return Single(Tok::kPlus);
      case '-':
        return Single(Tok::kMinus);
      case '*':
        return Single(Tok::kStar);
      case '/':
        return Single(Tok::kSlash);
      case '%':
        return Single(Tok::kPercent);
      case '^':
        return Single(Tok::kCaret);
      case '&':
        return Single(Tok::kAmp);
      case '=':
        return Single(Tok::kEq);
      case '<':
        if (Ahead('>')) return Double(Tok::kNe);
        if (Ahead('=')) return Double(Tok::kLe);
        return Single(Tok::kLt);
      case '>':
        if (Ahead('=')) return Double(Tok::kGe);
        return Single(Tok::kGt);
      case '~':
        if (Ahead('=')) return Double(Tok::kNe);
        return Single(Tok::kTilde);
      case '\'':
        return QuotedString();
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return NumberToken();
      default:
        if (IsNameStart(c)) return NameToken();
        return {Tok::kError};
    }
  }

 private:
  bool Ahead(char c) const { return pos_ + 1 < s_.size() && s_[pos_ + 1] == c; }
  Token Single(Tok kind) {
    ++pos_;
    return {kind};
  }
  Token Double(Tok kind) {
    pos_ += 2;
    return {kind};
  }

  Token QuotedString() {
    Token t{Tok::kString};
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '\'') {
        if (pos_ < s_.size() && s_[pos_] == '\'') {
          t.text += '\'';
          ++pos_;
          continue;
        }
        return t;
      }
      t.text += c;
    }
    return {Tok::kError};  // not terminated
  }

  Token NumberToken() {
    size_t start = pos_;
    bool digits = false;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_, digits = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_, digits = true;
    }
    if (!digits) return {Tok::kError};
    Token t{Tok::kNumber};
    t.text = std::string(s_.substr(start, pos_ - start));
    t.number = std::strtod(t.text.c_str(), nullptr);
    return t;
  }

  Token NameToken() {
    size_t start = pos_;
    while (pos_ < s_.size() && IsNamePart(s_[pos_])) ++pos_;
    Token t{Tok::kName};
    t.text = std::string(s_.substr(start, pos_ - start));
    return t;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// ---- Parser ----

class Parser {
 public:
  explicit Parser(std::string_view text) : scanner_(text) { Advance(); }

  bool Parse(Value* out) {
    if (!Or(out)) return false;
    if (tok_.kind != Tok::kEnd) return Fail(kErrBadExpression);
    return true;
  }
  int32_t error() const { return error_; }

 private:
  // Counts one level of nesting for as long as it lives.
  struct Nest {
    explicit Nest(Parser* p) : parser(p) { ++parser->depth_; }
    ~Nest() { --parser->depth_; }
    Parser* parser;
  };

  void Advance() { tok_ = scanner_.Next(); }
  bool Fail(int32_t code) {
    if (error_ == 0) error_ = code;
    return false;
  }
  bool IsWord(const char* word) const {
    return tok_.kind == Tok::kName && SameWord(tok_.text, word);
  }
  bool Expect(Tok kind) {
    if (tok_.kind != kind) return Fail(kErrBadExpression);
    Advance();
    return true;
  }
  bool Finite(Value* v) {
    if (!std::isfinite(v->number)) return Fail(kErrBadExpression);
    return true;
  }

  bool Or(Value* out) {
    Nest nest(this);
    if (depth_ > kMaxDepth) return Fail(kErrBadExpression);
    if (!And(out)) return false;
    while (IsWord("OR")) {
      Advance();
      Value right;
      if (!And(&right)) return false;
      *out = Num(Truth(*out) || Truth(right) ? 1 : 0);
    }
    return true;
  }

  bool And(Value* out) {
    if (!Not(out)) return false;
    while (IsWord("AND")) {
      Advance();
      Value right;
      if (!Not(&right)) return false;
      *out = Num(Truth(*out) && Truth(right) ? 1 : 0);
    }
    return true;
  }

  bool Not(Value* out) {
    if (IsWord("NOT") || tok_.kind == Tok::kTilde) {
      Nest nest(this);
      if (depth_ > kMaxDepth) return Fail(kErrBadExpression);
      Advance();
      if (!Not(out)) return false;
      *out = Num(Truth(*out) ? 0 : 1);
      return true;
    }
    return Comparison(out);
  }

  bool Comparison(Value* out) {
    if (!Concat(out)) return false;
    for (;;) {
      Tok op = tok_.kind;
      if (op != Tok::kEq && op != Tok::kNe && op != Tok::kLt && op != Tok::kGt && op != Tok::kLe &&
          op != Tok::kGe) {
        return true;
      }
      Advance();
      Value right;
      if (!Concat(&right)) return false;
      int order;
      if (!out->isNumber && !right.isNumber) {
        int c = Clip(out->text).compare(Clip(right.text));
        order = c < 0 ? -1 : (c > 0 ? 1 : 0);
      } else {
        double a = AsNumber(*out);
        double b = AsNumber(right);
        order = a < b ? -1 : (a > b ? 1 : 0);
      }
      bool result = false;
      switch (op) {
        case Tok::kEq:
          result = order == 0;
          break;
        case Tok::kNe:
          result = order != 0;
          break;
        case Tok::kLt:
          result = order < 0;
          break;
        case Tok::kGt:
          result = order > 0;
          break;
        case Tok::kLe:
          result = order <= 0;
          break;
        default:
          result = order >= 0;
          break;
      }
      *out = Num(result ? 1 : 0);
    }
  }

  bool Concat(Value* out) {
    if (!Additive(out)) return false;
    while (tok_.kind == Tok::kAmp) {
      Advance();
      Value right;
      if (!Additive(&right)) return false;
      *out = Str(AsText(*out) + AsText(right));
    }
    return true;
  }

  bool Additive(Value* out) {
    if (!Term(out)) return false;
    while (tok_.kind == Tok::kPlus || tok_.kind == Tok::kMinus) {
      bool plus = tok_.kind == Tok::kPlus;
      Advance();
      Value right;
      if (!Term(&right)) return false;
      *out = Num(plus ? AsNumber(*out) + AsNumber(right) : AsNumber(*out) - AsNumber(right));
      if (!Finite(out)) return false;
    }
    return true;
  }

  bool Term(Value* out) {
    if (!Unary(out)) return false;
    while (tok_.kind == Tok::kStar || tok_.kind == Tok::kSlash || tok_.kind == Tok::kPercent) {
      Tok op = tok_.kind;
      Advance();
      Value right;
      if (!Unary(&right)) return false;
      double a = AsNumber(*out);
      double b = AsNumber(right);
      if (op != Tok::kStar && b == 0) return Fail(kErrBadExpression);
      *out = Num(op == Tok::kStar ? a * b : (op == Tok::kSlash ? a / b : std::fmod(a, b)));
      if (!Finite(out)) return false;
    }
    return true;
  }

  bool Unary(Value* out) {
    if (tok_.kind == Tok::kMinus || tok_.kind == Tok::kPlus) {
      Nest nest(this);
      if (depth_ > kMaxDepth) return Fail(kErrBadExpression);
      bool minus = tok_.kind == Tok::kMinus;
      Advance();
      if (!Unary(out)) return false;
      *out = Num(minus ? -AsNumber(*out) : AsNumber(*out));
      return true;
    }
    return Power(out);
  }

  bool Power(Value* out) {
    if (!Primary(out)) return false;
    if (tok_.kind != Tok::kCaret) return true;
    Nest nest(this);
    if (depth_ > kMaxDepth) return Fail(kErrBadExpression);
    Advance();
    Value exponent;
    if (!Unary(&exponent)) return false;
    *out = Num(std::pow(AsNumber(*out), AsNumber(exponent)));
    return Finite(out);
  }

  bool Primary(Value* out) {
    switch (tok_.kind) {
      case Tok::kNumber:
        *out = Num(tok_.number);
        Advance();
        return true;
      case Tok::kString:
        *out = Str(std::move(tok_.text));
        Advance();
        return true;
      case Tok::kLParen:
        Advance();
        if (!Or(out)) return false;
        return Expect(Tok::kRParen);
      case Tok::kName: {
        if (IsWord("AND") || IsWord("OR") || IsWord("NOT")) return Fail(kErrBadExpression);
        std::string name = std::move(tok_.text);
        Advance();
        if (tok_.kind == Tok::kLParen) return Call(name, out);
        return Variable(name, out);
      }
      default:
        return Fail(kErrBadExpression);
    }
  }

  // A list of expressions up to the closing token; the opening one is current.
  bool List(Tok close, std::vector<Value>* values) {
    Advance();
    if (tok_.kind == close && close == Tok::kRParen) {
      Advance();
      return true;
    }
    for (;;) {
      Value v;
      if (!Or(&v)) return false;
      values->push_back(std::move(v));
      if (tok_.kind == Tok::kComma) {
        Advance();
        continue;
      }
      return Expect(close);
    }
  }

  bool Variable(const std::string& name, Value* out) {
    const VarUfo* bound = FindBinding(name);
    if (bound == nullptr) return Fail(kErrUnknownName);
    std::unique_ptr<VarUfo> element;
    while (tok_.kind == Tok::kLBracket) {
      std::vector<Value> indexes;
      if (!List(Tok::kRBracket, &indexes)) return false;
      for (const Value& index : indexes) {
        double i = std::trunc(AsNumber(index));
        if (!(i >= 1 && i <= 4294967295.0)) return Fail(kErrBadExpression);
        const VarUfo* from = element ? element.get() : bound;
        VarUfo* next = from->Element(static_cast<uint32_t>(i));
        if (next == nullptr) return Fail(kErrBadExpression);
        element.reset(next);
      }
    }
    const VarUfo* w = element ? element.get() : bound;
    double number = 0;
    if (w->Number(&number)) {
      *out = Num(number);
    } else {
      w->Push();
      *out = Str(PopBytes());
    }
    return true;
  }

  bool Call(const std::string& name, Value* out) {
    std::vector<Value> args;
    if (!List(Tok::kRParen, &args)) return false;
    auto arity = [&](size_t low, size_t high) {
      return args.size() >= low && args.size() <= high ? true : Fail(kErrBadExpression);
    };
    if (SameWord(name, "UPPER") || SameWord(name, "LOWER")) {
      if (!arity(1, 1)) return false;
      std::string s = AsText(args[0]);
      bool upper = SameWord(name, "UPPER");
      for (char& c : s) {
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
      }
      *out = Str(std::move(s));
    } else if (SameWord(name, "CLIP")) {
      if (!arity(1, 1)) return false;
      *out = Str(std::string(Clip(AsText(args[0]))));
    } else if (SameWord(name, "LEFT")) {
      if (!arity(1, 2)) return false;
      std::string s = AsText(args[0]);
      double n = args.size() == 2 ? std::trunc(AsNumber(args[1])) : static_cast<double>(s.size());
      if (!(n >= 0 && n <= kMaxTextLength)) return Fail(kErrBadExpression);
      size_t first = s.find_first_not_of(' ');
      std::string left = first == std::string::npos ? std::string() : s.substr(first);
      left.resize(static_cast<size_t>(n), ' ');
      *out = Str(std::move(left));
    } else if (SameWord(name, "SUB")) {
      if (!arity(3, 3)) return false;
      std::string s = AsText(args[0]);
      double start = std::trunc(AsNumber(args[1]));
      double length = std::trunc(AsNumber(args[2]));
      double size = static_cast<double>(s.size());
      if (start < 0) start = size + start + 1;
      if (start < 1) start = 1;
      if (start > size || length <= 0) {
        *out = Str(std::string());
      } else {
        length = std::min(length, size - start + 1);
        *out = Str(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
      }
    } else if (SameWord(name, "LEN")) {
      if (!arity(1, 1)) return false;
      *out = Num(static_cast<double>(AsText(args[0]).size()));
    } else if (SameWord(name, "INT")) {
      if (!arity(1, 1)) return false;
      *out = Num(std::trunc(AsNumber(args[0])));
    } else if (SameWord(name, "ABS")) {
      if (!arity(1, 1)) return false;
      *out = Num(std::fabs(AsNumber(args[0])));
    } else if (SameWord(name, "ROUND")) {
      if (!arity(1, 2)) return false;
      *out = Num(Round(AsNumber(args[0]), args.size() == 2 ? AsNumber(args[1]) : 1));
      return Finite(out);
    } else if (SameWord(name, "FORMAT")) {
      if (!arity(2, 2)) return false;
      *out = Str(FormatPicture(AsText(args[1]), AsText(args[0])));
    } else if (SameWord(name, "DEFORMAT")) {
      if (!arity(2, 2)) return false;
      std::string picture = AsText(args[1]);
      std::string plain;
      if (!DeformatPicture(picture, AsText(args[0]), &plain)) plain = "0";
      *out = IsNumericPicture(picture) ? Num(TextToReal(plain)) : Str(std::move(plain));
    } else {
      return Fail(kErrBadExpression);  // no such function
    }
    return true;
  }

  // To the nearest multiple of step, half away from zero. A step that is a power of ten at or
  // below 1 rounds the decimal digits of the value, so that ROUND(2.675, .01) is 2.68.
  static double Round(double x, double step) {
    step = std::fabs(step);
    if (step == 0 || !std::isfinite(step)) return x;
    double k = std::round(std::log10(step));
    if (k <= 0 && k >= -30 && std::fabs(std::pow(10.0, k) - step) <= step * 1e-12) {
      DecimalNumber number;
      if (ParseDecimal(NumberToText(x), &number)) {
        uint32_t places = static_cast<uint32_t>(-k);
        bool overflow = false;
        std::string digits = ScaledDigits(number, places, 400, &overflow);
        if (!overflow) {
          return std::strtod(DigitsToText(number.negative, digits, places).c_str(), nullptr);
        }
      }
    }
    double q = x / step;
    return std::copysign(std::floor(std::fabs(q) * (1 + 1e-12) + 0.5), q) * step;
  }

  Scanner scanner_;
  Token tok_;
  int32_t error_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string NumberToText(double value) {
  if (value == 0 || !std::isfinite(value)) return "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  DecimalNumber number;
  std::string text;
  if (ParseDecimal(buffer, &number) && DecimalToText(number, &text)) return text;
  return buffer;
}

int32_t EvaluateExpression(std::string_view text, std::string* result) {
  result->clear();
  try {
    Parser parser(text);
    Value value;
    if (!parser.Parse(&value)) return parser.error() ? parser.error() : kErrBadExpression;
    *result = AsText(value);
    return 0;
  } catch (const std::exception&) {
    // Nothing here throws by design; should memory run out, the expression still only fails.
    result->clear();
    return kErrBadExpression;
  }
}

}  // namespace host

extern "C" void Vrk$Evaluate() {
  std::string text = host::PopBytes();
  std::string result;
  int32_t code = host::EvaluateExpression(text, &result);
  if (code != 0) {
    Vrk$seterror(code);
    Vrk$PushCString("");
    return;
  }
  Vrk$clearerror();
  Vrk$PushString(result.data(), static_cast<uint32_t>(result.size()));
}
