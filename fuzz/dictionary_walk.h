// Reads a dictionary file the way the command-line program's dictionary commands do: opens it
// (with a password for a protected library), then for each of its first files shows the text,
// the run-time layout built from it and the definition text written back from that layout.
#pragma once

#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/dynfile/commands.h"
#include "tools/dynfile/session.h"

namespace fuzzsupport {

inline void WalkDictionary(const std::string& path, const std::string& password) {
  int32_t files = 0;
  Refusable([&] {
    dynfile_cli::DynFileHandle f;
    dynfile_cli::OpenDictionary(f, path, password);
    files = f->DictionaryFileCount();
  });
  dynfile_cli::TakeMessages();
  // A few files are enough to reach every reader; more only slows each run down.
  for (int32_t n = 1; n <= files && n <= 4; ++n) {
    dynfile_cli::DictionaryArgs args{path, password, std::to_string(n), "", ""};
    Refusable([&] { dynfile_cli::ShowText(args); });
    Refusable([&] { dynfile_cli::ShowLayout(args); });
    Refusable([&] { dynfile_cli::ShowDefinitionText(args); });
    dynfile_cli::TakeMessages();
  }
}

}  // namespace fuzzsupport
