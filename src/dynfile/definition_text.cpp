// The definition text of a FileBlock, written from the block.
//
// Two steps. First the block is read into a flat list: the record's fields depth first (a
// group before its members, an end mark after them), then the memos and blobs, and the keys
// with the list entries of their fields; labels are made safe and the common prefix of the
// labels is taken out. Then the list is written, each statement line padded to its column.
// Labels stay views into the layout's descriptors where they were safe already; only a label
// that had to change is copied.
#include "dynfile/definition_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <forward_list>
#include <string_view>

#include "dictreader/keywords.h"
#include "dictreader/password_blocks.h"
#include "drivers/describe_block.h"
#include "drivers/node_labels.h"
#include "dynfile/definition_model.h"
#include "model/dict_node.h"
#include "model/field_types.h"
#include "model/text_writer.h"
#include "runtime/class_descriptor.h"
#include "runtime/os_files.h"
#include "runtime/value_stack.h"

namespace dynfile {

namespace {

// Columns of label mode: the keyword of a statement at depth d starts at column 8 + 2d.
constexpr uint32_t kKeywordColumn = 8;
constexpr uint32_t kColumnsPerLevel = 2;
// Writer depths: the FILE at 0, keys, memos and the RECORD at 1, the record's fields at 2.
constexpr uint32_t kRecordFieldDepth = 2;

// A text as a node holds it: up to its first zero byte.
std::string_view NodeText(const char* text, size_t length) {
  if (text == nullptr) return std::string_view();
  const void* zero = std::memchr(text, 0, length);
  return std::string_view(text, zero ? static_cast<const char*>(zero) - text : length);
}
std::string_view NodeText(const CountedString& s) {
  return NodeText(s.text, s.text ? s.length : 0);
}

// The bytes that a label keeps as they are (SafeLabel changes every other one).
struct LabelCharacters {
  bool keeps[256] = {};
  constexpr LabelCharacters() {
    for (int c = 0; c < 256; ++c) {
      keeps[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == ':';
    }
  }
};
constexpr LabelCharacters kLabelCharacters;

bool NeedsEscape(unsigned char c) { return c == '\'' || c == '<' || c == '{' || c < 32; }

// The written keyword of each run-time type code that has a field node kind, an empty view
// for the other codes; and the written form of every keyword. Made once from the model's
// tables: the writer asks for them for every field.
struct WrittenForms {
  std::string_view ofType[256];
  std::string_view keyword[kKeywordCount + 1];
  WrittenForms() {
    for (uint32_t id = 0; id <= kKeywordCount; ++id) keyword[id] = KeywordWrittenForm(id);
    for (uint32_t type = 0; type < 256; ++type) {
      int32_t kind = FieldKindOfType(static_cast<uint8_t>(type));
      if (kind != 0) ofType[type] = keyword[FieldTypeInfoFor(kind)->keyword];
    }
  }
};

const WrittenForms& Forms() {
  static const WrittenForms forms;
  return forms;
}

// Whether the first n bytes of a and b are the same (n is a qualifier's length: short).
bool SameStart(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// SharedQualifierLength, answered at once for a label that starts with the first common
// characters exactly (common always ends after a colon of the reference).
uint32_t Shared(std::string_view reference, uint32_t common, std::string_view label) {
  if (label.size() > common && SameStart(label.data(), reference.data(), common)) return common;
  return SharedQualifierLength(reference, common, label);
}

bool StartsWith(std::string_view text, std::string_view start) {
  if (text.size() >= start.size() && SameStart(text.data(), start.data(), start.size())) {
    return true;
  }
  return StartsWithIgnoreCase(text, start);
}

// A variable reference: one "!" in front, not two.
bool NamesVariable(std::string_view owner) {
  return !owner.empty() && owner[0] == '!' && (owner.size() < 2 || owner[1] != '!');
}

// One entry of the record list.
struct Item {
  enum Kind : uint8_t { kField, kMemo, kGroupEnd } kind;
  uint32_t nesting;           // groups around it below the record
  const field_descriptor* d;  // a field's descriptor
  const MemoBlock* memo;      // a memo's or blob's block
  std::string_view label;     // safe, then without the common prefix
  std::string_view over;      // the overlaid field's label, or empty
  bool renamed;               // the layout's label had to change: it is kept as NAME
  int32_t dim;                // the element count when above 1, else 0
};

struct KeyItem {
  const KeyBlock* key;
  std::string_view label;
  bool index;
  uint32_t firstPart;  // in parts_
  uint32_t partCount;
};

struct KeyPartItem {
  uint32_t item;  // the record list entry of the component's field
  bool descending;
};

// A list of at most a known number of entries, in storage that the writer's scratch area
// hands out.
template <typename T>
class FixedList {
 public:
  void Place(void* storage, size_t capacity) {
    data_ = static_cast<T*>(storage);
    capacity_ = capacity;
  }
  // The counts placed are the most the walk can add; the check only keeps every write within
  // the area.
  void push_back(const T& value) {
    if (size_ < capacity_) data_[size_++] = value;
  }
  void CutTo(size_t n) { size_ = n; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The lists of one text, in one area: on the writer's stack for the usual definition, else in
// one allocation.
class Scratch {
 public:
  template <typename T>
  static size_t Bytes(size_t count) {
    return (count * sizeof(T) + 7) & ~size_t{7};
  }
  void Reserve(size_t bytes) {
    if (bytes > sizeof local_) {
      heap_.reset(new unsigned char[bytes]);
      area_ = heap_.get();
    }
  }
  template <typename T>
  void Place(FixedList<T>* list, size_t count) {
    list->Place(area_ + used_, count);
    used_ += Bytes<T>(count);
  }

 private:
  alignas(8) unsigned char local_[6144];
  unsigned char* area_ = local_;
  size_t used_ = 0;
  std::unique_ptr<unsigned char[]> heap_;
};

class DefinitionWriter {
 public:
  DefinitionWriter(FileBlock* block, class_descriptor& layout, GrowingText* out)
      : block_(block), layout_(layout), out_(*out) {}

  void Write() {
    ReadFile();
    uint32_t fields = layout_.NFields();
    // Every field gives one entry and a group one more (its end), every memo one.
    size_t itemCount = 2 * static_cast<size_t>(fields) + block_->memoCount;
    size_t partCount = 0;
    for (uint32_t i = 0; block_->keys && i < block_->keyCount; ++i) {
      if (block_->keys[i] != nullptr && block_->keys[i]->components) {
        partCount += block_->keys[i]->componentCount;
      }
    }
    scratch_.Reserve(Scratch::Bytes<Item>(itemCount) + Scratch::Bytes<uint32_t>(fields + 1) +
                     Scratch::Bytes<KeyItem>(block_->keyCount) +
                     Scratch::Bytes<KeyPartItem>(partCount));
    scratch_.Place(&items_, itemCount);
    scratch_.Place(&itemOfField_, fields + 1);
    scratch_.Place(&keys_, block_->keyCount);
    scratch_.Place(&parts_, partCount);
    for (uint32_t n = 0; n <= fields; ++n) itemOfField_.push_back(kNone);
    Level(0, fields, 0, 0);
    ReadMemos();
    ReadKeys();
    TakeOutPrefix();
    WriteFileLine();
    for (const KeyItem& k : keys_) WriteKey(k);
    for (const Item& item : items_) {
      if (item.kind == Item::kMemo) WriteMemo(item);
    }
    Put("\r\n__Record  RECORD");
    for (const Item& item : items_) {
      if (item.kind == Item::kField) {
        WriteField(item);
      } else if (item.kind == Item::kGroupEnd) {
        EndLine(kRecordFieldDepth + item.nesting);
      }
    }
    EndLine(1);
    EndLine(0);
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // ---- Reading the block ----

  void ReadFile() {
    // The label is the name part of the file name, letters, digits and "_" only; the whole
    // name is NAME when it differs from the label.
    std::string_view whole = TextOf(block_->name);
    name_ = NodeText(block_->name);
    char base[kMaxFile];
    char shortName[kMaxFile];
    std::string longName;
    const char* zeroEnded = shortName;
    if (name_.size() < sizeof shortName) {
      std::memcpy(shortName, name_.data(), name_.size());
      shortName[name_.size()] = '\0';
    } else {
      longName = std::string(name_);
      zeroEnded = longName.c_str();
    }
    fnsplit(zeroEnded, nullptr, nullptr, base, nullptr);
    for (const char* c = base; *c; ++c) {
      if (Vrk$isfisalnum(static_cast<unsigned char>(*c)) || *c == '_') fileLabel_ += *c;
    }
    if (EqualsIgnoreCase(whole, fileLabel_)) name_ = std::string_view();
    owner_ = NodeText(block_->owner);
    options_ = NodeText(block_->driverString);
  }

  // The layout's label (zero-ended) and, in *safe, the label as it reads back as one: the
  // same view when it needs no change.
  std::string_view LabelOf(const char* label, std::string_view* safe) {
    bool keeps = !(label[0] >= '0' && label[0] <= '9');
    size_t n = 0;
    for (; label[n] != '\0'; ++n)
      keeps &= kLabelCharacters.keeps[static_cast<unsigned char>(label[n])];
    std::string_view text(label, n);
    *safe = keeps ? text : Safe(text);
    return text;
  }

  // The label as it reads back as one: a view of text itself when it needs no change.
  std::string_view Safe(std::string_view text) {
    bool safe = text.empty() || !(text[0] >= '0' && text[0] <= '9');
    for (size_t i = 0; safe && i < text.size(); ++i) {
      safe = kLabelCharacters.keeps[static_cast<unsigned char>(text[i])];
    }
    if (safe) return text;
    changed_.push_front(SafeLabel(std::string(text).c_str()));
    return changed_.front();
  }

  // Walks fields first + 1 to first + count; endOffset is the level's end offset. A field
  // whose type has no keyword ends the walk for good.
  void Level(uint32_t first, uint32_t count, uint32_t endOffset, uint32_t nesting) {
    uint32_t n = first + 1;
    while (!stopped_ && n <= first + count && n < itemOfField_.size()) {
      const field_descriptor* d = layout_.FieldDesc(n);
      uint32_t offset = d->offset;
      uint32_t members = d->type == kTypeGroup ? d->memberCount : 0;

      // An offset before the level's end overlays the first earlier member at that offset.
      uint32_t overlaid = 0;
      if (offset < endOffset) {
        for (uint32_t k = first + 1; k < n;) {
          const field_descriptor* e = layout_.FieldDesc(k);
          if (e->offset == offset) {
            overlaid = k;
            break;
          }
          k += 1 + (e->type == kTypeGroup ? e->memberCount : 0);
        }
      }
      if (forms_.ofType[d->type].empty()) {
        stopped_ = true;
        return;
      }
      Item item{};
      item.kind = Item::kField;
      item.nesting = nesting;
      item.d = d;
      std::string_view layoutLabel = LabelOf(d->label, &item.label);
      item.renamed = item.label.data() != layoutLabel.data();
      uint64_t elements = 1;
      for (int i = 0; i < d->dimensionCount; ++i) elements *= d->dimensions[i];
      if (elements > 1) item.dim = static_cast<int32_t>(elements);
      if (overlaid != 0 && itemOfField_[overlaid] != kNone) {
        item.over = items_[itemOfField_[overlaid]].label;
      } else if (offset == endOffset) {
        endOffset += static_cast<uint32_t>(d->size * elements);
      }
      itemOfField_[n] = static_cast<uint32_t>(items_.size());
      items_.push_back(item);
      if (d->type == kTypeGroup) {
        Level(n, members, offset, nesting + 1);
        Item end{};
        end.kind = Item::kGroupEnd;
        end.nesting = nesting;
        items_.push_back(end);
        n += members;
      }
      ++n;
    }
  }

  void ReadMemos() {
    for (uint32_t i = 0; block_->memos && i < block_->memoCount; ++i) {
      const MemoBlock* m = block_->memos[i];
      if (m == nullptr) continue;
      Item item{};
      item.kind = Item::kMemo;
      item.memo = m;
      item.label = Safe(NodeText(m->label));
      items_.push_back(item);
    }
  }

  // A key on a field without an entry is left out.
  void ReadKeys() {
    for (uint32_t i = 0; block_->keys && i < block_->keyCount; ++i) {
      const KeyBlock* k = block_->keys[i];
      if (k == nullptr) continue;
      KeyItem key{k, Safe(NodeText(k->label)),
                  (k->flags & (kKeyIndex | kKeyIndexWithoutComponents)) != 0,
                  static_cast<uint32_t>(parts_.size()), 0};
      bool linked = true;
      for (uint32_t c = 0; linked && c < k->componentCount && k->components; ++c) {
        int32_t entry = k->components[c];
        uint32_t number = static_cast<uint32_t>(entry < 0 ? -static_cast<int64_t>(entry) : entry);
        uint32_t item = number < itemOfField_.size() ? itemOfField_[number] : kNone;
        linked = item != kNone;
        parts_.push_back({item, entry < 0});
      }
      if (!linked) {
        parts_.CutTo(key.firstPart);
        continue;
      }
      key.partCount = static_cast<uint32_t>(parts_.size()) - key.firstPart;
      keys_.push_back(key);
    }
  }

  // The qualifier that the labels share (record first, then keys, then indexes): at least
  // one character and its colon, it becomes PRE and leaves every record label and every key
  // label that starts with it. Nothing changes without a record entry.
  void TakeOutPrefix() {
    bool anyRecord = false;
    std::string_view reference;
    for (const Item& item : items_) {
      if (item.kind == Item::kGroupEnd) continue;
      anyRecord = true;
      if (reference.empty()) reference = item.label;
    }
    if (!anyRecord) return;
    for (bool indexes : {false, true}) {
      for (const KeyItem& k : keys_) {
        if (reference.empty() && k.index == indexes) reference = k.label;
      }
    }
    if (reference.empty()) return;
    uint32_t common = static_cast<uint32_t>(Qualifier(reference).size());
    for (const Item& item : items_) {
      if (common == 0) break;
      if (item.kind != Item::kGroupEnd && !item.label.empty()) {
        common = Shared(reference, common, item.label);
      }
    }
    for (const KeyItem& k : keys_) {
      if (common == 0) break;
      if (!k.label.empty()) common = Shared(reference, common, k.label);
    }
    if (common < 2) return;
    prefix_ = reference.substr(0, common - 1);
    std::string_view withColon = reference.substr(0, common);
    for (Item& item : items_) {
      if (item.kind != Item::kGroupEnd && !item.label.empty()) DropLeading(&item.label, common);
    }
    for (KeyItem& k : keys_) {
      if (StartsWith(k.label, withColon)) DropLeading(&k.label, common);
    }
  }

  static void DropLeading(std::string_view* label, size_t n) {
    *label = label->size() > n ? label->substr(n) : std::string_view();
  }

  // ---- Writing ----

  void Put(std::string_view text) { out_.Put(text.data(), text.size()); }
  void Put(char c) { out_.Put(c); }
  void PutKeyword(uint32_t id) { Put(forms_.keyword[id]); }
  void PutNumber(int32_t value) {
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.Put(digits, static_cast<size_t>(end - digits));
  }
  // "'" text "'" with the run-time's literal escapes; nothing for the empty text.
  void PutQuoted(std::string_view text) {
    if (text.empty()) return;
    Put('\'');
    bool plain = true;
    for (char c : text) {
      if (NeedsEscape(static_cast<unsigned char>(c))) {
        plain = false;
        break;
      }
    }
    if (plain) {
      Put(text);
    } else {
      DynStr escaped;
      escaped.BinaryToText(text.data(), static_cast<uint32_t>(text.size()));
      Put(std::string_view(escaped.str(), escaped.len()));
    }
    Put('\'');
  }
  // Blanks up to the statement column of a line that started at lineStart.
  // Depths are counted in seven bits, as the statement writer's flags hold them.
  void PadLine(size_t lineStart, uint32_t depth) {
    size_t column = lineStart + kKeywordColumn + kColumnsPerLevel * (depth & kWriteDepthMask);
    if (out_.size() < column) out_.PutBlanks(column - out_.size());
  }
  // A statement line: CR LF (the caller starts the first line), the label and a blank, the
  // pad.
  void StartLine(std::string_view label, uint32_t depth, bool first = false) {
    if (!first) Put("\r\n");
    size_t lineStart = out_.size();
    Put(label);
    Put(' ');
    PadLine(lineStart, depth);
  }
  void EndLine(uint32_t depth) {
    Put("\r\n");
    PadLine(out_.size(), depth);
    PutKeyword(kKwEnd);
  }
  void PutFlag(bool set, uint32_t keyword) {
    if (!set) return;
    Put(',');
    PutKeyword(keyword);
  }
  void PutQuotedAttribute(uint32_t keyword, std::string_view text) {
    if (text.empty()) return;
    Put(',');
    PutKeyword(keyword);
    Put('(');
    PutQuoted(text);
    Put(')');
  }
  void PutQualified(std::string_view label) {
    if (!prefix_.empty()) {
      Put(prefix_);
      Put(':');
    }
    Put(label);
  }

  void WriteFileLine() {
    StartLine(fileLabel_, 0, true);
    PutKeyword(kKwFile);
    if (!prefix_.empty()) {
      Put(',');
      PutKeyword(kKwPre);
      Put('(');
      Put(prefix_);
      Put(')');
    }
    // In run-time form the driver is its name, and the options when there are any.
    Put(',');
    PutKeyword(kKwDriver);
    Put('(');
    const char* driver = AskDriverName(block_);
    PutQuoted(driver ? std::string_view(driver) : std::string_view());
    if (!options_.empty()) {
      Put(',');
      PutQuoted(options_);
    }
    Put(')');
    uint8_t flags = block_->flags;
    PutFlag(flags & kFileCreate, kKwCreate);
    PutFlag(flags & kFileReclaim, kKwReclaim);
    PutFlag(flags & kFileEncrypt, kKwEncrypt);
    PutFlag(flags & kFileOem, kKwOem);
    // A variable reference is written as it stands; any other owner password only sealed,
    // under the file's label as key, never in the clear.
    if (!owner_.empty()) {
      Put(',');
      PutKeyword(kKwOwner);
      Put('(');
      if (NamesVariable(owner_)) {
        PutQuoted(owner_);
      } else {
        PutQuoted(SealText(owner_, fileLabel_));
      }
      Put(')');
    }
    PutQuotedAttribute(kKwName, name_);
  }

  void WriteKey(const KeyItem& k) {
    StartLine(k.label, 1);
    PutKeyword(k.index ? kKwIndex : kKwKey);
    size_t open = out_.size();
    Put('(');
    for (uint32_t i = 0; i < k.partCount; ++i) {
      const KeyPartItem& part = parts_[k.firstPart + i];
      if (i != 0) Put(',');
      if (part.descending) Put('-');
      PutQualified(items_[part.item].label);
    }
    if (out_.size() == open + 1) {
      out_.CutTo(open);  // no arguments: no parentheses
    } else {
      Put(')');
    }
    PutQuotedAttribute(kKwName, NodeText(k.key->externalName));
    uint32_t flags = k.key->flags;
    PutFlag(flags & kKeyDup, kKwDup);
    PutFlag(flags & kKeyNocase, kKwNocase);
    PutFlag(flags & kKeyOpt, kKwOpt);
    PutFlag(flags & kKeyPrimary, kKwPrimary);
  }

  void WriteMemo(const Item& item) {
    const MemoBlock* m = item.memo;
    StartLine(item.label, 1);
    PutKeyword((m->flags & kMemoBlob) ? kKwBlob : kKwMemo);
    int32_t size = static_cast<int32_t>(m->size);
    if (size != 0) {
      Put('(');
      PutNumber(size);
      Put(')');
    }
    PutQuotedAttribute(kKwName, NodeText(m->externalName));
    PutFlag(m->flags & kMemoBinary, kKwBinary);
  }

  void WriteField(const Item& item) {
    const field_descriptor* d = item.d;
    StartLine(item.label, kRecordFieldDepth + item.nesting);
    Put(forms_.ofType[d->type]);
    switch (d->type) {
      case kTypeDecimal:
      case kTypePdecimal: {
        Put('(');
        PutNumber(static_cast<int32_t>(2 * d->size - 1));
        int32_t places = static_cast<int32_t>(d->places);
        if (places != 0) {
          Put(',');
          PutNumber(places);
        }
        Put(')');
        break;
      }
      case kTypeString:
      case kTypeCstring:
      case kTypePstring:
        if (d->picture[0] != '\0') {
          Put('(');
          if (d->picture[0] != '@') Put('@');
          Put(std::string_view(d->picture));
          Put(')');
        } else if (static_cast<int32_t>(d->size) != 0) {
          Put('(');
          PutNumber(static_cast<int32_t>(d->size));
          Put(')');
        }
        break;
      default:
        break;
    }
    if (item.renamed) PutQuotedAttribute(kKwName, std::string_view(d->label));
    if (!item.over.empty()) {
      Put(',');
      PutKeyword(kKwOver);
      Put('(');
      Put(item.over);
      Put(')');
    }
    if (item.dim >= 1) {
      Put(',');
      PutKeyword(kKwDim);
      Put('(');
      PutNumber(item.dim);
      Put(')');
    }
  }

  const WrittenForms& forms_ = Forms();
  FileBlock* block_;
  class_descriptor& layout_;
  GrowingText& out_;
  bool stopped_ = false;

  std::string fileLabel_;
  std::string_view name_;
  std::string_view owner_;
  std::string_view options_;
  std::string_view prefix_;                 // a view of the reference label's storage, which stays
  std::forward_list<std::string> changed_;  // labels that had to change

  Scratch scratch_;
  FixedList<Item> items_;
  FixedList<uint32_t> itemOfField_;  // field number -> record list entry
  FixedList<KeyItem> keys_;
  FixedList<KeyPartItem> parts_;
};

}  // namespace

void WriteDefinitionText(FileBlock* block, class_descriptor& layout, GrowingText* out) {
  DefinitionWriter(block, layout, out).Write();
}

void GrowingText::Grow(size_t more) {
  size_t capacity = std::max(2 * capacity_, size_ + more);
  std::unique_ptr<char[]> bigger(new char[capacity]);
  std::memcpy(bigger.get(), data_, size_);
  heap_ = std::move(bigger);
  data_ = heap_.get();
  capacity_ = capacity;
}

}  // namespace dynfile
