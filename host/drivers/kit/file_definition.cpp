// A file's definition, from a block and from the bytes of its type block.
#include "host/drivers/kit/file_definition.h"

#include <cstdlib>
#include <cstring>

#include "host/runtime/type_block.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"

namespace host::kit {

namespace {

// A null text, a zero length and a text of blanks alone each give an empty string; "CUST  " with
// length 6 gives "CUST".
std::string Text(const CountedString& s) {
  if (s.text == nullptr || s.length == 0) return std::string();
  std::string text(s.text, s.length);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Keeps the key flags the driver acts on or reports.
constexpr uint32_t kKnownKeyFlags = kKeyDup | kKeyOpt | kKeyNocase | kKeyBuilderOnly | kKeyPrimary |
                                    kKeyIndex | kKeyIndexWithoutComponents;

}  // namespace

// The size is widened before multiplying: 65536 elements of 65536 bytes would wrap to 0 in 32 bits
// and slip through the record size check in DefinitionFromBlock.
uint64_t FieldExtent(const FieldLayout& f) { return static_cast<uint64_t>(f.size) * f.count; }

// The caller sets layout first. When the answer is false, fields may hold the entries read before
// the bad one, so it must not be used.
bool ReadLayout(FileDefinition* definition) {
  definition->fields.clear();
  const std::string& bytes = definition->layout;
  if (bytes.size() < host::kTypeBlockHeaderSize) return false;
  const uint8_t* block = reinterpret_cast<const uint8_t*>(bytes.data());
  // The length the block states must match the bytes held exactly, so a cut-off layout and one
  // with extra bytes are both refused before ClassDesc reads them.
  if (host::TypeBlockLength(block) != bytes.size()) return false;
  ClassDesc layout(block, 0);
  const field_descriptor* record = layout.FieldDesc(0);
  if (record == nullptr) return false;
  uint32_t n = layout.NFields();
  for (uint32_t i = 1; i <= n; ++i) {
    const field_descriptor* d = layout.FieldDesc(i);
    if (d == nullptr) return false;
    FieldLayout f;
    f.type = d->type;
    f.offset = d->offset;
    f.size = d->size;
    f.places = d->places;
    f.memberCount = d->memberCount;
    uint64_t count = 1;
    for (int8_t k = 0; k < d->dimensionCount && k < 21; ++k) {
      uint32_t dimension = d->dimensions[k];  // a packed member: copied, not referenced
      f.dimensions.push_back(dimension);
      // A zero dimension counts as 1, so it cannot turn the product into 0. Testing after every
      // step keeps count within 32 bits before the next multiplication, so the 64-bit product
      // cannot wrap: 3 by 4 gives 12, while 70000 by 70000 gives 4900000000 and is refused.
      count *= dimension ? dimension : 1;
      if (count > UINT32_MAX) return false;
    }
    f.count = static_cast<uint32_t>(count);
    f.label = d->label;
    f.picture = d->picture;
    definition->fields.push_back(std::move(f));
  }
  return true;
}

int32_t DefinitionFromBlock(const FileBlock& block, FileDefinition* out) {
  *out = FileDefinition();
  uint32_t length = host::TypeBlockLength(block.typeBlock);
  if (length == 0) return kErrInvalidRecordDeclaration;
  // The bytes are copied, so the definition does not depend on the block's memory afterwards.
  out->layout.assign(reinterpret_cast<const char*>(block.typeBlock), length);
  if (!ReadLayout(out)) return kErrInvalidRecordDeclaration;
  out->recordSize = block.recordSize;
  out->fileFlags = block.flags;

  // Every field must lie inside the record.
  for (const FieldLayout& f : out->fields) {
    // The sum is made in 64 bits. A field at offset 10 taking 5 bytes fits a record of 15 but not
    // one of 14. Each field is checked alone, so overlaid fields pass.
    if (f.offset + FieldExtent(f) > out->recordSize) return kErrInvalidRecordDeclaration;
  }

  for (uint32_t i = 0; i < block.keyCount; ++i) {
    const KeyBlock* key = block.keys ? block.keys[i] : nullptr;
    if (key == nullptr) return kErrInvalidRecordDeclaration;
    KeyDefinition k;
    k.label = Text(key->label);
    k.externalName = Text(key->externalName);
    // Other flag bits are dropped here, so they cannot make SameStructure see a difference between
    // two blocks.
    k.flags = key->flags & kKnownKeyFlags;
    // A dynamic index keeps an empty component list, whatever the block holds there.
    if (!k.dynamic()) {
      if (key->componentCount == 0 || key->components == nullptr) {
        return kErrInvalidRecordDeclaration;
      }
      for (uint32_t c = 0; c < key->componentCount; ++c) {
        int32_t field = key->components[c];
        // Widened before negating, because the lowest 32-bit value has no positive counterpart.
        // Component -5 is checked as field 5, but is stored with its sign, which marks it
        // descending.
        int64_t number = field < 0 ? -static_cast<int64_t>(field) : field;
        if (number < 1 || number > static_cast<int64_t>(out->fields.size())) {
          return kErrInvalidRecordDeclaration;
        }
        k.components.push_back(field);
      }
    }
    out->keys.push_back(std::move(k));
  }

  for (uint32_t i = 0; i < block.memoCount; ++i) {
    const MemoBlock* memo = block.memos ? block.memos[i] : nullptr;
    if (memo == nullptr) return kErrInvalidRecordDeclaration;
    MemoDefinition m;
    m.label = Text(memo->label);
    m.externalName = Text(memo->externalName);
    m.flags = memo->flags;
    m.size = memo->size;
    out->memos.push_back(std::move(m));
  }
  return kErrNone;
}

// Fields, keys and memos are compared by position, so the same keys declared in another order make
// a different structure.
bool SameStructure(const FileDefinition& a, const FileDefinition& b) {
  if (a.recordSize != b.recordSize || a.fields.size() != b.fields.size() ||
      a.keys.size() != b.keys.size() || a.memos.size() != b.memos.size()) {
    return false;
  }
  for (size_t i = 0; i < a.fields.size(); ++i) {
    const FieldLayout& x = a.fields[i];
    const FieldLayout& y = b.fields[i];
    if (x.type != y.type || x.offset != y.offset || x.size != y.size ||
        x.dimensions != y.dimensions || x.places != y.places) {
      return false;
    }
  }
  for (size_t i = 0; i < a.keys.size(); ++i) {
    const KeyDefinition& x = a.keys[i];
    const KeyDefinition& y = b.keys[i];
    if (x.flags != y.flags) return false;
    // The flags are equal by now, so x being dynamic means y is too.
    if (!x.dynamic() && x.components != y.components) return false;
  }
  for (size_t i = 0; i < a.memos.size(); ++i) {
    const MemoDefinition& x = a.memos[i];
    const MemoDefinition& y = b.memos[i];
    // Only the binary and blob bits count; memos that differ in other flags still match. Sizes are
    // compared for text memos alone.
    if ((x.flags & (kMemoBinary | kMemoBlob)) != (y.flags & (kMemoBinary | kMemoBlob))) {
      return false;
    }
    if (!x.blob() && x.size != y.size) return false;
  }
  return true;
}

std::string ComponentsToText(const std::vector<int32_t>& components) {
  std::string text;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(components[i]);
  }
  return text;
}

// An empty text is an empty list, matching what ComponentsToText writes for one. On false,
// components may hold the numbers read so far.
bool ComponentsFromText(const std::string& text, std::vector<int32_t>* components) {
  components->clear();
  if (text.empty()) return true;
  size_t at = 0;
  // The end position itself is let in, so that a trailing comma is caught: for "3," the second
  // pass starts at 2, finds an empty part and answers false.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (part.empty() || part.size() > 11) return false;
    char* end = nullptr;
    long value = std::strtol(part.c_str(), &end, 10);
    // Zero names no field, and the lowest 32-bit value is refused so that every number accepted
    // can be negated.
    if (end == nullptr || *end != '\0' || value == 0 || value < INT32_MIN + 1 ||
        value > INT32_MAX) {
      return false;
    }
    components->push_back(static_cast<int32_t>(value));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

}  // namespace host::kit
