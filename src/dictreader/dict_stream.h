// DictStream: a TXD or TXR file read one byte at a time through a 16384-byte buffer. A
// protected report library (an 80-byte header holding the signature and one encoded check
// block, then the text encoded in 16384-byte chunks) is recognised when it is opened and
// decoded buffer by buffer with the key of the password that opens it; any other file is plain
// text from its first byte. The end of the text is delivered as Ctrl-Z (code 26), again and
// again once it is reached; a failed read counts as the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dictreader/password_blocks.h"

namespace dynfile {

inline constexpr uint32_t kStreamBufferSize = 16384;  // 256 blocks of 64 bytes
// Readable bytes after the buffer (and after a line source's line): a scanner may read up to
// this many bytes past a line's end, bytes whose values it does not use.
inline constexpr uint32_t kReadSlack = 4;
inline constexpr uint32_t kProtectedHeaderSize = 80;
inline constexpr uint32_t kProtectedCheckBlockOffset = 16;
inline constexpr uint32_t kProtectedSignatureLength = 13;
inline constexpr char kEndOfText = 26;  // Ctrl-Z
// "*VKRW Report" and Ctrl-Z; in the header it is followed by a 0 byte.
inline constexpr char kEncryptedLibrarySignature[] = "*VKRW Report\x1a";
static_assert(sizeof kEncryptedLibrarySignature == kProtectedSignatureLength + 1);

class DictStream {
 public:
  DictStream() = default;
  ~DictStream();
  DictStream(const DictStream&) = delete;
  DictStream& operator=(const DictStream&) = delete;

  // Closes what was open, then opens name for reading. A protected library asks the callback
  // for a password, try by try, until one decodes the check block or the callback answers
  // false (the open then fails; the file stays open until Close). False also for an empty or
  // missing name and for a file that cannot be opened.
  bool Open(const char* name, PasswordCallbackFn passwordCallback);
  // The next byte; false when it is Ctrl-Z, which is also what the end of the file (or a failed
  // read) delivers. A closed stream delivers Ctrl-Z.
  bool ReadChar(char* ch) {
    if (pos_ < size_) {
      current_ = buffer_[pos_++];
      *ch = current_;
      return current_ != kEndOfText;
    }
    return ReadNextBuffer(ch);
  }
  // Reads as ReadChar would, byte after byte, into out: stops after a line feed or a Ctrl-Z (the
  // end delivers one) or after max bytes. Returns the number of bytes stored.
  uint32_t ReadLine(char* out, uint32_t max);
  // The next whole lines where they stand in the buffer, without a copy: when the buffer holds
  // at least the next line up to and including its line feed within max bytes, and the buffer
  // holds no 0 byte and no Ctrl-Z, *lines and *length receive the lines that end within the
  // next max bytes (so none of them is longer than max), the stream moves past them and the
  // answer is true. Otherwise nothing moves (ReadLine then copies the line). The bytes stay in
  // place until the stream next reads or closes.
  bool TakeLines(const char** lines, uint32_t* length, uint32_t max) {
    if (!plainBuffer_ || pos_ >= size_) return false;
    const char* from = buffer_ + pos_;
    uint32_t room = size_ - pos_ < max ? size_ - pos_ : max;
    // The last line feed of the window, looked for from its end: a line ends a few dozen bytes
    // before it.
    uint32_t n = room;
    while (n > 0 && from[n - 1] != '\n') --n;
    if (n == 0) return false;
    *lines = from;
    *length = n;
    pos_ += n;
    current_ = '\n';
    return true;
  }
  void Close();

  bool protectedFile() const { return key_ != nullptr; }
  int32_t lastError() const { return lastError_; }
  const std::string& fileName() const { return fileName_; }
  char current() const { return current_; }
  uint32_t total() const { return total_; }

 private:
  bool ReadNextBuffer(char* ch);
  bool DeliverEnd(char* ch);

  int32_t handle_ = 0;
  int32_t lastError_ = 0;
  std::string fileName_;
  char current_ = 0;
  std::unique_ptr<char[]> bufferStorage_;
  char* buffer_ = nullptr;
  uint32_t size_ = 0;
  uint32_t pos_ = 0;
  uint32_t total_ = 0;
  // The buffer's bytes hold no 0 byte and no Ctrl-Z: TakeLines may hand out its lines.
  bool plainBuffer_ = false;
  std::unique_ptr<BlockKey> key_;
};

}  // namespace dynfile
