// A driver that the host knows nothing of: "FIXED" (tests/driver_plugins), built with the kit
// alone and loaded by its library name. It runs the shared table of file-statement cases with
// no capability beyond file order, and the kit answers for what it does not support.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/driver_library_cache.h"
#include "host/runtime/library_loading.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/support/file_statement_cases.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_blocks.h"

namespace {

using testsupport::FileStatementCases;
using testsupport::Pop;
using testsupport::Push;

INSTANTIATE_TEST_SUITE_P(Fixed, FileStatementCases,
                         testing::Values(testsupport::DriverUnderTest{"V60fixX", 0, "fix"}));

class PluginDriverTest : public testsupport::RuntimeTest {};

TEST_F(PluginDriverTest, IsLoadedByNameAndAnswersWhatEveryDriverAnswers) {
  DriverRecord* record = dynfile::LoadDriverRecord("v60fixx.dll");
  ASSERT_NE(record, nullptr) << host::LastLibraryLoadError();
  EXPECT_STREQ(reinterpret_cast<const char*>(record->driverOwn0), "FIXED");
  EXPECT_GT(testsupport::Copy(record->fieldInfoSize), 0u);

  testsupport::TestBlock block("C:\\DATA\\NONE.FIX", [](dynfile::FileBlockBuilder& w) {
    w.AddSimple(kTypeLong, "N:Id", nullptr);
  });
  block->driver = record->entry;

  // "REGISTER": a number above 65535 that is the address of the driver's name.
  Push("register");
  Vrk$FILE_SEND(block.get());
  ASSERT_EQ(Vrk$ERRORCODE(), kErrNone);
  unsigned long long address = std::strtoull(Pop().c_str(), nullptr, 10);
  ASSERT_GT(address, 65535u);
  EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)), "FIXED");

  // The kit answers "not supported" for what the driver does not state it supports.
  for (const char* command : {"IMPORTFILE", "SOMETHING ELSE"}) {
    Vrk$clearerror();
    Push(command);
    Vrk$FILE_SEND(block.get());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported) << command;
    EXPECT_EQ(Pop(), "") << command;
  }
  Vrk$clearerror();
  Vrk$FILE_BUILD(block.get());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  Vrk$clearerror();
}

TEST_F(PluginDriverTest, RefusesMemosAndBlobsWhenTheFileIsMade) {
  DriverRecord* record = dynfile::LoadDriverRecord("V60fixX");
  ASSERT_NE(record, nullptr);
  for (uint8_t flags : {uint8_t{kMemoMemo}, uint8_t{kMemoBlob}}) {
    testsupport::TestBlock block("C:\\DATA\\MEMO.FIX", [flags](dynfile::FileBlockBuilder& w) {
      w.AddSimple(kTypeLong, "M:Id", nullptr);
      dynfile::MemoHandle* memo = w.AddMemo();
      memo->SetLabel("M:Text");
      memo->SetFlags(flags);
      memo->SetSize(16);
    });
    block->driver = record->entry;
    Vrk$FILE_CREATE(block.get());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported) << int{flags};
    Vrk$FILE_OPEN(block.get(), kAccessReadWriteShared);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported) << int{flags};
    Vrk$clearerror();
  }
}

}  // namespace
