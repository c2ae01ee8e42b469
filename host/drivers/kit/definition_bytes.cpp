// A definition written as bytes and read back with every length checked.
#include "host/drivers/kit/definition_bytes.h"

#include <cstdint>
#include <cstring>

namespace host::kit {

namespace {

// Turns a FileDefinition into a flat byte string and rebuilds it. DefinitionToBytes and
// DefinitionFromBytes have to handle the same items in the same order, because nothing in the
// bytes marks which item comes next; a change to one needs the same change in the other and a new
// kVersion. Writing goes through PutU32 and PutText, reading through Reader, which refuses to step
// past the end. The fields are not among the bytes: ReadLayout derives them from the layout, and
// the key components are then checked against them.
constexpr uint32_t kVersion = 1;
// No definition the run-time can declare comes near these.
constexpr uint32_t kMostKeys = 255, kMostMemos = 255, kMostComponents = 255;

void PutU32(std::string* out, uint32_t v) {
  // The lowest byte goes first whatever the machine's byte order: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutText(std::string* out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

// Walks the bytes with one position, at_, that never passes the end. It keeps a reference, so the
// string has to outlive it.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool U8(uint8_t* v) {
    if (at_ + 1 > bytes_.size()) return false;
    *v = static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  bool U32(uint32_t* v) {
    // Because at_ stays within the size, the subtraction cannot wrap.
    if (bytes_.size() - at_ < 4 || at_ > bytes_.size()) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i)
      *v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Text(std::string* text) {
    uint32_t n;
    // Compares n with the bytes left instead of adding it to at_, so a huge length cannot
    // overflow. On refusal the length is already consumed, so the caller has to stop reading.
    if (!U32(&n) || n > bytes_.size() - at_) return false;
    text->assign(bytes_, at_, n);
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

}  // namespace

std::string DefinitionToBytes(const FileDefinition& d) {
  std::string out;
  PutU32(&out, kVersion);
  PutU32(&out, d.recordSize);
  out.push_back(static_cast<char>(d.fileFlags));
  PutText(&out, d.layout);
  PutU32(&out, static_cast<uint32_t>(d.keys.size()));
  for (const KeyDefinition& k : d.keys) {
    PutText(&out, k.label);
    PutText(&out, k.externalName);
    PutU32(&out, k.flags);
    PutU32(&out, static_cast<uint32_t>(k.components.size()));
    // Components are signed, and the cast keeps their bits: -3 is stored as FD FF FF FF and read
    // back as -3.
    for (int32_t c : k.components) PutU32(&out, static_cast<uint32_t>(c));
  }
  PutU32(&out, static_cast<uint32_t>(d.memos.size()));
  for (const MemoDefinition& m : d.memos) {
    PutText(&out, m.label);
    PutText(&out, m.externalName);
    out.push_back(static_cast<char>(m.flags));
    PutU32(&out, m.size);
  }
  return out;
}

// Stops at the first unsound item, leaving in d whatever was read before it, so d is to be used
// only when the result is true.
bool DefinitionFromBytes(const std::string& bytes, FileDefinition* d, std::string* why) {
  *d = FileDefinition();
  Reader r(bytes);
  uint32_t version = 0, count = 0;
  if (!r.U32(&version) || version != kVersion) {
    *why = "the record description has an unknown version";
    return false;
  }
  if (!r.U32(&d->recordSize) || !r.U8(&d->fileFlags) || !r.Text(&d->layout)) {
    *why = "the record description is cut short";
    return false;
  }
  // Has to come before the keys, whose components are checked against the number of fields.
  if (!ReadLayout(d)) {
    *why = "the record layout is not sound";
    return false;
  }
  for (const FieldLayout& f : d->fields) {
    if (f.offset + FieldExtent(f) > d->recordSize) {
      *why = "a field of the record layout lies outside the record";
      return false;
    }
  }
  // The limit bounds the loop below before any key is read.
  if (!r.U32(&count) || count > kMostKeys) {
    *why = "the key count of the record description is not sound";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    KeyDefinition k;
    uint32_t components = 0;
    if (!r.Text(&k.label) || !r.Text(&k.externalName) || !r.U32(&k.flags) || !r.U32(&components) ||
        components > kMostComponents) {
      *why = "key " + std::to_string(i + 1) + " of the record description is not sound";
      return false;
    }
    for (uint32_t c = 0; c < components; ++c) {
      uint32_t v;
      if (!r.U32(&v)) {
        *why = "key " + std::to_string(i + 1) + " of the record description is cut short";
        return false;
      }
      int32_t field = static_cast<int32_t>(v);
      // Field numbers count from 1 and may be negative; only the magnitude has to name a field.
      // Negating in 64 bits keeps the lowest 32-bit value from overflowing.
      int64_t number = field < 0 ? -static_cast<int64_t>(field) : field;
      if (number < 1 || number > static_cast<int64_t>(d->fields.size())) {
        *why = "key " + std::to_string(i + 1) + " names a field the layout does not have";
        return false;
      }
      k.components.push_back(field);
    }
    d->keys.push_back(std::move(k));
  }
  if (!r.U32(&count) || count > kMostMemos) {
    *why = "the memo count of the record description is not sound";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    MemoDefinition m;
    if (!r.Text(&m.label) || !r.Text(&m.externalName) || !r.U8(&m.flags) || !r.U32(&m.size)) {
      *why = "memo " + std::to_string(i + 1) + " of the record description is not sound";
      return false;
    }
    d->memos.push_back(std::move(m));
  }
  // Left-over bytes mean that the counts and the contents disagree, so the whole definition is
  // refused.
  if (!r.AtEnd()) {
    *why = "the record description has bytes past its end";
    return false;
  }
  return true;
}

}  // namespace host::kit
