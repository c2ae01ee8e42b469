// What the fuzz targets share: the library attached once for the process, standard output
// silenced (the commands print what they read), and scratch files that a target writes its
// input into before handing the file's name to a reader.
//
// A target's entry point is LLVMFuzzerTestOneInput. Under the fuzz preset libFuzzer calls it;
// in every other build the replay program (replay_main.cpp) feeds it the seed corpus and the
// regressions, so that the same code runs under the sanitizers in the test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzsupport {

// Attaches the library (once), quiets message boxes and sends standard output to /dev/null.
void Start();

// Called before each input. The reader's name table lives as long as the process and holds a
// limited number of names (one more is the run-time's fatal limit error): a fuzzing process
// reads more names than any program ever does, so the table is started anew when it runs low.
void BeginInput();

// A scratch directory for the process, removed at exit; Path(name) is a host path inside it.
std::string Path(const std::string& name);
// Writes bytes to the named scratch file (replacing it) and gives its host path.
std::string WriteScratch(const std::string& name, std::string_view bytes);
// Removes the named scratch file and the SQLite companions (-wal, -shm, -journal) of it.
void RemoveScratch(const std::string& name);

// Runs a command of the command-line program, swallowing its CliError (a refused input is a
// correct answer); any other exception escapes and is a finding.
template <typename F>
void Refusable(F&& command);

}  // namespace fuzzsupport

#include "tools/dynfile/session.h"

template <typename F>
void fuzzsupport::Refusable(F&& command) {
  try {
    command();
  } catch (const dynfile_cli::CliError&) {
  }
}
