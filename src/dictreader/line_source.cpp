// The two line sources: where their characters come from.
#include "dictreader/line_source.h"

#include <cstring>

namespace dynfile {

LineSource::LineSource() {
  // A new source holds a single line feed: the first token read from it is an end of line, and
  // consuming it loads the first real line.
  own_[0] = '\n';
  own_[1] = 0;
  UseCopiedLine(1);
}

void LineSource::UseCopiedLine(uint32_t length) {
  // The line ends at its first 0 byte after the first character: a 0 byte that the input held
  // there cuts the line short, as the 0 byte after the copy ends it otherwise.
  line_ = own_;
  position_ = own_;
  inPlace_ = false;
  const void* zero = std::memchr(own_ + 1, 0, length);
  end_ = zero != nullptr ? static_cast<const char*>(zero) : own_ + length;
}

void StreamLineSource::Refill() {
  // The whole lines inside the stream's buffer are read where they stand, a run at a time; any
  // other line is copied byte for byte as ReadChar delivers it (the end, or a failed read,
  // yields Ctrl-Z).
  if (NextLineInPlace()) return;
  const char* lines = nullptr;
  uint32_t length = 0;
  if (stream_.TakeLines(&lines, &length, kMaxLineCharacters)) {
    UseLinesInPlace(lines, length);
    return;
  }
  StoreLine([this](char* to, uint32_t max) { return stream_.ReadLine(to, max); });
}

TextLineSource::TextLineSource(const char* text, uint32_t length) {
  if (text != nullptr) text_.cat(text, length);
}

void TextLineSource::Refill() {
  const char* text = text_.str();
  uint32_t length = text_.len();
  StoreLine([&](char* line, uint32_t max) -> uint32_t {
    if (index_ >= length) {
      line[0] = kEndOfText;
      return 1;
    }
    uint32_t take = length - index_ < max ? length - index_ : max;
    const char* from = text + index_;
    if (const void* lf = std::memchr(from, '\n', take)) {
      take = uint32_t(static_cast<const char*>(lf) - from) + 1;
    }
    if (const void* end = std::memchr(from, kEndOfText, take)) {
      take = uint32_t(static_cast<const char*>(end) - from) + 1;
    }
    std::memcpy(line, from, take);
    index_ += take;
    // A line cut short by the end of the text is followed by the end itself, as the character
    // source would give it.
    if (take < max && line[take - 1] != '\n' && line[take - 1] != kEndOfText)
      line[take++] = kEndOfText;
    return take;
  });
}

}  // namespace dynfile
