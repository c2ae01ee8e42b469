// Laying out a driver's description. Field records are walked in order; a level (the record,
// or one group) takes entries until one falls outside it by its offset, its overlay or the
// level's byte limit. Overlays are declared against the entries already laid out on the level.
#include "drivers/import_layout.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dynfile/file_block_builder.h"
#include "runtime/class_descriptor.h"

namespace dynfile {

namespace {

// Turns a driver's flat description into a declared file block and rewrites the description to
// match. RebuildBlockFromDescription sets the file attributes, lets DescriptionLayout declare the
// fields, then adds memos and keys. Level calls itself for each group; running_ is the record
// offset where the next entry goes, and fieldNumber_ remembers the number each entry received.
// Keys come after the layout because their components point at field records, which FieldNumberOf
// turns into those numbers. Offsets, sizes, counts, indexes and overlays are changed in place
// during the walk, and later entries are judged by the changed values of earlier ones.
class DescriptionLayout {
 public:
  DescriptionLayout(FileBlockBuilder& builder, DriverFileInfo* info, uint32_t stride)
      : builder_(builder),
        fields_(info->fields),
        count_(info->fields ? info->fieldCount : 0),
        stride_(stride),
        fieldNumber_(count_, 0) {}

  // Lays out the record; answers its size.
  uint32_t LayOutRecord() {
    uint64_t bytes = 0;
    Level(0, 0, false, &bytes);
    return running_;
  }

  // The run-time field number of a field record, 0 when it was not laid out.
  uint32_t FieldNumberOf(const DriverFieldInfo* field) const {
    if (field == nullptr || fields_ == nullptr || stride_ == 0) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(field);
    // A pointer outside the description's own array answers 0 instead of indexing fieldNumber_.
    // With a stride of 64, a pointer 128 bytes in is entry 2.
    if (p < fields_ || p >= fields_ + static_cast<size_t>(count_) * stride_) return 0;
    size_t index = static_cast<size_t>(p - fields_) / stride_;
    return fieldNumber_[index];
  }

 private:
  // Steps by the driver's own record size, which need not equal sizeof(DriverFieldInfo), so
  // fields_ cannot be indexed as an array of that type.
  DriverFieldInfo* At(uint32_t i) const {
    return reinterpret_cast<DriverFieldInfo*>(fields_ + static_cast<size_t>(i) * stride_);
  }

  // Whether F, which follows the level's first entry P, lies outside the level.
  static bool EndsLevel(const DriverFieldInfo* p, const DriverFieldInfo* f, uint64_t levelBytes,
                        uint64_t limit, bool limited) {
    uint32_t fOffset = f->offset, pOffset = p->offset, fOverlay = f->overlay;
    if (fOffset == 0 && fOverlay != 0 && pOffset != 0) return true;
    // An entry with neither offset nor overlay ends a full level: with limit 10, after entries of
    // 4 and 6 bytes, the next one belongs outside.
    if (fOffset == 0 && fOverlay == 0 && limited && levelBytes >= limit) return true;
    // For a level that starts at offset 20 with limit 10, offset 29 is inside, while 19 and 30 are
    // outside.
    if (fOffset != 0 && (fOffset < pOffset || (limited && fOffset - pOffset >= limit))) {
      return true;
    }
    // An overlay above 1 names entry overlay - 1. In a level starting at entry 4, overlay 3 names
    // entry 2, which lies before the level, so the level ends.
    if (fOverlay > 1 && fOverlay < p->index + 1) return true;
    if (fOffset == pOffset && fOverlay != 0 &&
        static_cast<uint64_t>(f->size) * f->count > static_cast<uint64_t>(p->size) * p->count) {
      return true;
    }
    return false;
  }

  // Declares F (entry i) as overlaying an earlier entry of the level that starts at first.
  void DeclareOverlay(uint32_t first, uint32_t i) {
    DriverFieldInfo* f = At(i);
    uint32_t value = f->overlay;
    // Cleared first, so an entry that finds no target is left without an overlay.
    f->overlay = 0;
    if (value == 0) return;
    for (uint32_t k = first; k < i; ++k) {
      DriverFieldInfo* e = At(k);
      if (e->type == 0 || fieldNumber_[k] == 0) continue;
      // Value 1 looks for an earlier entry at the same offset; a larger value names the entry by
      // index, 5 meaning entry 4. The first match wins, and either form is then stored as index +
      // 1.
      bool match = value == 1 ? e->offset == f->offset : e->index == value - 1;
      if (!match) continue;
      builder_.OverField(fieldNumber_[k]);
      f->overlay = e->index + 1;
      f->offset = e->offset;
      return;
    }
  }

  // The size of one element of a field that is not a group.
  static uint32_t ElementSize(DriverFieldInfo* f, uint32_t elements) {
    uint32_t size = f->size;
    if (uint32_t simple = Vrk$TypeSize(f->type)) return simple;
    switch (f->type) {
      case kTypeDecimal:
      case kTypePdecimal: {
        uint32_t bytes = f->u.decimal.byteSize;
        // A byte size equal to the field's whole size is taken to cover all elements: 20 bytes for
        // 4 elements gives 5 each.
        if (elements > 1 && bytes == size) bytes /= elements;
        return bytes;
      }
      case kTypeString:
      case kTypeCstring:
      case kTypePstring: {
        uint32_t length = f->u.length;
        if (length != 0) {
          if (elements > 1 && length == size) length /= elements;
          if (f->type == kTypePstring && length > 254) length = 254;
          return length;
        }
        // Without a length the whole field's size is shared by its elements.
        return elements > 1 ? size / elements : size;
      }
      default:
        return size;
    }
  }

  static const char* NameOf(const DriverFieldInfo* f) {
    if (f->externalName != nullptr && f->externalName[0] != '\0') return f->externalName;
    return f->label;
  }

  // Lays out one level from entry p; answers the index after it and the level's bytes.
  uint32_t Level(uint32_t p, uint64_t limit, bool limited, uint64_t* levelBytesOut) {
    uint64_t levelBytes = 0;
    uint32_t i = p;
    while (i < count_) {
      DriverFieldInfo* f = At(i);
      if (f->type == 0) {  // the end of a group
        ++i;
        // The marker is consumed and closes a group's level, while the record level just skips it.
        // A level closed by EndsLevel instead leaves the entry for the level outside to place.
        if (limited) break;
        continue;
      }
      if (i > p && EndsLevel(At(p), f, levelBytes, limit, limited)) break;
      uint32_t start = running_;
      uint32_t elements = f->count > 1 ? f->count : 1;
      if (elements > 1) builder_.AddArray(elements);
      uint32_t given = f->offset;
      bool hasOverlay = f->overlay != 0;
      // An offset below the bytes already laid out shares them; one at or beyond them is placed at
      // running_ like a plain entry. With 20 bytes laid out, offset 8 overlays and offset 20 does
      // not.
      bool overlays = (given != 0 || hasOverlay) && given < start;

      if (f->type == kTypeGroup) {
        if (overlays) {
          uint32_t value = f->overlay;
          // running_ is set from f->offset before DeclareOverlay copies the target's offset, so
          // the offset is looked up here: overlay 3 takes that of entry 2.
          if (given == 0 && value > 1 && value - 1 < count_) f->offset = At(value - 1)->offset;
          running_ = f->offset;
          DeclareOverlay(p, i);
        }
        fieldNumber_[i] = ++declared_;
        builder_.StartGroup(NameOf(f), nullptr);
        uint64_t memberBytes = 0;
        uint32_t next = Level(i + 1, f->size / elements, true, &memberBytes);
        // Level laid out the members of one element; the other elements only take up room. Four
        // elements of 10 bytes add 30 here.
        running_ += static_cast<uint32_t>(memberBytes * (elements - 1));
        builder_.EndGroup();
        if (overlays) running_ = start;
        // The group's size covers all its elements.
        if (!overlays) levelBytes += f->size;
        if (f->offset == 0 && f->overlay == 0) f->offset = start;
        f->count = elements;
        f->index = i;
        i = next;
        continue;
      }

      uint32_t elementSize = ElementSize(f, elements);
      uint32_t places = 0;
      const char* picture = nullptr;
      if (f->type == kTypeDecimal || f->type == kTypePdecimal) places = f->u.decimal.places;
      if (f->type == kTypeString || f->type == kTypeCstring || f->type == kTypePstring) {
        // The picture must have come from malloc, and the pointer is cleared so that the builder
        // is given null rather than freed memory.
        if (f->picture != nullptr && f->picture[0] != '\0' && f->picture[1] == '\0') {
          std::free(f->picture);  // a one-character picture means none
          f->picture = nullptr;
        }
        picture = f->picture;
      }
      if (overlays && hasOverlay) DeclareOverlay(p, i);
      fieldNumber_[i] = ++declared_;
      builder_.AddField(f->type, elementSize, NameOf(f), places, picture, f->attributes);
      if (!overlays) {
        running_ += elementSize * elements;
        levelBytes += static_cast<uint64_t>(elementSize) * elements;
      }
      // From here on size is per element: a 30-byte array of 3 strings without a length ends with
      // size 10 and count 3, which EndsLevel multiplies again.
      f->size = elementSize;
      if (f->offset == 0 && f->overlay == 0) f->offset = start;
      f->count = elements;
      f->index = i;
      ++i;
    }
    *levelBytesOut = levelBytes;
    return i;
  }

  FileBlockBuilder& builder_;
  uint8_t* fields_;
  uint32_t count_;
  uint32_t stride_;
  // Initialised from count_, so it must stay declared after it.
  std::vector<uint32_t> fieldNumber_;
  uint32_t declared_ = 0;
  uint32_t running_ = 0;
};

}  // namespace

void RebuildBlockFromDescription(DriverFileInfo* info, const DriverRecord& record) {
  FileBlockBuilder builder(info->block, 1);
  builder.SetName(info->fileName);
  builder.SetOwner(info->owner);
  builder.SetDriverString(info->options);
  if (info->owner != nullptr) builder.SetFileFlag(kFileOwner);
  if (info->flags & kInfoReclaim) builder.SetFileFlag(kFileReclaim);
  if (info->flags & kInfoEncrypt) builder.SetFileFlag(kFileEncrypt);
  if (info->flags & kInfoOem) builder.SetFileFlag(kFileOem);
  info->flags |= kInfoCreate;

  builder.StartGroup(nullptr, nullptr);
  info->recordSize = 0;
  DescriptionLayout layout(builder, info, record.fieldInfoSize);
  info->recordSize = layout.LayOutRecord();
  builder.EndGroup();
  builder.SetRecordSize(info->recordSize);
  builder.AllocateRecord();

  for (uint32_t i = 0; info->memos && i < info->memoCount; ++i) {
    DriverMemoInfo* m = reinterpret_cast<DriverMemoInfo*>(info->memos + static_cast<size_t>(i) *
                                                                            record.memoInfoSize);
    MemoHandle* handle = builder.MemoHandleAt(i);
    if (handle == nullptr) handle = builder.AddMemo();
    if (handle == nullptr) break;
    // The block keeps pointers into the driver's description, here, for each key and for info
    // itself, so the description must stay allocated for as long as they are used.
    handle->memo->importInfo = m;
    handle->SetExternalName(m->externalName);
    handle->SetLabel(m->label);
    handle->SetSize(static_cast<int32_t>(m->size));
    handle->SetFlags(static_cast<uint8_t>(m->flags));
  }

  for (uint32_t i = 0; info->keys && i < info->keyCount; ++i) {
    DriverKeyInfo* k =
        reinterpret_cast<DriverKeyInfo*>(info->keys + static_cast<size_t>(i) * record.keyInfoSize);
    KeyHandle* handle = builder.KeyHandleAt(i);
    if (handle == nullptr) handle = builder.AddKey(0);
    if (handle == nullptr) break;
    handle->key->runtime = k;
    handle->SetExternalName(k->externalName);
    handle->SetLabel(k->label);
    uint8_t flags = k->flags;
    if (flags & kInfoKeyDup) handle->SetFlag(kKeyDup);
    if (flags & kInfoKeyOpt) handle->SetFlag(kKeyOpt);
    if (flags & kInfoKeyNocase) handle->SetFlag(kKeyNocase);
    if (flags & kInfoKeyPrimary) handle->SetFlag(kKeyPrimary);
    if (flags & kInfoKeyIndex) handle->SetFlag(kKeyIndex);
    for (uint32_t c = 0; k->components && c < k->componentCount; ++c) {
      const DriverKeyComponent& component = k->components[c];
      DriverFieldInfo* field = component.field;
      if (field == nullptr) continue;
      uint32_t number = layout.FieldNumberOf(field);
      // A component whose field was not laid out is left out, while the key keeps its other
      // components.
      if (number == 0) continue;
      handle->AddComponent(static_cast<int32_t>(number), component.descending ? -1 : 1);
    }
  }

  builder.EndDeclaration();
  info->block = builder.Block();
  info->block->importInfo = info;
}

}  // namespace dynfile
