// NameTable: an open-addressing hash table with linear probing (15 slots at the start, grown
// when three quarters are used to 2n + 1 slots, or by 1024 once n reaches 1023), keyed by the
// written form without regard to case. The hash is taken over the case-folded characters four
// at a time, and every slot also keeps the first 20 case-folded characters of its text: a
// lookup compares five words of the slot and reads the entry only for a name of 20 characters
// or more.
#include "dictreader/name_table.h"

#include <cstring>
#include <memory>

#include "dictreader/keywords.h"
#include "errors/error_reporting.h"
#include "runtime/os_files.h"

namespace dynfile {
namespace {

constexpr uint32_t kInitialSlots = 15;

NameTable* gNames = nullptr;

// A word folded into a buffer of its own, padded as InternFolded requires (for the callers
// that hand over plain text).
class FoldedText {
 public:
  FoldedText(std::string_view text, const uint8_t* fold) {
    size_t need = text.size() + NameTable::kFoldPadding;
    if (need > sizeof small_) {
      large_.reset(new uint8_t[need]);
      data_ = large_.get();
    }
    for (size_t i = 0; i < text.size(); ++i) data_[i] = fold[uint8_t(text[i])];
    std::memset(data_ + text.size(), 0, NameTable::kFoldPadding);
  }
  const uint8_t* data() const { return data_; }

 private:
  uint8_t small_[64 + NameTable::kFoldPadding];
  uint8_t* data_ = small_;
  std::unique_ptr<uint8_t[]> large_;
};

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

uint16_t NameTable::Lookup(std::string_view text) const {
  FoldedText folded(text, fold_);
  return Find(text, folded.data(), HashFolded(folded.data(), uint32_t(text.size())));
}

uint16_t NameTable::Find(std::string_view text, const uint8_t* folded, uint32_t hash) const {
  for (uint32_t slot = FirstSlot(hash, slotCount_);; slot = slot + 1 == slotCount_ ? 0 : slot + 1) {
    const Slot& place = slots_[slot];
    if (place.hash == hash && SlotMatches(place, text, folded)) return place.id;
    if (place.entry == nullptr) return 0;
  }
}

void NameTable::Place(const Slot& filled) {
  uint32_t slot = FirstSlot(filled.hash, slotCount_);
  while (slots_[slot].entry != nullptr) slot = slot + 1 == slotCount_ ? 0 : slot + 1;
  slots_[slot] = filled;
}

void NameTable::GrowSlots() {
  static_assert(sizeof(Slot) == 32, "two slots to a cache line");
  uint32_t newCount = slotCount_ < 1023 ? 2 * slotCount_ + 1 : slotCount_ + 1024;
  Slot* old = slots_;
  uint32_t oldCount = slotCount_;
  slots_ = new Slot[newCount]();
  slotCount_ = newCount;
  for (uint32_t i = 0; i < oldCount; ++i) {
    if (old[i].entry != nullptr) Place(old[i]);
  }
  delete[] old;
}

uint16_t NameTable::Add(std::string_view text) {
  FoldedText folded(text, fold_);
  uint32_t hash = HashFolded(folded.data(), uint32_t(text.size()));
  return AddHashed(text, hash);
}

uint16_t NameTable::AddHashed(std::string_view text, uint32_t hash) {
  // The id array's limit is the table's: appending past it stops the program.
  uint32_t id = ids_.count();
  Entry* e = new Entry{hash, uint16_t(id), std::string(text)};
  ids_.Append(&e);
  Slot slot{};
  slot.hash = hash;
  slot.entry = e;
  size_t size = text.size();
  slot.id = uint16_t(id);
  for (size_t i = 0; i < kSlotPrefix && i < size; ++i) slot.folded[i] = fold_[uint8_t(text[i])];
  Place(slot);
  ++entryCount_;
  if (entryCount_ * 4 >= slotCount_ * 3) GrowSlots();  // three quarters used
  return uint16_t(id);
}

uint16_t NameTable::Intern(std::string_view text) {
  FoldedText folded(text, fold_);
  return InternFolded(text, folded.data());
}

const char* NameTable::WrittenFormOf(uint32_t id) const {
  void* place = ids_.Peek(id);
  const Entry* e = place ? *static_cast<Entry**>(place) : nullptr;
  return e ? e->text.c_str() : "";
}

std::string_view NameTable::WrittenViewOf(uint32_t id) const {
  void* place = ids_.Peek(id);
  const Entry* e = place ? *static_cast<Entry**>(place) : nullptr;
  return e ? std::string_view(e->text) : std::string_view();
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

std::string_view InternedText(uint32_t id) { return Names().WrittenViewOf(id); }

}  // namespace dynfile
