// The main of every test executable: the library is attached (which starts the host run-time
// and every module of the library) before the tests and detached after them, as a program's
// process would load and unload it.
#include <gtest/gtest.h>

#include "dynfile/library_entry.h"
#include "host/runtime/messages.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  host::SetMessagesQuiet(true);
  int result = RUN_ALL_TESTS();
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return result;
}
