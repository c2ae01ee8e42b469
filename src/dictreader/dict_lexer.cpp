// DictLexer: one switch on the current character, small scanners for words, numbers, literals,
// pictures and comments. Character classes come from the run-time's 8-bit classes, looked up
// once into a table; codes 192 and above are always word characters.
//
// A word is scanned where it stands in the line: one pass classifies its characters and stores
// them case-folded for the name table, and the token's text is a view of the line. Only a word
// that runs on into the next piece of a long line (or past a 0 byte) is gathered in the
// token's buffer.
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
  kWordStart = 1,     // starts a word
  kWordChar = 2,      // continues a word (also ':' and '_')
  kNumberChar = 4,    // part of a number (letters and digits)
  kUpper = 8,         // an upper-case letter
  kDigit = 16,        // 0-9
  kLineEnd = 32,      // ends a literal or a comment: CR, LF, 0 and Ctrl-Z
  kLiteralStop = 64,  // a line end, a quote, or the start of a literal's escape (< and {)
};

struct CharTables {
  uint8_t classes[256];
  uint8_t upper[256];
  uint8_t wordFold[256];
  uint8_t keywordUpper[kKeywordCount + 1];
  uint8_t lead[256];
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
      if (c == '\r' || c == '\n' || c == 0 || c == kEndOfText) k |= kLineEnd | kLiteralStop;
      if (c == '\'' || c == '<' || c == '{') k |= kLiteralStop;
      classes[c] = k;
      upper[c] = uint8_t(Vrk$isftoupper(c));
      // Upper case never gives 0, so 0 can stand for "no word character".
      wordFold[c] = (k & kWordChar) ? upper[c] : 0;
    }
    for (int c = 0; c < 256; ++c) {
      lead[c] = (classes[c] & kWordStart) ? DictLexer::kLeadWord : DictLexer::kLeadOther;
    }
    lead[' '] = lead['\t'] = DictLexer::kLeadBlank;
    lead[0] = lead[uint8_t(kEndOfText)] = DictLexer::kLeadEnd;
    lead['\n'] = DictLexer::kLeadLineFeed;
    const struct {
      char c;
      TokenKind kind;
    } singles[] = {
        {'*', TokenKind::Star},     {'/', TokenKind::Slash},    {'%', TokenKind::Percent},
        {'^', TokenKind::Caret},    {'#', TokenKind::Hash},     {'&', TokenKind::Amp},
        {'|', TokenKind::Bar},      {'(', TokenKind::LParen},   {')', TokenKind::RParen},
        {'[', TokenKind::LBracket}, {']', TokenKind::RBracket}, {',', TokenKind::Comma}};
    for (const auto& one : singles) {
      lead[uint8_t(one.c)] = uint8_t(DictLexer::kLeadSingle + uint32_t(one.kind));
    }
    keywordUpper[0] = 0;
    for (uint32_t id = 1; id <= kKeywordCount; ++id) {
      bool all = true;
      for (const char* p = KeywordWrittenForm(id); *p != 0; ++p) {
        all = all && (classes[uint8_t(*p)] & kUpper) != 0;
      }
      keywordUpper[id] = all ? 1 : 0;
    }
  }
};

const CharTables& Tables() {
  static const CharTables tables;
  return tables;
}

inline uint32_t Word32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == 0 || c == kEndOfText; }

}  // namespace

DictLexer::DictLexer(LineSource* source)
    : source_(source),
      names_(&Names()),
      classes_(Tables().classes),
      upper_(Tables().upper),
      wordFold_(Tables().wordFold),
      keywordUpper_(Tables().keywordUpper),
      lead_(Tables().lead) {}

void DictLexer::SkipLine() {
  if (token_.kind != TokenKind::EndOfLine && token_.kind != TokenKind::EndOfFile) {
    source_->Refill();
  }
  Next();
}

void DictLexer::Next() {
  LineSource& s = *source_;
  const char* p = s.position();
  char c = *p;
  uint32_t lead = lead_[uint8_t(c)];
  while (lead == kLeadBlank) {
    do {
      ++p;
    } while (*p == ' ' || *p == '\t');
    s.MoveTo(p);  // blanks may run on into the next piece of a long line
    p = s.position();
    c = *p;
    lead = lead_[uint8_t(c)];
  }
  if (lead >= kLeadSingle) {
    s.MoveTo(p + 1);
    Finish(TokenKind(lead - kLeadSingle), 0);
    return;
  }
  if (lead == kLeadLineFeed) {
    s.MovePastLineFeed(p + 1);
    Finish(TokenKind::EndOfLine, 0);
    return;
  }
  // A line ends only after its line feed, so a word starts a line exactly when it stands at
  // the line's start.
  bool startsLine = p == s.lineStart();
  if (lead == kLeadWord) {
    ScanWord(p, 1, startsLine);
    return;
  }
  if (lead == kLeadEnd) {
    // The end is not consumed: every later call gives EndOfFile again, and whoever scans the
    // line afterwards still finds the end where it was.
    Finish(TokenKind::EndOfFile, 0);
    return;
  }
  NextOther(c, p, startsLine);
}

void DictLexer::NextOther(char c, const char* p, bool startsLine) {
  LineSource& s = *source_;
  s.MoveTo(p + 1);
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
      ScanNumber(c, p);
      return;
    case '.':
      if (classes_[uint8_t(s.Current())] & kDigit) {
        ScanNumber(c);
      } else if (s.Current() == '.') {
        s.Advance();
        Finish(TokenKind::DotDot, 0);
      } else {
        Finish(TokenKind::Dot, 0);
      }
      return;
    case '+':
    case '-': {
      const char* q = s.position();
      if ((classes_[uint8_t(q[0])] & kDigit) ||
          (q[0] == '.' && (classes_[uint8_t(q[1])] & kDigit))) {
        ScanNumber(c);
      } else {
        Finish(c == '+' ? TokenKind::Plus : TokenKind::Minus, 0);
      }
      return;
    }
    case '\'':
      ScanString();
      return;
    case '~': {
      char d = s.Current();
      TokenKind k = d == '='   ? TokenKind::NotEqual
                    : d == '<' ? TokenKind::GreaterEqual
                    : d == '>' ? TokenKind::LessEqual
                               : TokenKind::Tilde;
      if (k != TokenKind::Tilde) s.Advance();
      Finish(k, 0);
      return;
    }
    case '<': {
      char d = s.Current();
      TokenKind k = d == '='   ? TokenKind::LessEqual
                    : d == '>' ? TokenKind::NotEqual
                               : TokenKind::Less;
      if (k != TokenKind::Less) s.Advance();
      Finish(k, 0);
      return;
    }
    case '>':
      if (s.Current() == '=') {
        s.Advance();
        Finish(TokenKind::GreaterEqual, 0);
      } else {
        Finish(TokenKind::Greater, 0);
      }
      return;
    case '=': {
      char d = s.Current();
      TokenKind k = d == '<'   ? TokenKind::LessEqual
                    : d == '>' ? TokenKind::GreaterEqual
                               : TokenKind::Equal;
      if (k != TokenKind::Equal) s.Advance();
      Finish(k, 0);
      return;
    }
    case '!': {
      const char* q = s.position();
      if (q[0] == '!' && q[1] == '>') {
        s.Advance();
        s.Advance();
        ScanRestOfLine(TokenKind::ExtensionLine);
      } else if (q[0] == '!') {
        if (q == p + 1) {
          ScanWord(p, 2, startsLine);  // both marks in this line: "!!" starts the word
        } else {
          s.Advance();
          ScanWordAcrossPieces("!!", 2, startsLine);
        }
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
      Finish(TokenKind::EndOfLine, 0);
      return;
    default:
      token_.buffer_[0] = c;
      Finish(TokenKind::BadChar, 1);
      return;
  }
}

inline void DictLexer::InternWord(const char* chars, uint32_t length, bool startsLine,
                                  uint32_t changed, uint32_t hash) {
  token_.kind = startsLine ? TokenKind::Label : TokenKind::Word;
  token_.chars_ = chars;
  token_.length = length;
  std::string_view text(chars, length);
  NameTable& names = *names_;
  uint16_t id = names.InternHashed(text, reinterpret_cast<const uint8_t*>(folded_), hash);
  // A keyword written in another case lends the keyword its written form as a name (a
  // keyword holding characters that have no case, such as MANY:ONE, always does).
  if (id >= 1 && id <= kKeywordCount && (changed != 0 || keywordUpper_[id] == 0)) {
    names.SetWrittenForm(id, text);
  }
  token_.id = id;
}

void DictLexer::ScanWord(const char* start, uint32_t prefix, bool startsLine) {
  // The usual word, read in place: its prefix (first character, or "!!") and word characters,
  // four at a time, their upper case gathered in a register, stored as whole words (which the
  // name table reads back as words) and stepped into the name table's hash. Whether any
  // character differs from its upper case is taken a word at a time from the line's own bytes:
  // a line is followed by slack, so the last word may be read past the word's end (and a piece
  // ends with a 0 byte or a line feed, so the scan stops at its end at the latest).
  const uint8_t* w = reinterpret_cast<const uint8_t*>(start);
  const uint8_t* fold = wordFold_;
  uint32_t* f = folded_;
  uint32_t changed = 0;
  uint32_t hash = NameTable::kHashStart;
  uint32_t gathered;  // the last, partial group of n % 4 characters
  uint32_t n;
  uint32_t x0 = upper_[w[0]];
  uint32_t x1 = (prefix > 1 ? upper_ : fold)[w[1]];
  for (n = 0;;) {
    if (x1 == 0) {
      gathered = x0;
      n += 1;
      break;
    }
    uint32_t x2 = fold[w[n + 2]];
    if (x2 == 0) {
      gathered = x0 | x1 << 8;
      n += 2;
      break;
    }
    uint32_t x3 = fold[w[n + 3]];
    if (x3 == 0) {
      gathered = x0 | x1 << 8 | x2 << 16;
      n += 3;
      break;
    }
    uint32_t group = x0 | x1 << 8 | x2 << 16 | x3 << 24;
    *f++ = group;
    hash = NameTable::HashStep(hash, group);
    changed |= group ^ Word32(w + n);
    n += 4;
    x0 = fold[w[n]];
    if (x0 == 0) {
      gathered = 0;
      break;
    }
    x1 = fold[w[n + 1]];
  }
  const char* q = start + n;
  // A word that reaches the end of its piece (it goes on in the next one), or one that is cut
  // to kKeep characters, is read again by the general scan.
  if (n <= kKeep && q != source_->end()) {
    changed |= (gathered ^ Word32(w + (n & ~3u))) & LowBytes(n);
    uint32_t c = uint8_t(*q);
    if (c == '#' || c == '$' || c == '"') {
      if (n < kKeep) {  // these are their own upper case
        gathered |= c << (8 * (n & 3));
        if ((++n & 3) == 0) {
          *f++ = gathered;
          hash = NameTable::HashStep(hash, gathered);
          gathered = 0;
        }
      }
      ++q;
    }
    if (q != source_->end()) {
      source_->MoveTo(q);
      EndFolded(f, gathered);
      InternWord(start, n, startsLine, changed, NameTable::HashLast(hash, gathered, n));
      return;
    }
  }
  ScanWordAnywhere(start, prefix, startsLine);
}

void DictLexer::ScanWordAnywhere(const char* start, uint32_t prefix, bool startsLine) {
  // A word cut to kKeep characters, or one that runs on into the next piece of its line: its
  // characters are gathered in the token's buffer, piece after piece.
  char first[2] = {start[0], prefix > 1 ? start[1] : char(0)};
  source_->MoveTo(start + prefix);
  ScanWordAcrossPieces(first, prefix, startsLine);
}

void DictLexer::ScanWordAcrossPieces(const char* prefixChars, uint32_t prefix, bool startsLine) {
  // The prefix is consumed; the word's characters are gathered in the token's buffer, piece
  // after piece while they reach the end of one.
  LineSource& s = *source_;
  char* out = token_.buffer_;
  uint32_t n = 0;
  for (uint32_t i = 0; i < prefix; ++i) out[n++] = prefixChars[i];
  for (;;) {
    const char* p = s.position();
    const char* q = p;
    while (classes_[uint8_t(*q)] & kWordChar) ++q;
    uint32_t span = uint32_t(q - p);
    uint32_t room = kKeep - n;
    uint32_t keep = span < room ? span : room;
    std::memcpy(out + n, p, keep);
    n += keep;
    if (span == 0) break;
    bool atPieceEnd = q == s.end();
    s.Skip(span);
    if (!atPieceEnd) break;
  }
  char c = s.Current();
  if (c == '#' || c == '$' || c == '"') {
    if (n < kKeep) out[n++] = c;
    s.Advance();
  }
  uint32_t changed = 0;
  uint32_t* f = folded_;
  uint32_t gathered = 0;
  uint32_t shift = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t x = upper_[uint8_t(out[i])];
    gathered |= x << shift;
    changed |= x ^ uint8_t(out[i]);
    shift += 8;
    if (shift == 32) {
      *f++ = gathered;
      gathered = 0;
      shift = 0;
    }
  }
  EndFolded(f, gathered);
  InternWord(out, n, startsLine, changed,
             NameTable::HashFolded(reinterpret_cast<const uint8_t*>(folded_), n));
}

void DictLexer::ScanNumber(char first, const char* at) {
  LineSource& s = *source_;
  if (classes_[uint8_t(first)] & kDigit) {
    // The usual number: decimal digits ended by a character that cannot go on a number (not
    // a letter, digit or point) inside the line.
    const char* q = s.position();
    const char* digits = q;
    uint32_t value = uint32_t(first - '0');
    while (classes_[uint8_t(*q)] & kDigit) value = value * 10 + uint32_t(*q++ - '0');
    uint32_t length = 1 + uint32_t(q - digits);
    if (q != s.end() && !(classes_[uint8_t(*q)] & kNumberChar) && *q != '.' && length <= kKeep) {
      if (at + 1 == digits && at >= s.lineStart()) {
        // All of it in this piece (no refill after the first digit): a view of the line.
        token_.kind = TokenKind::Integer;
        token_.length = length;
        token_.chars_ = at;
      } else {
        token_.buffer_[0] = first;
        std::memcpy(token_.buffer_ + 1, digits, length - 1);
        Finish(TokenKind::Integer, length);
      }
      s.MoveTo(q);
      token_.integer = int32_t(value);
      return;
    }
  }
  TokenKind kind = TokenKind::Integer;
  bool negative = false;
  uint8_t highest = 0;         // highest code among the letters and digits
  uint8_t highestButLast = 0;  // the same without the last of them
  uint32_t scanned = 0;        // characters of the number, kept or not
  char* out = token_.buffer_;
  uint32_t kept = 0;
  auto keep = [&](char c) {
    if (scanned++ < kKeep) {
      out[kept++] = c;
      return true;
    }
    return false;
  };
  // The characters after the first are read in place, piece after piece.
  const char* q = s.position();
  const char* end = s.end();
  char c = first;
  bool haveChar = true;  // c is the number's first character, already consumed
  for (;;) {
    if (!haveChar) c = *q;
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
    if (!haveChar && ++q == end) {
      s.MoveTo(q);
      q = s.position();
      end = s.end();
    }
    haveChar = false;
  }
  s.MoveTo(q);
  Finish(kind, kept);
  const char* text = token_.buffer_;
  if (kind == TokenKind::Real) {
    char* stop = nullptr;
    token_.real = std::strtod(text, &stop);
    if (stop != text + kept) token_.kind = TokenKind::Invalid;
    return;
  }
  uint32_t begin = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  uint32_t last = kept;
  if (last <= begin) {
    token_.kind = TokenKind::Invalid;
    return;
  }
  // A radix letter at the end (B, O, H) bounds the digits before it; else all are decimal.
  uint32_t radix = 10;
  uint8_t limit = '9';
  uint8_t highestDigit = highest;
  switch (text[last - 1]) {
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
    --last;
  }
  bool ok = highestDigit <= limit;
  if (!ok) {
    token_.kind = TokenKind::Invalid;
    return;
  }
  uint32_t value = 0;
  for (uint32_t i = begin; i < last; ++i) {
    uint8_t d = uint8_t(text[i]);
    value = value * radix + (d >= 'A' ? d - 55u : d - 48u);
  }
  token_.integer = int32_t(negative ? 0u - value : value);
}

void DictLexer::ScanString() {
  LineSource& s = *source_;
  // The usual literal, plain characters up to its closing quote, is its own content: a view
  // of the line, as a word is (a copy when the quote ends a piece, whose refill may overwrite
  // it). Doubled quotes, the decoder's escapes (< and {) and a literal left open at the line's
  // end go to the decoder.
  {
    const char* p = s.position();
    uint32_t i = 0;
    while (!(classes_[uint8_t(p[i])] & kLiteralStop)) ++i;
    if (p[i] == '\'' && p[i + 1] != '\'') {
      const char* after = p + i + 1;
      uint32_t length = i < kKeep ? i : kKeep;
      if (after == s.end()) {
        std::memcpy(token_.buffer_, p, length);
        Finish(TokenKind::String, length);
      } else {
        token_.kind = TokenKind::String;
        token_.length = length;
        token_.chars_ = p;
      }
      s.MoveTo(after);
      return;
    }
  }
  // The literal is decoded from the rest of the current line; it never runs past the line end.
  // The decoder reads up to the closing quote (a doubled quote stands for one) and the
  // character after it, never further: the span ends there or at the line's end.
  const char* p = s.position();
  uint32_t span = 0;
  for (;;) {
    uint8_t c = uint8_t(p[span]);
    if (classes_[c] & kLineEnd) break;
    if (c == '\'') {
      uint8_t next = uint8_t(p[span + 1]);
      if (next == '\'') {
        span += 2;
        continue;
      }
      span += (classes_[next] & kLineEnd) ? 1 : 2;
      break;
    }
    ++span;
  }
  uint32_t length = 0, consumed = 0;
  int32_t status = TextToBinary(p, span, token_.buffer_, kTokenTextCapacity, &length, &consumed);
  if (consumed > span) consumed = span;
  Finish(status == 0 ? TokenKind::String : TokenKind::Invalid,
         length < kTokenTextCapacity ? length : kKeep);
  if (consumed > 0) s.Skip(consumed);
}

void DictLexer::ScanRestOfLine(TokenKind kind) {
  LineSource& s = *source_;
  const char* p = s.position();
  uint32_t span = 0;
  while (!(classes_[uint8_t(p[span])] & kLineEnd)) ++span;
  uint32_t length = span < kKeep ? span : kKeep;
  std::memcpy(token_.buffer_, p, length);
  Finish(kind, length);
  if (span > 0) s.Skip(span);
}

void DictLexer::ScanPicture() {
  LineSource& s = *source_;
  char* out = token_.buffer_;
  uint32_t n = 0;
  auto put = [&](char c) {
    if (n < kKeep) out[n++] = c;
  };
  // Read in place, piece after piece (a picture does not end at the end of a piece).
  const char* q = s.position();
  const char* end = s.end();
  auto step = [&] {
    if (++q == end) {
      s.MoveTo(q);
      q = s.position();
      end = s.end();
    }
  };
  put('@');
  char t = *q;
  // A line end right after the at sign is left for the next token.
  if (IsLineEnd(t)) {
    Finish(TokenKind::Picture, n);
    return;
  }
  put(t);
  step();
  bool pattern = t == 'P' || t == 'p' || t == 'K' || t == 'k';
  bool numeric = t == 'N' || t == 'n';
  bool literal = false;
  int depth = 0;
  for (;;) {
    char c = *q;
    if (IsLineEnd(c)) break;
    if (c == '~') {
      if (numeric) literal = !literal;
    } else if (c == 'P' || c == 'p' || c == 'K' || c == 'k') {
      if (!literal && c == t) {
        put(c);
        step();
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
    put(c);
    step();
  }
  char c = *q;
  if (c == 'B' || c == 'b') {
    put(c);
    step();
  }
  s.MoveTo(q);
  Finish(TokenKind::Picture, n);
}

}  // namespace dynfile
