// DictLexer: turns dictionary text from a LineSource into tokens, one token ahead: a reader
// looks at the current token, decides, and calls Next. Words are interned in the process-wide
// NameTable, so a word's value is its name id and keywords are ids 1 to 151. The lexer never
// stops a read: malformed numbers and literals are Invalid, unknown characters BadChar, and
// material past 1023 characters of a token is consumed and dropped.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "dictreader/line_source.h"

namespace dynfile {

class NameTable;

enum class TokenKind : uint8_t {
  String = 0,
  Picture = 1,
  Real = 2,
  Integer = 3,
  Word = 4,
  Label = 5,  // a word that starts in the first column
  Plus = 6,
  Minus = 7,
  Star = 8,
  Slash = 9,
  Percent = 10,
  LParen = 11,
  RParen = 12,
  LBracket = 13,
  RBracket = 14,
  Caret = 18,
  Amp = 19,
  Bar = 20,
  Hash = 25,
  Greater = 26,
  Less = 27,
  Equal = 28,
  NotEqual = 29,
  GreaterEqual = 30,
  LessEqual = 31,
  Comma = 32,
  Tilde = 33,
  Comment = 38,
  Invalid = 39,
  BadChar = 40,
  EndOfLine = 42,
  EndOfFile = 43,
  ExtensionLine = 44,
  Dot = 45,
  DotDot = 46,
};

inline constexpr uint32_t kTokenTextCapacity = 1024;

class DictLexer;

// The current token. Its characters are valid until the lexer moves on: a word's, a plain
// literal's and a plain decimal number's are read where they stand in the line (no copy),
// every other token's in the token's own buffer.
struct DictToken {
  DictToken() = default;
  DictToken(const DictToken&) = delete;
  DictToken& operator=(const DictToken&) = delete;

  TokenKind kind = TokenKind::EndOfFile;
  uint16_t id = 0;      // Word and Label: the name id
  int32_t integer = 0;  // Integer
  double real = 0;      // Real
  uint32_t length = 0;  // bytes of text (a String may hold 0 bytes); at most 1023
  // String: the decoded content; Picture: "@", type letter, body; Real, Integer and Invalid: the
  // text scanned (numbers upper-cased); Word and Label: the word as written; Comment and
  // ExtensionLine: the rest of the line; BadChar: the character.
  std::string_view view() const { return std::string_view(chars_, length); }
  // Whether the text may hold a 0 byte: only a literal that went through the decoder may (an
  // escape can stand for one); every other token ends at a 0 byte of the line.
  bool MayHoldZero() const { return kind == TokenKind::String && chars_ == buffer_; }
  // The same text followed by a 0 byte (a view is copied into the buffer for it).
  const char* c_str() const {
    if (chars_ != buffer_) {
      std::memcpy(buffer_, chars_, length);
      buffer_[length] = 0;
      chars_ = buffer_;
    }
    return buffer_;
  }

 private:
  friend class DictLexer;
  mutable const char* chars_ = buffer_;
  mutable char buffer_[kTokenTextCapacity] = {};
};

class DictLexer {
 public:
  explicit DictLexer(LineSource* source = nullptr);

  // Reads from source from now on; the current token is left as it is until Next.
  void SetSource(LineSource* source) { source_ = source; }
  LineSource* source() const { return source_; }

  // Replaces the current token with the next one.
  void Next();
  // Drops the rest of the current line (unless the token ends one), then Next: the token
  // becomes the first of the following line.
  void SkipLine();
  // The current token is EndOfLine, EndOfFile or Comment.
  bool AtLineEnd() const {
    return token_.kind == TokenKind::EndOfLine || token_.kind == TokenKind::EndOfFile ||
           token_.kind == TokenKind::Comment;
  }

  const DictToken& token() const { return token_; }
  TokenKind kind() const { return token_.kind; }
  // The current token is a Word or Label with keyword (or name) id.
  bool Is(uint16_t id) const {
    return (token_.kind == TokenKind::Word || token_.kind == TokenKind::Label) && token_.id == id;
  }
  bool IsWord() const { return token_.kind == TokenKind::Word || token_.kind == TokenKind::Label; }

  // What a token's first character says, looked up in one table: blanks to pass over, a word,
  // the end of the text, a line feed, a token of that character alone (kLeadSingle plus its
  // kind), or anything else (the scanners of numbers, literals, pictures, comments and
  // operators).
  static constexpr uint8_t kLeadOther = 0;
  static constexpr uint8_t kLeadBlank = 1;
  static constexpr uint8_t kLeadWord = 2;
  static constexpr uint8_t kLeadEnd = 3;
  static constexpr uint8_t kLeadLineFeed = 4;
  static constexpr uint8_t kLeadSingle = 64;

 private:
  // The kept characters of a word (the rest is consumed and dropped).
  static constexpr uint32_t kKeep = kTokenTextCapacity - 1;

  void Finish(TokenKind kind, uint32_t length) {
    token_.length = length;
    token_.buffer_[length] = 0;
    token_.chars_ = token_.buffer_;
    token_.kind = kind;
  }
  void NextOther(char c, const char* p, bool startsLine);
  void ScanWord(const char* start, uint32_t prefix, bool startsLine);
  __attribute__((noinline)) void ScanWordAnywhere(const char* start, uint32_t prefix,
                                                  bool startsLine);
  void ScanWordAcrossPieces(const char* start, uint32_t prefix, bool startsLine);
  void InternWord(const char* chars, uint32_t length, bool startsLine, uint32_t changed,
                  uint32_t hash);
  // first is the number's first character, consumed; at is where it stood (for a digit).
  void ScanNumber(char first, const char* at = nullptr);
  void ScanString();
  void ScanPicture();
  void ScanRestOfLine(TokenKind kind);

  LineSource* source_;
  NameTable* names_;  // the process-wide table, as it was when the lexer was made
  const uint8_t* classes_;
  const uint8_t* upper_;
  const uint8_t* wordFold_;      // a word character's upper case, 0 for any other
  const uint8_t* keywordUpper_;  // by id: every character of the keyword is upper case
  const uint8_t* lead_;          // by character: kLeadOther ... kLeadSingle + kind
  DictToken token_;
  // Stores the last, partial word of the folded characters (0 above them) and the 0 words
  // that the name table asks for after them.
  static void EndFolded(uint32_t* f, uint32_t gathered) {
    f[0] = gathered;
    for (uint32_t i = 1; i <= kFoldPaddingWords; ++i) f[i] = 0;
  }
  static constexpr uint32_t kFoldPaddingWords = 5;
  // The bytes of a word that hold the characters of a last, partial group of n % 4.
  static uint32_t LowBytes(uint32_t n) { return (1u << 8 * (n & 3)) - 1; }

  // The current word case-folded, four characters to a word in memory order, then at least 20
  // 0 bytes (what the name table asks for).
  // Room for a whole line: a word is gathered before it is cut to kKeep characters.
  uint32_t folded_[kLineCapacity / 4 + 1 + kFoldPaddingWords];
};

}  // namespace dynfile
