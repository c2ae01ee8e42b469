// DictNode and ChildList: the base of every node of the dictionary model, and the list node
// that holds (and usually owns) other nodes.
//
// A node is a kind code, the ChildList that owns it (none until a list adopts it), and a
// PropertyBag with the node's scalar attributes (none for the kinds without properties).
// Ownership: the first list that adopts a node owns it for good and destroys it when the list
// is cleared or destroyed; other lists may hold the same node as a reference and never destroy
// it. Destroying a node that is still in its owner's list takes it out of that list first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "model/grow_array.h"
#include "model/property_bag.h"
#include "model/property_ids.h"

class DynStr;

namespace dynfile {

class ModelArena;

// Node kind codes. Field types run from '.' to '@'; report controls and bands (10 to 32) have
// names but no nodes in this library; 5 and 33 are the reader's name table and section readers.
enum NodeKind : int32_t {
  kKindChildList = 3,
  kKindNameTable = 5,
  kKindSectionReader = 33,
  kKindFile = '+',
  kKindKey = ',',
  kKindRelation = '-',
  kKindByte = '.',
  kKindShort = '/',
  kKindUShort = '0',
  kKindLong = '1',
  kKindULong = '2',
  kKindSReal = '3',
  kKindReal = '4',
  kKindBFloat4 = '5',
  kKindBFloat8 = '6',
  kKindDecimal = '7',
  kKindPDecimal = '8',
  kKindString = '9',
  kKindCString = ':',
  kKindPString = ';',
  kKindDate = '<',
  kKindTime = '=',
  kKindGroup = '>',
  kKindBlob = '?',
  kKindMemo = '@',
  kKindKeyComponent = 'A',
  kKindFieldPair = 'B',
  kKindJoin = 'C',
  kKindView = 'D',
  kKindRoot = 'E',
  kKindFormula = 'F',
  kKindTotal = 'G',
  kKindRuntime = 'H',
  kKindDictionaryInfo = 'M',
  kKindSearchPath = 'O',
  kKindFieldRef = 'P',
  kKindKeyRef = 'Q',
  kKindIndex = 'T',
  kKindExternal = 'Z',
};

inline bool IsFieldKind(int32_t kind) { return kind >= kKindByte && kind <= kKindMemo; }

class ChildList;

class DictNode {
 public:
  DictNode(const DictNode&) = delete;
  DictNode& operator=(const DictNode&) = delete;

  int32_t kind() const { return kind_; }
  ChildList* owner() const { return owner_; }
  PropertyBag* properties() { return bag_ ? &*bag_ : nullptr; }
  const PropertyBag* properties() const { return bag_ ? &*bag_ : nullptr; }

  // Virtual operations, in slot order.
  // 1. The static description of a property id; the same for every kind.
  virtual void PropertyInfoOf(uint32_t id, PropertyInfo* info) const;
  // 2. Appends the node as a statement of the dictionary language (writer flags below).
  virtual void WriteText(DynStr& out, uint32_t flags);
  // 3. Appends what goes in parentheses after the statement keyword: the text (29) quoted,
  // else the picture (28) with a leading "@", else the arguments (27) as they stand.
  virtual void WriteArguments(DynStr& out);
  // 4. The statement keyword's id, 0 for none.
  virtual uint32_t KeywordId() const;
  // 5. Appends child statements; nothing for a node without structure.
  virtual void WriteChildren(DynStr& out, uint32_t flags);
  // 6. Display name of a report item's kind; the empty text for every other kind.
  virtual const char* KindName() const;
  // 7. Releases the bag and, in subclasses, the node's own lists.
  virtual ~DictNode();

  // Property access; a node without a bag answers as if every id were unknown.
  const char* GetText(uint32_t id) { return bag_ ? bag_->GetText(id) : ""; }
  int32_t GetNumber(uint32_t id) const { return bag_ ? bag_->GetNumber(id) : 0; }
  void SetText(uint32_t id, const char* text) {
    if (bag_) bag_->SetText(id, text);
  }
  void SetText(uint32_t id, std::string_view text) {
    if (bag_) bag_->SetText(id, text);
  }
  // REQUIRES: text holds no 0 byte.
  void SetTextWithoutZero(uint32_t id, std::string_view text) {
    if (bag_) bag_->SetTextWithoutZero(id, text);
  }
  std::string_view GetTextView(uint32_t id) { return bag_ ? bag_->GetTextView(id) : ""; }
  void SetNumber(uint32_t id, int32_t value) {
    if (bag_) bag_->SetNumber(id, value);
  }
  bool IsDefault(uint32_t id) const;
  bool HasProperty(uint32_t id) const;
  uint32_t PropertyIdAt(uint32_t index) const;
  void CopyProperties(const DictNode& from);

  // The label (18): a shorthand used all over the model.
  const char* Label() { return GetText(kPropLabel); }

  // Nodes come from the model's block pool (model/block_pool.h): a dictionary holds tens of
  // thousands of them. The factory places the nodes of a dictionary being loaded in its arena
  // (new (arena) Kind(...), model/model_arena.h; a null arena is the pool); delete gives any
  // node back, wherever it lies.
  static void* operator new(size_t size);
  static void* operator new(size_t size, ModelArena* arena);
  static void operator delete(void* node, size_t size);

 protected:
  // defaults: the kind's defaults table, or null for a kind without properties.
  DictNode(int32_t kind, const PropertyDefaults* defaults);

 private:
  friend class ChildList;
  int32_t kind_;
  ChildList* owner_;
  // Held in the node itself: one allocation per node rather than two.
  std::optional<PropertyBag> bag_;
};

// The most nodes one list holds.
inline constexpr uint32_t kMaxListItems = 16000;

class ChildList : public DictNode {
 public:
  ChildList();
  ~ChildList() override;

  uint32_t Count() const { return items_.count(); }
  // The item at index, or null.
  DictNode* At(uint32_t index) const;
  // position -1 appends; 0 to Count() inserts before that item; anything else is ignored. A
  // list that already holds kMaxListItems items is the fatal System Error #8.
  void Insert(int32_t position, DictNode* node);
  // Makes this list the node's owner when it has none (an owner never changes).
  void Adopt(DictNode* node);
  // Adopt, then Insert at the end: how lists are filled with nodes they own.
  void AdoptAndAppend(DictNode* node);
  // Takes the item out (later items move down) and clears its owner if it was this list;
  // the node is not destroyed. Null past the end.
  DictNode* RemoveAt(uint32_t index);
  // The item's index, or -1; moves the cursor to it.
  int32_t IndexOf(const DictNode* node);
  // The first item (cursor 0), or null.
  DictNode* First();
  // Virtual operation following the base's: the item after current, or null at the end and
  // when current is not in the list; Next(null) is First().
  virtual DictNode* Next(DictNode* current);
  // Destroys the items this list owns, drops the others, empties the list.
  void Clear();
  // Whether this list owns the node.
  bool Owns(const DictNode* node) const { return node != nullptr && node->owner_ == this; }

  uint32_t cursor() const { return cursor_; }

 private:
  friend class DictNode;
  // Takes a node that is being destroyed out of the list, without touching it.
  void Forget(const DictNode* node);
  DictNode* ItemAt(uint32_t index) const;

  GrowArray items_;
  uint32_t cursor_;
};

}  // namespace dynfile
