// LineSource: dictionary text as the lexer sees it, one line at a time with a position in it.
// A line holds at most 7999 characters and its line feed; a longer line arrives as several
// pieces. The end of the input arrives as Ctrl-Z, again on every later refill.
// StreamLineSource takes the characters from a DictStream (a file on disk), TextLineSource
// from a text held in memory.
//
// A line is either a view into the stream's own buffer (no copy: the common case, a whole line
// that ends with its line feed inside the buffer and holds no 0 byte or Ctrl-Z) or a copy in
// the source's line buffer followed by a 0 byte (a line across two buffers, a piece of a long
// line, the end of the input, a line holding 0 bytes or Ctrl-Z). Either way the line ends at
// end(): a view with its line feed, a copy at its first 0 byte after the first character (a 0
// byte in the input cuts a copied line short there). Advancing onto end() loads the next line.
// Either way kReadSlack readable bytes follow the line's end.
#pragma once

#include <cstdint>
#include <string_view>

#include "dictreader/dict_stream.h"
#include "runtime/value_stack.h"

namespace dynfile {

inline constexpr uint32_t kLineCapacity = 8001;
inline constexpr uint32_t kMaxLineCharacters = 7999;

class LineSource {
 public:
  LineSource();
  virtual ~LineSource() = default;
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // Loads the next line and puts the position at its first character.
  virtual void Refill() = 0;

  // The character under the position.
  char Current() const { return *position_; }
  // Moves on by one character; reaching the line's end loads the next one at once, so the
  // position always stands on a character of the line (or on a 0 byte that the input itself
  // held at the start of a line).
  void Advance() {
    if (++position_ == end_) Refill();
  }
  // The position in the current line. The characters from it up to end() are the rest of the
  // line; a copied line is also followed by a 0 byte, a view is not.
  const char* position() const { return position_; }
  const char* end() const { return end_; }
  // The rest of the current line from the position.
  std::string_view rest() const { return std::string_view(position_, size_t(end_ - position_)); }
  // Moves the position count characters on within the line; the caller has checked that they
  // lie before the line's end. Reaching the end loads the next line.
  void Skip(uint32_t count) { MoveTo(position_ + count); }
  // Puts the position at p, which lies in the current line or at its end; at the end, the next
  // line is loaded.
  void MoveTo(const char* p) {
    position_ = p;
    if (p == end_) Refill();
  }
  const char* lineStart() const { return line_; }
  bool AtLineStart() const { return position_ == line_; }
  // Puts the position back on the first character of the line.
  void Rewind() { position_ = line_; }
  // The character before the position, or 0 at the start of the line.
  char Previous() const { return position_ > line_ ? position_[-1] : 0; }

 protected:
  // Copies the next line: fill(buffer, 7999) stores the characters of the source (Ctrl-Z once
  // its input is exhausted) up to and including a line feed or a Ctrl-Z, at most 7999 of them,
  // and returns their number (at least 1). The line's 0 byte follows them.
  template <typename Fill>
  void StoreLine(Fill fill) {
    uint32_t n = fill(own_, kMaxLineCharacters);
    own_[n] = 0;
    UseCopiedLine(n);
  }
  // Makes the length characters at line the current line, without a copy.
  // REQUIRES: they end with a line feed, hold no other line feed, no 0 byte and no Ctrl-Z,
  // number at most 7999, and stay in place until the next Refill.
  void UseLineView(const char* line, uint32_t length) {
    line_ = line;
    end_ = line + length;
    position_ = line;
  }

 private:
  void UseCopiedLine(uint32_t length);

  const char* line_;
  const char* end_;
  const char* position_;
  char own_[kLineCapacity + kReadSlack] = {};
};

// Lines of a file read through its own DictStream.
class StreamLineSource : public LineSource {
 public:
  StreamLineSource() = default;
  DictStream& stream() { return stream_; }
  void Refill() override;

 private:
  DictStream stream_;
};

// Lines of a text held in memory (a copy is kept).
class TextLineSource : public LineSource {
 public:
  TextLineSource(const char* text, uint32_t length);
  void Refill() override;

 private:
  DynStr text_;
  uint32_t index_ = 0;
};

}  // namespace dynfile
