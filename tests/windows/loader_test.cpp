// The library's driver loading on Windows' own loader: LoadDriverRecord over Vrw$LoadLibrary
// (LoadLibraryA), GetProcAddress by ordinal and SetErrorMode, with the real driver DLLs in the
// program's folder.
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

TEST_F(WindowsLoaderTest, DefinitionWhoseDriverLibraryIsMissingIsError53) {
  // A driver of the driver table whose DLL this build does not make.
  std::string driver;
  for (const char* name : {"BTRIEVE", "VARNAK", "ODBC", "FoxPro", "Clipper", "dBase4"}) {
    char library[256];
    dynfile::ResolveDriverLibrary(name, library);
    if (host::FindLibraryFile(library).empty()) {
      driver = name;
      break;
    }
  }
  ASSERT_FALSE(driver.empty()) << "every driver of the table is built";
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  Push("");
  Push("");
  Push("X.DAT");
  Push("T FILE,DRIVER('" + driver + "')\r\n__Record RECORD\r\nId LONG\r\n END\r\n END\r\n");
  f->LoadDefinitionText(0, 0, 0);
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  EXPECT_FALSE(f->Ready());
  EXPECT_TRUE(host::MessageLog().empty());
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
