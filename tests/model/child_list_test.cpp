// Child lists: ownership, the cursor, positions and the list limit.
#include <gtest/gtest.h>

#include <vector>

#include "model/dict_node.h"
#include "model/dictionary_root.h"

namespace {

using namespace dynfile;

// A node that counts its destructions.
class Probe : public ChildList {
 public:
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(ChildListTest, RemoveAtHandsTheNodeBackAndTheCursorFollows) {
  int destroyed = 0;
  ChildList list;
  auto* a = new Probe(&destroyed);
  auto* b = new Probe(&destroyed);
  auto* c = new Probe(&destroyed);
  for (DictNode* n : {a, b, c}) list.AdoptAndAppend(n);

  EXPECT_EQ(list.RemoveAt(1), b);
  EXPECT_EQ(b->owner(), nullptr);
  EXPECT_EQ(list.IndexOf(c), 1);
  EXPECT_EQ(list.Next(a), c);
  EXPECT_EQ(list.Next(c), nullptr);
  EXPECT_EQ(list.Next(b), nullptr);
  EXPECT_EQ(list.Next(nullptr), a);
  EXPECT_EQ(list.RemoveAt(2), nullptr);
  EXPECT_EQ(list.IndexOf(nullptr), -1);
  delete b;
  EXPECT_EQ(destroyed, 1);
}

TEST(ChildListTest, ClearDestroysOwnedNodesOnlyAndWalksStayCheap) {
  int destroyed = 0;
  ChildList owner;
  ChildList list;
  auto* x = new Probe(&destroyed);
  owner.AdoptAndAppend(x);
  auto* a = new Probe(&destroyed);
  list.AdoptAndAppend(a);
  list.Adopt(x);  // x already has an owner: a reference here
  list.Insert(-1, x);
  EXPECT_EQ(x->owner(), &owner);

  // Walking with First/Next keeps the cursor on the visited item.
  EXPECT_EQ(list.First(), a);
  EXPECT_EQ(list.Next(a), x);
  EXPECT_EQ(list.cursor(), 1u);
  EXPECT_EQ(list.IndexOf(x), 1);

  list.Clear();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(owner.At(0), x);

  // A node its owner lists twice is destroyed once.
  owner.Insert(-1, x);
  owner.Clear();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(owner.Count(), 0u);
}

TEST(ChildListTest, InsertPositions) {
  ChildList list;
  DictionaryRoot root;
  std::vector<DictNode*> nodes;
  for (int i = 0; i < 4; ++i) nodes.push_back(root.CreateNode(kKindKey));
  list.Adopt(nodes[0]);
  list.Insert(0, nodes[0]);  // into the empty list
  list.Adopt(nodes[1]);
  list.Insert(0, nodes[1]);  // before the first
  list.Adopt(nodes[2]);
  list.Insert(2, nodes[2]);  // at Count(): appends
  list.Adopt(nodes[3]);
  list.Insert(4, nodes[3]);  // past the end: ignored
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.At(0), nodes[1]);
  EXPECT_EQ(list.At(1), nodes[0]);
  EXPECT_EQ(list.At(2), nodes[2]);
  EXPECT_EQ(list.At(3), nullptr);
  // nodes[3] was adopted but never inserted: its owner is the list, which cannot reach it.
  EXPECT_EQ(nodes[3]->owner(), &list);
  delete nodes[3];
}

TEST(ChildListTest, DestroyingANodeTakesItOutOfItsOwnersList) {
  ChildList list;
  DictionaryRoot root;
  DictNode* a = root.CreateNode(kKindKey);
  DictNode* b = root.CreateNode(kKindKey);
  list.AdoptAndAppend(a);
  list.AdoptAndAppend(b);
  delete a;
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.At(0), b);
}

TEST(ChildListDeathTest, TheSixteenThousandAndFirstItemIsFatal) {
  EXPECT_EXIT(
      {
        ChildList list;
        ChildList item;
        for (uint32_t i = 0; i < kMaxListItems; ++i) list.Insert(-1, &item);
        if (list.Count() != kMaxListItems) std::exit(1);
        list.Insert(-1, &item);
        std::exit(0);
      },
      testing::ExitedWithCode(99), "System Error #8");
}

}  // namespace
