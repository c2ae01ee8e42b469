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
  // Lookup, then Add when the word is new. hash is HashOf(text), computed by the caller.
  uint16_t Intern(std::string_view text);
  uint16_t Intern(std::string_view text, uint32_t hash);

  // The table's hash: h = h * 5 + byte, each byte with bit 0x20 cleared.
  static uint32_t HashStep(uint32_t h, char c) { return h * 5 + (uint8_t(c) & 0xDF); }
  static uint32_t HashOf(std::string_view text) {
    uint32_t h = 0;
    for (char c : text) h = HashStep(h, c);
    return h;
  }
  // The interned written form of id; the empty text for an id with no entry. The pointer stays
  // valid until the written form of that id is replaced (only keywords' forms are replaced).
  const char* WrittenFormOf(uint32_t id) const;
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
  uint16_t Find(std::string_view text, uint32_t hash) const;
  uint16_t AddHashed(std::string_view text, uint32_t hash);
  bool Matches(const Entry& e, std::string_view text) const;
  // A slot keeps its entry's hash, so that probing mostly looks at the slots alone.
  struct Slot {
    uint32_t hash;
    Entry* entry;  // null: empty
  };
  void Insert(Entry* e);
  void GrowSlots();

  GrowArray ids_;  // id -> Entry*; id 0 has none
  Slot* slots_;
  uint32_t slotCount_;
  uint32_t entryCount_;
  uint8_t fold_[256];  // the case folding that Lookup compares with
};

// The process-wide table; the reader's start hook makes it, its stop hook destroys it.
void StartNameTable();
void StopNameTable();
NameTable& Names();

// The text of a keyword or name id: for 1 to 151 with interned false the keyword's own written
// form (what text writers print); otherwise the interned written form (what readers take as a
// name, in the form it was written).
const char* KeywordText(uint32_t id, bool interned);

}  // namespace dynfile
