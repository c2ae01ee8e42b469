// The library's driver loading on Windows' own loader: LoadDriverRecord over Vrw$LoadLibrary
// (LoadLibraryA), GetProcAddress by ordinal and SetErrorMode, with the real driver DLLs in the
// program's folder, and in a copy of the program whose folder lacks a driver.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "drivers/driver_library_cache.h"
#include "drivers/driver_registry.h"
#include "drivers/drivers_module.h"
#include "host/runtime/library_loading.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

class WindowsLoaderTest : public testsupport::RuntimeTest {};

TEST_F(WindowsLoaderTest, NamesOfOneLibraryLoadItOnce) {
  const char* names[] = {"v60spxX", "V60SPXX.DLL", "v60spxx.dll", "V60spxX.dll"};
  DriverRecord* first = dynfile::LoadDriverRecord(names[0]);
  ASSERT_NE(first, nullptr) << host::LastLibraryLoadError();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dynfile::LoadDriverRecord(name), first);
  }
  HMODULE module = ::GetModuleHandleA("V60SPXX.DLL");
  ASSERT_NE(module, nullptr);
  // The record is the DLL's own export under ordinal 1, inside the DLL's image.
  EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(module, MAKEINTRESOURCEA(1))),
            static_cast<void*>(first));
  EXPECT_EQ(host::LibraryLoadCount("V60spxX"), 1u);
  EXPECT_EQ(host::LibraryReferenceCount("v60SPXx.dll"), 1u);
  EXPECT_NE(testsupport::Copy(first->entry), nullptr);
}

TEST_F(WindowsLoaderTest, MissingLibraryFailsWithTheLoadersReasonAndLeavesTheErrorMode) {
  UINT before = ::GetErrorMode();
  EXPECT_EQ(dynfile::LoadDriverRecord("V60zzzX"), nullptr);
  EXPECT_EQ(::GetErrorMode(), before);
  // 126: the module was not found.
  EXPECT_NE(host::LastLibraryLoadError().find("error 126"), std::string::npos)
      << host::LastLibraryLoadError();
  // Asked again, it is tried again (a failed load is not cached as loaded).
  host::ClearLibraryLoadRequests();
  EXPECT_EQ(dynfile::LoadDriverRecord("V60zzzX"), nullptr);
  ASSERT_EQ(host::LibraryLoadRequests().size(), 1u);
  EXPECT_EQ(host::LibraryLoadRequests()[0], "V60ZZZX.DLL");
}

// What an installation without the BTRIEVE driver runs (this program again, copied into a
// folder of its own with the run-time alone): a definition of a BTRIEVE file is error 53, with
// the loader's reason and no Windows error box.
class WindowsLoaderChild : public testsupport::RuntimeTest {};

TEST_F(WindowsLoaderChild, DISABLED_DefinitionWhoseDriverLibraryIsMissingIsError53) {
  char library[256];
  dynfile::ResolveDriverLibrary("BTRIEVE", library);
  ASSERT_STREQ(library, "V60btrX.dll");
  ASSERT_TRUE(host::FindLibraryFile(library).empty()) << host::FindLibraryFile(library);
  UINT errorMode = ::GetErrorMode();
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  Push("");
  Push("");
  Push("X.DAT");
  Push("T FILE,DRIVER('BTRIEVE')\r\n__Record RECORD\r\nId LONG\r\n END\r\n END\r\n");
  f->LoadDefinitionText(0, 0, 0);
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  EXPECT_FALSE(f->Ready());
  EXPECT_TRUE(host::MessageLog().empty());
  EXPECT_NE(host::LastLibraryLoadError().find("error 126"), std::string::npos)
      << host::LastLibraryLoadError();
  EXPECT_EQ(::GetErrorMode(), errorMode);
}

// Every driver of the table is built beside this program, so the installation without one is
// made: this program and "v60runx.dll" copied into a scratch folder, run there with a PATH of
// the system's folders only, so that no other folder holds a driver.
TEST_F(WindowsLoaderTest, DefinitionWhoseDriverLibraryIsMissingIsError53) {
  char temp[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof temp, temp);
  ASSERT_GT(n, 0u);
  std::string folder =
      std::string(temp, n) + "dynfile-loader-" + std::to_string(::GetCurrentProcessId());
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  char self[MAX_PATH + 1];
  n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  ASSERT_TRUE(n > 0 && n < sizeof self);
  std::string program = folder + "\\loader.exe", runtime = folder + "\\v60runx.dll";
  std::string here(self, n);
  std::string runtimeHere = here.substr(0, here.find_last_of("\\/") + 1) + "v60runx.dll";
  bool copied = ::CopyFileA(self, program.c_str(), TRUE) &&
                ::CopyFileA(runtimeHere.c_str(), runtime.c_str(), TRUE);

  DWORD code = static_cast<DWORD>(-1);
  if (copied) {
    char system[MAX_PATH + 1];
    UINT s = ::GetSystemDirectoryA(system, sizeof system);
    std::string path = s > 0 && s < sizeof system ? std::string(system, s) : std::string();
    std::string line = "\"" + program +
                       "\" --gtest_also_run_disabled_tests "
                       "--gtest_filter=WindowsLoaderChild.DISABLED_*";
    char oldPath[32768];
    DWORD had = ::GetEnvironmentVariableA("PATH", oldPath, sizeof oldPath);
    ::SetEnvironmentVariableA("PATH", path.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    bool started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    folder.c_str(), &startup, &process);
    ::SetEnvironmentVariableA("PATH", had > 0 && had < sizeof oldPath ? oldPath : nullptr);
    if (started) {
      if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0 ||
          !::GetExitCodeProcess(process.hProcess, &code)) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, 10000);
      }
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
  }
  ::DeleteFileA(program.c_str());
  ::DeleteFileA(runtime.c_str());
  ::RemoveDirectoryA(folder.c_str());
  ASSERT_TRUE(copied) << "error " << ::GetLastError();
  EXPECT_EQ(code, 0u) << "the program without the BTRIEVE driver failed (its output is above)";
}

TEST_F(WindowsLoaderTest, LibraryWithoutOrdinalOneIsRefused) {
  EXPECT_EQ(dynfile::LoadDriverRecord("V60nr1X"), nullptr);
  // It was found and loaded; only its record is missing.
  EXPECT_NE(::GetModuleHandleA("V60NR1X.DLL"), nullptr);
  EXPECT_EQ(host::LibraryLoadCount("V60nr1X"), 1u);
}

TEST_F(WindowsLoaderTest, DriverLibrariesAreFreedWhenTheLibraryStops) {
  ASSERT_NE(dynfile::LoadDriverRecord("V60spxX"), nullptr);
  ASSERT_EQ(dynfile::LoadDriverRecord("V60nr1X"), nullptr);
  ASSERT_NE(::GetModuleHandleA("V60SPXX.DLL"), nullptr);
  dynfile::StopDriversModule();
  EXPECT_EQ(::GetModuleHandleA("V60SPXX.DLL"), nullptr);
  EXPECT_EQ(::GetModuleHandleA("V60NR1X.DLL"), nullptr);
  EXPECT_EQ(host::LibraryReferenceCount("V60spxX"), 0u);
  dynfile::StartDriversModule();
  // Loaded again on demand, by a fresh mapping.
  EXPECT_NE(dynfile::LoadDriverRecord("V60spxX"), nullptr);
  EXPECT_EQ(host::LibraryLoadCount("V60spxX"), 2u);
}

}  // namespace
