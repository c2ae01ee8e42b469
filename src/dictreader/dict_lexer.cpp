// DictLexer: one switch on the current character, small scanners for words, numbers, literals,
// pictures and comments. Character classes come from the run-time's 8-bit classes, looked up
// once into a table; codes 192 and above are always word characters.
#include "dictreader/dict_lexer.h"

#include <cstdlib>
#include <cstring>

#include "dictreader/keywords.h"
#include "dictreader/name_table.h"
#include "runtime/os_files.h"
#include "runtime/value_stack.h"

namespace dynfile {
namespace {

enum CharClass : uint8_t {
  kWordStart = 1,   // starts a word
  kWordChar = 2,    // continues a word (also ':' and '_')
  kNumberChar = 4,  // part of a number (letters and digits)
  kUpper = 8,       // an upper-case letter
  kDigit = 16,      // 0-9
};

struct CharTables {
  uint8_t classes[256];
  uint8_t upper[256];
  CharTables() {
    for (int c = 0; c < 256; ++c) {
      bool alpha = Vrk$isfisalpha(c) != 0 || c >= 192;
      bool alnum = Vrk$isfisalnum(c) != 0 || c >= 192;
      uint8_t k = 0;
      if (alpha || c == '?' || c == '_' || c == '$') k |= kWordStart;
      if (alnum || c == ':' || c == '_') k |= kWordChar;
      if (alnum) k |= kNumberChar;
      if (Vrk$isfisupper(c)) k |= kUpper;
      if (c >= '0' && c <= '9') k |= kDigit;
      classes[c] = k;
      upper[c] = uint8_t(Vrk$isftoupper(c));
    }
  }
};

const CharTables& Tables() {
  static const CharTables tables;
  return tables;
}

inline bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == 0 || c == kEndOfText; }

}  // namespace

DictLexer::DictLexer(LineSource* source)
    : source_(source), names_(&Names()), classes_(Tables().classes), upper_(Tables().upper) {}

void DictLexer::SkipLine() {
  if (token_.kind != TokenKind::EndOfLine && token_.kind != TokenKind::EndOfFile) {
    source_->Refill();
  }
  Next();
}

void DictLexer::Next() {
  LineSource& s = *source_;
  char c = s.Current();
  while (c == ' ' || c == '\t') {
    const char* p = s.position();
    const char* q = p + 1;
    while (*q == ' ' || *q == '\t') ++q;
    s.Skip(uint32_t(q - p));
    c = s.Current();
  }
  bool startsLine = s.AtLineStart() || s.Previous() == '\n';
  token_.length = 0;
  if (c == 0 || c == kEndOfText) {
    // The end is not consumed: every later call gives EndOfFile again, and whoever scans the
    // line afterwards still finds the end where it was.
    Finish(TokenKind::EndOfFile);
    return;
  }
  s.Advance();
  token_.length = 0;
  uint8_t u = uint8_t(c);
  switch (c) {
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
      ScanNumber(c);
      return;
    case '.':
      if (classes_[uint8_t(s.Current())] & kDigit) {
        ScanNumber(c);
      } else if (s.Current() == '.') {
        s.Advance();
        Finish(TokenKind::DotDot);
      } else {
        Finish(TokenKind::Dot);
      }
      return;
    case '+':
    case '-': {
      const char* p = s.position();
      if ((classes_[uint8_t(p[0])] & kDigit) ||
          (p[0] == '.' && (classes_[uint8_t(p[1])] & kDigit))) {
        ScanNumber(c);
      } else {
        Finish(c == '+' ? TokenKind::Plus : TokenKind::Minus);
      }
      return;
    }
    case '\'':
      ScanString();
      return;
    case '*':
      Finish(TokenKind::Star);
      return;
    case '/':
      Finish(TokenKind::Slash);
      return;
    case '%':
      Finish(TokenKind::Percent);
      return;
    case '^':
      Finish(TokenKind::Caret);
      return;
    case '#':
      Finish(TokenKind::Hash);
      return;
    case '&':
      Finish(TokenKind::Amp);
      return;
    case '|':
      Finish(TokenKind::Bar);
      return;
    case '(':
      Finish(TokenKind::LParen);
      return;
    case ')':
      Finish(TokenKind::RParen);
      return;
    case '[':
      Finish(TokenKind::LBracket);
      return;
    case ']':
      Finish(TokenKind::RBracket);
      return;
    case ',':
      Finish(TokenKind::Comma);
      return;
    case '~': {
      char d = s.Current();
      TokenKind k = d == '='   ? TokenKind::NotEqual
                    : d == '<' ? TokenKind::GreaterEqual
                    : d == '>' ? TokenKind::LessEqual
                               : TokenKind::Tilde;
      if (k != TokenKind::Tilde) s.Advance();
      Finish(k);
      return;
    }
    case '<': {
      char d = s.Current();
      TokenKind k = d == '='   ? TokenKind::LessEqual
                    : d == '>' ? TokenKind::NotEqual
                               : TokenKind::Less;
      if (k != TokenKind::Less) s.Advance();
      Finish(k);
      return;
    }
    case '>':
      if (s.Current() == '=') {
        s.Advance();
        Finish(TokenKind::GreaterEqual);
      } else {
        Finish(TokenKind::Greater);
      }
      return;
    case '=': {
      char d = s.Current();
      TokenKind k = d == '<'   ? TokenKind::LessEqual
                    : d == '>' ? TokenKind::GreaterEqual
                               : TokenKind::Equal;
      if (k != TokenKind::Equal) s.Advance();
      Finish(k);
      return;
    }
    case '!': {
      const char* p = s.position();
      if (p[0] == '!' && p[1] == '>') {
        s.Advance();
        s.Advance();
        ScanRestOfLine(TokenKind::ExtensionLine);
      } else if (p[0] == '!') {
        s.Advance();
        Put('!');
        Put('!');
        ScanWord(startsLine);
      } else {
        ScanRestOfLine(TokenKind::Comment);
      }
      return;
    }
    case '@':
      ScanPicture();
      return;
    case '\r':
      if (s.Current() == '\n') s.Advance();
      Finish(TokenKind::EndOfLine);
      return;
    case '\n':
      Finish(TokenKind::EndOfLine);
      return;
    default:
      if (classes_[u] & kWordStart) {
        Put(c);
        ScanWord(startsLine);
      } else {
        Put(c);
        Finish(TokenKind::BadChar);
      }
      return;
  }
}

void DictLexer::ScanWord(bool startsLine) {
  LineSource& s = *source_;
  // The table's hash and whether the word is all upper case are taken on the way, over the
  // characters kept. The word is scanned in the line buffer directly (its 0 byte is no word
  // character); a word that reaches the end of the buffer goes on in the next one.
  NameTable::Hash hash;
  bool allUpper = true;
  for (uint32_t i = 0; i < token_.length; ++i) {
    hash.Step(token_.text[i]);
    allUpper = allUpper && (classes_[uint8_t(token_.text[i])] & kUpper);
  }
  for (;;) {
    const char* p = s.position();
    const char* q = p;
    while (classes_[uint8_t(*q)] & kWordChar) ++q;
    uint32_t span = uint32_t(q - p);
    uint32_t room = kTokenTextCapacity - 1 - token_.length;
    uint32_t keep = span < room ? span : room;
    char* out = token_.text + token_.length;
    // The hash and the case test run in locals: the hash's address goes to the table later,
    // and stepping it in place would store it on every character.
    NameTable::Hash step = hash;
    uint8_t upperAll = kUpper;
    for (uint32_t i = 0; i < keep; ++i) {
      char c = p[i];
      out[i] = c;
      step.Step(c);
      upperAll &= classes_[uint8_t(c)];
    }
    hash = step;
    allUpper = allUpper && upperAll != 0;
    token_.length += keep;
    if (span == 0) break;
    bool atBufferEnd = *q == 0;
    s.Skip(span);
    if (!atBufferEnd) break;
  }
  char c = s.Current();
  if (c == '#' || c == '$' || c == '"') {
    if (token_.length < kTokenTextCapacity - 1) {
      hash.Step(c);
      allUpper = false;
    }
    Put(c);
    s.Advance();
  }
  Finish(startsLine ? TokenKind::Label : TokenKind::Word);
  NameTable& names = *names_;
  std::string_view text(token_.text, token_.length);
  uint16_t id = names.Intern(text, hash);
  // A keyword written in another case lends the keyword its written form as a name.
  if (id >= 1 && id <= kKeywordCount && !allUpper) names.SetWrittenForm(id, text);
  token_.id = id;
}

void DictLexer::ScanNumber(char first) {
  LineSource& s = *source_;
  TokenKind kind = TokenKind::Integer;
  bool negative = false;
  uint8_t highest = 0;         // highest code among the letters and digits
  uint8_t highestButLast = 0;  // the same without the last of them
  uint32_t scanned = 0;        // characters of the number, kept or not
  auto keep = [&](char c) {
    if (scanned++ < kTokenTextCapacity - 1) {
      Put(c);
      return true;
    }
    return false;
  };
  char c = first;
  bool haveChar = true;  // c is the number's first character, already consumed
  for (;;) {
    if (!haveChar) c = s.Current();
    if (c == '-' || c == '+') {
      if (scanned != 0) break;
      negative = c == '-';
      keep(c);
    } else if (c == '.') {
      kind = TokenKind::Real;
      keep(c);
    } else if (classes_[uint8_t(c)] & kNumberChar) {
      uint8_t up = upper_[uint8_t(c)];
      if (keep(char(up))) {
        highestButLast = highest;
        if (up > highest) highest = up;
      }
    } else {
      break;
    }
    if (!haveChar) s.Advance();
    haveChar = false;
  }
  Finish(kind);
  if (kind == TokenKind::Real) {
    char* end = nullptr;
    token_.real = std::strtod(token_.text, &end);
    if (end != token_.text + token_.length) token_.kind = TokenKind::Invalid;
    return;
  }
  uint32_t begin = (token_.text[0] == '-' || token_.text[0] == '+') ? 1 : 0;
  uint32_t end = token_.length;
  if (end <= begin) {
    token_.kind = TokenKind::Invalid;
    return;
  }
  // A radix letter at the end (B, O, H) bounds the digits before it; else all are decimal.
  uint32_t radix = 10;
  uint8_t limit = '9';
  uint8_t highestDigit = highest;
  switch (token_.text[end - 1]) {
    case 'B':
      radix = 2;
      limit = '1';
      break;
    case 'O':
      radix = 8;
      limit = '7';
      break;
    case 'H':
      radix = 16;
      limit = 'F';
      break;
    default:
      break;
  }
  if (radix != 10) {
    highestDigit = highestButLast;
    --end;
  }
  bool ok = highestDigit <= limit;
  if (!ok) {
    token_.kind = TokenKind::Invalid;
    return;
  }
  uint32_t value = 0;
  for (uint32_t i = begin; i < end; ++i) {
    uint8_t d = uint8_t(token_.text[i]);
    value = value * radix + (d >= 'A' ? d - 55u : d - 48u);
  }
  token_.integer = int32_t(negative ? 0u - value : value);
}

void DictLexer::ScanString() {
  LineSource& s = *source_;
  // The literal is decoded from the rest of the current line; it never runs past the line end.
  const char* p = s.position();
  uint32_t span = 0;
  while (!IsLineEnd(p[span])) ++span;
  uint32_t length = 0, consumed = 0;
  int32_t status = TextToBinary(p, span, token_.text, kTokenTextCapacity, &length, &consumed);
  if (consumed > span) consumed = span;
  token_.length = length < kTokenTextCapacity ? length : kTokenTextCapacity - 1;
  token_.text[token_.length] = 0;
  token_.kind = status == 0 ? TokenKind::String : TokenKind::Invalid;
  if (consumed > 0) s.Skip(consumed);
}

void DictLexer::ScanRestOfLine(TokenKind kind) {
  LineSource& s = *source_;
  const char* p = s.position();
  uint32_t span = 0;
  while (!IsLineEnd(p[span])) ++span;
  for (uint32_t i = 0; i < span && i < kTokenTextCapacity - 1; ++i) token_.text[i] = p[i];
  token_.length = span < kTokenTextCapacity - 1 ? span : kTokenTextCapacity - 1;
  Finish(kind);
  if (span > 0) s.Skip(span);
}

void DictLexer::ScanPicture() {
  LineSource& s = *source_;
  Put('@');
  char t = s.Current();
  // A line end right after the at sign is left for the next token.
  if (IsLineEnd(t)) {
    Finish(TokenKind::Picture);
    return;
  }
  Put(t);
  s.Advance();
  bool pattern = t == 'P' || t == 'p' || t == 'K' || t == 'k';
  bool numeric = t == 'N' || t == 'n';
  bool literal = false;
  int depth = 0;
  for (;;) {
    char c = s.Current();
    if (IsLineEnd(c)) break;
    if (c == '~') {
      if (numeric) literal = !literal;
    } else if (c == 'P' || c == 'p' || c == 'K' || c == 'k') {
      if (!literal && c == t) {
        Put(c);
        s.Advance();
        break;
      }
    } else if (c == ' ' || c == '\t' || c == ',') {
      if (!literal && !pattern) break;
    } else if (c == ')') {
      if (!literal && !pattern) {
        if (depth == 0) break;
        --depth;
      }
    } else if (c == '(') {
      if (!literal && !pattern) ++depth;
    }
    Put(c);
    s.Advance();
  }
  char c = s.Current();
  if (c == 'B' || c == 'b') {
    Put(c);
    s.Advance();
  }
  Finish(TokenKind::Picture);
}

}  // namespace dynfile
