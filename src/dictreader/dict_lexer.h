// DictLexer: turns dictionary text from a LineSource into tokens, one token ahead: a reader
// looks at the current token, decides, and calls Next. Words are interned in the process-wide
// NameTable, so a word's value is its name id and keywords are ids 1 to 151. The lexer never
// stops a read: malformed numbers and literals are Invalid, unknown characters BadChar, and
// material past 1023 characters of a token is consumed and dropped.
#pragma once

#include <cstdint>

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

struct DictToken {
  TokenKind kind = TokenKind::EndOfFile;
  uint16_t id = 0;      // Word and Label: the name id
  int32_t integer = 0;  // Integer
  double real = 0;      // Real
  uint32_t length = 0;  // bytes in text (a String may hold 0 bytes)
  // String: the decoded content; Picture: "@", type letter, body; Real, Integer and Invalid: the
  // text scanned (numbers upper-cased); Word and Label: the word as written; Comment and
  // ExtensionLine: the rest of the line; BadChar: the character. Always 0-terminated.
  char text[kTokenTextCapacity] = {};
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

 private:
  void Put(char c) {
    if (token_.length < kTokenTextCapacity - 1) token_.text[token_.length++] = c;
  }
  void Finish(TokenKind kind) {
    token_.text[token_.length] = 0;
    token_.kind = kind;
  }
  void ScanWord(bool startsLine);
  void ScanNumber(char first);
  void ScanString();
  void ScanPicture();
  void ScanRestOfLine(TokenKind kind);

  LineSource* source_;
  NameTable* names_;  // the process-wide table, as it was when the lexer was made
  const uint8_t* classes_;
  const uint8_t* upper_;
  DictToken token_;
};

}  // namespace dynfile
