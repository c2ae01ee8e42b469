// The main of every test executable: the library is attached (which starts the host run-time
// and every module of the library) before the tests and detached after them, as a program's
// process would load and unload it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dynfile/library_entry.h"
#include "host/runtime/messages.h"

namespace {

// testing::TempDir() is /tmp/ for every process unless TEST_TMPDIR says otherwise, so test
// executables run at the same time (two presets, two checkouts) would share file names there.
// Each run gets a folder of its own; death tests' children inherit it through the environment,
// and only the process that made it removes it.
std::string MakeOwnTempDir() {
#ifdef _WIN32
  return {};  // Windows runs take their temporary folder from the environment they are given
#else
  if (std::getenv("TEST_TMPDIR") != nullptr) return {};
  char pattern[] = "/tmp/dynfile-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  setenv("TEST_TMPDIR", (std::string(pattern) + "/").c_str(), 1);
  return pattern;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ownTempDir = MakeOwnTempDir();
  testing::InitGoogleTest(&argc, argv);
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  host::SetMessagesQuiet(true);
  int result = RUN_ALL_TESTS();
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  if (!ownTempDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(ownTempDir, ignored);
  }
  return result;
}
