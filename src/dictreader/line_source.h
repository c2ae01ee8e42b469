// LineSource: dictionary text as the lexer sees it, one line at a time with a position in it.
// A line holds at most 7999 characters and its line feed; a longer line arrives as several
// pieces. The end of the input arrives as Ctrl-Z, again on every later refill.
// StreamLineSource takes the characters from a DictStream (a file on disk), TextLineSource
// from a text held in memory.
//
// A line is either read in place in the stream's own buffer (no copy: the common case, a whole
// line that ends with its line feed inside the buffer and holds no 0 byte or Ctrl-Z) or a copy
// in the source's line buffer followed by a 0 byte (a line across two buffers, a piece of a long
// line, the end of the input, a line holding 0 bytes or Ctrl-Z). Lines read in place come as a
// run: the whole lines of up to 7999 characters that the buffer holds in a row, so that no line
// end is searched for ahead of the scan; moving past a line feed inside the run starts the next
// line of the run. Either way the characters read in place end at end(): a run after the line
// feed of its last line, a copy at its first 0 byte after the first character (a 0 byte in the
// input cuts a copied line short there). Advancing onto end() loads the next line. Either way
// kReadSlack readable bytes follow end().
#pragma once

#include <cstdint>
#include <cstring>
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
  // Moves on by one character; passing a line feed starts the next line (loaded when the
  // characters read in place end there), so the position always stands on a character of the
  // line (or on a 0 byte that the input itself held at the start of a line).
  void Advance() {
    char c = *position_++;
    if (position_ == end_) {
      Refill();
    } else if (c == '\n') {
      line_ = position_;
    }
  }
  // The position in the current line. The characters from it up to the line's end are the rest
  // of the line; end() is where the characters read in place end (the end of the line, or of
  // the last line of a run). A copied line is also followed by a 0 byte, a run is not. Every
  // line ends with a line end character (line feed, carriage return, 0 or Ctrl-Z) before end()
  // or at it, so a scan that stops at those never passes end().
  const char* position() const { return position_; }
  const char* end() const { return end_; }
  // The rest of the current line from the position (up to and with its line feed).
  std::string_view rest() const {
    size_t room = size_t(end_ - position_);
    const void* lf = std::memchr(position_, '\n', room);
    size_t n = lf != nullptr ? size_t(static_cast<const char*>(lf) - position_) + 1 : room;
    return std::string_view(position_, n);
  }
  // Moves the position count characters on within the line; the caller has checked that they
  // lie before the line's end. Reaching end() loads the next line.
  void Skip(uint32_t count) { MoveTo(position_ + count); }
  // Puts the position at p, which lies in the current line before its line feed, or at end();
  // at end(), the next line is loaded.
  void MoveTo(const char* p) {
    position_ = p;
    if (p == end_) Refill();
  }
  // Puts the position at p, just after the current line's line feed: the next line starts there
  // (and is loaded when p is end()).
  void MovePastLineFeed(const char* p) {
    position_ = p;
    if (p == end_) {
      Refill();
    } else {
      line_ = p;
    }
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
  // Makes the length characters at lines a run of lines read in place, without a copy; the
  // first is the current line.
  // REQUIRES: they end with a line feed, hold no line of more than 7999 characters, no 0 byte
  // and no Ctrl-Z, and stay in place until the next Refill.
  void UseLinesInPlace(const char* lines, uint32_t length) {
    line_ = lines;
    end_ = lines + length;
    position_ = lines;
    inPlace_ = true;
  }
  // When the current line is one of a run read in place and another follows it in the run,
  // makes that one the current line and answers true.
  bool NextLineInPlace() {
    if (!inPlace_) return false;
    const void* lf = std::memchr(position_, '\n', size_t(end_ - position_));
    if (lf == nullptr) return false;
    const char* next = static_cast<const char*>(lf) + 1;
    if (next == end_) return false;
    line_ = next;
    position_ = next;
    return true;
  }

 private:
  void UseCopiedLine(uint32_t length);

  const char* line_;
  const char* end_;
  const char* position_;
  bool inPlace_ = false;  // the current line is one of a run read in place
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
