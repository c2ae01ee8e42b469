// Descriptions of files for the library's import.
#include "host/drivers/kit/file_description.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "host/drivers/kit/library_lifetime.h"

namespace host::kit {

namespace {

constexpr uint32_t kDescriptionMagic = 0x54494B44;  // "DKIT"

// What the driver keeps in the DriverFileInfo's driver-owned bytes: the records it allocated.
struct Bookkeeping {
  uint32_t magic;
  void* fieldStorage;  // what was allocated; the field records start inside it
  FieldRecord* fields;
  uint32_t fieldCount;
  KeyRecord* keys;
  uint32_t keyCount;
  MemoRecord* memos;
  uint32_t memoCount;
};
static_assert(sizeof(Bookkeeping) <= sizeof(DriverFileInfo::driverOwn49));

// Every description alive, so that a block's importInfo is only ever read when it is one of
// ours (a block may carry another driver's record, of any size). Each driver library links
// its own kit, so this is the driver's own set. Kept until the library is unloaded: blocks may
// be destroyed during the process's exit.
std::unordered_set<const void*>& Live() {
  static auto* live = KeepUntilUnload(new std::unordered_set<const void*>);
  return *live;
}

Bookkeeping ReadBookkeeping(const DriverFileInfo* info) {
  Bookkeeping b;
  std::memcpy(&b, info->driverOwn49, sizeof b);
  return b;
}

char* Copy(const std::string& text) {
  if (text.empty()) return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

std::string Text(const CountedString& s) {
  if (s.text == nullptr || s.length == 0) return std::string();
  std::string text(s.text, s.length);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The number of entries a field takes: a group takes its members too.
uint32_t Span(const std::vector<FieldLayout>& fields, uint32_t i) {
  uint64_t span = fields[i].type == kTypeGroup ? uint64_t{fields[i].memberCount} + 1 : 1;
  uint64_t left = fields.size() - i;
  return static_cast<uint32_t>(span < left ? span : left);
}

// Finds the field that each field overlays, level by level: a field that starts below the end
// its level has reached overlays the first earlier member of the level at the same offset.
void FindOverlays(const std::vector<FieldLayout>& fields, uint32_t first, uint32_t count,
                  uint32_t start, std::vector<int64_t>* overlaid) {
  uint32_t end = start;
  uint32_t last = first + count;
  if (last > fields.size()) last = static_cast<uint32_t>(fields.size());
  uint32_t i = first;
  while (i < last) {
    const FieldLayout& f = fields[i];
    if (f.offset < end) {
      for (uint32_t k = first; k < i; k += Span(fields, k)) {
        if (fields[k].offset == f.offset) {
          (*overlaid)[i] = k;
          break;
        }
      }
      for (uint32_t k = 0; k < i && (*overlaid)[i] < 0; ++k) {
        if (fields[k].offset == f.offset) (*overlaid)[i] = k;
      }
    } else if (f.offset == end) {
      end = static_cast<uint32_t>(end + FieldExtent(f));
    }
    if (f.type == kTypeGroup) FindOverlays(fields, i + 1, Span(fields, i) - 1, f.offset, overlaid);
    i += Span(fields, i);
  }
}

uint8_t InfoKeyFlags(uint32_t flags) {
  uint8_t info = 0;
  if (flags & kKeyDup) info |= kInfoKeyDup;
  if (flags & kKeyOpt) info |= kInfoKeyOpt;
  if (flags & kKeyNocase) info |= kInfoKeyNocase;
  if (flags & kKeyPrimary) info |= kInfoKeyPrimary;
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

DriverFileInfo* MakeDescription(const FileDefinition& definition, const std::string& fileName,
                                const FileBlock& block) {
  DriverFileInfo* info = static_cast<DriverFileInfo*>(std::calloc(1, sizeof(DriverFileInfo)));
  if (info == nullptr) return nullptr;
  Bookkeeping b{};
  b.magic = kDescriptionMagic;
  const std::vector<FieldLayout>& fields = definition.fields;
  b.fieldCount = static_cast<uint32_t>(fields.size());
  b.keyCount = static_cast<uint32_t>(definition.keys.size());
  b.memoCount = static_cast<uint32_t>(definition.memos.size());
  // The field records start 3 bytes past a 4-byte boundary, so that with their size (a
  // multiple of 4) the texts at offsets 5 and 9 of every record are aligned: a reader may
  // take their addresses.
  b.fieldStorage = std::calloc(1, (b.fieldCount + 1) * sizeof(FieldRecord) + 4);
  if (b.fieldStorage != nullptr) {
    uintptr_t at = reinterpret_cast<uintptr_t>(b.fieldStorage);
    b.fields = reinterpret_cast<FieldRecord*>(at + ((3 - at % 4) + 4) % 4);
  }
  b.keys = static_cast<KeyRecord*>(std::calloc(b.keyCount + 1, sizeof(KeyRecord)));
  b.memos = static_cast<MemoRecord*>(std::calloc(b.memoCount + 1, sizeof(MemoRecord)));
  std::memcpy(info->driverOwn49, &b, sizeof b);
  Live().insert(info);
  if (b.fieldStorage == nullptr || b.keys == nullptr || b.memos == nullptr) {
    ReleaseDescription(info);
    return nullptr;
  }

  std::vector<int64_t> overlaid(fields.size(), -1);
  FindOverlays(fields, 0, b.fieldCount, 0, &overlaid);
  for (uint32_t i = 0; i < b.fieldCount; ++i) {
    const FieldLayout& f = fields[i];
    DriverFieldInfo& d = b.fields[i].info;
    d.type = f.type;
    d.offset = f.offset;
    d.label = Copy(f.label);
    d.externalName = Copy(f.externalName);
    d.memberCount = f.type == kTypeGroup ? Span(fields, i) - 1 : 0;
    d.count = f.count;
    uint64_t extent = FieldExtent(f);
    d.size = extent > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(extent);
    if (overlaid[i] >= 0) {
      d.overlay = static_cast<uint32_t>(overlaid[i] + 1);
      d.overNumber = d.overlay;
    }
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
    const KeyDefinition& k = definition.keys[i];
    DriverKeyInfo& d = b.keys[i].info;
    d.externalName = Copy(k.externalName);
    d.label = Copy(k.label);
    d.flags = InfoKeyFlags(k.flags);
    if (!k.components.empty()) {
      d.components = static_cast<DriverKeyComponent*>(
          std::calloc(k.components.size(), sizeof(DriverKeyComponent)));
      if (d.components == nullptr) {
        ReleaseDescription(info);
        return nullptr;
      }
      for (size_t c = 0; c < k.components.size(); ++c) {
        int32_t entry = k.components[c];
        uint32_t number = static_cast<uint32_t>(entry < 0 ? -static_cast<int64_t>(entry) : entry);
        d.components[c].field =
            number >= 1 && number <= b.fieldCount ? &b.fields[number - 1].info : nullptr;
        d.components[c].descending = entry < 0 ? 1 : 0;
      }
      d.componentCount = static_cast<uint32_t>(k.components.size());
    }
  }

  for (uint32_t i = 0; i < b.memoCount; ++i) {
    const MemoDefinition& m = definition.memos[i];
    DriverMemoInfo& d = b.memos[i].info;
    d.externalName = Copy(m.externalName);
    d.label = Copy(m.label);
    d.size = m.size;
    d.flags = m.flags;
  }

  info->fileName = Copy(fileName);
  info->label = nullptr;
  info->owner = Copy(Text(block.owner));
  info->options = Copy(definition.options ? *definition.options : Text(block.driverString));
  info->flags = InfoFileFlags(definition.fileFlags);
  info->recordSize = definition.recordSize;
  info->fields = reinterpret_cast<uint8_t*>(b.fields);
  info->fieldCount = b.fieldCount;
  info->keys = reinterpret_cast<uint8_t*>(b.keys);
  info->keyCount = b.keyCount;
  info->memos = reinterpret_cast<uint8_t*>(b.memos);
  info->memoCount = b.memoCount;
  info->block = const_cast<FileBlock*>(&block);
  return info;
}

bool IsOurDescription(const void* info) {
  if (info == nullptr || Live().count(info) == 0) return false;
  return ReadBookkeeping(static_cast<const DriverFileInfo*>(info)).magic == kDescriptionMagic;
}

void ReleaseDescription(DriverFileInfo* info) {
  if (info == nullptr || Live().erase(info) == 0) return;
  Bookkeeping b = ReadBookkeeping(info);
  if (b.magic == kDescriptionMagic) {
    for (uint32_t i = 0; b.fieldStorage && i < b.fieldCount; ++i) {
      std::free(b.fields[i].info.externalName);
      std::free(b.fields[i].info.label);
      std::free(b.fields[i].info.attributes);
      std::free(b.fields[i].info.picture);
    }
    for (uint32_t i = 0; b.keys && i < b.keyCount; ++i) {
      std::free(b.keys[i].info.externalName);
      std::free(b.keys[i].info.label);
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

}  // namespace host::kit
