// Writing a protected report library with the reader's own block routine.
#include "tools/protect/protected_library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dictreader/dict_stream.h"
#include "dictreader/password_blocks.h"

namespace protect {

std::string ProtectLibraryText(std::string_view text, std::string_view password) {
  using namespace dynfile;
  BlockKey key = MakeBlockKey(password);
  std::string out(kProtectedHeaderSize, '\0');
  std::memcpy(out.data(), kEncryptedLibrarySignature, kProtectedSignatureLength);
  uint8_t* check = reinterpret_cast<uint8_t*>(out.data()) + kProtectedCheckBlockOffset;
  // The check block holds the signature and its 0 byte from offset 4.
  std::memcpy(check + 4, kEncryptedLibrarySignature, kProtectedSignatureLength + 1);
  // Encoding works in place, so the signature has to be copied in first; the signature at the
  // start of the header stays readable.
  EncodeBlock(key, check);

  // Rounds up to whole chunks: 1 or 16384 bytes take one chunk and 16385 take two. Empty text
  // takes none, leaving just the header.
  size_t chunks = (text.size() + kStreamBufferSize - 1) / kStreamBufferSize;
  std::string body(chunks * kStreamBufferSize, kEndOfText);
  std::memcpy(body.data(), text.data(), text.size());
  EncodeBlocks(key, reinterpret_cast<uint8_t*>(body.data()), uint32_t(body.size()));
  out += body;
  return out;
}

bool IsProtectedLibrary(std::string_view bytes) {
  using namespace dynfile;
  // substr shortens to what is there, so fewer bytes than the signature compare unequal and give
  // false.
  return bytes.substr(0, kProtectedSignatureLength) ==
         std::string_view(kEncryptedLibrarySignature, kProtectedSignatureLength);
}

bool WriteProtectedLibrary(const std::string& hostPath, std::string_view text,
                           std::string_view password, std::string* error) {
  std::string bytes = ProtectLibraryText(text, password);
  // Binary mode keeps Windows from translating newline bytes in the encoded data. An existing file
  // is overwritten.
  std::FILE* f = std::fopen(hostPath.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = hostPath + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose may change errno, so the value is saved before it.
  int savedErrno = errno;
  // fclose stands first so that the file is closed even after a short write; its result counts
  // because buffered data may fail to reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok && error) *error = hostPath + ": " + std::strerror(savedErrno ? savedErrno : errno);
  return ok;
}

}  // namespace protect
