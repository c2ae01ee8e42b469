// protect: a password-protected report library made from a plain dictionary. The input is read
// through the library first and the result is opened with the password afterwards, so that a
// file that the library could not read back is never left behind.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/dynfile/commands.h"
#include "tools/dynfile/session.h"
#include "tools/protect/protected_library.h"

namespace dynfile_cli {

void ProtectLibrary(const ProtectArgs& args) {
  // The dictionary commands hand the password to the library, which drops trailing blanks; the
  // library is protected with the password as it will be offered.
  std::string password = args.password;
  while (!password.empty() && password.back() == ' ') password.pop_back();
  if (password.empty()) throw CliError("--password", "must not be blank");

  std::string text = ReadWholeFile(args.input);
  if (protect::IsProtectedLibrary(text)) throw CliError(args.input, "is protected already");

  int32_t files = 0;
  {
    DynFileHandle plain;
    OpenDictionary(plain, args.input, "");
    files = plain->DictionaryFileCount();
  }

  std::error_code error;
  if (std::filesystem::equivalent(args.input, args.output, error)) {
    throw CliError(args.output, "is the input file; write the protected library elsewhere");
  }
  std::string why;
  if (!protect::WriteProtectedLibrary(args.output, text, password, &why)) {
    // The writer's reason starts with the path, which the message names already.
    std::string named = args.output + ": ";
    if (why.rfind(named, 0) == 0) why.erase(0, named.size());
    throw CliError(args.output, why);
  }

  // A password that the library would not accept shows here rather than when the library is
  // next needed.
  DynFileHandle check;
  TakeMessages();
  PushArgs({RuntimePath(args.output), password});
  check->OpenDictionary();
  bool readable = check->dictionary != nullptr && check->DictionaryFileCount() == files;
  TakeMessages();
  if (!readable) {
    std::remove(args.output.c_str());
    throw CliError(args.output, "cannot be opened again with this password; nothing was written");
  }
  std::cerr << "protected " << args.input << " as " << args.output << " (" << files
            << (files == 1 ? " file)" : " files)") << "\n";
}

}  // namespace dynfile_cli
