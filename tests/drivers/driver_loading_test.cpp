// Loading driver libraries through the cache: name normalisation, one load per library, retry
// after a failed load, the error mode around the load, and freeing at the end.
#include <gtest/gtest.h>

#include <string>

#include "drivers/driver_library_cache.h"
#include "host/runtime/library_loading.h"
#include "runtime/windows_api.h"
#include "tests/support/runtime_test.h"

namespace {

using dynfile::LoadDriverRecord;

DriverRecord recordA;
DriverRecord recordB;
DriverRecord recordC;
UINT modeSeenAtLoad = 0;

void RecordErrorMode() {
  modeSeenAtLoad = SetErrorMode(0);
  SetErrorMode(modeSeenAtLoad);
}

// Each test uses library names of its own: the process-wide cache keeps what it loaded.
void Register(const char* name, DriverRecord* record, void (*onLoad)() = nullptr) {
  host::RegisterLibraryModule({name, record, onLoad, nullptr});
}

std::string LastRequest() {
  const auto& requests = host::LibraryLoadRequests();
  return requests.empty() ? std::string() : requests.back();
}

TEST(LibraryNameTest, NormalisesCaseAndExtension) {
  const struct {
    const char* name;
    const char* normalised;
  } cases[] = {
      {"v60spxX", "V60SPXX.DLL"},
      {"V60spxX.dll", "V60SPXX.DLL"},
      // The only point lies in a directory name: the file has no extension.
      {"C:\\DRV.OLD\\V60ASCX", "C:\\DRV.OLD\\V60ASCX.DLL"},
      {"V60ASCX.DRV", "V60ASCX.DRV"},
      {"C:\\DRV\\V60ASCX.", "C:\\DRV\\V60ASCX."},
  };
  for (const auto& c : cases) {
    char out[dynfile::kLibraryNameBufferSize];
    ASSERT_TRUE(dynfile::NormaliseLibraryName(c.name, out)) << c.name;
    EXPECT_STREQ(out, c.normalised) << c.name;
  }
}

TEST(LibraryNameTest, RefusesNamesThatDoNotFitTheBuffer) {
  char out[dynfile::kLibraryNameBufferSize];
  std::string longest(255, 'A');
  ASSERT_TRUE(dynfile::NormaliseLibraryName(longest.c_str(), out));
  EXPECT_EQ(std::string(out), longest + ".DLL");
  std::string tooLong(256, 'A');
  EXPECT_FALSE(dynfile::NormaliseLibraryName(tooLong.c_str(), out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(dynfile::NormaliseLibraryName("", out));
  EXPECT_FALSE(dynfile::NormaliseLibraryName(nullptr, out));
  EXPECT_EQ(LoadDriverRecord(tooLong.c_str()), nullptr);
}

TEST(DriverLoadingTest, TwoSpellingsShareOneEntryAndOneLoad) {
  Register("V60TA1X.DLL", &recordA);
  dynfile::DriverLibraryCache* cache = dynfile::TheDriverLibraryCache();
  ASSERT_NE(cache, nullptr);
  uint32_t entries = cache->Count();

  EXPECT_EQ(LoadDriverRecord("V60ta1X.dll"), &recordA);
  EXPECT_EQ(LastRequest(), "V60TA1X.DLL");
  EXPECT_EQ(LoadDriverRecord("v60ta1x.DLL"), &recordA);
  EXPECT_EQ(LoadDriverRecord("v60ta1x"), &recordA);
  EXPECT_EQ(cache->Count(), entries + 1);
  EXPECT_EQ(host::LibraryLoadCount("V60TA1X.DLL"), 1u);
  EXPECT_EQ(host::LibraryReferenceCount("V60TA1X.DLL"), 1u);
}

TEST(DriverLoadingTest, TheSpandrexLibraryIsLoadedOnceUnderEitherSpelling) {
  DriverRecord* record = LoadDriverRecord("V60spxX.dll");
  ASSERT_NE(record, nullptr);
  EXPECT_NE(testsupport::Copy(record->entry), nullptr);
  EXPECT_EQ(LoadDriverRecord("v60spxx.DLL"), record);
  EXPECT_EQ(host::LibraryLoadCount("V60SPXX.DLL"), 1u);
}

TEST(DriverLoadingTest, LoadsTheNormalisedNames) {
  Register("V60TA2X.DLL", &recordB);
  EXPECT_EQ(LoadDriverRecord("c:\\drv.old\\v60ta2x"), &recordB);
  EXPECT_EQ(LastRequest(), "C:\\DRV.OLD\\V60TA2X.DLL");

  Register("V60TA2X.DRV", &recordC);
  EXPECT_EQ(LoadDriverRecord("V60ta2X.drv"), &recordC);
  EXPECT_EQ(LastRequest(), "V60TA2X.DRV");
}

TEST(DriverLoadingTest, AFailedLoadIsTriedAgainOnTheNextRequest) {
  host::ClearLibraryLoadRequests();
  EXPECT_EQ(LoadDriverRecord("V60TA3X"), nullptr);
  EXPECT_EQ(LoadDriverRecord("V60TA3X"), nullptr);
  EXPECT_EQ(host::LibraryLoadRequests().size(), 2u);

  Register("V60TA3X.DLL", &recordA);
  EXPECT_EQ(LoadDriverRecord("V60TA3X"), &recordA);
  EXPECT_EQ(LoadDriverRecord("V60TA3X"), &recordA);
  EXPECT_EQ(host::LibraryLoadRequests().size(), 3u);
  EXPECT_EQ(host::LibraryLoadCount("V60TA3X.DLL"), 1u);
}

TEST(DriverLoadingTest, ALibraryWithoutOrdinalOneGivesNoRecord) {
  Register("V60TA4X.DLL", nullptr);
  EXPECT_EQ(LoadDriverRecord("V60TA4X"), nullptr);
  // The library itself is loaded and kept: the next request does not load it again.
  EXPECT_EQ(LoadDriverRecord("V60TA4X"), nullptr);
  EXPECT_EQ(host::LibraryLoadCount("V60TA4X.DLL"), 1u);
}

TEST(DriverLoadingTest, LoadsWithTheNoOpenFileErrorBoxModeAndRestoresTheMode) {
  Register("V60TA5X.DLL", &recordA, RecordErrorMode);
  SetErrorMode(0x0001);
  EXPECT_EQ(LoadDriverRecord("V60TA5X"), &recordA);
  EXPECT_EQ(modeSeenAtLoad, SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(SetErrorMode(0), 0x0001u);
}

TEST(DriverLoadingTest, DestroyingACacheFreesEveryLoadedLibrary) {
  Register("V60TA6X.DLL", &recordA);
  Register("V60TA7X.DLL", &recordB);
  {
    dynfile::DriverLibraryCache cache;
    EXPECT_NE(cache.Load("V60TA6X.DLL"), nullptr);
    EXPECT_NE(cache.Load("V60TA7X.DLL"), nullptr);
    EXPECT_EQ(cache.Load("V60TA8X.DLL"), nullptr);  // not there: entry with handle 0
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_EQ(host::LibraryReferenceCount("V60TA6X.DLL"), 1u);
  }
  EXPECT_EQ(host::LibraryReferenceCount("V60TA6X.DLL"), 0u);
  EXPECT_EQ(host::LibraryReferenceCount("V60TA7X.DLL"), 0u);
  EXPECT_EQ(host::LibraryLoadCount("V60TA6X.DLL"), 1u);
}

}  // namespace
