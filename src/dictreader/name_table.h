// NameTable: the process-wide table of the words met in dictionary text. It starts with the 151
// keywords under ids 1 to 151 and gives every other word the next id, for the life of the
// process, so a reader compares a word with a keyword by comparing two small numbers and looks a
// name's written form up again from its id. Words compare without regard to case.
//
// Ownership: the table owns every entry and its written form; nothing is ever removed. The ids
// live in a GrowArray of 4-byte entries, so at most 16000 ids (0 to 15999) exist; one more is the
// array's fatal overflow. Created and destroyed by the reader module's start and stop hooks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "model/grow_array.h"

namespace dynfile {

class NameTable {
 public:
  NameTable();  // with the keywords
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // The id of the word (any case), or 0.
  uint16_t Lookup(std::string_view text) const;
  // A new entry for a word that is not in the table; its id.
  uint16_t Add(std::string_view text);
  // Lookup, then Add when the word is new.
  uint16_t Intern(std::string_view text);

  // Words are found by their case-folded characters. A caller that has folded a word already
  // (the lexer does it while it scans) hands the folded form over:
  // REQUIRES: folded holds the text's characters folded to upper case, followed by at least
  // kFoldPadding 0 bytes.
  static constexpr uint32_t kFoldPadding = 20;
  inline uint16_t InternFolded(std::string_view text, const uint8_t* folded);
  // The same with the word's hash (HashFolded of folded) already taken, as the lexer takes it
  // while it scans.
  inline uint16_t InternHashed(std::string_view text, const uint8_t* folded, uint32_t hash);
  // The table's hash of a folded word (folded as InternFolded requires): the folded characters
  // read four at a time as 32-bit words in memory order, each whole group of four stepped in
  // with HashStep, then the last, partial group (0 to 3 characters, 0 bytes above them) with
  // the length in its top byte stepped in last. A scanner that holds the groups in registers
  // takes the same hash with the same two steps.
  static inline uint32_t HashFolded(const uint8_t* folded, uint32_t length);
  static constexpr uint32_t kHashStart = 0x2545F491u;  // the hash before the first group
  static uint32_t HashStep(uint32_t h, uint32_t group) { return (h + group) * 0x9E3779B1u; }
  static uint32_t HashLast(uint32_t h, uint32_t partial, uint32_t length) {
    return HashStep(h, partial | length << 24);
  }

  // The interned written form of id; the empty text for an id with no entry. The pointer stays
  // valid until the written form of that id is replaced (only keywords' forms are replaced).
  const char* WrittenFormOf(uint32_t id) const;
  // The same as a view (its length kept with it).
  std::string_view WrittenViewOf(uint32_t id) const;
  // Replaces the interned written form of an existing id.
  void SetWrittenForm(uint32_t id, std::string_view text);

  // The id the next new word gets.
  uint32_t NextId() const { return ids_.count(); }
  uint32_t SlotCount() const { return slotCount_; }

 private:
  struct Entry {
    uint32_t hash;
    uint16_t id;
    std::string text;
  };
  uint16_t Find(std::string_view text, const uint8_t* folded, uint32_t hash) const;
  uint16_t AddHashed(std::string_view text, uint32_t hash);
  bool Matches(const Entry& e, std::string_view text) const;
  // A slot keeps its entry's hash, id and the first characters of its case-folded text (0
  // bytes after a shorter text), so that a lookup of a word of fewer than kSlotPrefix
  // characters reads the slot alone and never the entry (a second cache miss per word
  // otherwise). 32 bytes: two slots a line.
  static constexpr uint32_t kSlotPrefix = 20;
  static_assert(kSlotPrefix == kFoldPadding, "a folded word's padding covers a slot's prefix");
  struct Slot {
    uint32_t hash;
    Entry* entry;  // null: empty
    uint16_t id;
    uint16_t spare;  // 0; keeps the prefix on a 4-byte boundary (it is read a word at a time)
    uint8_t folded[kSlotPrefix];  // the first characters of the text, case-folded
  };
  inline bool SlotMatches(const Slot& place, std::string_view text, const uint8_t* folded) const;
  static uint32_t Word32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  static uint32_t FirstSlot(uint32_t h, uint32_t slotCount) {
    return uint32_t((uint64_t(h) * slotCount) >> 32);  // h scaled to 0 .. slotCount - 1
  }
  // Puts a filled slot into the first free place of its probe sequence.
  void Place(const Slot& slot);
  void GrowSlots();

  GrowArray ids_;  // id -> Entry*; id 0 has none
  Slot* slots_;
  uint32_t slotCount_;
  uint32_t entryCount_;
  uint8_t fold_[256];  // the case folding that Lookup compares with
};

// The lookup of a word met in text, inline: the lexer runs it for every word.
inline uint32_t NameTable::HashFolded(const uint8_t* folded, uint32_t length) {
  uint32_t h = kHashStart;
  uint32_t whole = length / 4;
  for (uint32_t i = 0; i < whole; ++i) h = HashStep(h, Word32(folded + 4 * i));
  uint32_t partial = Word32(folded + 4 * whole) & ((1u << 8 * (length & 3)) - 1);
  return HashLast(h, partial, length);
}

inline bool NameTable::SlotMatches(const Slot& place, std::string_view text,
                                   const uint8_t* folded) const {
  // Both prefixes are 0 after a shorter text, and a folded character is never 0, so five word
  // compares tell texts of fewer than kSlotPrefix characters apart, their lengths included; a
  // text that fills the prefix is compared whole.
  const uint8_t* f = place.folded;
  uint32_t differ = (Word32(f) ^ Word32(folded)) | (Word32(f + 4) ^ Word32(folded + 4)) |
                    (Word32(f + 8) ^ Word32(folded + 8)) | (Word32(f + 12) ^ Word32(folded + 12)) |
                    (Word32(f + 16) ^ Word32(folded + 16));
  if (differ != 0) return false;
  return text.size() < kSlotPrefix || Matches(*place.entry, text);
}

inline uint16_t NameTable::InternFolded(std::string_view text, const uint8_t* folded) {
  return InternHashed(text, folded, HashFolded(folded, uint32_t(text.size())));
}

inline uint16_t NameTable::InternHashed(std::string_view text, const uint8_t* folded,
                                        uint32_t hash) {
  for (uint32_t slot = FirstSlot(hash, slotCount_);; slot = slot + 1 == slotCount_ ? 0 : slot + 1) {
    // An empty slot holds hash 0 and a prefix of 0 bytes, which no hash of a text of one
    // character or more matches together with its prefix; the empty text hashes to another
    // value than 0.
    const Slot& place = slots_[slot];
    if (place.hash == hash && SlotMatches(place, text, folded)) return place.id;
    if (place.entry == nullptr) return AddHashed(text, hash);
  }
}

// The process-wide table; the reader's start hook makes it, its stop hook destroys it.
void StartNameTable();
void StopNameTable();
NameTable& Names();

// The text of a keyword or name id: for 1 to 151 with interned false the keyword's own written
// form (what text writers print); otherwise the interned written form (what readers take as a
// name, in the form it was written).
const char* KeywordText(uint32_t id, bool interned);
// The interned written form of an id as a view (KeywordText(id, true) with its length). Valid
// until the form is replaced: a keyword's may be when the lexer next meets it written in
// another case.
std::string_view InternedText(uint32_t id);

}  // namespace dynfile
