/*
 * Runs commands against the library: opens a dictionary, picks one of its files, makes the current
 * definition from it or from an existing data file, and turns failures into one-line reasons.
 * Arguments go to library methods on the value stack and results are popped from it, so each push
 * must match what the next method takes. The message log and the error code are shared by all
 * calls: old messages are dropped before an attempt, and FailureReason reads what is left after
 * it. A LibrarySession has to exist before the first DynFileHandle and outlive the last one, as a
 * handle still calls the library while it is destroyed.
 */
#include "tools/dynfile/session.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drivers/driver_registry.h"
#include "dynfile/library_entry.h"
#include "host/runtime/error_state.h"
#include "host/runtime/library_loading.h"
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

// Taking the messages also clears them, so a second call for the same failure can only report the
// error code or the fallback. Callers therefore keep the returned text. An empty fallback lets the
// caller tell that the library said nothing.
std::string FailureReason(const std::string& fallback) {
  std::string reason;
  for (const std::string& text : TakeMessages()) {
    if (!reason.empty()) reason += "; ";
    // A message box may hold several lines; its line breaks become blanks so that the reason stays
    // on one line.
    for (char c : text) reason += c == '\n' ? ' ' : c;
  }
  if (!reason.empty()) return reason;
  int32_t code = Vrk$ERRORCODE();
  if (code == kErrFileSystem) {
    return "error 90: " + host::FileErrorMessage();
  }
  if (code != 0) {
    // A driver that refused something says what: its text follows the code's own.
    std::string reason = "error " + std::to_string(code) + ": " + ErrorCodeText(code);
    std::string detail = host::CurrentErrorText();
    if (!detail.empty()) reason += ": " + detail;
    return reason;
  }
  return fallback;
}

// Only the current error code decides whether the hint applies, so this has to be called before
// anything else changes that code.
std::string MissingTableHint(const std::string& name) {
  if (Vrk$ERRORCODE() != kErrFileNotFound) return "";
  size_t cut = name.find("\\!");
  // The marker is two characters long, and a name that ends with it has no table to report. In
  // "shop.spx\!orders" the marker is at 8 and the table starts at 10.
  if (cut == std::string::npos || cut + 2 >= name.size()) return "";
  std::string file = name.substr(0, cut);
  std::error_code error;
  // The name is tried as a host path first and only then converted, because callers may hold
  // either form.
  if (!std::filesystem::is_regular_file(file, error)) file = host::ToHostPath(file);
  if (!std::filesystem::is_regular_file(file, error)) return "";
  return " (" + std::filesystem::path(file).filename().string() + " holds no table " +
         Printable(name.substr(cut + 2)) + ")";
}

std::string RuntimePath(const std::string& userPath) {
  // An empty path stays empty instead of becoming the current folder; the library then falls back
  // on a name of its own.
  if (userPath.empty()) return userPath;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(userPath, error);
  if (error) return host::ToRuntimePath(userPath);
  return host::ToRuntimePath(absolute.lexically_normal().string());
}

std::string HostPath(const std::string& runtimePath) {
  // A table of a multi-table file keeps its "\!table" after the file's path.
  size_t table = runtimePath.find("\\!");
  if (table == std::string::npos) return host::ToHostPath(runtimePath);
  // Only the part before the marker is converted, so the table's own backslash is left as it is.
  return host::ToHostPath(runtimePath.substr(0, table)) + runtimePath.substr(table);
}

std::string Printable(const std::string& text) {
  std::string out;
  // The bytes are taken as unsigned: a negative char would be widened and print as more than two
  // hex digits.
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
  // Opening a folder as a stream can succeed and fail only on reading, so folders are refused up
  // front.
  if (std::filesystem::is_directory(path, error)) throw CliError(path, "is a folder");
  // A successful call does not reset errno, so it is cleared here to keep an older error out of
  // the message.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CliError(path, errno ? std::strerror(errno) : "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read error counts. An empty file sets the fail state of the output stream, not of in,
  // and gives an empty string.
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
  // Only the last part of the path is searched, from its second character. For "C:\my.dir\shop"
  // that part starts at 10 and has no dot, so ".TXR" is added; ".shop" gets it too, as its leading
  // dot does not count.
  last = last == std::string::npos ? 0 : last + 1;
  bool extended =
      runtimePath.size() - last < 2 || runtimePath.find('.', last + 1) == std::string::npos;
  if (extended) runtimePath += ".TXR";
  std::string path = HostPath(runtimePath);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string why = errno ? std::strerror(errno) : "cannot be read";
    // When the extension was added here, the file's name is given too, since it differs from what
    // the user typed.
    return extended ? std::filesystem::path(path).filename().string() + ": " + why : why;
  }
  char head[16] = {};
  in.read(head, sizeof head);
  // A file shorter than the buffer is judged by the bytes really read, not by the zeros after
  // them.
  if (protect::IsProtectedLibrary(std::string_view(head, static_cast<size_t>(in.gcount())))) {
    return password.empty() ? "is protected: give its --password" : "wrong password";
  }
  return "cannot be read as a dictionary";
}

}  // namespace

DynFileHandle::DynFileHandle() : file_(CREATEDYNFILE()) {
  // A handle therefore always holds an object once it is built, and neither the destructor nor ->
  // has to test for null.
  if (file_ == nullptr) throw CliError("dynfile", "out of memory");
}

DynFileHandle::~DynFileHandle() {
  // Kill comes before delete because it is a method of the object and needs it alive.
  file_->Kill();
  delete file_;
}

void PushArgs(const std::vector<std::string>& strings) {
  for (auto s = strings.rbegin(); s != strings.rend(); ++s) host::PushBytes(*s);
}

std::string PopResult() { return host::PopBytes(); }

namespace {

// Tries the path as given, then with ".TXR" added. A file that cannot be opened counts as not
// protected: no password is asked for, and the attempt to open the dictionary reports the real
// reason.
bool IsProtectedFile(const std::string& userPath) {
  std::ifstream in(userPath, std::ios::binary);
  if (!in) in.open(userPath + ".TXR", std::ios::binary);
  if (!in) return false;
  char head[16] = {};
  in.read(head, sizeof head);
  return protect::IsProtectedLibrary(std::string_view(head, static_cast<size_t>(in.gcount())));
}

// Reads a line from the terminal with echo off; empty when there is no terminal.
std::string PromptWithoutEcho(const std::string& prompt) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return "";
  int fd = fileno(tty);
  termios saved{};
  // The old settings are put back only if they could be read; otherwise the terminal is left
  // untouched and echo stays as it was.
  bool restore = tcgetattr(fd, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // TCSAFLUSH also discards input typed before the prompt, so stray keys do not become part of
    // the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt.c_str(), tty);
  std::fflush(tty);
  std::string line;
  for (int c = std::fgetc(tty); c != EOF && c != '\n'; c = std::fgetc(tty)) {
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
  std::fputs("\n", tty);
  std::fclose(tty);
  return line;
}

// Edits (insertions, deletions, changes, swaps of two neighbours) from a to b, without case.
size_t Distance(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
  // Against an empty text, each character costs one deletion or one insertion.
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours in reverse order cost 1 instead of two changes: "ordres" to "orders" is 1.
      // Both indexes must be above 1, as the step looks back two characters in each text.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::string ResolveOwner(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = std::getenv("DYNFILE_OWNER");
  return env ? env : "";
}

std::string ResolvePassword(const std::string& dictionaryPath, const std::string& given) {
  if (!given.empty()) return given;
  // A variable that is set but empty counts as not set, so the prompt can still follow.
  if (const char* env = std::getenv("DYNFILE_PASSWORD"); env && *env) return env;
  // The terminal test comes first, so a run with redirected input never waits for a password.
  if (isatty(STDIN_FILENO) && IsProtectedFile(dictionaryPath)) {
    return PromptWithoutEcho("password for " + dictionaryPath + ": ");
  }
  return "";
}

// On equal distances the earlier candidate wins. With no candidates the distance stays at SIZE_MAX
// and the result is empty.
std::string Nearest(const std::string& name, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& c : candidates) {
    size_t d = Distance(name, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  // One edit is allowed for every four characters, and at least one: 6 characters allow 1, 8 allow
  // 2. The second test below stops a one-letter name from matching any other single letter.
  size_t allowed = std::max<size_t>(1, name.size() / 4);
  return bestDistance <= allowed && bestDistance < name.size() ? best : "";
}

std::string Suggestion(const std::string& name, const std::vector<std::string>& candidates) {
  std::string nearest = Nearest(name, candidates);
  return nearest.empty() ? "" : " (did you mean " + Printable(nearest) + "?)";
}

void OpenDictionary(DynFileHandle& file, const std::string& dictionaryPath,
                    const std::string& givenPassword) {
  std::string password = ResolvePassword(dictionaryPath, givenPassword);
  // Drops messages of earlier work, so that a failure below reports only its own.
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
  // Only text that is a number to its end is a file number: "2" is, "2nd" is looked up as a label.
  // A label made only of digits can thus be reached only by its number.
  if (!labelOrNumber.empty() && end && *end == '\0') {
    // The range is checked while the value is still a long; a number too big for strtol comes back
    // as the largest long and is refused here, before the cast.
    if (number < 1 || number > count) {
      throw CliError(dictionaryPath, "no file number " + labelOrNumber + " (the dictionary has " +
                                         std::to_string(count) + ")");
    }
    return static_cast<int32_t>(number);
  }
  PushArgs({labelOrNumber});
  int32_t n = file->FindDictionaryFile();
  if (n == 0) {
    std::vector<std::string> labels;
    for (int32_t i = 1; i <= count; ++i) {
      // Each call leaves its label on the value stack, so it is popped before the next one.
      file->DictionaryFileName(i);
      labels.push_back(PopResult());
    }
    throw CliError(dictionaryPath, "no file labelled " + Printable(labelOrNumber) +
                                       Suggestion(labelOrNumber, labels));
  }
  return n;
}

namespace {

std::string UnknownDriver(const std::string& driver) {
  std::vector<std::string> names;
  dynfile::FindDriver("");  // loads the registry
  if (dynfile::DriverRegistry* registry = dynfile::TheDriverRegistry()) {
    for (uint32_t i = 0; i < registry->count(); ++i) names.push_back(registry->EntryAt(i)->name);
  }
  std::string known;
  for (const std::string& name : names) known += (known.empty() ? "" : ", ") + name;
  return "no driver named " + Printable(driver) + Suggestion(driver, names) +
         (known.empty() ? "" : "; the drivers: " + known);
}

// What stops the block of dictionary file n from being made when the library says no more
// than error 53: a driver that the run-time does not know, or one whose library is not here.
std::string DriverProblem(DynFileHandle& file, int32_t n) {
  // Returns an empty string when the text names no driver or the driver seems to be in place; the
  // caller then adds nothing to its reason.
  file->DictionaryFileText(n);
  std::string text = PopResult();
  std::string head = text.substr(0, text.find('\n'));
  // The search runs on a copy in capitals of the same length, so positions found there also fit
  // head, from which the name is cut in its original case.
  std::string upper = head;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t at = upper.find("DRIVER('");
  if (at == std::string::npos) return "";
  // The searched text is 8 characters long, quote included, so this is the first character of the
  // driver's name.
  size_t start = at + 8;
  size_t end = head.find('\'', start);
  if (end == std::string::npos) return "";
  std::string driver = head.substr(start, end - start);
  int32_t index = dynfile::FindDriver(driver.c_str());
  if (index < 0) return UnknownDriver(driver);
  const char* library = dynfile::DriverLibraryName(index);
  if (library != nullptr && host::FindLibraryFile(library).empty()) {
    return "the driver " + driver + " is not installed here: no library " + library + " found";
  }
  return "";
}

}  // namespace

void LoadDefinition(DynFileHandle& file, int32_t n, const std::string& dataPath,
                    const std::string& what, const std::string& dataDir) {
  // Makes one attempt and returns only if the definition is ready; any failure leaves
  // LoadDefinition as a CliError. An empty name selects the dictionary's own.
  auto load = [&](const std::string& runtimeName) {
    TakeMessages();
    PushArgs({runtimeName, "", ""});
    file->LoadDictionaryFile(n, 0, 0);
    if (file->Ready()) return;
    // The code is read before DriverProblem calls the library again, so those calls cannot affect
    // the test.
    bool cannotBeMade = Vrk$ERRORCODE() == kErrDefinitionCannotBeMade;
    std::string why = FailureReason();
    if (cannotBeMade) {
      std::string problem = DriverProblem(file, n);
      if (!problem.empty()) why += " (" + problem + ")";
    }
    throw CliError(what, why);
  };
  if (dataDir.empty() || dataPath.find('/') != std::string::npos) {
    load(dataPath.empty() ? std::string() : RuntimePath(dataPath));
    return;
  }
  if (!dataPath.empty()) {
    load(RuntimePath(dataDir + "/" + dataPath));
    return;
  }
  // The dictionary's own name: the library resolves a name without a folder in the current
  // folder, and such a name moves to the data folder.
  // A table of a multi-table file ("shop.spx\!orders") keeps its table.
  load(std::string());
  // The name is known only once the definition is loaded, so this path may load twice: first to
  // learn the name, then with the moved one.
  file->FileName();
  std::string name = PopResult();
  std::string table;
  if (size_t cut = name.find("\\!"); cut != std::string::npos) {
    table = name.substr(cut);
    name.resize(cut);
  }
  std::error_code error;
  std::filesystem::path resolved(HostPath(name));
  std::filesystem::path here = std::filesystem::current_path(error);
  // A name that resolved to another folder is kept. With /work as the current folder and "data" as
  // the data folder, /work/shop.spx moves to data/shop.spx, while /srv/shop.spx stays. If the
  // current folder cannot be found, nothing moves.
  if (!error && resolved.parent_path() == here.lexically_normal()) {
    load(RuntimePath(dataDir + "/" + resolved.filename().string()) + table);
  }
}

void CheckValueSizes(DynFileHandle& file, const std::string& what) {
  // Builds the error only; the callers throw it.
  auto tooLarge = [&](const std::string& part, uint32_t size) {
    return CliError(what, part + " of " + std::to_string(size) +
                              " bytes is larger than this program handles (at most " +
                              std::to_string(kLargestValue) + ")");
  };
  // As an unsigned number, a size with its top bit set compares as very large, not as negative. A
  // size equal to the limit is accepted.
  uint32_t record = static_cast<uint32_t>(file->RecordSize());
  if (record > kLargestValue) throw tooLarge("a record", record);
  int32_t memos = file->MemoCount();
  for (int32_t m = 1; m <= memos; ++m) {
    uint32_t size = static_cast<uint32_t>(file->MemoSize(static_cast<uint8_t>(m)));
    if (size <= kLargestValue) continue;
    // The name is pushed only for a memo that is refused, and popped in the next statement, so
    // nothing stays on the stack.
    file->MemoName(static_cast<uint8_t>(m));
    throw tooLarge("the memo " + Printable(PopResult()), size);
  }
}

void ImportDefinition(DynFileHandle& file, const std::string& dataPath, const std::string& driver,
                      const std::string& owner, const std::string& options,
                      const std::string& notThisDriverHint) {
  TakeMessages();
  // Both the hint and the reason below look at the error code, so one left by earlier work must
  // not survive until then.
  Vrk$clearerror();
  // A driver that works on tables (it has no file extension) takes the table's name as given.
  int32_t index = dynfile::FindDriver(driver.c_str());
  if (index < 0) throw CliError(dataPath, UnknownDriver(driver));
  bool table = index >= 0 && dynfile::DriverExtension(index) == nullptr;
  // RuntimePath would make a table's name into an absolute file path, which is why such a driver
  // gets the name unchanged.
  PushArgs({table ? dataPath : RuntimePath(dataPath), driver, owner, options});
  file->ImportDefinition(0);
  if (!file->Ready()) {
    // Taken before FailureReason, while the error code is still the one that the import left.
    std::string hint = MissingTableHint(dataPath);
    std::string reason =
        FailureReason("the driver " + driver + " gives no definition of it") + hint;
    // The driver's own words for a file that is not one of its kind: "not a SPANDREX file".
    std::string kind = "not a " + driver;
    for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string upper = reason;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Both texts are in capitals here, so the match does not depend on how the user typed the
    // driver's name. Other failures get no hint.
    if (!notThisDriverHint.empty() && upper.find(kind) != std::string::npos) {
      reason += " (" + notThisDriverHint + ")";
    }
    throw CliError(dataPath, reason);
  }
}

}  // namespace dynfile_cli
