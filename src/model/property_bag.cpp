// The property bag and the integer literal reader.
#include "model/property_bag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/block_pool.h"
#include "model/model_arena.h"
#include "model/model_text.h"

namespace dynfile {
namespace {

// Binary search of a sorted entry array; *place receives the insertion index when absent. The
// halving runs as many steps as the count asks, whatever the ids, and picks the half with a
// conditional move rather than a branch: the arrays are short and the branches unpredictable.
const PropertyEntry* Search(const PropertyEntry* entries, uint32_t count, uint32_t id,
                            uint32_t* place) {
  if (count == 0) {
    if (place) *place = 0;
    return nullptr;
  }
  const PropertyEntry* base = entries;
  for (uint32_t n = count; n > 1;) {
    uint32_t half = n / 2;
    base = base[half].Id() <= id ? base + half : base;
    n -= half;
  }
  // base is the last entry whose id is at most id, or the first entry.
  uint32_t at = uint32_t(base - entries);
  uint32_t baseId = base->Id();
  if (baseId == id) {
    if (place) *place = at;
    return base;
  }
  if (place) *place = baseId < id ? at + 1 : at;
  return nullptr;
}

// By defaults table, where each id below kIndexedIds stands in it (its place plus one, 0 for
// none): a bag finds its defaults by one look instead of a search. Made once per table, when
// the first bag of it is made; tables past the room are searched.
constexpr uint32_t kIndexedIds = 128;
constexpr uint32_t kIndexedTables = 32;
struct DefaultsIndex {
  const PropertyDefaults* table;
  uint8_t place[kIndexedIds];
};
DefaultsIndex gIndexes[kIndexedTables];
uint32_t gIndexCount = 0;

const uint8_t* FindIndexOf(const PropertyDefaults* table) {
  if (table == nullptr || table->count >= 255) return nullptr;
  for (uint32_t i = 0; i < gIndexCount; ++i) {
    if (gIndexes[i].table == table) return gIndexes[i].place;
  }
  if (gIndexCount == kIndexedTables) return nullptr;
  DefaultsIndex& index = gIndexes[gIndexCount++];
  index.table = table;
  for (uint32_t i = 0; i < table->count; ++i) {
    uint32_t id = table->entries[i].Id();
    if (id < kIndexedIds) index.place[id] = uint8_t(i + 1);
  }
  return index.place;
}

const uint8_t* IndexOf(const PropertyDefaults* table) {
  // Nodes are mostly made in runs of one kind: the last table found is tried first.
  static const PropertyDefaults* lastTable = nullptr;
  static const uint8_t* lastIndex = nullptr;
  if (table == lastTable && table != nullptr) return lastIndex;
  const uint8_t* index = FindIndexOf(table);
  if (index != nullptr) {
    lastTable = table;
    lastIndex = index;
  }
  return index;
}

// Copies n bytes. Most bag texts are a few characters (labels, pictures, numbers): those are
// moved by two overlapping loads and stores of a word, without a call.
inline void CopyShort(unsigned char* to, const char* from, size_t n) {
  auto move = [&](size_t width) {
    uint64_t head = 0, tail = 0;
    std::memcpy(&head, from, width);
    std::memcpy(&tail, from + n - width, width);
    std::memcpy(to, &head, width);
    std::memcpy(to + n - width, &tail, width);
  };
  if (n >= 8 && n <= 16) {
    move(8);
  } else if (n >= 4 && n < 8) {
    move(4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(from[i]);
  } else {
    std::memcpy(to, from, n);
  }
}

// A bag's text: a size byte (the length plus two, or 0 past 255), the text and its 0 byte, in
// the open arena that holds the bag (a dictionary being loaded), else in a block of the
// model's pool. Null is the empty text. A bag's texts hold no 0 byte (they are taken as C
// texts), so the length of a long one is found again by its 0 byte.
char* CopyBagText(std::string_view text, ModelArena* arena) {
  if (text.empty()) return nullptr;
  size_t need = text.size() + 2;
  unsigned char* block = nullptr;
  if (arena != nullptr) block = static_cast<unsigned char*>(arena->Take(need));
  if (block == nullptr) block = static_cast<unsigned char*>(TakeBlock(need));
  block[0] = need <= 255 ? uint8_t(need) : 0;
  CopyShort(block + 1, text.data(), text.size());
  block[1 + text.size()] = 0;
  return reinterpret_cast<char*>(block + 1);
}

void FreeBagText(char* text) {
  if (text == nullptr) return;
  unsigned char* block = reinterpret_cast<unsigned char*>(text) - 1;
  size_t need = block[0] != 0 ? block[0] : std::strlen(text) + 2;
  GiveBlock(block, need);
}

const char* EntryText(const PropertyEntry& e) { return e.text ? e.text : ""; }

// A bag text's view, its length taken from its size byte when that holds it.
std::string_view BagTextView(const char* text) {
  if (text == nullptr) return std::string_view();
  uint8_t need = reinterpret_cast<const unsigned char*>(text)[-1];
  return need != 0 ? std::string_view(text, need - 2u) : std::string_view(text);
}

int32_t TextToNumber(const char* text) {
  return text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

int32_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

}  // namespace

PropertyBag::PropertyBag(const PropertyDefaults* defaults)
    : defaults_(defaults),
      index_(IndexOf(defaults)),
      overrides_(sizeof(PropertyEntry), inline_, kInlineEntries) {}

PropertyBag::~PropertyBag() { ReleaseAll(); }

void PropertyBag::ReleaseAll() {
  for (uint32_t i = 0; i < overrides_.count(); ++i) {
    PropertyEntry* e = static_cast<PropertyEntry*>(overrides_.Peek(i));
    if (e->IsText()) FreeBagText(e->text);
  }
  overrides_.SetCount(0);
}

// The lookups and the making of own entries are small and run for every property a reader
// sets: they are inlined into the setters and getters here.
inline PropertyEntry* PropertyBag::FindOwn(uint32_t id) const {
  if (overrides_.count() == 0) return nullptr;
  auto* entries = static_cast<PropertyEntry*>(overrides_.Peek(0));
  return const_cast<PropertyEntry*>(Search(entries, overrides_.count(), id, nullptr));
}

inline const PropertyEntry* PropertyBag::FindDefault(uint32_t id) const {
  if (defaults_ == nullptr || defaults_->count == 0) return nullptr;
  if (index_ != nullptr && id < kIndexedIds) {
    uint8_t place = index_[id];
    return place != 0 ? &defaults_->entries[place - 1] : nullptr;
  }
  return Search(defaults_->entries, defaults_->count, id, nullptr);
}

const PropertyEntry* PropertyBag::OwnEntryAt(uint32_t index) const {
  return static_cast<const PropertyEntry*>(overrides_.Peek(index));
}

// A new own entry at place: the empty text for a text id, 0 for a number id.
inline PropertyEntry* PropertyBag::NewOwnEntry(uint32_t id, uint32_t place) {
  const PropertyEntry* def = FindDefault(id);
  if (def == nullptr) return nullptr;
  uint32_t count = overrides_.count();
  auto* e = static_cast<PropertyEntry*>(place == count ? overrides_.AppendUnfilled()
                                                       : overrides_.Insert(place));
  e->id = id | (def->id & kTextEntryBit);
  e->number = 0;
  if (e->IsText()) e->text = nullptr;
  return e;
}

// An id at or before the last own one: one search finds the own entry or the place for it.
__attribute__((noinline)) PropertyEntry* PropertyBag::OwnEntryAmong(uint32_t id) {
  uint32_t place = 0;
  auto* entries = static_cast<PropertyEntry*>(overrides_.Peek(0));
  if (const PropertyEntry* own = Search(entries, overrides_.count(), id, &place)) {
    return const_cast<PropertyEntry*>(own);
  }
  return NewOwnEntry(id, place);
}

// An id past the last own one (how a reader mostly sets a fresh node's properties) is
// appended without a search; this part is inlined into every setter.
__attribute__((always_inline)) inline PropertyEntry* PropertyBag::OwnEntryFor(uint32_t id) {
  uint32_t count = overrides_.count();
  if (count > 0 && static_cast<PropertyEntry*>(overrides_.Peek(count - 1))->Id() >= id) {
    return OwnEntryAmong(id);
  }
  return NewOwnEntry(id, count);
}

const char* PropertyBag::GetText(uint32_t id) {
  PropertyEntry* own = FindOwn(id);
  if (own == nullptr) {
    const PropertyEntry* def = FindDefault(id);
    if (def == nullptr) return "";
    if (def->IsText()) return EntryText(*def);
    // A number default: make an own entry holding the default's value first.
    int32_t value = def->number;
    own = OwnEntryFor(id);
    own->number = value;
  }
  if (own->IsText()) return EntryText(*own);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(own->number));
  own->text = CopyBagText(digits, ModelArena::OpenArenaOf(this));
  own->id |= kTextEntryBit;
  return EntryText(*own);
}

std::string_view PropertyBag::GetTextView(uint32_t id) {
  const PropertyEntry* own = FindOwn(id);
  if (own != nullptr && own->IsText()) return BagTextView(own->text);
  return TextView(GetText(id));
}

int32_t PropertyBag::GetNumber(uint32_t id) const {
  const PropertyEntry* e = FindOwn(id);
  if (e == nullptr) e = FindDefault(id);
  if (e == nullptr) return 0;
  return e->IsText() ? TextToNumber(e->text) : e->number;
}

void PropertyBag::SetText(uint32_t id, const char* text) { SetText(id, TextView(text)); }

void PropertyBag::SetText(uint32_t id, std::string_view value) {
  // A bag's texts end at their first 0 byte, as C texts do.
  const void* zero = value.empty() ? nullptr : std::memchr(value.data(), 0, value.size());
  if (zero != nullptr) {
    value = value.substr(0, size_t(static_cast<const char*>(zero) - value.data()));
  }
  SetTextWithoutZero(id, value);
}

void PropertyBag::SetTextWithoutZero(uint32_t id, std::string_view value) {
  PropertyEntry* e = OwnEntryFor(id);
  if (e == nullptr) return;
  if (e->IsText()) {
    if (BagTextView(e->text) == value) return;
  } else {
    int32_t number = 0;
    if (ParseInteger(value, &number)) {
      e->number = number;
      return;
    }
  }
  char* copy = CopyBagText(value, ModelArena::OpenArenaOf(this));
  if (e->IsText()) FreeBagText(e->text);
  e->text = copy;
  e->id |= kTextEntryBit;
}

void PropertyBag::SetNumber(uint32_t id, int32_t value) {
  PropertyEntry* e = OwnEntryFor(id);
  if (e == nullptr) return;
  if (!e->IsText() && e->number == value) return;
  if (e->IsText()) FreeBagText(e->text);
  e->id &= ~kTextEntryBit;
  e->number = value;
}

bool PropertyBag::IsDefault(uint32_t id) const {
  const PropertyEntry* own = FindOwn(id);
  const PropertyEntry* def = FindDefault(id);
  if (own == nullptr || def == nullptr) return true;
  if (own->IsText() != def->IsText()) return false;
  if (own->IsText()) return TextView(own->text) == TextView(def->text);
  return own->number == def->number;
}

bool PropertyBag::HasProperty(uint32_t id) const { return FindDefault(id) != nullptr; }

uint32_t PropertyBag::PropertyIdAt(uint32_t index) const {
  if (defaults_ == nullptr || index >= defaults_->count) return 0;
  return defaults_->entries[index].Id();
}

void PropertyBag::CopyFrom(const PropertyBag* other) {
  if (other == this) return;
  // Copies are taken first, so that the source may share texts with nothing here.
  struct Copy {
    uint32_t id;
    int32_t number;
    char* text;
  };
  std::vector<Copy> copies;
  ModelArena* arena = ModelArena::OpenArenaOf(this);
  if (other != nullptr) {
    copies.reserve(other->overrides_.count());
    for (uint32_t i = 0; i < other->overrides_.count(); ++i) {
      const PropertyEntry* e = other->OwnEntryAt(i);
      copies.push_back({e->id, e->IsText() ? 0 : e->number,
                        e->IsText() ? CopyBagText(TextView(e->text), arena) : nullptr});
    }
  }
  ReleaseAll();
  for (const Copy& c : copies) {
    PropertyEntry entry;
    entry.id = c.id;
    entry.number = c.number;
    if (entry.IsText()) entry.text = c.text;
    overrides_.Append(&entry);
  }
}

bool ParseInteger(const char* text, int32_t* value) { return ParseInteger(TextView(text), value); }

bool ParseInteger(std::string_view s, int32_t* value) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint32_t radix = 10;
  switch (s.back()) {
    case 'B':
    case 'b':
      radix = 2;
      break;
    case 'O':
    case 'o':
      radix = 8;
      break;
    case 'H':
    case 'h':
      radix = 16;
      break;
    default:
      if (s.back() < '0' || s.back() > '9') return false;
      break;
  }
  if (radix != 10) {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  uint32_t accumulated = 0;
  for (char c : s) {
    int32_t digit = DigitValue(c);
    if (digit < 0 || static_cast<uint32_t>(digit) >= radix) return false;
    accumulated = accumulated * radix + static_cast<uint32_t>(digit);
  }
  if (negative) accumulated = 0u - accumulated;
  *value = static_cast<int32_t>(accumulated);
  return true;
}

}  // namespace dynfile
