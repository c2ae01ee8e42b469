// A BTRIEVE file's map on Windows, where LMDB (as this build makes it) keeps the data file as
// long as its map while it is open: another process grows the map with large blobs while this
// one has the file open, this one then reads and writes on in the larger map, and the last
// close cuts the file back to its pages.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/keyed/keyed_files.h"
#include "tests/support/runtime_test.h"
#include "tests/windows/child_process.h"

namespace {

using keyedtest::FileErrorMessage;
using keyedtest::ShopFile;

constexpr const char* kLibrary = "V60btrX.dll";
constexpr const char* kChildFile = "DYNFILE_MAP_FILE";
constexpr uint32_t kBlobBytes = 1u << 20;
// 40 MiB: more than the first map (32 MiB) holds, so that this process must take up the larger
// one to read them.
constexpr int32_t kFirstBig = 100, kBigRecords = 40;

std::string Blob(int32_t id) {
  std::string b(kBlobBytes, '\0');
  for (uint32_t i = 0; i < kBlobBytes; ++i) b[i] = static_cast<char>((i * 31 + id) & 0xFF);
  return b;
}

uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// What the second process runs: records kFirstBig.. with a blob of 1 MiB each.
TEST(WindowsBtrieveMapChild, DISABLED_AddLargeBlobs) {
  const char* file = std::getenv(kChildFile);
  ASSERT_NE(file, nullptr);
  ShopFile f(kLibrary, file);
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  for (int32_t id = kFirstBig; id < kFirstBig + kBigRecords; ++id) {
    f.Fill(id, "big " + std::to_string(id));
    testsupport::Push(Blob(id));
    Vrk$BLOB_TAKE(f.block(), 2);
    Vrk$FILE_ADD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << id << ": " << FileErrorMessage();
  }
  Vrk$FILE_CLOSE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
}

class WindowsBtrieveMap : public testsupport::RuntimeTest {
 protected:
  keyedtest::ScratchDir dir;
};

TEST_F(WindowsBtrieveMap, AMapGrownByAnotherProcessIsTakenUpAndTheLastCloseCutsTheFileBack) {
  const std::string file = dir.RuntimePath("grow.btr"), path = dir.HostPath("grow.btr");
  ShopFile f(kLibrary, file);
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  EXPECT_LT(FileSize(path), 1u << 20);  // made and closed: its pages only
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  ASSERT_EQ(f.Add(1, "pear", "memo"), kErrNone) << FileErrorMessage();
  EXPECT_GE(FileSize(path), 32u << 20);  // open: as long as its map

  ::SetEnvironmentVariableA(kChildFile, file.c_str());
  ASSERT_EQ(wintest::RunSelf("WindowsBtrieveMapChild.DISABLED_*", 120000), 0);
  EXPECT_GE(FileSize(path), 64u << 20);  // the child's records grew the map

  // This open takes up the larger map: it reads what the child wrote and writes on.
  for (int32_t id = kFirstBig; id < kFirstBig + kBigRecords; id += kBigRecords - 1) {
    ASSERT_EQ(f.GetById(id), kErrNone) << id << ": " << FileErrorMessage();
    EXPECT_EQ(f.Name(), "big " + std::to_string(id));
    ASSERT_EQ(Vrk$BLOB_SIZE(f.block(), 2), static_cast<int32_t>(kBlobBytes));
    Vrk$BLOB_YIELD(f.block(), 2);
    EXPECT_TRUE(testsupport::Pop() == Blob(id)) << id;
  }
  ASSERT_EQ(f.Add(2, "fig", "memo"), kErrNone) << FileErrorMessage();
  Vrk$FILE_CLOSE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  uint64_t closed = FileSize(path);
  EXPECT_GE(closed, static_cast<uint64_t>(kBigRecords) * kBlobBytes);
  EXPECT_LT(closed, static_cast<uint64_t>(kBigRecords + 8) * kBlobBytes);

  // Cut back, it is whole.
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone) << FileErrorMessage();
  for (int32_t id : {1, 2, kFirstBig, kFirstBig + kBigRecords - 1}) {
    EXPECT_EQ(f.GetById(id), kErrNone) << id << ": " << FileErrorMessage();
  }
  Vrk$FILE_CLOSE(f.block());
}

}  // namespace
