/*
 * Prepares a fuzzing process once and manages the files its inputs pass through. Start must run
 * before the path functions, because they build on the directory it creates; until then that
 * string is empty and a name would resolve at the file system's root.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "dictreader/name_table.h"
#include "host/runtime/messages.h"

namespace fuzzsupport {
namespace {

std::string& ScratchDir() {
  static std::string dir;
  return dir;
}

// Uses the error_code overload because an exception leaving an exit handler would end in
// std::terminate.
void RemoveScratchDir() {
  std::error_code ignored;
  if (!ScratchDir().empty()) std::filesystem::remove_all(ScratchDir(), ignored);
}

}  // namespace

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  // Kept for the process's life: the library stays attached while libFuzzer runs.
  static auto* session = new dynfile_cli::LibrarySession();
  (void)session;
  host::SetMessagesQuiet(true);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so pattern then holds the
  // real directory name.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/dynfile-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  ScratchDir() = pattern;
  // Registered after ScratchDir's static string is constructed, so the handler runs before that
  // string is destroyed.
  std::atexit(RemoveScratchDir);
}

void BeginInput() {
  // The table's ids end at 15999; a single input adds far fewer than the margin left here.
  if (dynfile::Names().NextId() > 12000) {
    dynfile::StopNameTable();
    dynfile::StartNameTable();
  }
}

std::string Path(const std::string& name) { return ScratchDir() + "/" + name; }

std::string WriteScratch(const std::string& name, std::string_view bytes) {
  std::string path = Path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

void RemoveScratch(const std::string& name) {
  // The empty suffix stands for the file itself.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::remove((Path(name) + suffix).c_str());
  }
}

}  // namespace fuzzsupport
