#include "tools/dynfile/session.h"

#include <cstdlib>
#include <filesystem>

#include "dynfile/library_entry.h"
#include "host/runtime/error_state.h"
#include "host/runtime/messages.h"
#include "host/runtime/os_paths.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"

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

std::string FailureReason() {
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
  return "it did not succeed";
}

std::string RuntimePath(const std::string& userPath) {
  if (userPath.empty()) return userPath;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(userPath, error);
  if (error) return host::ToRuntimePath(userPath);
  return host::ToRuntimePath(absolute.lexically_normal().string());
}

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
  if (file->dictionary == nullptr) throw CliError(dictionaryPath, FailureReason());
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
  if (n == 0) throw CliError(dictionaryPath, "no file labelled " + labelOrNumber);
  return n;
}

void LoadDefinition(DynFileHandle& file, int32_t n, const std::string& dataPath,
                    const std::string& what) {
  TakeMessages();
  PushArgs({dataPath.empty() ? std::string() : RuntimePath(dataPath), "", ""});
  file->LoadDictionaryFile(n, 0, 0);
  if (!file->Ready()) throw CliError(what, FailureReason());
}

}  // namespace dynfile_cli
