// Description records of .DBF files and of blocks.
#include "host/drivers/dbf/dbf_description.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "host/drivers/dbf/dbf_columns.h"
#include "host/drivers/kit/library_lifetime.h"
#include "runtime/class_descriptor.h"

namespace host::dbf {

namespace {

// Reads a block's layout, keys and memos into a Description held in ordinary containers, and turns
// a Description into the malloc'd DriverFileInfo tree that the library works on. MakeDescription
// copies a Bookkeeping into the record's driver-owned bytes and enters the record's address in the
// Live set. IsOurDescription and ReleaseDescription consult that set before they read the record,
// so a foreign or already released pointer is turned away without being dereferenced.
// ReleaseDescription then frees the tree from the bookkeeping's own pointers and counts.
constexpr uint32_t kDescriptionMagic = 0x46424444;  // "DDBF"

// Holds the original array pointers and counts, so that release still works after the library has
// changed the visible ones. fieldStorage is the address calloc returned, while fields may point a
// few bytes into it.
struct Bookkeeping {
  uint32_t magic;
  void* fieldStorage;
  FieldRecord* fields;
  uint32_t fieldCount;
  KeyRecord* keys;
  uint32_t keyCount;
  MemoRecord* memos;
  uint32_t memoCount;
};
static_assert(sizeof(Bookkeeping) <= sizeof(DriverFileInfo::driverOwn49));

// Every description alive: a block's importInfo is only read when it is one of ours. Kept
// until the library is unloaded: blocks may be destroyed during the process's exit.
std::unordered_set<const void*>& Live() {
  static auto* live = kit::KeepUntilUnload(new std::unordered_set<const void*>);
  return *live;
}

// Copied out with memcpy because the driver-owned bytes need not be aligned for a Bookkeeping.
Bookkeeping ReadBookkeeping(const DriverFileInfo* info) {
  Bookkeeping b;
  std::memcpy(&b, info->driverOwn49, sizeof b);
  return b;
}

// Allocates with malloc to match the std::free calls in ReleaseDescription. Empty text gives null
// rather than an empty string, and so does a failed allocation.
char* Copy(const std::string& text) {
  if (text.empty()) return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Drops the trailing blanks of a counted string: "ABC  " gives "ABC", and text that is all blanks
// gives an empty string, which Copy later turns into null.
std::string Text(const CountedString& s) {
  if (s.text == nullptr || s.length == 0) return std::string();
  std::string text(s.text, s.length);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

uint8_t InfoKeyFlags(uint32_t flags) {
  uint8_t info = 0;
  if (flags & kKeyDup) info |= kInfoKeyDup;
  if (flags & kKeyOpt) info |= kInfoKeyOpt;
  if (flags & kKeyNocase) info |= kInfoKeyNocase;
  if (flags & kKeyPrimary) info |= kInfoKeyPrimary;
  // Both kinds of index fold into a single info bit, so the description does not tell them apart.
  if (flags & (kKeyIndex | kKeyIndexWithoutComponents)) info |= kInfoKeyIndex;
  return info;
}

uint32_t InfoFileFlags(uint8_t flags) {
  uint32_t info = 0;
  if (flags & kFileEncrypt) info |= kInfoEncrypt;
  if (flags & kFileCreate) info |= kInfoCreate;
  if (flags & kFileReclaim) info |= kInfoReclaim;
  if (flags & kFileOem) info |= kInfoOem;
  return info;
}

}  // namespace

// Clears the output first, so a false return leaves an empty description. The fields' externalName
// stays empty here.
bool DescribeBlock(const FileBlock& block, Description* out) {
  *out = Description();
  std::vector<LayoutField> fields;
  if (!ReadLayoutFields(block, &fields)) return false;
  out->fileName = Text(block.name);
  out->options = Text(block.driverString);
  out->fileFlags = InfoFileFlags(block.flags);
  out->recordSize = block.recordSize;
  // A field that starts below the end its level reached overlays the first earlier field at
  // its offset.
  std::vector<uint64_t> levelEnd = {0};
  // Runs parallel to levelEnd and holds the index of the last field in each open level. The
  // outermost entry is past every index, so that level stays open throughout.
  std::vector<size_t> levelLast = {fields.size()};
  for (size_t i = 0; i < fields.size(); ++i) {
    // A loop, not a single test, because nested groups can end at the same field.
    while (levelLast.size() > 1 && i > levelLast.back()) {
      levelLast.pop_back();
      levelEnd.pop_back();
    }
    const LayoutField& f = fields[i];
    DescribedField d;
    d.type = f.type;
    d.offset = f.offset;
    d.size = f.size;
    d.count = f.count;
    d.places = f.places;
    d.memberCount = f.memberCount;
    d.label = f.label;
    // Example: a 10-byte field at offset 0 moves the end from 0 to 10. A following field at offset
    // 0 lies below 10, so it gets overlay 1, and the end stays at 10 for the next field in
    // sequence.
    if (f.offset < levelEnd.back()) {
      for (size_t k = 0; k < i; ++k) {
        if (fields[k].offset == f.offset) {
          d.overlay = static_cast<uint32_t>(k + 1);
          break;
        }
      }
    } else if (f.offset == levelEnd.back()) {
      levelEnd.back() = f.offset + static_cast<uint64_t>(f.size) * f.count;
    }
    out->fields.push_back(d);
    if (f.type == kTypeGroup) {
      // The new level starts at the group's own offset, so its first member continues the level
      // instead of counting as an overlay of the group, even when the group itself is an overlay.
      levelEnd.push_back(f.offset);
      levelLast.push_back(i + f.memberCount);
    }
  }
  ClassDesc layout(block.typeBlock, 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    const field_descriptor* d = layout.FieldDesc(static_cast<uint32_t>(i + 1));
    if (d && d->picture[0] != '\0') out->fields[i].picture = d->picture;
  }
  for (uint32_t k = 0; k < block.keyCount; ++k) {
    const KeyBlock* key = block.keys ? block.keys[k] : nullptr;
    // Null entries are skipped, so the description can hold fewer keys than the block's keyCount.
    if (key == nullptr) continue;
    DescribedKey d;
    d.label = Text(key->label);
    d.externalName = Text(key->externalName);
    d.flags = InfoKeyFlags(key->flags);
    for (uint8_t c = 0; c < key->componentCount && key->components; ++c) {
      int32_t component;
      // Components are read as packed 4-byte values, through memcpy because the address may be
      // unaligned. The sign is kept, as it marks a descending component.
      std::memcpy(&component, reinterpret_cast<const uint8_t*>(key->components) + 4 * c, 4);
      d.components.push_back(component);
    }
    out->keys.push_back(d);
  }
  for (uint32_t m = 0; m < block.memoCount; ++m) {
    const MemoBlock* memo = block.memos ? block.memos[m] : nullptr;
    if (memo == nullptr) continue;
    DescribedMemo d;
    d.label = Text(memo->label);
    d.externalName = Text(memo->externalName);
    uint32_t size;
    std::memcpy(&size, reinterpret_cast<const uint8_t*>(memo) + offsetof(MemoBlock, size), 4);
    d.size = size;
    d.flags = memo->flags;
    out->memos.push_back(d);
  }
  return true;
}

// Builds the whole tree with zeroed allocations, so a release after a partial build meets null
// pointers, which free accepts. The caller owns the result and gives it back through
// ReleaseDescription.
DriverFileInfo* MakeDescription(const Description& description, const FileBlock& block) {
  auto* info = static_cast<DriverFileInfo*>(std::calloc(1, sizeof(DriverFileInfo)));
  if (info == nullptr) return nullptr;
  Bookkeeping b{};
  b.magic = kDescriptionMagic;
  b.fieldCount = static_cast<uint32_t>(description.fields.size());
  b.keyCount = static_cast<uint32_t>(description.keys.size());
  b.memoCount = static_cast<uint32_t>(description.memos.size());
  // The field records start 3 bytes past a 4-byte boundary, so that with their size (a
  // multiple of 4) the texts at offsets 5 and 9 of every record are aligned.
  b.fieldStorage = std::calloc(1, (b.fieldCount + 1) * sizeof(FieldRecord) + 4);
  if (b.fieldStorage != nullptr) {
    uintptr_t at = reinterpret_cast<uintptr_t>(b.fieldStorage);
    // An address divisible by 4 moves up by 3, so offsets 5 and 9 land on 8 and 12. The shift is
    // at most 3, which the 4 spare bytes cover.
    b.fields = reinterpret_cast<FieldRecord*>(at + ((3 - at % 4) + 4) % 4);
  }
  // The extra element keeps the request above zero bytes, so null means that memory ran out, not
  // that there are no keys.
  b.keys = static_cast<KeyRecord*>(std::calloc(b.keyCount + 1, sizeof(KeyRecord)));
  b.memos = static_cast<MemoRecord*>(std::calloc(b.memoCount + 1, sizeof(MemoRecord)));
  std::memcpy(info->driverOwn49, &b, sizeof b);
  // Must come after the bookkeeping is stored and before the check below: ReleaseDescription
  // ignores records that are not in the set and reads the bookkeeping of those that are.
  Live().insert(info);
  if (b.fieldStorage == nullptr || b.keys == nullptr || b.memos == nullptr) {
    ReleaseDescription(info);
    return nullptr;
  }
  for (uint32_t i = 0; i < b.fieldCount; ++i) {
    const DescribedField& f = description.fields[i];
    DriverFieldInfo& d = b.fields[i].info;
    d.type = f.type;
    d.offset = f.offset;
    d.label = Copy(f.label);
    d.externalName = Copy(f.externalName);
    d.memberCount = f.memberCount;
    d.count = f.count;
    // The size covers all elements, while the string length below is that of one: 5 elements of 20
    // bytes give size 100 and length 20. The product is formed in 64 bits and capped at
    // UINT32_MAX.
    uint64_t extent = static_cast<uint64_t>(f.size) * f.count;
    d.size = extent > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(extent);
    d.overlay = f.overlay;
    d.overNumber = f.overlay;
    d.index = i;
    switch (f.type) {
      case kTypeDecimal:
      case kTypePdecimal:
        d.u.decimal.places = static_cast<uint8_t>(f.places);
        d.u.decimal.byteSize = static_cast<uint8_t>(f.size > 255 ? 255 : f.size);
        break;
      case kTypeString:
      case kTypeCstring:
      case kTypePstring:
        d.u.length = f.size;
        if (!f.picture.empty()) d.picture = Copy("@" + f.picture);
        break;
      default:
        break;
    }
  }
  for (uint32_t i = 0; i < b.keyCount; ++i) {
    const DescribedKey& k = description.keys[i];
    DriverKeyInfo& d = b.keys[i].info;
    d.externalName = Copy(k.externalName);
    d.label = Copy(k.label);
    d.flags = k.flags;
    if (!k.components.empty()) {
      d.components = static_cast<DriverKeyComponent*>(
          std::calloc(k.components.size(), sizeof(DriverKeyComponent)));
      if (d.components == nullptr) {
        ReleaseDescription(info);
        return nullptr;
      }
      for (size_t c = 0; c < k.components.size(); ++c) {
        int32_t entry = k.components[c];
        // Widened before negation because the lowest int32_t has no positive counterpart. An entry
        // of -3 becomes field 3, descending; 0 or a number past the last field gets a null field
        // pointer.
        uint32_t number = static_cast<uint32_t>(entry < 0 ? -static_cast<int64_t>(entry) : entry);
        d.components[c].field =
            number >= 1 && number <= b.fieldCount ? &b.fields[number - 1].info : nullptr;
        d.components[c].descending = entry < 0 ? 1 : 0;
      }
      d.componentCount = static_cast<uint32_t>(k.components.size());
    }
  }
  for (uint32_t i = 0; i < b.memoCount; ++i) {
    const DescribedMemo& m = description.memos[i];
    DriverMemoInfo& d = b.memos[i].info;
    d.externalName = Copy(m.externalName);
    d.label = Copy(m.label);
    d.size = m.size;
    d.flags = m.flags;
  }
  info->fileName = Copy(description.fileName);
  info->owner = Copy(Text(block.owner));
  info->options = Copy(description.options);
  info->flags = description.fileFlags;
  info->recordSize = description.recordSize;
  info->fields = reinterpret_cast<uint8_t*>(b.fields);
  info->fieldCount = b.fieldCount;
  info->keys = reinterpret_cast<uint8_t*>(b.keys);
  info->keyCount = b.keyCount;
  info->memos = reinterpret_cast<uint8_t*>(b.memos);
  info->memoCount = b.memoCount;
  // A back reference that is not owned: ReleaseDescription leaves the block alone.
  info->block = const_cast<FileBlock*>(&block);
  return info;
}

bool IsOurDescription(const void* info) {
  if (info == nullptr || Live().count(info) == 0) return false;
  return ReadBookkeeping(static_cast<const DriverFileInfo*>(info)).magic == kDescriptionMagic;
}

void ReleaseDescription(DriverFileInfo* info) {
  // Erasing first makes a second release of the same pointer do nothing.
  if (info == nullptr || Live().erase(info) == 0) return;
  Bookkeeping b = ReadBookkeeping(info);
  if (b.magic == kDescriptionMagic) {
    for (uint32_t i = 0; b.fieldStorage && i < b.fieldCount; ++i) {
      std::free(b.fields[i].info.externalName);
      std::free(b.fields[i].info.label);
      // MakeDescription leaves attributes null, so a value here was put in later; the same goes
      // for the record's own label below.
      std::free(b.fields[i].info.attributes);
      std::free(b.fields[i].info.picture);
    }
    for (uint32_t i = 0; b.keys && i < b.keyCount; ++i) {
      std::free(b.keys[i].info.externalName);
      std::free(b.keys[i].info.label);
      // Frees the component array alone, since its field pointers point into fieldStorage.
      std::free(b.keys[i].info.components);
    }
    for (uint32_t i = 0; b.memos && i < b.memoCount; ++i) {
      std::free(b.memos[i].info.externalName);
      std::free(b.memos[i].info.label);
    }
    std::free(b.fieldStorage);
    std::free(b.keys);
    std::free(b.memos);
  }
  std::free(info->fileName);
  std::free(info->label);
  std::free(info->owner);
  std::free(info->options);
  std::free(info);
}

}  // namespace host::dbf
