// LineSource: dictionary text as the lexer sees it, one line at a time in a fixed buffer with a
// position in it. A line holds at most 7999 characters and its line feed, then a 0 byte; a
// longer line arrives as several buffers. The end of the input arrives as Ctrl-Z, again on every
// later refill. StreamLineSource takes the characters from a DictStream (a file on disk),
// TextLineSource from a text held in memory.
#pragma once

#include <cstdint>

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
  // Moves on by one character; reaching the 0 byte after the line loads the next one at once,
  // so the position always stands on a character of the line (or on a 0 byte that the input
  // itself held at the start of a line).
  void Advance() {
    ++position_;
    if (*position_ == 0) Refill();
  }
  // The rest of the current line from the position, up to its 0 byte.
  const char* position() const { return position_; }
  // Moves the position count characters on within the line; the caller has checked that they
  // lie before the line's 0 byte. Reaching the 0 byte loads the next line.
  void Skip(uint32_t count) {
    position_ += count;
    if (*position_ == 0) Refill();
  }
  const char* lineStart() const { return line_; }
  bool AtLineStart() const { return position_ == line_; }
  // Puts the position back on the first character of the line buffer.
  void Rewind() { position_ = line_; }
  // The character before the position, or 0 at the start of the buffer.
  char Previous() const { return position_ > line_ ? position_[-1] : 0; }

 protected:
  // Stores the next line: fill(buffer, 7999) stores the characters of the source (Ctrl-Z once
  // its input is exhausted) up to and including a line feed or a Ctrl-Z, at most 7999 of them,
  // and returns their number (at least 1). The line's 0 byte follows them.
  template <typename Fill>
  void StoreLine(Fill fill) {
    uint32_t n = fill(line_, kMaxLineCharacters);
    line_[n] = 0;
    position_ = line_;
  }

 private:
  char* position_;
  char line_[kLineCapacity];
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
