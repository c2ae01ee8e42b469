#include "tools/dynfile/session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dynfile/library_entry.h"
#include "host/runtime/error_state.h"
#include "host/runtime/messages.h"
#include "host/runtime/os_paths.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"
#include "tools/protect/protected_library.h"

namespace dynfile_cli {

LibrarySession::LibrarySession() {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  host::SetMessagesQuiet(true);
}

LibrarySession::~LibrarySession() { DynFileLibraryEntry(nullptr, kProcessDetach, nullptr); }

std::vector<std::string> TakeMessages() {
  std::vector<std::string> texts;
  for (const host::MessageBoxRecord& box : host::MessageLog()) texts.push_back(box.text);
  host::ClearMessageLog();
  return texts;
}

std::string FailureReason(const std::string& fallback) {
  std::string reason;
  for (const std::string& text : TakeMessages()) {
    if (!reason.empty()) reason += "; ";
    for (char c : text) reason += c == '\n' ? ' ' : c;
  }
  if (!reason.empty()) return reason;
  int32_t code = Vrk$ERRORCODE();
  if (code == kErrFileSystem) {
    return "error 90: " + host::FileErrorMessage();
  }
  if (code != 0) return "error " + std::to_string(code) + ": " + ErrorCodeText(code);
  return fallback;
}

std::string RuntimePath(const std::string& userPath) {
  if (userPath.empty()) return userPath;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(userPath, error);
  if (error) return host::ToRuntimePath(userPath);
  return host::ToRuntimePath(absolute.lexically_normal().string());
}

std::string HostPath(const std::string& runtimePath) { return host::ToHostPath(runtimePath); }

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw CliError(path, "is a folder");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CliError(path, errno ? std::strerror(errno) : "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw CliError(path, "cannot be read");
  return text.str();
}

namespace {

// Why a dictionary did not open when the library said nothing: the file it looked for is
// missing or unreadable, or protected with another password, or no dictionary at all.
std::string DictionaryOpenFailure(const std::string& userPath, const std::string& password) {
  std::string reason = FailureReason("");
  if (!reason.empty()) return reason;
  std::error_code error;
  if (std::filesystem::is_directory(userPath, error)) return "is a folder";
  // The library looks for a name whose last part has no dot (after its first character) as
  // a .TXR file.
  std::string runtimePath = RuntimePath(userPath);
  size_t last = runtimePath.find_last_of("\\:");
  last = last == std::string::npos ? 0 : last + 1;
  bool extended =
      runtimePath.size() - last < 2 || runtimePath.find('.', last + 1) == std::string::npos;
  if (extended) runtimePath += ".TXR";
  std::string path = HostPath(runtimePath);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string why = errno ? std::strerror(errno) : "cannot be read";
    return extended ? std::filesystem::path(path).filename().string() + ": " + why : why;
  }
  char head[16] = {};
  in.read(head, sizeof head);
  if (protect::IsProtectedLibrary(std::string_view(head, static_cast<size_t>(in.gcount())))) {
    return password.empty() ? "is protected: give its --password" : "wrong password";
  }
  return "cannot be read as a dictionary";
}

}  // namespace

DynFileHandle::DynFileHandle() : file_(CREATEDYNFILE()) {
  if (file_ == nullptr) throw CliError("dynfile", "out of memory");
}

DynFileHandle::~DynFileHandle() {
  file_->Kill();
  delete file_;
}

void PushArgs(const std::vector<std::string>& strings) {
  for (auto s = strings.rbegin(); s != strings.rend(); ++s) host::PushBytes(*s);
}

std::string PopResult() { return host::PopBytes(); }

void OpenDictionary(DynFileHandle& file, const std::string& dictionaryPath,
                    const std::string& password) {
  TakeMessages();
  PushArgs({RuntimePath(dictionaryPath), password});
  file->OpenDictionary();
  if (file->dictionary == nullptr) {
    throw CliError(dictionaryPath, DictionaryOpenFailure(dictionaryPath, password));
  }
  if (file->DictionaryFileCount() == 0) {
    throw CliError(dictionaryPath, "defines no files (is it a dictionary?)");
  }
}

int32_t FindFile(DynFileHandle& file, const std::string& labelOrNumber,
                 const std::string& dictionaryPath) {
  int32_t count = file->DictionaryFileCount();
  char* end = nullptr;
  long number = std::strtol(labelOrNumber.c_str(), &end, 10);
  if (!labelOrNumber.empty() && end && *end == '\0') {
    if (number < 1 || number > count) {
      throw CliError(dictionaryPath, "no file number " + labelOrNumber + " (the dictionary has " +
                                         std::to_string(count) + ")");
    }
    return static_cast<int32_t>(number);
  }
  PushArgs({labelOrNumber});
  int32_t n = file->FindDictionaryFile();
  if (n == 0) throw CliError(dictionaryPath, "no file labelled " + Printable(labelOrNumber));
  return n;
}

void LoadDefinition(DynFileHandle& file, int32_t n, const std::string& dataPath,
                    const std::string& what) {
  TakeMessages();
  PushArgs({dataPath.empty() ? std::string() : RuntimePath(dataPath), "", ""});
  file->LoadDictionaryFile(n, 0, 0);
  if (!file->Ready()) throw CliError(what, FailureReason());
}

void CheckValueSizes(DynFileHandle& file, const std::string& what) {
  auto tooLarge = [&](const std::string& part, uint32_t size) {
    return CliError(what, part + " of " + std::to_string(size) +
                              " bytes is larger than this program handles (at most " +
                              std::to_string(kLargestValue) + ")");
  };
  uint32_t record = static_cast<uint32_t>(file->RecordSize());
  if (record > kLargestValue) throw tooLarge("a record", record);
  int32_t memos = file->MemoCount();
  for (int32_t m = 1; m <= memos; ++m) {
    uint32_t size = static_cast<uint32_t>(file->MemoSize(static_cast<uint8_t>(m)));
    if (size <= kLargestValue) continue;
    file->MemoName(static_cast<uint8_t>(m));
    throw tooLarge("the memo " + Printable(PopResult()), size);
  }
}

void ImportDefinition(DynFileHandle& file, const std::string& dataPath, const std::string& driver,
                      const std::string& owner, const std::string& options) {
  TakeMessages();
  Vrk$clearerror();
  PushArgs({RuntimePath(dataPath), driver, owner, options});
  file->ImportDefinition(0);
  if (!file->Ready()) {
    throw CliError(dataPath, FailureReason("the driver " + driver + " gives no definition of it"));
  }
}

}  // namespace dynfile_cli
