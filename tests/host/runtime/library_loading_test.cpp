// The host's library loading over registered modules, and its reserved words.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/runtime/library_loading.h"
#include "host/runtime/reserved_words.h"
#include "runtime/file_statements.h"
#include "runtime/windows_api.h"

namespace {

DriverRecord record;
int loads = 0;
int unloads = 0;

const char* Ordinal(uintptr_t n) { return reinterpret_cast<const char*>(n); }

TEST(LibraryLoadingTest, HandlesRecordsAndReferences) {
  host::RegisterLibraryModule({"V60HL1X.DLL", &record, [] { ++loads; }, [] { ++unloads; }});
  HMODULE a = Vrw$LoadLibrary("C:\\DRIVERS\\v60hl1x.dll");
  ASSERT_GE(reinterpret_cast<uintptr_t>(a), 32u);
  HMODULE b = Vrw$LoadLibrary("V60HL1X");  // no extension: ".DLL" is assumed
  EXPECT_EQ(a, b);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(host::LibraryLoadCount("v60hl1x.dll"), 2u);
  EXPECT_EQ(host::LibraryReferenceCount("V60HL1X.DLL"), 2u);

  EXPECT_EQ(reinterpret_cast<DriverRecord*>(GetProcAddress(a, Ordinal(1))), &record);
  EXPECT_EQ(GetProcAddress(a, Ordinal(2)), nullptr);
  EXPECT_EQ(GetProcAddress(a, "DriverRecord"), nullptr);

  Vrw$FreeLibrary(a);
  EXPECT_EQ(unloads, 0);
  Vrw$FreeLibrary(b);
  EXPECT_EQ(unloads, 1);
  Vrw$FreeLibrary(b);  // one free too many changes nothing
  EXPECT_EQ(host::LibraryReferenceCount("V60HL1X.DLL"), 0u);
  EXPECT_EQ(unloads, 1);
}

TEST(LibraryLoadingTest, UnknownNamesAndHandlesFail) {
  EXPECT_EQ(Vrw$LoadLibrary("V60NONEX.DLL"), nullptr);
  EXPECT_EQ(Vrw$LoadLibrary(""), nullptr);
  EXPECT_EQ(Vrw$LoadLibrary(nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x12345), Ordinal(1)), nullptr);
  Vrw$FreeLibrary(reinterpret_cast<HMODULE>(0x12345));

  host::RegisterLibraryModule({"V60HL2X.DLL", &record, nullptr, nullptr});
  HMODULE h = Vrw$LoadLibrary("V60HL2X.DLL");
  ASSERT_NE(h, nullptr);
  host::UnregisterLibraryModule("V60HL2X.DLL");
  EXPECT_EQ(GetProcAddress(h, Ordinal(1)), nullptr);
  EXPECT_EQ(Vrw$LoadLibrary("V60HL2X.DLL"), nullptr);
}

TEST(ReservedWordsTest, AnswersWithoutCase) {
  EXPECT_TRUE(host::ReservedWordsAreSorted());
  for (const char* word : {"FILE", "file", "Key", "RECORD", "loop", "Group", "over"}) {
    EXPECT_EQ(drv_IsReservedWord(word), 1) << word;
  }
  for (const char* word : {"Name", "Customer", "KEYS", "", "FIL"}) {
    EXPECT_EQ(drv_IsReservedWord(word), 0) << word;
  }
  EXPECT_EQ(drv_IsReservedWord(nullptr), 0);
}

}  // namespace
