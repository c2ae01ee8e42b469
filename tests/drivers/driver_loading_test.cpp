// Loading driver libraries through the cache: name normalisation, one load per library, retry
// after a failed load, the error mode around the load, and freeing at the end, over real driver
// libraries.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/driver_library_cache.h"
#include "host/runtime/library_loading.h"
#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/windows_api.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_blocks.h"

namespace {

using dynfile::LoadDriverRecord;

// The test drivers (tests/driver_plugins) are blank records named "BLANK", built under a name
// per test: the process-wide cache keeps what it loaded.
bool IsBlankRecord(const DriverRecord* record) {
  return record != nullptr && std::memcmp(record->driverOwn0, "BLANK", 5) == 0;
}

std::string LastRequest() {
  const auto& requests = host::LibraryLoadRequests();
  return requests.empty() ? std::string() : requests.back();
}

// The folder of the test drivers, in the run-time's form ("\...").
std::string TestDriverFolder() {
  std::string file = host::FindLibraryFile("V60ta1X");
  return host::ToRuntimePath(file.substr(0, file.find_last_of('/')));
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
  dynfile::DriverLibraryCache* cache = dynfile::TheDriverLibraryCache();
  ASSERT_NE(cache, nullptr);
  uint32_t entries = cache->Count();

  DriverRecord* record = LoadDriverRecord("V60ta1X.dll");
  ASSERT_TRUE(IsBlankRecord(record));
  EXPECT_EQ(LastRequest(), "V60TA1X.DLL");
  EXPECT_EQ(LoadDriverRecord("v60ta1x.DLL"), record);
  EXPECT_EQ(LoadDriverRecord("v60ta1x"), record);
  EXPECT_EQ(cache->Count(), entries + 1);
  EXPECT_EQ(host::LibraryLoadCount("V60TA1X.DLL"), 1u);
  EXPECT_EQ(host::LibraryReferenceCount("V60TA1X.DLL"), 1u);
}

TEST(DriverLoadingTest, TheSpandrexLibraryIsLoadedOnceUnderEitherSpelling) {
  DriverRecord* record = LoadDriverRecord("V60spxX.dll");
  ASSERT_NE(record, nullptr) << host::LastLibraryLoadError();
  EXPECT_NE(testsupport::Copy(record->entry), nullptr);
  EXPECT_EQ(LoadDriverRecord("v60spxx.DLL"), record);
  EXPECT_EQ(host::LibraryLoadCount("V60SPXX.DLL"), 1u);
}

TEST(DriverLoadingTest, LoadsTheNormalisedNames) {
  // The only point lies in a directory name: ".DLL" is appended, and the directory, upper
  // case now, still finds the library.
  std::string folder = TestDriverFolder() + "\\";
  DriverRecord* inFolder = LoadDriverRecord((folder + "v60ta2x").c_str());
  EXPECT_TRUE(IsBlankRecord(inFolder)) << host::LastLibraryLoadError();
  std::string upper = folder + "V60TA2X.DLL";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(LastRequest(), upper);

  // Another extension is part of the name: a library of its own.
  DriverRecord* drv = LoadDriverRecord("V60ta2X.drv");
  EXPECT_TRUE(IsBlankRecord(drv)) << host::LastLibraryLoadError();
  EXPECT_NE(drv, inFolder);
  EXPECT_EQ(LastRequest(), "V60TA2X.DRV");
}

TEST(DriverLoadingTest, AFailedLoadIsTriedAgainOnTheNextRequest) {
  host::ClearLibraryLoadRequests();
  EXPECT_EQ(LoadDriverRecord("V60NONEX"), nullptr);
  EXPECT_EQ(LoadDriverRecord("V60NONEX"), nullptr);
  EXPECT_EQ(host::LibraryLoadRequests().size(), 2u);

  EXPECT_TRUE(IsBlankRecord(LoadDriverRecord("V60TA3X")));
  EXPECT_TRUE(IsBlankRecord(LoadDriverRecord("V60TA3X")));
  EXPECT_EQ(host::LibraryLoadRequests().size(), 3u);
  EXPECT_EQ(host::LibraryLoadCount("V60TA3X.DLL"), 1u);
}

TEST(DriverLoadingTest, ALibraryWithoutOrdinalOneGivesNoRecord) {
  // V60ta4X exports no record, though a library it depends on does.
  EXPECT_EQ(LoadDriverRecord("V60TA4X"), nullptr);
  // The library itself is loaded and kept: the next request does not load it again.
  EXPECT_EQ(LoadDriverRecord("V60TA4X"), nullptr);
  EXPECT_EQ(host::LibraryLoadCount("V60TA4X.DLL"), 1u);
  EXPECT_EQ(host::LibraryReferenceCount("V60TA4X.DLL"), 1u);
}

TEST(DriverLoadingTest, LoadsWithTheNoOpenFileErrorBoxModeAndRestoresTheMode) {
  SetErrorMode(0x0001);
  DriverRecord* record = LoadDriverRecord("V60TA5X");
  ASSERT_TRUE(IsBlankRecord(record));
  UINT modeSeenAtLoad = 0;
  std::memcpy(&modeSeenAtLoad, record->driverOwn0 + 8, sizeof modeSeenAtLoad);
  EXPECT_EQ(modeSeenAtLoad, SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(SetErrorMode(0), 0x0001u);
}

TEST(DriverLoadingTest, DestroyingACacheFreesEveryLoadedLibrary) {
  std::string path6 = host::FindLibraryFile("V60TA6X");
  ASSERT_FALSE(path6.empty());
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
  // Really unloaded: the process no longer holds the library.
  EXPECT_EQ(dlopen(path6.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// The descriptors of this process open on the file at path.
int OpenDescriptorsOf(const std::string& path) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (dirent* e = readdir(fds)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) ++count;
  }
  closedir(fds);
  return count;
}

// The run of UnloadingADriverClosesItsFiles in its own process: 0 when SPANDREX had the file
// open while it was loaded, and neither the library nor the file is open after the last free.
int OpenAFileThenUnloadSpandrex() {
  char pattern[] = "/tmp/driver-unload-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  struct RemoveAtEnd {
    const char* folder;
    ~RemoveAtEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } removeAtEnd{pattern};
  std::string path = std::string(pattern) + "/unload.spx";
  std::string library = host::FindLibraryFile("V60spxX");
  HMODULE module = Vrw$LoadLibrary("V60spxX");
  auto* record =
      reinterpret_cast<DriverRecord*>(GetProcAddress(module, reinterpret_cast<const char*>(1)));
  if (record == nullptr) return 3;
  int before = 0;
  int after = 0;
  {
    testsupport::TestBlock block(host::ToRuntimePath(path).c_str(),
                                 [](dynfile::FileBlockBuilder& w) {
                                   w.AddSimple(kTypeLong, "U:Id", nullptr);
                                 });
    block->driver = record->entry;
    Vrk$FILE_CREATE(block.get());
    Vrk$FILE_OPEN(block.get(), kAccessReadWriteShared);
    Vrk$FILE_ADD(block.get());
    if (Vrk$ERRORCODE() != kErrNone) return 4;
    before = OpenDescriptorsOf(path);
    Vrw$FreeLibrary(module);
    after = OpenDescriptorsOf(path);
    block->driver = nullptr;  // the driver is gone
  }
  bool stillLoaded = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
  std::fprintf(stderr, "open before %d, after %d, still loaded %d\n", before, after, stillLoaded);
  return before > 0 && after == 0 && !stillLoaded ? 0 : 1;
}

TEST(DriverUnloadTest, UnloadingADriverClosesItsFiles) {
  // In a process of its own, where nothing else holds the driver library.
  EXPECT_EXIT(std::exit(OpenAFileThenUnloadSpandrex()), testing::ExitedWithCode(0), "");
}

// Every driver the build made, in a process of its own: loaded by its library name, it gives a
// record with a driver entry, and its last free unloads it. 0 when all do; else the first
// that does not is named on standard error.
int LoadAndUnloadEveryDriver() {
  std::vector<std::string> folders = host::DriverFolders();
  if (folders.empty()) return 2;
  const std::string& buildDrivers = folders.back();  // next to the run-time library
  int drivers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(buildDrivers)) {
    std::string file = entry.path().filename().string();
    if (file.size() <= 6 || file.rfind("lib", 0) != 0 || file.substr(file.size() - 3) != ".so")
      continue;
    std::string name = file.substr(3, file.size() - 6) + ".DLL";
    std::string path = std::filesystem::canonical(entry.path()).string();
    HMODULE module = Vrw$LoadLibrary(name.c_str());
    auto* record =
        reinterpret_cast<DriverRecord*>(GetProcAddress(module, reinterpret_cast<const char*>(1)));
    if (record == nullptr || testsupport::Copy(record->entry) == nullptr) {
      std::fprintf(stderr, "%s: no record with a driver\n", name.c_str());
      return 1;
    }
    Vrw$FreeLibrary(module);
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) {
      std::fprintf(stderr, "%s: still loaded after its last free\n", name.c_str());
      return 1;
    }
    ++drivers;
  }
  return drivers > 0 ? 0 : 3;
}

TEST(DriverUnloadTest, EveryDriverOfTheBuildLoadsByNameAndUnloads) {
  EXPECT_EXIT(std::exit(LoadAndUnloadEveryDriver()), testing::ExitedWithCode(0), "");
}

}  // namespace
