// What every command of the command-line program shares: the library attached for the life of
// the program, a DynFile driven the way a 4GL program drives it (strings pushed on the value
// stack, methods called, results popped), failures turned into "dynfile: what: why" messages
// with exit code 1, and the user's paths turned into the run-time's form.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dynfile/dyn_file.h"

namespace dynfile_cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A failure of a command: main prints "dynfile: what: why" and exits with 1.
class CliError : public std::runtime_error {
 public:
  CliError(std::string what, std::string why)
      : std::runtime_error(what + ": " + why), what_(std::move(what)), why_(std::move(why)) {}
  const std::string& what_part() const { return what_; }
  const std::string& why_part() const { return why_; }

 private:
  std::string what_;
  std::string why_;
};

// Attaches the library for the program's life; message boxes are collected, not printed.
class LibrarySession {
 public:
  LibrarySession();
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;
};

// The texts of the message boxes shown since the last call, which are cleared.
std::vector<std::string> TakeMessages();
// "why" for a failure: the messages shown, else the run-time's error code and text, else
// fallback.
std::string FailureReason(const std::string& fallback = "it did not succeed");

// For a "file not found" of a table in a multi-table file ("shop.spx\!orders", a host path or
// one as this system writes it) whose file exists: " (shop.spx holds no table orders)";
// otherwise empty.
std::string MissingTableHint(const std::string& name);

// A user's path (this system's form) in the run-time's form ("\" separators).
std::string RuntimePath(const std::string& userPath);
// A run-time path (a data file's name) as this system writes it, for messages.
std::string HostPath(const std::string& runtimePath);
// Text from outside (a label, a header) made safe to print: control bytes and bytes above 126
// as \xNN.
std::string Printable(const std::string& text);
// The bytes of a file; throws CliError naming the file with the system's reason.
std::string ReadWholeFile(const std::string& path);

// A DynFile that is killed and disposed at scope end.
class DynFileHandle {
 public:
  DynFileHandle();
  ~DynFileHandle();
  DynFileHandle(const DynFileHandle&) = delete;
  DynFileHandle& operator=(const DynFileHandle&) = delete;
  dynfile::DynFile* operator->() const { return file_; }
  dynfile::DynFile* get() const { return file_; }

 private:
  dynfile::DynFile* file_;
};

// Value-stack helpers, in the calling convention of the methods: the strings are given in
// parameter order and pushed last first, so that the method's first pop is the first one.
void PushArgs(const std::vector<std::string>& strings);
std::string PopResult();

// The owner (password) of a data file: the one given, else DYNFILE_OWNER, else none. It is
// never printed.
std::string ResolveOwner(const std::string& given);

// The password to use: the one given, else DYNFILE_PASSWORD from the environment, else (for
// a protected library, when standard input is a terminal) one typed at a prompt without
// echo; empty when there is none.
std::string ResolvePassword(const std::string& dictionaryPath, const std::string& given);

// The candidate closest to name (compared without case) when it is close enough to be a
// likely typing slip; empty otherwise.
std::string Nearest(const std::string& name, const std::vector<std::string>& candidates);
// " (did you mean X?)" for the nearest candidate, or nothing.
std::string Suggestion(const std::string& name, const std::vector<std::string>& candidates);

// Opens a dictionary in the object (with ResolvePassword's password); throws CliError naming the
// dictionary when it fails or defines no file (every command works on its files; text of any other
// kind reads as an empty dictionary).
void OpenDictionary(DynFileHandle& file, const std::string& dictionaryPath,
                    const std::string& password);
// The number of a dictionary file given by label or by number; throws when there is none.
int32_t FindFile(DynFileHandle& file, const std::string& labelOrNumber,
                 const std::string& dictionaryPath);
// Makes dictionary file n the definition, with an optional data file name (user's form).
// With a data folder, a data file name without a folder (given or the dictionary's own) is
// taken from that folder instead of the current one.
void LoadDefinition(DynFileHandle& file, int32_t n, const std::string& dataPath,
                    const std::string& what, const std::string& dataDir = "");
// Records and memos travel through the value stack as whole strings, and the stack ends the
// program when it cannot grow; a definition whose record or a memo is larger than this is
// refused by the commands that move values (a dictionary can declare sizes up to 4 GB).
inline constexpr uint32_t kLargestValue = 64u << 20;
// Throws CliError naming what when the definition's record or one of its memos is larger
// than kLargestValue.
void CheckValueSizes(DynFileHandle& file, const std::string& what);

// Makes the definition that a driver gives of an existing data file (user's form); throws
// CliError naming the data file when it fails: an unknown driver, or a file that the driver
// does not take for one of its own (then notThisDriverHint, when given, follows the reason).
void ImportDefinition(DynFileHandle& file, const std::string& dataPath, const std::string& driver,
                      const std::string& owner, const std::string& options,
                      const std::string& notThisDriverHint = "");

}  // namespace dynfile_cli
