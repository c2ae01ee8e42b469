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
// Nesting is bounded, so no text can exhaust the stack. A text is parsed into a tree once and
// the tree kept for the next evaluation of the same text; evaluating walks the tree.
#include "host/runtime/expressions/evaluator.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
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

// ---- Parse tree ----

// One node of an expression: a constant, a bound name (with the index lists of its subscripts),
// an operator over its operands, or a function call over its arguments. Names are looked up
// each time the tree is evaluated, so one tree serves as long as its text does, whatever is
// bound at the moment.
enum class Fn { kUpper, kLower, kClip, kLeft, kSub, kLen, kInt, kAbs, kRound, kFormat, kDeformat };

struct Node {
  enum Kind { kConstant, kVariable, kNegate, kPlus, kNot, kBinary, kCall } kind;
  Tok op = Tok::kEnd;  // kBinary: the operator (OR and AND as kName with text)
  bool isOr = false;   // kBinary over kName: OR, else AND
  Fn fn = Fn::kUpper;  // kCall
  Value constant;      // kConstant
  std::string name;    // kVariable
  std::vector<std::unique_ptr<Node>> operands;  // kVariable: every index of every subscript
  uint32_t height = 1;  // the longest path to a leaf, counting this node
  // kVariable: the wrapper the name was bound to when last looked up, and the bindings'
  // generation of that look-up, so that a tree evaluated once per record finds its names once.
  mutable const VarUfo* bound = nullptr;
  mutable uint64_t boundAt = 0;
};

// The wrapper bound to a variable's name now, or null.
const VarUfo* BindingOf(const Node& n) {
  uint64_t now = BindingGeneration();
  if (n.boundAt != now) {
    n.bound = FindBinding(n.name);
    n.boundAt = now;
  }
  return n.bound;
}

// Evaluating (and destroying) a tree recurses once per level, so a text whose tree would be
// taller than this is malformed, however its operators are chained.
constexpr uint32_t kMaxTreeHeight = 1000;

using NodePtr = std::unique_ptr<Node>;

NodePtr MakeNode(Node::Kind kind) {
  NodePtr n = std::make_unique<Node>();
  n->kind = kind;
  return n;
}

// Makes n the parent of operand, keeping its height.
void Adopt(Node* n, NodePtr operand) {
  n->height = std::max(n->height, operand->height + 1);
  n->operands.push_back(std::move(operand));
}

NodePtr Binary(Tok op, NodePtr left, NodePtr right) {
  NodePtr n = MakeNode(Node::kBinary);
  n->op = op;
  Adopt(n.get(), std::move(left));
  Adopt(n.get(), std::move(right));
  return n;
}

struct FunctionName {
  const char* name;
  Fn fn;
  size_t low, high;  // argument counts
};
const FunctionName kFunctions[] = {
    {"UPPER", Fn::kUpper, 1, 1}, {"LOWER", Fn::kLower, 1, 1},   {"CLIP", Fn::kClip, 1, 1},
    {"LEFT", Fn::kLeft, 1, 2},   {"SUB", Fn::kSub, 3, 3},       {"LEN", Fn::kLen, 1, 1},
    {"INT", Fn::kInt, 1, 1},     {"ABS", Fn::kAbs, 1, 1},       {"ROUND", Fn::kRound, 1, 2},
    {"FORMAT", Fn::kFormat, 2, 2}, {"DEFORMAT", Fn::kDeformat, 2, 2},
};

// ---- Parser ----

// Builds the tree of a text; it computes nothing, so that the tree can be evaluated again and
// again without parsing the text again.
class Parser {
 public:
  explicit Parser(std::string_view text) : scanner_(text) { Advance(); }

  bool Parse(NodePtr* out) {
    if (!Or(out)) return false;
    if (tok_.kind != Tok::kEnd) return Fail();
    return !tooTall_;
  }

 private:
  // Counts one level of nesting for as long as it lives.
  struct Nest {
    explicit Nest(Parser* p) : parser(p) { ++parser->depth_; }
    ~Nest() { --parser->depth_; }
    Parser* parser;
  };

  void Advance() { tok_ = scanner_.Next(); }
  bool Fail() { return false; }
  // Fails once the tree made so far is too tall; called after each node is made.
  bool Fits(const NodePtr& n) {
    if (n->height > kMaxTreeHeight) tooTall_ = true;
    return !tooTall_;
  }
  bool IsWord(const char* word) const {
    return tok_.kind == Tok::kName && SameWord(tok_.text, word);
  }
  bool Expect(Tok kind) {
    if (tok_.kind != kind) return Fail();
    Advance();
    return true;
  }

  bool Or(NodePtr* out) {
    Nest nest(this);
    if (depth_ > kMaxDepth) return Fail();
    if (!And(out)) return false;
    while (IsWord("OR")) {
      Advance();
      NodePtr right;
      if (!And(&right)) return false;
      *out = Binary(Tok::kName, std::move(*out), std::move(right));
      (*out)->isOr = true;
      if (!Fits(*out)) return false;
    }
    return true;
  }

  bool And(NodePtr* out) {
    if (!Not(out)) return false;
    while (IsWord("AND")) {
      Advance();
      NodePtr right;
      if (!Not(&right)) return false;
      *out = Binary(Tok::kName, std::move(*out), std::move(right));
      if (!Fits(*out)) return false;
    }
    return true;
  }

  bool Not(NodePtr* out) {
    if (IsWord("NOT") || tok_.kind == Tok::kTilde) {
      Nest nest(this);
      if (depth_ > kMaxDepth) return Fail();
      Advance();
      NodePtr operand;
      if (!Not(&operand)) return false;
      *out = MakeNode(Node::kNot);
      Adopt(out->get(), std::move(operand));
      return Fits(*out);
    }
    return Comparison(out);
  }

  bool Comparison(NodePtr* out) {
    if (!Concat(out)) return false;
    for (;;) {
      Tok op = tok_.kind;
      if (op != Tok::kEq && op != Tok::kNe && op != Tok::kLt && op != Tok::kGt && op != Tok::kLe &&
          op != Tok::kGe) {
        return true;
      }
      Advance();
      NodePtr right;
      if (!Concat(&right)) return false;
      *out = Binary(op, std::move(*out), std::move(right));
      if (!Fits(*out)) return false;
    }
  }

  bool Concat(NodePtr* out) {
    if (!Additive(out)) return false;
    while (tok_.kind == Tok::kAmp) {
      Advance();
      NodePtr right;
      if (!Additive(&right)) return false;
      *out = Binary(Tok::kAmp, std::move(*out), std::move(right));
      if (!Fits(*out)) return false;
    }
    return true;
  }

  bool Additive(NodePtr* out) {
    if (!Term(out)) return false;
    while (tok_.kind == Tok::kPlus || tok_.kind == Tok::kMinus) {
      Tok op = tok_.kind;
      Advance();
      NodePtr right;
      if (!Term(&right)) return false;
      *out = Binary(op, std::move(*out), std::move(right));
      if (!Fits(*out)) return false;
    }
    return true;
  }

  bool Term(NodePtr* out) {
    if (!Unary(out)) return false;
    while (tok_.kind == Tok::kStar || tok_.kind == Tok::kSlash || tok_.kind == Tok::kPercent) {
      Tok op = tok_.kind;
      Advance();
      NodePtr right;
      if (!Unary(&right)) return false;
      *out = Binary(op, std::move(*out), std::move(right));
      if (!Fits(*out)) return false;
    }
    return true;
  }

  bool Unary(NodePtr* out) {
    if (tok_.kind == Tok::kMinus || tok_.kind == Tok::kPlus) {
      Nest nest(this);
      if (depth_ > kMaxDepth) return Fail();
      bool minus = tok_.kind == Tok::kMinus;
      Advance();
      NodePtr operand;
      if (!Unary(&operand)) return false;
      *out = MakeNode(minus ? Node::kNegate : Node::kPlus);
      Adopt(out->get(), std::move(operand));
      return Fits(*out);
    }
    return Power(out);
  }

  bool Power(NodePtr* out) {
    if (!Primary(out)) return false;
    if (tok_.kind != Tok::kCaret) return true;
    Nest nest(this);
    if (depth_ > kMaxDepth) return Fail();
    Advance();
    NodePtr exponent;
    if (!Unary(&exponent)) return false;
    *out = Binary(Tok::kCaret, std::move(*out), std::move(exponent));
    return Fits(*out);
  }

  bool Primary(NodePtr* out) {
    switch (tok_.kind) {
      case Tok::kNumber:
        *out = MakeNode(Node::kConstant);
        (*out)->constant = Num(tok_.number);
        Advance();
        return true;
      case Tok::kString:
        *out = MakeNode(Node::kConstant);
        (*out)->constant = Str(std::move(tok_.text));
        Advance();
        return true;
      case Tok::kLParen:
        Advance();
        if (!Or(out)) return false;
        return Expect(Tok::kRParen);
      case Tok::kName: {
        if (IsWord("AND") || IsWord("OR") || IsWord("NOT")) return Fail();
        std::string name = std::move(tok_.text);
        Advance();
        if (tok_.kind == Tok::kLParen) return Call(name, out);
        return Variable(std::move(name), out);
      }
      default:
        return Fail();
    }
  }

  // A list of expressions up to the closing token; the opening one is current.
  bool List(Tok close, std::vector<NodePtr>* values) {
    Advance();
    if (tok_.kind == close && close == Tok::kRParen) {
      Advance();
      return true;
    }
    for (;;) {
      NodePtr v;
      if (!Or(&v)) return false;
      values->push_back(std::move(v));
      if (tok_.kind == Tok::kComma) {
        Advance();
        continue;
      }
      return Expect(close);
    }
  }

  bool Variable(std::string name, NodePtr* out) {
    *out = MakeNode(Node::kVariable);
    (*out)->name = std::move(name);
    while (tok_.kind == Tok::kLBracket) {
      std::vector<NodePtr> indexes;
      if (!List(Tok::kRBracket, &indexes)) return false;
      for (NodePtr& i : indexes) Adopt(out->get(), std::move(i));
    }
    return Fits(*out);
  }

  bool Call(const std::string& name, NodePtr* out) {
    *out = MakeNode(Node::kCall);
    std::vector<NodePtr> args;
    if (!List(Tok::kRParen, &args)) return false;
    for (NodePtr& a : args) Adopt(out->get(), std::move(a));
    if (!Fits(*out)) return false;
    size_t count = (*out)->operands.size();
    for (const FunctionName& f : kFunctions) {
      if (!SameWord(name, f.name)) continue;
      if (count < f.low || count > f.high) return Fail();
      (*out)->fn = f.fn;
      return true;
    }
    return Fail();  // no such function
  }

  Scanner scanner_;
  Token tok_;
  int depth_ = 0;
  bool tooTall_ = false;
};

// ---- Evaluation ----

// Computes a tree over the names bound at this moment. Every operand is computed, left to
// right, before its operator, and the first failure ends the evaluation with its error code.
class Evaluator {
 public:
  bool Evaluate(const Node& n, Value* out) {
    switch (n.kind) {
      case Node::kConstant:
        *out = n.constant;
        return true;
      case Node::kVariable:
        return Variable(n, out);
      case Node::kNegate:
      case Node::kPlus:
        if (!Evaluate(*n.operands[0], out)) return false;
        *out = Num(n.kind == Node::kNegate ? -AsNumber(*out) : AsNumber(*out));
        return true;
      case Node::kNot:
        if (!Evaluate(*n.operands[0], out)) return false;
        *out = Num(Truth(*out) ? 0 : 1);
        return true;
      case Node::kBinary:
        return BinaryOperation(n, out);
      case Node::kCall:
        return Call(n, out);
    }
    return Fail(kErrBadExpression);
  }
  int32_t error() const { return error_; }

 private:
  bool Fail(int32_t code) {
    if (error_ == 0) error_ = code;
    return false;
  }
  bool Finite(Value* v) {
    if (!std::isfinite(v->number)) return Fail(kErrBadExpression);
    return true;
  }

  bool BinaryOperation(const Node& n, Value* out) {
    Value right;
    if (!Evaluate(*n.operands[0], out) || !Evaluate(*n.operands[1], &right)) return false;
    switch (n.op) {
      case Tok::kName:
        *out = Num((n.isOr ? Truth(*out) || Truth(right) : Truth(*out) && Truth(right)) ? 1 : 0);
        return true;
      case Tok::kAmp:
        *out = Str(AsText(*out) + AsText(right));
        return true;
      case Tok::kPlus:
      case Tok::kMinus:
        *out = Num(n.op == Tok::kPlus ? AsNumber(*out) + AsNumber(right)
                                      : AsNumber(*out) - AsNumber(right));
        return Finite(out);
      case Tok::kStar:
      case Tok::kSlash:
      case Tok::kPercent: {
        double a = AsNumber(*out);
        double b = AsNumber(right);
        if (n.op != Tok::kStar && b == 0) return Fail(kErrBadExpression);
        *out = Num(n.op == Tok::kStar ? a * b : (n.op == Tok::kSlash ? a / b : std::fmod(a, b)));
        return Finite(out);
      }
      case Tok::kCaret:
        *out = Num(std::pow(AsNumber(*out), AsNumber(right)));
        return Finite(out);
      default:
        return Comparison(n.op, out, right);
    }
  }

  bool Comparison(Tok op, Value* out, const Value& right) {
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
    return true;
  }

  bool Variable(const Node& n, Value* out) {
    const VarUfo* bound = BindingOf(n);
    if (bound == nullptr) return Fail(kErrUnknownName);
    std::unique_ptr<VarUfo> element;
    for (const NodePtr& indexNode : n.operands) {
      Value index;
      if (!Evaluate(*indexNode, &index)) return false;
      double i = std::trunc(AsNumber(index));
      if (!(i >= 1 && i <= 4294967295.0)) return Fail(kErrBadExpression);
      const VarUfo* from = element ? element.get() : bound;
      VarUfo* next = from->Element(static_cast<uint32_t>(i));
      if (next == nullptr) return Fail(kErrBadExpression);
      element.reset(next);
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

  bool Call(const Node& n, Value* out) {
    std::vector<Value> args(n.operands.size());
    for (size_t i = 0; i < n.operands.size(); ++i) {
      if (!Evaluate(*n.operands[i], &args[i])) return false;
    }
    switch (n.fn) {
      case Fn::kUpper:
      case Fn::kLower: {
        std::string s = AsText(args[0]);
        bool upper = n.fn == Fn::kUpper;
        for (char& c : s) {
          c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                      : std::tolower(static_cast<unsigned char>(c)));
        }
        *out = Str(std::move(s));
        return true;
      }
      case Fn::kClip:
        *out = Str(std::string(Clip(AsText(args[0]))));
        return true;
      case Fn::kLeft: {
        std::string s = AsText(args[0]);
        double len =
            args.size() == 2 ? std::trunc(AsNumber(args[1])) : static_cast<double>(s.size());
        if (!(len >= 0 && len <= kMaxTextLength)) return Fail(kErrBadExpression);
        size_t first = s.find_first_not_of(' ');
        std::string left = first == std::string::npos ? std::string() : s.substr(first);
        left.resize(static_cast<size_t>(len), ' ');
        *out = Str(std::move(left));
        return true;
      }
      case Fn::kSub: {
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
        return true;
      }
      case Fn::kLen:
        *out = Num(static_cast<double>(AsText(args[0]).size()));
        return true;
      case Fn::kInt:
        *out = Num(std::trunc(AsNumber(args[0])));
        return true;
      case Fn::kAbs:
        *out = Num(std::fabs(AsNumber(args[0])));
        return true;
      case Fn::kRound:
        *out = Num(Round(AsNumber(args[0]), args.size() == 2 ? AsNumber(args[1]) : 1));
        return Finite(out);
      case Fn::kFormat:
        *out = Str(FormatPicture(AsText(args[1]), AsText(args[0])));
        return true;
      case Fn::kDeformat: {
        std::string picture = AsText(args[1]);
        std::string plain;
        if (!DeformatPicture(picture, AsText(args[0]), &plain)) plain = "0";
        *out = IsNumericPicture(picture) ? Num(TextToReal(plain)) : Str(std::move(plain));
        return true;
      }
    }
    return Fail(kErrBadExpression);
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

  int32_t error_ = 0;
};

// The trees of the texts evaluated lately, by text: a program evaluates the same few texts
// once per record (a conversion's assignments, a view's filter), and parsing is most of the
// cost of a short expression. A text that does not parse is kept too (as no tree). Bounded:
// when full, the cache starts again empty.
class TreeCache {
 public:
  // The tree of the text, parsed now if it is not kept; null when the text does not parse.
  const Node* TreeOf(std::string_view text) {
    if (lastText_ != nullptr && *lastText_ == text) return lastTree_;
    auto found = trees_.find(text);
    if (found == trees_.end()) {
      if (trees_.size() >= kMaxTrees) {
        lastText_ = nullptr;
        trees_.clear();
      }
      NodePtr tree;
      Parser parser(text);
      if (!parser.Parse(&tree)) tree.reset();
      found = trees_.emplace(std::string(text), std::move(tree)).first;
    }
    lastText_ = &found->first;
    lastTree_ = found->second.get();
    return lastTree_;
  }

 private:
  static constexpr size_t kMaxTrees = 64;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, NodePtr, TextHash, std::equal_to<>> trees_;
  // The text found last and its tree, looked at before the others: a record loop evaluates
  // the same text again and again. Both are the map's own (an entry does not move while the
  // map grows) and are forgotten before the map is cleared.
  const std::string* lastText_ = nullptr;
  const Node* lastTree_ = nullptr;
};

thread_local TreeCache gTrees;

// What a tree needs of the names bound now, checked without computing anything: every name
// bound, and a subscript only where the value has that many dimensions. The values themselves
// (a divisor, a subscript's size) are the evaluation's to judge, record by record.
int32_t CheckNames(const Node& n) {
  for (const NodePtr& operand : n.operands) {
    if (int32_t code = CheckNames(*operand)) return code;
  }
  if (n.kind != Node::kVariable) return 0;
  const VarUfo* bound = BindingOf(n);
  if (bound == nullptr) return kErrUnknownName;
  std::unique_ptr<VarUfo> element;
  for (size_t i = 0; i < n.operands.size(); ++i) {
    const VarUfo* from = element ? element.get() : bound;
    if (from->ElementCount() == 0) return kErrBadExpression;  // not an array at this level
    element.reset(from->Element(1));
    if (element == nullptr) return kErrBadExpression;
  }
  return 0;
}

}  // namespace

namespace {

// Evaluates the text into its value; 0, or the error code.
int32_t EvaluateValue(std::string_view text, Value* value) {
  try {
    const Node* tree = gTrees.TreeOf(text);
    if (tree == nullptr) return kErrBadExpression;
    Evaluator evaluator;
    if (!evaluator.Evaluate(*tree, value)) {
      return evaluator.error() ? evaluator.error() : kErrBadExpression;
    }
    return 0;
  } catch (const std::exception&) {
    // Nothing here throws by design; should memory run out, the expression still only fails.
    return kErrBadExpression;
  }
}

}  // namespace

int32_t EvaluateExpression(std::string_view text, std::string* result) {
  result->clear();
  Value value;
  int32_t code = EvaluateValue(text, &value);
  if (code != 0) return code;
  try {
    *result = AsText(value);
  } catch (const std::exception&) {
    result->clear();
    return kErrBadExpression;
  }
  return 0;
}

int32_t CheckExpression(std::string_view text) {
  try {
    const Node* tree = gTrees.TreeOf(text);
    return tree == nullptr ? kErrBadExpression : CheckNames(*tree);
  } catch (const std::exception&) {
    return kErrBadExpression;
  }
}

}  // namespace host

extern "C" void Vrk$CheckExpression() {
  std::string text = host::PopBytes();
  int32_t code = host::CheckExpression(text);
  if (code != 0) {
    Vrk$seterror(code);
  } else {
    Vrk$clearerror();
  }
}

extern "C" void Vrk$Evaluate() {
  // The popped bytes stay readable until the next push: the text is only parsed (or its tree
  // looked up) before anything is pushed.
  std::string_view text = host::PopView();
  host::Value value;
  int32_t code = host::EvaluateValue(text, &value);
  if (code != 0) {
    Vrk$seterror(code);
    Vrk$PushCString("");
    return;
  }
  Vrk$clearerror();
  // A number goes on the stack as the number it is, to be popped as its text or its value.
  if (value.isNumber) {
    host::PushRoundedReal(value.number);
  } else {
    Vrk$PushString(value.text.data(), static_cast<uint32_t>(value.text.size()));
  }
}
