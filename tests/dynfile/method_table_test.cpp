// The method table is the program's interface: methods are called by slot number. These calls
// go through the raw table, as a 4GL program binds them, to pin the slot order.
#include <gtest/gtest.h>

#include <string>

#include "dynfile/dyn_file.h"
#include "tests/support/runtime_test.h"
#include "tests/support/slot_calls.h"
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

  using SetDefinitionFn = void(DYNFILE_SLOT_CALL*)(dynfile::DynFile*, FileBlock*);
  using NoArgsFn = void(DYNFILE_SLOT_CALL*)(dynfile::DynFile*);
  using LongFn = int32_t(DYNFILE_SLOT_CALL*)(dynfile::DynFile*);
  using LongArgFn = int32_t(DYNFILE_SLOT_CALL*)(dynfile::DynFile*, int32_t);
  using ByteArgFn = int32_t(DYNFILE_SLOT_CALL*)(dynfile::DynFile*, uint8_t);
  using BlockFn = FileBlock*(DYNFILE_SLOT_CALL*)(dynfile::DynFile*);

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

// A program may give the object a table of its own with some slots replaced: the library's
// own calls of SetDefinition (slot 8, from the loading methods) and KeyBlockOf (slot 28, from
// the key methods) then go to the replacements.
struct Replaced {
  static inline void* original8 = nullptr;
  static inline int definitions = 0;
  static inline KeyBlock* key = nullptr;
  // Called through the table: with the convention of a virtual function.
  DYNFILE_SLOT_CALL static void SetDefinition(dynfile::DynFile* f, FileBlock* block) {
    ++definitions;
    reinterpret_cast<void(DYNFILE_SLOT_CALL*)(dynfile::DynFile*, FileBlock*)>(original8)(f, block);
  }
  DYNFILE_SLOT_CALL static KeyBlock* KeyBlockOf(dynfile::DynFile*, uint8_t) { return key; }
};

TEST_F(MethodTableTest, ReplacedSlotsAreObeyedByTheLibrarysOwnCalls) {
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  void** table = *reinterpret_cast<void***>(f.get());
  // The copy keeps the two entries before the slots (offset and type information).
  void* copy[2 + dynfile::kDynFileSlotCount];
  for (int i = -2; i < dynfile::kDynFileSlotCount; ++i) copy[i + 2] = table[i];
  Replaced::original8 = table[8];
  copy[2 + 8] = reinterpret_cast<void*>(&Replaced::SetDefinition);
  copy[2 + 28] = reinterpret_cast<void*>(&Replaced::KeyBlockOf);
  *reinterpret_cast<void***>(f.get()) = copy + 2;

  Push("");
  Push("");
  Push("");
  Push(
      "K FILE,PRE(K),DRIVER('SPANDREX')\r\nFirst KEY(K:A)\r\nSecond KEY(K:B)\r\n"
      "RECORD RECORD\r\nA LONG\r\nB LONG\r\n END\r\n END\r\n");
  f->LoadDefinitionText(0, 0, 0);
  EXPECT_EQ(Replaced::definitions, 1);
  ASSERT_TRUE(f->Ready());
  Replaced::key = f->file->keys[1];
  f->KeyName(1);  // asks slot 28 for key 1, and is given the second key
  EXPECT_EQ(Pop(), "K:Second");
  Replaced::key = nullptr;
  f->KeyName(1);
  EXPECT_EQ(Pop(), "");

  *reinterpret_cast<void***>(f.get()) = table;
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
