// DictStream: buffered reads, the end-of-text rules and the protected-library header.
#include "dictreader/dict_stream.h"

#include <cstring>

#include "runtime/os_files.h"

namespace dynfile {

DictStream::~DictStream() { Close(); }

void DictStream::Close() {
  if (handle_ != 0) {
    lastError_ = __OsCloseFile(handle_);
    handle_ = 0;
  }
  bufferStorage_.reset();
  buffer_ = nullptr;
  key_.reset();
  current_ = 0;
  size_ = 0;
  pos_ = 0;
  total_ = 0;
  plainBuffer_ = false;
}

bool DictStream::Open(const char* name, PasswordCallbackFn passwordCallback) {
  Close();
  if (name == nullptr || name[0] == '\0') return false;
  fileName_ = name;
  lastError_ = __OsOpenFile(fileName_.c_str(), &handle_, 0);
  if (lastError_ != 0 || handle_ == 0) {
    handle_ = 0;
    return false;
  }
  for (uint32_t tryNumber = 0;; ++tryNumber) {
    uint8_t header[kProtectedHeaderSize];
    uint32_t got = 0;
    lastError_ = __OsReadFile(handle_, kProtectedHeaderSize, header, &got);
    bool isProtected =
        lastError_ == 0 && got == kProtectedHeaderSize &&
        std::memcmp(header, kEncryptedLibrarySignature, kProtectedSignatureLength) == 0 &&
        header[kProtectedSignatureLength] == 0;
    if (!isProtected) break;
    std::string password;
    if (passwordCallback == nullptr || !passwordCallback(tryNumber, &password)) return false;
    auto key = std::make_unique<BlockKey>(MakeBlockKey(password));
    uint8_t* check = header + kProtectedCheckBlockOffset;
    DecodeBlock(*key, check);
    if (std::memcmp(check + 4, kEncryptedLibrarySignature, kProtectedSignatureLength + 1) == 0) {
      // The right password: the text follows the header.
      key_ = std::move(key);
      bufferStorage_ = std::make_unique<char[]>(kStreamBufferSize + kReadSlack);
      buffer_ = bufferStorage_.get();
      return true;
    }
    lastError_ = __OsSeekFile(handle_, 0, 0);
  }
  lastError_ = __OsSeekFile(handle_, 0, 0);
  bufferStorage_ = std::make_unique<char[]>(kStreamBufferSize + kReadSlack);
  buffer_ = bufferStorage_.get();
  return true;
}

bool DictStream::DeliverEnd(char* ch) {
  size_ = 1;
  pos_ = 0;
  plainBuffer_ = false;
  if (buffer_ != nullptr) buffer_[0] = kEndOfText;
  current_ = kEndOfText;
  *ch = kEndOfText;
  return false;
}

bool DictStream::ReadNextBuffer(char* ch) {
  if (buffer_ == nullptr) return DeliverEnd(ch);
  // A buffer that came back short was the last one (and the end, once delivered, reads as a
  // buffer of one byte): no further read.
  bool lastWasShort = size_ > 0 && size_ < kStreamBufferSize;
  total_ += pos_;
  pos_ = 0;
  if (lastWasShort) return DeliverEnd(ch);
  uint32_t got = 0;
  lastError_ = __OsReadFile(handle_, kStreamBufferSize, buffer_, &got);
  if (lastError_ != 0 || got == 0) return DeliverEnd(ch);
  size_ = got;
  if (key_ != nullptr) DecodeBlocks(*key_, reinterpret_cast<uint8_t*>(buffer_), kStreamBufferSize);
  plainBuffer_ =
      std::memchr(buffer_, 0, got) == nullptr && std::memchr(buffer_, kEndOfText, got) == nullptr;
  current_ = buffer_[pos_++];
  *ch = current_;
  return current_ != kEndOfText;
}

uint32_t DictStream::ReadLine(char* out, uint32_t max) {
  uint32_t n = 0;
  while (n < max) {
    if (pos_ >= size_) {
      char c;
      ReadNextBuffer(&c);
      out[n++] = c;
      if (c == '\n' || c == kEndOfText) break;
      continue;
    }
    const char* from = buffer_ + pos_;
    uint32_t room = size_ - pos_ < max - n ? size_ - pos_ : max - n;
    // One pass that copies and looks for the line's end together: dictionary lines are short,
    // and two searches and a copy per line cost more in calls than they save.
    char* to = out + n;
    uint32_t take = 0;
    while (take < room) {
      char c = from[take];
      to[take++] = c;
      if (c == '\n' || c == kEndOfText) break;
    }
    pos_ += take;
    n += take;
    current_ = out[n - 1];
    if (current_ == '\n' || current_ == kEndOfText) break;
  }
  return n;
}

}  // namespace dynfile
