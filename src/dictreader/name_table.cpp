// NameTable: an open-addressing hash table with linear probing (15 slots at the start, grown
// when three quarters are used to 2n + 1 slots, or by 1024 once n reaches 1023), keyed by the
// written form without regard to case, with the hash h = h * 5 + byte (bit 0x20 cleared).
// That hash gives names that differ only in their last characters neighbouring values, and
// linear probing would pile such names into one long run, so h is scrambled before it picks a
// slot; and since many names share an h (digits weigh little against the factor 5), every slot
// also keeps the length and the first 20 case-folded characters of its text, compared before
// the entry is ever read.
#include "dictreader/name_table.h"

#include <cstring>

#include "dictreader/keywords.h"
#include "errors/error_reporting.h"
#include "runtime/os_files.h"

namespace dynfile {
namespace {

constexpr uint32_t kInitialSlots = 15;

inline uint32_t FirstSlot(uint32_t h, uint32_t slotCount) {
  h ^= h >> 16;
  h *= 0x45d9f3bu;
  h ^= h >> 16;
  return uint32_t((uint64_t(h) * slotCount) >> 32);  // h scaled to 0 .. slotCount - 1
}
NameTable* gNames = nullptr;

}  // namespace

NameTable::NameTable()
    : ids_(sizeof(Entry*)),
      slots_(new Slot[kInitialSlots]()),
      slotCount_(kInitialSlots),
      entryCount_(0) {
  static_assert(sizeof(Entry*) == 4, "the id array holds 4-byte entries");
  for (int c = 0; c < 256; ++c) fold_[c] = uint8_t(Vrk$isftoupper(c));
  Entry* none = nullptr;
  ids_.Append(&none);  // id 0: no entry
  for (uint32_t id = 1; id <= kKeywordCount; ++id) Add(KeywordWrittenForm(id));
}

NameTable::~NameTable() {
  for (uint32_t id = 0; id < ids_.count(); ++id) {
    delete *static_cast<Entry**>(ids_.Peek(id));
  }
  delete[] slots_;
}

bool NameTable::Matches(const Entry& e, std::string_view text) const {
  if (e.text.size() != text.size()) return false;
  const char* a = e.text.data();
  for (size_t i = 0; i < text.size(); ++i) {
    if (a[i] != text[i] && fold_[uint8_t(a[i])] != fold_[uint8_t(text[i])]) return false;
  }
  return true;
}

bool NameTable::SlotMatches(const Slot& place, std::string_view text) const {
  size_t size = text.size();
  if (place.length != (size < 0xFFFF ? size : 0xFFFF)) return false;
  size_t prefix = size < kSlotPrefix ? size : kSlotPrefix;
  for (size_t i = 0; i < prefix; ++i) {
    if (place.folded[i] != fold_[uint8_t(text[i])]) return false;
  }
  return size <= kSlotPrefix || Matches(*place.entry, text);
}

uint16_t NameTable::Lookup(std::string_view text) const { return Find(text, HashOf(text)); }

uint16_t NameTable::Find(std::string_view text, const Hash& hash) const {
  for (uint32_t slot = FirstSlot(hash.h, slotCount_);;
       slot = slot + 1 == slotCount_ ? 0 : slot + 1) {
    const Slot& place = slots_[slot];
    if (place.entry == nullptr) return 0;
    if (place.hash.h == hash.h && SlotMatches(place, text)) {
      return place.id;
    }
  }
}

void NameTable::Insert(Entry* e) {
  uint32_t slot = FirstSlot(e->hash.h, slotCount_);
  while (slots_[slot].entry != nullptr) slot = slot + 1 == slotCount_ ? 0 : slot + 1;
  Slot& place = slots_[slot];
  place.hash = e->hash;
  place.entry = e;
  size_t size = e->text.size();
  place.length = uint16_t(size < 0xFFFF ? size : 0xFFFF);
  place.id = e->id;
  for (size_t i = 0; i < kSlotPrefix; ++i) {
    place.folded[i] = i < size ? fold_[uint8_t(e->text[i])] : 0;
  }
}

void NameTable::GrowSlots() {
  static_assert(sizeof(Slot) == 32, "two slots to a cache line");
  uint32_t newCount = slotCount_ < 1023 ? 2 * slotCount_ + 1 : slotCount_ + 1024;
  Slot* old = slots_;
  uint32_t oldCount = slotCount_;
  slots_ = new Slot[newCount]();
  slotCount_ = newCount;
  for (uint32_t i = 0; i < oldCount; ++i) {
    if (old[i].entry != nullptr) Insert(old[i].entry);
  }
  delete[] old;
}

uint16_t NameTable::Add(std::string_view text) { return AddHashed(text, HashOf(text)); }

uint16_t NameTable::AddHashed(std::string_view text, const Hash& hash) {
  // The id array's limit is the table's: appending past it stops the program.
  uint32_t id = ids_.count();
  Entry* e = new Entry{hash, uint16_t(id), std::string(text)};
  ids_.Append(&e);
  Insert(e);
  ++entryCount_;
  if (entryCount_ * 4 >= slotCount_ * 3) GrowSlots();  // three quarters used
  return uint16_t(id);
}

uint16_t NameTable::Intern(std::string_view text) { return Intern(text, HashOf(text)); }

uint16_t NameTable::Intern(std::string_view text, const Hash& hash) {
  uint16_t id = Find(text, hash);
  return id != 0 ? id : AddHashed(text, hash);
}

const char* NameTable::WrittenFormOf(uint32_t id) const {
  void* place = ids_.Peek(id);
  const Entry* e = place ? *static_cast<Entry**>(place) : nullptr;
  return e ? e->text.c_str() : "";
}

void NameTable::SetWrittenForm(uint32_t id, std::string_view text) {
  void* place = ids_.Peek(id);
  Entry* e = place ? *static_cast<Entry**>(place) : nullptr;
  if (e != nullptr && e->text != text) e->text.assign(text);
}

void StartNameTable() {
  delete gNames;
  gNames = new NameTable();
}

void StopNameTable() {
  delete gNames;
  gNames = nullptr;
}

NameTable& Names() {
  if (gNames == nullptr) ReportInternalError("the name table is used before the library started");
  return *gNames;
}

const char* KeywordText(uint32_t id, bool interned) {
  if (id >= 1 && id <= kKeywordCount && !interned) return KeywordWrittenForm(id);
  return Names().WrittenFormOf(id);
}

}  // namespace dynfile
