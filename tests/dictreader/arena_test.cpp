// The nodes of a loaded dictionary lie in its arena: they keep working when they are changed,
// grown, moved or deleted after the load, nodes made after the load do not go there, and a
// dictionary loaded and released over and over keeps its memory flat. Run under
// AddressSanitizer, the same tests show that nothing is freed twice, used after its
// dictionary went, or left behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/model_arena.h"
#include "model/property_ids.h"
#include "tests/dictreader/loader_test_support.h"

namespace {

using namespace dynfile;
using readertest::LoaderTest;

const char kOrders[] =
    "Orders FILE,PRE(ORD),DRIVER('SPANDREX'),NAME('ORDERS'),CREATE ! Orders\r\n"
    "ByNumber KEY(ORD:Number),PRIMARY\r\n"
    "ByDate   KEY(ORD:Date),DUP\r\n"
    "__Record RECORD\r\n"
    "Number   LONG,PICTURE(@n8),PROMPT('Number:')\r\n"
    "Date     DATE\r\n"
    "Wide     STRING(20),PICTURE(@s20),PROMPT('W:'),HEADER('W'),NAME('WIDE'),DIM(2,3),HIDE\r\n"
    "         END\r\n"
    "       END\r\n";

TEST_F(LoaderTest, LoadedNodesKeepWorkingWhenChangedGrownAndDeletedAfterTheLoad) {
  readertest::Loaded l = readertest::LoadText(kOrders);
  ASSERT_TRUE(l.ok);
  auto* file = static_cast<FileNode*>(l.root->files().At(0));
  ASSERT_NE(file, nullptr);
  FieldType* number = file->FindField("ORD:Number");
  FieldType* wide = file->FindField("Wide");
  ASSERT_NE(number, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(ModelArena::Holds(file));
  EXPECT_TRUE(ModelArena::Holds(wide));

  // A text replaced by a longer one than any block, and back.
  std::string longPrompt(600, 'p');
  number->SetText(kPropPrompt, longPrompt.c_str());
  EXPECT_EQ(number->GetText(kPropPrompt), longPrompt);
  number->SetText(kPropPrompt, "N:");
  EXPECT_STREQ(number->GetText(kPropPrompt), "N:");
  EXPECT_STREQ(number->GetText(kPropDictionaryPicture), "@n8");

  // Wide's bag outgrew the bag's own room during the load; it grows again now.
  wide->SetNumber(kPropDim3, 4);
  wide->SetNumber(kPropDim4, 5);
  wide->SetText(kPropPrefix, "WID");
  wide->SetText(kPropOver, "ORD:Number");
  EXPECT_STREQ(wide->GetText(kPropHeader), "W");
  EXPECT_STREQ(wide->GetText(kPropName), "WIDE");
  EXPECT_EQ(wide->GetNumber(kPropDim), 2);
  EXPECT_EQ(wide->GetNumber(kPropDim2), 3);
  EXPECT_EQ(wide->GetNumber(kPropDim3), 4);
  EXPECT_EQ(wide->GetNumber(kPropDim4), 5);
  EXPECT_EQ(wide->GetNumber(kPropHide), 1);
  EXPECT_STREQ(wide->GetText(kPropPrefix), "WID");

  // The record's list grows past the room it had in the arena; new nodes are the pool's.
  for (int i = 0; i < 40; ++i) {
    FieldType* added = l.root->NewField(kKindLong);
    EXPECT_FALSE(ModelArena::Holds(added));
    added->SetText(kPropLabel, ("Extra" + std::to_string(i)).c_str());
    added->CopyProperties(*number);
    added->SetText(kPropLabel, ("Extra" + std::to_string(i)).c_str());
    file->AddField(added);
  }
  EXPECT_EQ(file->record().Count(), 43u);
  EXPECT_EQ(file->FindField("Number"), number);
  ASSERT_NE(file->FindField("Extra39"), nullptr);
  EXPECT_STREQ(file->FindField("Extra39")->GetText(kPropPrompt), "N:");

  // Loaded nodes deleted one by one; the rest go with the root.
  delete file->keys().RemoveAt(1);
  EXPECT_EQ(file->keys().Count(), 1u);
  delete file->record().RemoveAt(1);  // Date
  EXPECT_EQ(file->FindField("Date"), nullptr);
  EXPECT_STREQ(file->Label(), "Orders");
}

TEST_F(LoaderTest, ADictionaryLoadedAndReleasedInALoopKeepsItsMemoryFlat) {
  const std::string path = readertest::FixturePath("sales.txd");
  { ASSERT_TRUE(readertest::LoadPath(path).ok); }
  readertest::Loaded held = readertest::LoadPath(path);  // one stays while the others come and go
  ASSERT_TRUE(held.ok);
  EXPECT_GT(held.root->arena().ChunkBytes(), 0u);
  { ASSERT_TRUE(readertest::LoadPath(path).ok); }
  size_t made = ModelArena::ChunksMade();
  for (int i = 0; i < 20; ++i) {
    readertest::Loaded l = readertest::LoadPath(path);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.root->files().Count(), held.root->files().Count());
  }
  EXPECT_EQ(ModelArena::ChunksMade(), made);
  held.root.reset();
  // The chunks of the dictionary released last are handed out again too.
  { ASSERT_TRUE(readertest::LoadPath(path).ok); }
  { ASSERT_TRUE(readertest::LoadPath(path).ok); }
  EXPECT_EQ(ModelArena::ChunksMade(), made);
}

}  // namespace
