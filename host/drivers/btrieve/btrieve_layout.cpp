// Writing and reading the layout record.
#include "host/drivers/btrieve/btrieve_layout.h"

#include <cstring>

namespace host::btrieve {

namespace {

// Turns a file definition into one flat byte string and back. EncodeLayout appends the values in a
// fixed order, and DecodeLayout must take them in that same order through a Reader, since nothing
// in the bytes says which value comes next. A failed read sticks in the Reader, so the decoder can
// read on and ask near the end whether all went well. Only then does it check the definition
// against itself.
constexpr char kMagic[4] = {'D', 'F', 'B', 'T'};

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutText(std::string* out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

// Reads from bytes without ever passing its end; every read fails once one did.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return static_cast<uint8_t>(bytes_[at_++]);
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[at_++])) << (8 * i);
    return v;
  }
  std::string Bytes(uint32_t n) {
    if (!Need(n)) return std::string();
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }
  std::string Text() { return Bytes(U32()); }
  // A count of entries that each take at least minimum bytes: more than the bytes left can
  // hold is damage, not a reason to allocate.
  uint32_t Count(uint32_t minimum) {
    uint32_t n = U32();
    // The product is taken in 64 bits so that it cannot wrap: 0x10000000 entries of 16 bytes would
    // come to 0 in 32 bits and pass.
    if (ok_ && static_cast<uint64_t>(n) * minimum > bytes_.size() - at_) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool Need(uint64_t n) {
    // Compares n with what is left instead of adding it to at_. As at_ never passes the size, the
    // subtraction cannot wrap.
    if (!ok_ || n > bytes_.size() - at_) ok_ = false;
    return ok_;
  }
  // A reference, so the string must outlive the Reader.
  const std::string& bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string EncodeLayout(const kit::FileDefinition& d) {
  std::string out(kMagic, 4);
  PutU32(&out, kFormatVersion);
  PutU32(&out, d.recordSize);
  out.push_back(static_cast<char>(d.fileFlags));
  PutText(&out, d.layout);
  PutU32(&out, static_cast<uint32_t>(d.keys.size()));
  for (const kit::KeyDefinition& k : d.keys) {
    PutU32(&out, k.flags);
    PutText(&out, k.label);
    PutText(&out, k.externalName);
    PutU32(&out, static_cast<uint32_t>(k.components.size()));
    // A descending component keeps its sign as two's complement: -2 is written as 0xFFFFFFFE, and
    // the decoder's cast makes it -2 again.
    for (int32_t c : k.components) PutU32(&out, static_cast<uint32_t>(c));
  }
  PutU32(&out, static_cast<uint32_t>(d.memos.size()));
  for (const kit::MemoDefinition& m : d.memos) {
    out.push_back(static_cast<char>(m.flags));
    PutU32(&out, m.size);
    PutText(&out, m.label);
    PutText(&out, m.externalName);
  }
  return out;
}

std::string DecodeLayout(const std::string& bytes, kit::FileDefinition* d, uint32_t* version) {
  *d = kit::FileDefinition();
  *version = 0;
  Reader r(bytes);
  if (r.Bytes(4) != std::string(kMagic, 4)) return "the layout record has no signature";
  *version = r.U32();
  if (*version == 0 || *version > kFormatVersion) {
    return "the file is of format version " + std::to_string(*version) +
           ", this driver reads versions 1 to " + std::to_string(kFormatVersion);
  }
  d->recordSize = r.U32();
  d->fileFlags = r.U8();
  d->layout = r.Text();
  // The least a key takes is 16 bytes: flags, two empty texts and a component count, 4 bytes each.
  uint32_t keys = r.Count(16);
  for (uint32_t i = 0; i < keys && r.ok(); ++i) {
    kit::KeyDefinition k;
    k.flags = r.U32();
    k.label = r.Text();
    k.externalName = r.Text();
    uint32_t n = r.Count(4);
    for (uint32_t c = 0; c < n && r.ok(); ++c)
      k.components.push_back(static_cast<int32_t>(r.U32()));
    d->keys.push_back(std::move(k));
  }
  // The least a memo takes is 13 bytes: 1 of flags, 4 of size and two empty texts of 4.
  uint32_t memos = r.Count(13);
  for (uint32_t i = 0; i < memos && r.ok(); ++i) {
    kit::MemoDefinition m;
    m.flags = r.U8();
    m.size = r.U32();
    m.label = r.Text();
    m.externalName = r.Text();
    d->memos.push_back(std::move(m));
  }
  // Comes before the checks on content, because failed reads leave zeros and empty texts that
  // those checks would report as some other problem.
  if (!r.ok()) return "the layout record is cut short";
  if (!r.AtEnd()) return "the layout record has bytes after its end";
  if (d->recordSize == 0) return "the layout record gives a record size of 0";
  if (!kit::ReadLayout(d)) return "the layout record's record layout is not sound";
  for (const kit::FieldLayout& f : d->fields) {
    if (f.offset + kit::FieldExtent(f) > d->recordSize) {
      return "the layout record puts field " + f.label + " outside its record size";
    }
  }
  for (const kit::KeyDefinition& k : d->keys) {
    if (k.dynamic()) continue;
    if (k.components.empty()) return "the layout record has a key without components";
    for (int32_t c : k.components) {
      // Widened before the sign is dropped, since the lowest int32_t has no positive counterpart.
      // Field numbers start at 1: with 5 fields, 5 and -5 pass while 0 and 6 are refused.
      int64_t n = c < 0 ? -static_cast<int64_t>(c) : c;
      if (n == 0 || n > static_cast<int64_t>(d->fields.size())) {
        return "the layout record has a key on a field that is not there";
      }
    }
  }
  return "";
}

}  // namespace host::btrieve
