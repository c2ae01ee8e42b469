// The method table is the program's interface: methods are called by slot number. These calls
// go through the raw table, as a 4GL program binds them, to pin the slot order.
#include <gtest/gtest.h>

#include <string>

#include "dynfile/dyn_file.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_blocks.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

class MethodTableTest : public testsupport::RuntimeTest {};

// The address of slot n of the object's method table.
void* Slot(dynfile::DynFile* f, int n) {
  void** table = *reinterpret_cast<void***>(f);
  return table[n];
}

TEST_F(MethodTableTest, TheTableIsTheFirstMemberAndSlotsAreInOrder) {
  testsupport::TestBlock block("C:\\DATA\\CUST.DAT", [](dynfile::FileBlockBuilder& w) {
    w.AddSimple(kTypeLong, "CUS:Id", nullptr);
    w.AddField(kTypeString, 20, "CUS:Name", 0, nullptr, nullptr);
    w.AddKey(kKeyNocase)->SetLabel("CUS:ByName");
  });
  testsupport::DynFilePtr f = testsupport::NewDynFile();

  using SetDefinitionFn = void (*)(dynfile::DynFile*, FileBlock*);
  using NoArgsFn = void (*)(dynfile::DynFile*);
  using LongFn = int32_t (*)(dynfile::DynFile*);
  using LongArgFn = int32_t (*)(dynfile::DynFile*, int32_t);
  using ByteArgFn = int32_t (*)(dynfile::DynFile*, uint8_t);
  using BlockFn = FileBlock* (*)(dynfile::DynFile*);

  reinterpret_cast<SetDefinitionFn>(Slot(f.get(), 8))(f.get(), block.get());
  EXPECT_EQ(reinterpret_cast<BlockFn>(Slot(f.get(), 64))(f.get()), block.get());
  reinterpret_cast<NoArgsFn>(Slot(f.get(), 12))(f.get());  // Prefix
  EXPECT_EQ(Pop(), "CUS");
  EXPECT_EQ(reinterpret_cast<LongArgFn>(Slot(f.get(), 16))(f.get(), 0), 2);  // FieldCount
  Push("name");
  EXPECT_EQ(reinterpret_cast<LongFn>(Slot(f.get(), 17))(f.get()), 2);                 // FieldNumber
  EXPECT_EQ(reinterpret_cast<ByteArgFn>(Slot(f.get(), 27))(f.get(), 1), kKeyNocase);  // KeyFlags
  EXPECT_EQ(reinterpret_cast<LongFn>(Slot(f.get(), 49))(f.get()), 24);                // RecordSize
  reinterpret_cast<NoArgsFn>(Slot(f.get(), 15))(f.get());                             // Release
  EXPECT_EQ(reinterpret_cast<BlockFn>(Slot(f.get(), 64))(f.get()), nullptr);
  reinterpret_cast<NoArgsFn>(Slot(f.get(), 14))(f.get());  // Kill
  EXPECT_EQ(f->dead, 1);
}

TEST_F(MethodTableTest, TheObjectsStateFollowsTheTable) {
  dynfile::DynFile f;
  // The method table pointer, then file, view, layout, prefix, dictionary and dead.
  EXPECT_EQ(reinterpret_cast<char*>(&f.file) - reinterpret_cast<char*>(&f), 4);
  EXPECT_EQ(reinterpret_cast<char*>(&f.view) - reinterpret_cast<char*>(&f), 8);
  EXPECT_EQ(reinterpret_cast<char*>(&f.layout) - reinterpret_cast<char*>(&f), 12);
  EXPECT_EQ(reinterpret_cast<char*>(&f.prefix) - reinterpret_cast<char*>(&f), 16);
  EXPECT_EQ(reinterpret_cast<char*>(&f.dictionary) - reinterpret_cast<char*>(&f), 20);
  EXPECT_EQ(reinterpret_cast<char*>(&f.dead) - reinterpret_cast<char*>(&f), 24);
}

}  // namespace
