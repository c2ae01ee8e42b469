// PropertyBag: the scalar attributes of one dictionary node. A node kind declares the ids it
// carries, with their default values, in a static table sorted by id; the bag stores only the
// values that were set (own entries), in a GrowArray also sorted by id (its first entries in the
// bag itself). Every read looks in the
// own entries first and then in the defaults, each by binary search. The bag owns its texts.
//
// An entry's id word holds the property id in bits 0 to 14 and kTextEntryBit when the value
// is a text; the value word is then a pointer to a heap text (null is the empty text),
// otherwise a signed number.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/grow_array.h"

namespace dynfile {

inline constexpr uint32_t kTextEntryBit = 0x8000;
inline constexpr uint32_t kPropertyIdMask = 0x7FFF;

struct PropertyEntry {
  uint32_t id;
  union {
    int32_t number;
    char* text;
  };

  constexpr uint32_t Id() const { return id & kPropertyIdMask; }
  constexpr bool IsText() const { return (id & kTextEntryBit) != 0; }
};
static_assert(sizeof(PropertyEntry) == 8, "a property entry is 8 bytes on the 32-bit platform");

// A kind's defaults table: entries sorted by id, text ids carrying kTextEntryBit.
struct PropertyDefaults {
  const PropertyEntry* entries;
  uint32_t count;
};

class PropertyBag {
 public:
  explicit PropertyBag(const PropertyDefaults* defaults);
  ~PropertyBag();
  PropertyBag(const PropertyBag&) = delete;
  PropertyBag& operator=(const PropertyBag&) = delete;

  // Never null. A number is turned into its decimal text, and from then on the entry holds
  // that text (GetNumber still gives the number). Valid until the property next changes.
  const char* GetText(uint32_t id);
  // GetText as a view: the length of an own text is kept with it, so it needs no scan.
  std::string_view GetTextView(uint32_t id);
  // 0 for an unknown id; a text is converted as atol does.
  int32_t GetNumber(uint32_t id) const;
  // Unknown ids are ignored. A null text is the empty text. A text stored into a number entry
  // that reads as an integer literal (ParseInteger) is stored as that number.
  void SetText(uint32_t id, const char* text);
  // The same for a text of known length (a token of the reader, say), read up to its first 0
  // byte as a C text would be.
  void SetText(uint32_t id, std::string_view text);
  // The same for a text known to hold no 0 byte (most of the reader's tokens): no scan for one.
  // REQUIRES: text holds no 0 byte.
  void SetTextWithoutZero(uint32_t id, std::string_view text);
  void SetNumber(uint32_t id, int32_t value);
  // True unless the id has both an own and a default entry that differ (in type or value).
  bool IsDefault(uint32_t id) const;
  // Whether the kind's defaults table carries the id.
  bool HasProperty(uint32_t id) const;
  // The index-th id of the defaults table, 0 past its end.
  uint32_t PropertyIdAt(uint32_t index) const;
  // Replaces all own entries by copies of those of other (none when other is null), whatever
  // ids they carry. Empty texts are stored as no text.
  void CopyFrom(const PropertyBag* other);

  // The own entries, in id order (for inspection).
  uint32_t OwnCount() const { return overrides_.count(); }
  const PropertyEntry* OwnEntryAt(uint32_t index) const;
  const PropertyDefaults* defaults() const { return defaults_; }

 private:
  PropertyEntry* FindOwn(uint32_t id) const;
  const PropertyEntry* FindDefault(uint32_t id) const;
  // The own entry for id, made from the default entry when there is none; null when unknown.
  PropertyEntry* OwnEntryFor(uint32_t id);
  PropertyEntry* OwnEntryAmong(uint32_t id);
  PropertyEntry* NewOwnEntry(uint32_t id, uint32_t place);
  void ReleaseAll();

  // The first own entries live in the bag itself: most nodes have a handful, and the node then
  // needs no allocation of its own for them.
  static constexpr uint32_t kInlineEntries = 6;

  const PropertyDefaults* defaults_;
  const uint8_t* index_;  // where each small id stands in the defaults, or null: search them
  PropertyEntry inline_[kInlineEntries];
  GrowArray overrides_;
};

// Reads an integer literal: an optional "-", digits, and a last character that selects the
// radix (B/b binary, O/o octal, H/h hexadecimal, a decimal digit decimal). Accumulates in 32
// bits. False for anything else, including an empty text and a text that is only the letter.
bool ParseInteger(const char* text, int32_t* value);
bool ParseInteger(std::string_view text, int32_t* value);

}  // namespace dynfile
