// The filter language of dynamic indexes: a scanner, a recursive-descent parser into a small
// tree, and its evaluation over a record.
#include "host/drivers/spandrex/record_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"

namespace host::spandrex {

// The kind decides which members count: kNegate and kNot use left alone, kBinary uses op and both
// children, and the leaves use number, text or field.
struct RecordFilter::Node {
  enum Kind { kNumber, kText, kField, kNegate, kNot, kBinary } kind = kNumber;
  double number = 0;
  std::string text;
  uint32_t field = 0;  // index into fields_
  std::string op;      // kBinary
  std::unique_ptr<Node> left, right;
  uint32_t depth = 1;  // of the tree below, this node included
};

namespace {

using Node = RecordFilter::Node;

// Deeper expressions are refused: evaluation recurses through the tree.
constexpr uint32_t kMaxDepth = 256;

// isText decides which of the two members holds the value. Comparisons and logical operators give
// the numbers 1 and 0.
struct Value {
  bool isText = false;
  double number = 0;
  std::string text;
};

std::string_view Clip(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so other letters in a label must match byte for byte.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return u;
}

double AsNumber(const Value& v) { return v.isText ? host::TextToReal(v.text) : v.number; }

// A text is true unless it is empty or all blanks, so the text '0' is true while the number 0 is
// false.
bool Truth(const Value& v) { return v.isText ? !Clip(v.text).empty() : v.number != 0; }

std::string AsText(const Value& v) { return v.isText ? v.text : host::RealToText(v.number); }

Value Number(double n) {
  Value v;
  v.number = n;
  return v;
}

struct Token {
  enum Kind { kEnd, kNumber, kText, kName, kOperator, kError } kind = kEnd;
  std::string text;
  double number = 0;
};

bool IsNameStart(char c) {
  // The cast matters where char is signed: bytes from 0xC0 up would be negative there and fail the
  // comparison.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0xC0;
}
// A colon may follow the first character, so a prefixed label such as CUS:NAME is one token.
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == ':'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Holds one token of lookahead, scanned already by the constructor. The text is kept by reference
// and must outlive the scanner.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) { Advance(); }
  const Token& current() const { return current_; }

  void Advance() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    // The fresh token is kEnd, so advancing at the end of the text keeps yielding kEnd.
    current_ = Token();
    if (at_ >= text_.size()) return;
    char c = text_[at_];
    if (IsDigit(c) || (c == '.' && at_ + 1 < text_.size() && IsDigit(text_[at_ + 1]))) {
      size_t start = at_;
      while (at_ < text_.size() && (IsDigit(text_[at_]) || text_[at_] == '.')) ++at_;
      current_.kind = Token::kNumber;
      // The run holds digits and points only, so there are no exponents: 1e5 scans as the number 1
      // and the name e5, which Compile refuses as leftover text.
      current_.number = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
      return;
    }
    if (c == '\'') {
      ++at_;
      std::string text;
      while (true) {
        if (at_ >= text_.size()) {
          current_.kind = Token::kError;
          return;
        }
        if (text_[at_] == '\'') {
          // A doubled quote stands for one quote inside the text: 'it''s' gives it's.
          if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
            text += '\'';
            at_ += 2;
            continue;
          }
          ++at_;
          break;
        }
        text += text_[at_++];
      }
      current_.kind = Token::kText;
      current_.text = text;
      return;
    }
    if (IsNameStart(c)) {
      size_t start = at_;
      while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
      current_.text = text_.substr(start, at_ - start);
      std::string word = Upper(current_.text);
      current_.kind =
          word == "AND" || word == "OR" || word == "NOT" ? Token::kOperator : Token::kName;
      // At compares operator text exactly, so the word operators are stored in upper case however
      // they were typed.
      if (current_.kind == Token::kOperator) current_.text = word;
      return;
    }
    // Tried before the single characters, or <= would scan as < followed by =. The alternative
    // spellings are folded here, so the parser and Evaluate meet just one form of each operator.
    static const char* const kTwo[] = {"<>", "~=", "<=", ">=", "=<", "=>"};
    for (const char* op : kTwo) {
      if (text_.compare(at_, 2, op) == 0) {
        current_.kind = Token::kOperator;
        std::string o(op);
        current_.text = o == "=<" ? "<=" : o == "=>" ? ">=" : o == "~=" ? "<>" : o;
        at_ += 2;
        return;
      }
    }
    if (std::string_view("=<>~+-*/&()").find(c) != std::string_view::npos) {
      current_.kind = Token::kOperator;
      current_.text = std::string(1, c);
      ++at_;
      return;
    }
    current_.kind = Token::kError;
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
  Token current_;
};

// Recursive descent from the loosest operators to the tightest: Or, And, Not, Comparison, Sum,
// Term, Factor. The loops group to the left, so 10 - 4 - 3 is 3. Each method returns a node even
// after an error, which spares callers null checks; the tree is usable only while error is
// kErrNone.
class Parser {
 public:
  Parser(Scanner* scanner, const TableDefinition& definition)
      : s_(scanner), definition_(definition) {}
  int32_t error = kErrNone;

  std::unique_ptr<Node> Expression() { return Or(); }

 private:
  bool At(const char* op) const {
    return s_->current().kind == Token::kOperator && s_->current().text == op;
  }

  std::unique_ptr<Node> Binary(std::string op, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->kind = Node::kBinary;
    n->op = std::move(op);
    n->depth = std::max(l->depth, r->depth) + 1;
    // A long chain such as 1 + 1 + 1 is parsed in a loop and adds no nesting, yet its tree gets
    // one level deeper with each operator. Only this check bounds it.
    if (n->depth > kMaxDepth) Fail(kErrBadExpression);
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  // Counts nesting while parsing, so that deep text fails before it exhausts the stack.
  struct Nesting {
    // Not and Factor each hold one of these, and every recursion of the grammar passes through at
    // least one of them. A parenthesis costs two levels, so 127 of them around a name reach 256
    // and still pass, while 128 fail.
    explicit Nesting(Parser* p) : parser(p) {
      if (++parser->nesting_ > kMaxDepth) parser->Fail(kErrBadExpression);
    }
    ~Nesting() { --parser->nesting_; }
    Parser* parser;
  };

  std::unique_ptr<Node> Or() {
    auto left = And();
    while (error == kErrNone && At("OR")) {
      s_->Advance();
      left = Binary("OR", std::move(left), And());
    }
    return left;
  }

  std::unique_ptr<Node> And() {
    auto left = Not();
    while (error == kErrNone && At("AND")) {
      s_->Advance();
      left = Binary("AND", std::move(left), Not());
    }
    return left;
  }

  std::unique_ptr<Node> Not() {
    Nesting nesting(this);
    // Returning before any further descent lets the parser unwind at once when the nesting limit
    // is hit.
    if (error != kErrNone) return std::make_unique<Node>();
    // NOT binds more loosely than a comparison, so NOT a = b negates the whole comparison. It is
    // not accepted inside an operand: a = NOT b ends in Factor as a bad expression.
    if (At("NOT") || At("~")) {
      s_->Advance();
      auto n = std::make_unique<Node>();
      n->kind = Node::kNot;
      n->left = Not();
      n->depth = n->left->depth + 1;
      return n;
    }
    return Comparison();
  }

  std::unique_ptr<Node> Comparison() {
    auto left = Sum();
    // Takes one comparison at most. In a < b < c the second < is left unread, and Compile refuses
    // it unless it is put in parentheses.
    for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
      if (error == kErrNone && At(op)) {
        std::string o = op;
        s_->Advance();
        return Binary(o, std::move(left), Sum());
      }
    }
    return left;
  }

  std::unique_ptr<Node> Sum() {
    auto left = Term();
    while (error == kErrNone && (At("+") || At("-") || At("&"))) {
      // Copied before Advance, which overwrites the current token.
      std::string op = s_->current().text;
      s_->Advance();
      left = Binary(op, std::move(left), Term());
    }
    return left;
  }

  std::unique_ptr<Node> Term() {
    auto left = Factor();
    while (error == kErrNone && (At("*") || At("/"))) {
      std::string op = s_->current().text;
      s_->Advance();
      left = Binary(op, std::move(left), Factor());
    }
    return left;
  }

  std::unique_ptr<Node> Factor() {
    Nesting nesting(this);
    auto n = std::make_unique<Node>();
    if (error != kErrNone) return n;
    // This refers to the scanner's own token, so whatever is needed from it must be taken before
    // the next Advance.
    const Token& t = s_->current();
    if (t.kind == Token::kOperator && t.text == "-") {
      s_->Advance();
      n->kind = Node::kNegate;
      // The minus takes a single factor, so -2 * 3 is (-2) * 3, and repeated signs nest.
      n->left = Factor();
      n->depth = n->left->depth + 1;
      return n;
    }
    if (t.kind == Token::kOperator && t.text == "(") {
      s_->Advance();
      auto inner = Expression();
      // Also reached when the inner expression has already failed; Fail then leaves the earlier
      // code in place.
      if (!At(")")) {
        Fail(kErrBadExpression);
        return n;
      }
      s_->Advance();
      return inner;
    }
    if (t.kind == Token::kNumber) {
      n->kind = Node::kNumber;
      n->number = t.number;
    } else if (t.kind == Token::kText) {
      n->kind = Node::kText;
      n->text = t.text;
    } else if (t.kind == Token::kName) {
      uint32_t number = FieldNumberByLabel(definition_, t.text);
      // Field numbers are 1-based with 0 for no match, which must be tested before indexing. A
      // group is refused like an unknown name.
      if (number == 0 || definition_.fields[number - 1].type == kTypeGroup) {
        Fail(kErrUnknownName);
        return n;
      }
      n->kind = Node::kField;
      n->field = number - 1;
    } else {
      Fail(kErrBadExpression);
      return n;
    }
    s_->Advance();
    return n;
  }

  void Fail(int32_t code) {
    // The first error is the one reported: an unknown name in an unclosed parenthesis stays
    // kErrUnknownName.
    if (error == kErrNone) error = code;
  }

  Scanner* s_;
  const TableDefinition& definition_;
  uint32_t nesting_ = 0;
};

// Works bottom up and has no error result, so every operator yields some value for any operands.
// The recursion goes as deep as the tree, which is why the parser limits depth.
Value Evaluate(const Node& n, const std::vector<FieldLayout>& fields, const char* record) {
  switch (n.kind) {
    case Node::kNumber:
      return Number(n.number);
    case Node::kText: {
      Value v;
      v.isText = true;
      v.text = n.text;
      return v;
    }
    case Node::kField: {
      FieldValue f = ReadFieldValue(fields[n.field], record);
      Value v;
      v.isText = f.isText;
      v.number = f.number;
      v.text = std::move(f.text);
      return v;
    }
    case Node::kNegate:
      return Number(-AsNumber(Evaluate(*n.left, fields, record)));
    case Node::kNot:
      return Number(Truth(Evaluate(*n.left, fields, record)) ? 0 : 1);
    case Node::kBinary:
      break;
  }
  if (n.op == "AND") {
    // The right side is evaluated only when the left side doesn't settle the result.
    return Number(Truth(Evaluate(*n.left, fields, record)) &&
                  Truth(Evaluate(*n.right, fields, record)));
  }
  if (n.op == "OR") {
    return Number(Truth(Evaluate(*n.left, fields, record)) ||
                  Truth(Evaluate(*n.right, fields, record)));
  }
  Value l = Evaluate(*n.left, fields, record);
  Value r = Evaluate(*n.right, fields, record);
  // Numbers are turned into text, and neither side is clipped, so trailing blanks in the left text
  // stay in the joined one.
  if (n.op == "&") {
    Value v;
    v.isText = true;
    v.text = AsText(l) + AsText(r);
    return v;
  }
  if (n.op == "+") return Number(AsNumber(l) + AsNumber(r));
  if (n.op == "-") return Number(AsNumber(l) - AsNumber(r));
  if (n.op == "*") return Number(AsNumber(l) * AsNumber(r));
  if (n.op == "/") {
    double d = AsNumber(r);
    // Division by zero gives 0 rather than an infinity.
    return Number(d == 0 ? 0 : AsNumber(l) / d);
  }
  int order;
  // Two texts compare by bytes, with case but without trailing blanks, so 'AB ' equals 'AB'. If
  // either side is a number, both compare as numbers.
  if (l.isText && r.isText) {
    int c = Clip(l.text).compare(Clip(r.text));
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
  } else {
    double a = AsNumber(l), b = AsNumber(r);
    order = a < b ? -1 : a > b ? 1 : 0;
  }
  if (n.op == "=") return Number(order == 0);
  if (n.op == "<>") return Number(order != 0);
  if (n.op == "<") return Number(order < 0);
  if (n.op == "<=") return Number(order <= 0);
  if (n.op == ">") return Number(order > 0);
  return Number(order >= 0);  // ">="
}

}  // namespace

uint32_t FieldNumberByLabel(const TableDefinition& definition, const std::string& label) {
  std::string wanted = Upper(label);
  // Full labels are tried over all fields first, so NAME finds a field labelled NAME even when
  // CUS:NAME comes earlier. Within each pass the first match wins.
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    if (Upper(definition.fields[i].label) == wanted) return static_cast<uint32_t>(i + 1);
  }
  // Without the prefix: the part after the label's last colon.
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const std::string& l = definition.fields[i].label;
    size_t colon = l.find_last_of(':');
    if (colon != std::string::npos && Upper(l.substr(colon + 1)) == wanted) {
      return static_cast<uint32_t>(i + 1);
    }
  }
  return 0;
}

// Defined here, where Node is complete, because destroying the owned tree needs its full type.
RecordFilter::RecordFilter() = default;
RecordFilter::~RecordFilter() = default;

int32_t RecordFilter::Compile(const std::string& text, const TableDefinition& definition) {
  // Dropped before parsing, so after a failed Compile there is no tree and Matches accepts every
  // record; callers must heed the returned code.
  root_.reset();
  // Field nodes hold indexes into this list, so it must come from the same definition the parser
  // looks names up in.
  fields_ = definition.fields;
  Scanner scanner(text);
  Parser parser(&scanner, definition);
  std::unique_ptr<Node> root = parser.Expression();
  if (parser.error != kErrNone) return parser.error;
  // The parser stops at the first token it can't use, so text such as a b or a ) gets this far
  // without an error.
  if (scanner.current().kind != Token::kEnd) return kErrBadExpression;
  root_ = std::move(root);
  return kErrNone;
}

bool RecordFilter::Matches(const char* record) const {
  if (!root_) return true;
  return Truth(Evaluate(*root_, fields_, record));
}

}  // namespace host::spandrex
