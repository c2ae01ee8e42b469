// The host's library loading over real shared objects (the blank drivers of
// tests/driver_plugins), and its reserved words.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/runtime/library_loading.h"
#include "host/runtime/os_paths.h"
#include "host/runtime/reserved_words.h"
#include "runtime/driver_interface.h"
#include "runtime/file_statements.h"
#include "runtime/windows_api.h"

namespace {

namespace fs = std::filesystem;

// GetProcAddress takes either an export name or a small number in the same pointer argument. The
// result is a number dressed as a pointer, so it must never be dereferenced or printed as text.
const char* Ordinal(uintptr_t n) { return reinterpret_cast<const char*>(n); }

// Treats the exported address as data, not as a function. The null test comes first because a
// failed lookup is passed straight in, and the five bytes are compared without a terminator.
bool IsBlankRecord(FARPROC address) {
  auto* record = reinterpret_cast<const DriverRecord*>(address);
  return record != nullptr && std::memcmp(record->driverOwn0, "BLANK", 5) == 0;
}

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so asking does not
  // load it. A successful call still adds a reference, which the dlclose gives back; otherwise the
  // check itself would keep the library loaded and later checks for unloading would fail.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

// A scratch folder, removed with everything in it at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. The result
    // points into it and is copied into path_ before the array goes away.
    char pattern[] = "/tmp/library-loading-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchFolder() {
    // With an error_code, remove_all reports file system errors there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Restores the driver-folder setting and DYNFILE_DRIVER_PATH at the end of a test, also when
// it fails half-way.
class DriverFolderGuard {
 public:
  DriverFolderGuard() {
    const char* env = std::getenv("DYNFILE_DRIVER_PATH");
    // Kept apart from the text so that a variable set to an empty value is restored as empty,
    // while one that was absent is removed again. The text is copied because a later setenv may
    // invalidate the pointer from getenv.
    hadEnv_ = env != nullptr;
    if (env) env_ = env;
  }
  ~DriverFolderGuard() {
    // The setting goes back to empty, not to a value saved by the constructor.
    host::SetDriverFolders({});
    if (hadEnv_) {
      setenv("DYNFILE_DRIVER_PATH", env_.c_str(), 1);
    } else {
      unsetenv("DYNFILE_DRIVER_PATH");
    }
  }

 private:
  bool hadEnv_ = false;
  std::string env_;
};

TEST(LibraryLoadingTest, OneLoadPerLibraryWithReferencesUntilTheLastFree) {
  // The path is looked up before loading so that IsLoaded can later ask the system about the very
  // same file.
  std::string path = host::FindLibraryFile("V60hl1X");
  ASSERT_FALSE(path.empty());
  HMODULE a = Vrw$LoadLibrary("v60hl1x.dll");
  ASSERT_GE(reinterpret_cast<uintptr_t>(a), 32u) << host::LastLibraryLoadError();
  HMODULE b = Vrw$LoadLibrary("V60HL1X");  // no extension
  EXPECT_EQ(a, b);
  // Both spellings lead to one load with two references: the second LoadLibrary returns the first
  // handle and only raises the count.
  EXPECT_EQ(host::LibraryLoadCount("v60hl1x.dll"), 1u);
  EXPECT_EQ(host::LibraryReferenceCount("V60HL1X.DLL"), 2u);

  EXPECT_TRUE(IsBlankRecord(GetProcAddress(a, Ordinal(1))));
  EXPECT_EQ(GetProcAddress(a, Ordinal(2)), nullptr);
  EXPECT_EQ(GetProcAddress(a, "NoSuchExport"), nullptr);

  Vrw$FreeLibrary(a);
  // The first free takes the count from 2 to 1, so the library stays in memory and the equal
  // handle b still resolves ordinal 1.
  EXPECT_TRUE(IsLoaded(path));
  EXPECT_TRUE(IsBlankRecord(GetProcAddress(b, Ordinal(1))));
  Vrw$FreeLibrary(b);
  EXPECT_FALSE(IsLoaded(path));
  EXPECT_EQ(GetProcAddress(b, Ordinal(1)), nullptr);  // a freed handle is no handle
  Vrw$FreeLibrary(b);                                 // one free too many changes nothing
  EXPECT_EQ(host::LibraryReferenceCount("V60HL1X.DLL"), 0u);
}

TEST(LibraryLoadingTest, UnknownNamesAndHandlesFail) {
  // The cases are an unknown name, no name, an extension alone, a missing directory and a
  // directory without a file name. V60HL2X exists in the default folders, so the fourth case also
  // shows that a given directory is not dropped in favour of them.
  for (const char* name : {"V60NONEX.DLL", "", ".DLL", "C:\\NO\\SUCH\\DIR\\V60HL2X", "V60HL2X\\"}) {
    EXPECT_EQ(Vrw$LoadLibrary(name), nullptr) << name;
    EXPECT_NE(host::LastLibraryLoadError(), "") << name;
  }
  EXPECT_EQ(Vrw$LoadLibrary(nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x12345), Ordinal(1)), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, Ordinal(1)), nullptr);
  // Freeing a handle that was never given out, or null, has no result to check; the test passes by
  // getting past these calls.
  Vrw$FreeLibrary(reinterpret_cast<HMODULE>(0x12345));
  Vrw$FreeLibrary(nullptr);
}

TEST(LibraryLoadingTest, ALibraryThatOnlyDependsOnARecordHasNoOrdinalOne) {
  HMODULE h = Vrw$LoadLibrary("V60TA4X");
  ASSERT_NE(h, nullptr) << host::LastLibraryLoadError();
  // A dlsym lookup through a handle also searches the library's dependencies, so it could return a
  // record that belongs to another library. Ordinal 1 must therefore give null here, although a
  // lookup by name on the same handle succeeds.
  EXPECT_EQ(GetProcAddress(h, Ordinal(1)), nullptr);
  EXPECT_NE(GetProcAddress(h, "NoRecordHere"), nullptr);
  Vrw$FreeLibrary(h);
}

TEST(LibraryLoadingTest, FindsLibrariesWithoutRegardToCaseInTheirFolders) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() + "/Drv.Old");
  std::string blank = host::FindLibraryFile("V60hl2X");
  ASSERT_FALSE(blank.empty());
  // The prefix, name and extension are all in mixed case, so finding it as v60tmpx needs both the
  // added parts and the caseless match.
  fs::copy_file(blank, scratch.path() + "/Drv.Old/LIBv60TMPx.SO");
  // FindLibraryFile is compared with the resolved path, which may differ from the scratch path
  // where /tmp is a symbolic link.
  std::string expected = fs::canonical(scratch.path() + "/Drv.Old/LIBv60TMPx.SO");

  // A directory is searched alone, each of its parts matched without case too.
  std::string runtimeFolder = host::ToRuntimePath(scratch.path() + "/Drv.Old");
  std::string upperFolder = runtimeFolder;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upperFolder) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(host::FindLibraryFile(runtimeFolder + "\\v60tmpx"), expected);
  EXPECT_EQ(host::FindLibraryFile("C:" + upperFolder + "\\V60TMPX.DLL"), expected);
  EXPECT_EQ(host::FindLibraryFile(runtimeFolder + "\\V60hl2X"), "");  // not in that folder
  EXPECT_EQ(host::FindLibraryFile("V60TMPX"), "");                    // not a driver folder

  // The setting comes before the environment variable, which comes before the default folders.
  DriverFolderGuard restoreFolders;
  ASSERT_EQ(setenv("DYNFILE_DRIVER_PATH", "/no/such/folder", 1), 0);
  EXPECT_EQ(host::FindLibraryFile("V60TMPX"), "");
  // The list is separated by colons, and the missing first folder must not stop the search from
  // reaching the second.
  std::string list = "/no/such/folder:" + scratch.path() + "/Drv.Old";
  ASSERT_EQ(setenv("DYNFILE_DRIVER_PATH", list.c_str(), 1), 0);
  EXPECT_EQ(host::FindLibraryFile("V60TMPX"), expected);
  EXPECT_NE(host::FindLibraryFile("V60hl2X"), "");  // the default folders still count
  // A setting that is not empty hides the variable altogether: the variable still names the right
  // folder, yet nothing is found. Clearing the setting brings the variable back into use.
  host::SetDriverFolders({"/no/such/folder"});
  EXPECT_EQ(host::FindLibraryFile("V60TMPX"), "");
  host::SetDriverFolders({});
  EXPECT_EQ(host::FindLibraryFile("V60TMPX"), expected);
  // With the variable gone, the load below can find the library only through the setting.
  unsetenv("DYNFILE_DRIVER_PATH");

  host::SetDriverFolders({scratch.path() + "/Drv.Old"});
  HMODULE h = Vrw$LoadLibrary("v60TMPX.dll");
  // The folders matter only while the library is being found; the handle goes on working after
  // they are cleared.
  host::SetDriverFolders({});
  ASSERT_NE(h, nullptr) << host::LastLibraryLoadError();
  EXPECT_TRUE(IsBlankRecord(GetProcAddress(h, Ordinal(1))));
  Vrw$FreeLibrary(h);
  EXPECT_FALSE(IsLoaded(expected));
}

TEST(ReservedWordsTest, AnswersWithoutCase) {
  EXPECT_TRUE(host::ReservedWordsAreSorted());
  for (const char* word : {"FILE", "file", "Key", "RECORD", "loop", "Group", "over"}) {
    EXPECT_EQ(drv_IsReservedWord(word), 1) << word;
  }
  // KEYS and FIL are one letter longer and one letter shorter than reserved words, so a match on a
  // prefix would fail here.
  for (const char* word : {"Name", "Customer", "KEYS", "", "FIL"}) {
    EXPECT_EQ(drv_IsReservedWord(word), 0) << word;
  }
  EXPECT_EQ(drv_IsReservedWord(nullptr), 0);
}

}  // namespace
