// The node base and the child list.
#include "model/dict_node.h"

#include <cstring>
#include <vector>

#include "errors/error_reporting.h"
#include "model/block_pool.h"
#include "model/model_arena.h"
#include "model/model_text.h"
#include "model/report_vocabulary.h"
#include "model/text_writer.h"

namespace dynfile {
namespace {
// Keeps the ownership links and ordered lists that tie the model's nodes together. Insert only
// stores a pointer, Adopt only sets the owner, and AdoptAndAppend does both. Destruction works
// from either end: a dying node has its owner forget it, while a list being cleared first cuts the
// link and then deletes. IndexOf, First and Next share one cursor, so a lookup during a walk can
// move it.
constexpr int32_t kListFullCode = 8;
}  // namespace

// ---- DictNode ----

void* DictNode::operator new(size_t size) { return TakeBlock(size); }
void DictNode::operator delete(void* node, size_t size) { GiveBlock(node, size); }
void* DictNode::operator new(size_t size, ModelArena* arena) {
  // A null or closed arena, or one that yields no block, falls back to the pool, so callers need
  // not test for it.
  void* node = arena != nullptr && arena->open() ? arena->Take(size) : nullptr;
  return node != nullptr ? node : TakeBlock(size);
}

DictNode::DictNode(int32_t kind, const PropertyDefaults* defaults) : kind_(kind), owner_(nullptr) {
  if (defaults != nullptr) bag_.emplace(defaults);
}

DictNode::~DictNode() {
  // Only the owner is told. Lists that merely refer to the node keep their pointer and must drop
  // it before the node is destroyed.
  if (owner_ != nullptr) owner_->Forget(this);
}

void DictNode::PropertyInfoOf(uint32_t id, PropertyInfo* info) const { DescribeProperty(id, info); }

void DictNode::WriteArguments(DynStr& out) {
  const char* text = GetText(kPropText);
  if (*text != '\0') {
    QuoteText(out, text);
    return;
  }
  const char* picture = GetText(kPropPicture);
  if (*picture != '\0') {
    if (*picture != '@') out.catc('@');
    out.cat(picture);
    return;
  }
  out.cat(GetText(kPropArguments));
}

uint32_t DictNode::KeywordId() const { return 0; }

void DictNode::WriteChildren(DynStr&, uint32_t) {}

const char* DictNode::KindName() const { return ReportKindName(kind_); }

bool DictNode::IsDefault(uint32_t id) const { return bag_ ? bag_->IsDefault(id) : true; }
bool DictNode::HasProperty(uint32_t id) const { return bag_ ? bag_->HasProperty(id) : false; }
uint32_t DictNode::PropertyIdAt(uint32_t index) const {
  return bag_ ? bag_->PropertyIdAt(index) : 0;
}
void DictNode::CopyProperties(const DictNode& from) {
  if (bag_) bag_->CopyFrom(from.properties());
}

// ---- ChildList ----

ChildList::ChildList() : DictNode(kKindChildList, nullptr), items_(sizeof(DictNode*)), cursor_(0) {}

ChildList::~ChildList() { Clear(); }

DictNode* ChildList::ItemAt(uint32_t index) const {
  const void* place = items_.Peek(index);
  if (place == nullptr) return nullptr;
  DictNode* node;
  std::memcpy(&node, place, sizeof node);
  return node;
}

DictNode* ChildList::At(uint32_t index) const { return ItemAt(index); }

void ChildList::Insert(int32_t position, DictNode* node) {
  // Fullness is tested before the position, so a full list raises the error even for a position
  // that would be ignored.
  if (items_.count() >= kMaxListItems) ReportSystemError(kListFullCode);
  uint32_t count = items_.count();
  uint32_t place;
  if (position == -1) {
    place = count;
  } else if (position >= 0 && static_cast<uint32_t>(position) <= count) {
    // With 3 items, positions 0 to 3 are accepted, 3 being the same as an append; 4 is ignored.
    place = static_cast<uint32_t>(position);
  } else {
    return;
  }
  // An append (how lists are mostly filled) writes its slot at once, without zero-filling it
  // first.
  void* slot = place == count ? items_.AppendUnfilled() : items_.Insert(place);
  std::memcpy(slot, &node, sizeof node);
}

void ChildList::Adopt(DictNode* node) {
  // A node owned elsewhere keeps its owner, so AdoptAndAppend then adds a mere reference.
  if (node != nullptr && node->owner_ == nullptr) node->owner_ = this;
}

void ChildList::AdoptAndAppend(DictNode* node) {
  Adopt(node);
  Insert(-1, node);
}

DictNode* ChildList::RemoveAt(uint32_t index) {
  DictNode* node = ItemAt(index);
  // A null item does not prove the index is past the end, since Insert accepts null nodes; hence
  // the separate test.
  if (index >= items_.count()) return nullptr;
  items_.Remove(index);
  if (node != nullptr && node->owner_ == this) node->owner_ = nullptr;
  return node;
}

int32_t ChildList::IndexOf(const DictNode* node) {
  if (node == nullptr) return -1;
  // Trying the cursor first makes a repeated lookup cheap. For a node listed twice it may give the
  // later index.
  if (ItemAt(cursor_) == node) return static_cast<int32_t>(cursor_);
  for (uint32_t i = 0; i < items_.count(); ++i) {
    if (ItemAt(i) == node) {
      cursor_ = i;
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

DictNode* ChildList::First() {
  cursor_ = 0;
  return ItemAt(0);
}

DictNode* ChildList::Next(DictNode* current) {
  if (current == nullptr) return First();
  // If item 0 is removed while the cursor is at 2, the current item moves to 1; IndexOf finds it
  // there and the walk goes on at 2.
  if (ItemAt(cursor_) != current && IndexOf(current) < 0) return nullptr;
  ++cursor_;
  return ItemAt(cursor_);
}

void ChildList::Clear() {
  // The owned items are collected before any is destroyed, and the list is empty while they
  // go. A collected node gives up its owner at once, so a node listed twice is collected (and
  // destroyed) once without a set of the nodes seen.
  std::vector<DictNode*> owned;
  owned.reserve(items_.count());
  for (uint32_t i = 0; i < items_.count(); ++i) {
    DictNode* node = ItemAt(i);
    if (node != nullptr && node->owner_ == this) {
      // Without an owner, the node's destructor makes no call to Forget on this list.
      node->owner_ = nullptr;
      owned.push_back(node);
    }
  }
  items_.SetCount(0);
  cursor_ = 0;
  for (DictNode* node : owned) delete node;
}

void ChildList::Forget(const DictNode* node) {
  for (uint32_t i = 0; i < items_.count(); ++i) {
    // Compares addresses only, because the node is already partly destroyed.
    if (ItemAt(i) == node) {
      items_.Remove(i);
      return;
    }
  }
}

}  // namespace dynfile
