// The block builder: keys, memos, flags, the type buffer's capacity rule and what each kind of
// builder leaves behind when it is destroyed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dynfile/definition_model.h"
#include "dynfile/file_block_builder.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_blocks.h"

namespace {

using dynfile::ClippedText;
using dynfile::FileBlockBuilder;
using dynfile::KeyHandle;
using dynfile::MemoHandle;
using testsupport::Copy;

// A FileBlockBuilder writes keys, memos, names and a type layout into a FileBlock, either its own
// or one handed to it. Adding a key or memo returns a handle onto the same storage that the
// block's array points to, so a change through the handle shows in the block at once. Over a
// handed block the builder puts fresh storage in place and leaves the replaced storage to the
// caller, who frees it with ClearFileBlock.
TEST(BlockBuilder, KeysAreAddedInOrderAndPointBackToTheBlock) {
  FileBlockBuilder b(1);
  KeyHandle* k1 = b.AddKey(0);
  KeyHandle* k2 = b.AddKey(kKeyDup);
  KeyHandle* k3 = b.AddKey(0);
  ASSERT_TRUE(k1 && k2 && k3);
  FileBlock* block = b.Block();
  ASSERT_EQ(block->keyCount, 3);
  EXPECT_EQ(block->keys[0], k1->key);
  EXPECT_EQ(block->keys[1], k2->key);
  EXPECT_EQ(block->keys[2], k3->key);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Copy(block->keys[i]->file), block);
  EXPECT_EQ(block->keys[1]->flags, kKeyDup);
  EXPECT_EQ(b.KeyHandleAt(2), k3);
  EXPECT_EQ(b.KeyHandleAt(3), nullptr);
}

TEST(BlockBuilder, ComponentsAndFlags) {
  FileBlockBuilder b(1);
  KeyHandle* k = b.AddKey(0);
  EXPECT_EQ(k->AddComponent(3, 1), 0);
  // The direction is kept as the sign of the field number, so field 5 descending is stored as -5.
  EXPECT_EQ(k->AddComponent(5, -1), 0);
  ASSERT_EQ(k->key->componentCount, 2);
  EXPECT_EQ(Copy(k->key->components[0]), 3);
  EXPECT_EQ(Copy(k->key->components[1]), -5);

  k->SetFlag(32);  // not a key flag: ignored
  EXPECT_EQ(k->key->flags, 0u);
  // The low five flags add up to 0x1F and the two high ones to 0xC000, giving 0xC01F.
  for (uint32_t f : {1u, 2u, 4u, 8u, 16u, 0x4000u, 0x8000u}) k->SetFlag(f);
  EXPECT_EQ(k->key->flags, 0xC01Fu);

  // A refused file flag returns 47 and changes nothing, while an unknown key flag is dropped
  // silently.
  EXPECT_EQ(b.SetFileFlag(16), 47);
  EXPECT_EQ(b.Block()->flags, 0);
  for (uint32_t f : {1u, 2u, 4u, 8u, 32u}) EXPECT_EQ(b.SetFileFlag(f), 0);
  EXPECT_EQ(b.Block()->flags, 0x2F);
}

TEST(BlockBuilder, TheTypeBufferGrowsInStepsOf256ZeroFilled) {
  FileBlockBuilder b(1);
  b.position(0);
  for (int i = 0; i < 300; ++i) b.put_byte(0xAB);
  // 300 bytes need two steps of 256.
  EXPECT_EQ(b.capacity, 512u);
  // Growing may move the buffer, so the block's pointer has to follow it.
  EXPECT_EQ(b.Block()->typeBlock, b.typeBuffer);
  for (uint32_t i = 300; i < 512; ++i) ASSERT_EQ(b.typeBuffer[i], 0) << i;
  // A jump past the end leaves no unset byte behind.
  b.position(1000);
  // Writing at position 1000 needs 1001 bytes, which rounds up to four steps, 1024.
  b.put_byte(1);
  EXPECT_EQ(b.capacity, 1024u);
  for (uint32_t i = 512; i < 1000; ++i) ASSERT_EQ(b.typeBuffer[i], 0) << i;
}

TEST(BlockBuilder, RecordNamesAndMemos) {
  FileBlockBuilder b(1);
  b.SetName("C:\\DATA\\CUST.DAT");
  b.SetOwner(nullptr);
  b.SetDriverString("/X=1");
  EXPECT_EQ(ClippedText(b.Block()->name), "C:\\DATA\\CUST.DAT");
  EXPECT_EQ(b.Block()->owner.length, 0u);
  // The size must be set before the record is allocated, as it decides how many blanks are filled
  // in.
  b.SetRecordSize(7);
  EXPECT_EQ(b.AllocateRecord(), 0);
  EXPECT_EQ(std::string(b.Block()->record, 7), "       ");
  MemoHandle* m = b.AddMemo();
  m->SetFlags(kMemoMemo | kMemoBinary);
  m->SetSize(200);
  m->SetLabel("CUS:Notes");
  EXPECT_EQ(b.Block()->memoCount, 1);
  EXPECT_EQ(Copy(b.Block()->memos[0]->size), 200u);
  EXPECT_EQ(ClippedText(b.Block()->memos[0]->label), "CUS:Notes");
  std::free(b.Block()->record);  // the builder never frees the record buffer
}

TEST(BlockBuilder, TheCountsAreBytes) {
  FileBlockBuilder b(1);
  for (int i = 0; i < 255; ++i) ASSERT_NE(b.AddKey(0), nullptr);
  EXPECT_EQ(b.Block()->keyCount, 255);
  // The count is one byte, so a 256th key would wrap it to 0; it is refused with null and the
  // count stays.
  EXPECT_EQ(b.AddKey(0), nullptr);
  EXPECT_EQ(b.Block()->keyCount, 255);
}

TEST(BlockBuilder, OverAHandedBlockOnlyNamesSurviveAndTheBlockKeepsItsKeys) {
  // The block as another owner made it.
  FileBlock* block = static_cast<FileBlock*>(std::calloc(1, sizeof(FileBlock)));
  {
    // The inner scope destroys this builder before the block is looked at, which shows that the
    // keys, memos and layout outlive it.
    FileBlockBuilder first(block, 1);
    first.SetName("OLD");
    KeyHandle* k = first.AddKey(kKeyDup | kKeyNocase);
    k->SetLabel("P:ByName");
    k->SetExternalName("BYNAME");
    k->AddComponent(1, 1);
    first.AddMemo()->SetLabel("P:Notes");
    first.StartGroup(nullptr, nullptr);
    first.AddSimple(kTypeLong, "P:Id", nullptr);
    first.EndGroup();
    first.EndDeclaration();
  }
  // A shallow copy keeps the pointers to the first storage, which the second builder is about to
  // replace in the block.
  FileBlock before = *block;
  KeyBlock* oldKey = block->keys[0];
  MemoBlock* oldMemo = block->memos[0];
  {
    // Constructing the builder is enough to swap the storage: the key keeps its label and external
    // name but loses its flags and components.
    FileBlockBuilder second(block, 1);
    ASSERT_EQ(block->keyCount, 1);
    KeyBlock* fresh = block->keys[0];
    EXPECT_NE(fresh, oldKey);
    EXPECT_EQ(ClippedText(fresh->label), "P:ByName");
    EXPECT_EQ(ClippedText(fresh->externalName), "BYNAME");
    EXPECT_EQ(fresh->flags, 0u);
    EXPECT_EQ(fresh->componentCount, 0);
    EXPECT_EQ(Copy(fresh->file), block);
    EXPECT_EQ(ClippedText(block->memos[0]->label), "P:Notes");
    EXPECT_NE(block->typeBlock, before.typeBlock);  // a type buffer of its own
    EXPECT_NE(block->name.text, before.name.text);
    EXPECT_EQ(ClippedText(block->name), "OLD");
    second.StartGroup(nullptr, nullptr);
    second.EndGroup();
    second.EndDeclaration();
  }
  // The replaced storage is still whole and belongs to the first owner: free it as they would.
  EXPECT_EQ(Copy(oldKey->components[0]), 1);
  // The old and new storage share no pointers, so each is cleared once, the old through this copy
  // and the new through the block.
  FileBlock old = before;
  dynfile::ClearFileBlock(&old);
  (void)oldMemo;
  dynfile::ClearFileBlock(block);
  // ClearFileBlock frees what hangs on the block but not the block itself.
  std::free(block);
}

TEST(BlockBuilder, ClearingABlockFreesEverythingOnIt) {
  testsupport::TestBlock b("X", [](FileBlockBuilder& w) {
    w.AddSimple(kTypeLong, "X:A", nullptr);
    w.AddKey(0)->AddComponent(1, 1);
    w.AddMemo();
  });
  dynfile::ClearFileBlock(b.get());
  EXPECT_EQ(b->keys, nullptr);
  EXPECT_EQ(b->keyCount, 0);
  EXPECT_EQ(b->memos, nullptr);
  EXPECT_EQ(b->typeBlock, nullptr);
  EXPECT_EQ(b->record, nullptr);
  // Null is accepted and does nothing.
  dynfile::ClearFileBlock(nullptr);
}

}  // namespace
