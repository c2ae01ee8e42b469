// A FILE node turned into a run-time FileBlock.
#include "dynfile/block_from_node.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "drivers/driver_library_cache.h"
#include "dynfile/built_block_list.h"
#include "dynfile/definition_model.h"
#include "dynfile/file_block_builder.h"
#include "dynfile/node_class_desc.h"
#include "errors/error_reporting.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "runtime/error_code.h"
#include "runtime/os_files.h"
#include "runtime/value_stack.h"

namespace dynfile {

namespace {

// A counted string made the run-time's way: pushed as text, taken back as a new counted string.
void SetThroughStack(CountedString* s, const char* text) {
  Vrk$PushCString(text);
  Vrk$PopTemp(s);
}

// Writes the record's fields into the layout, remembering the label each was laid out under.
class RecordWriter {
 public:
  RecordWriter(FileNode* file, NodeClassDesc& layout) : file_(file), layout_(layout) {}

  // false when a label would be longer than a layout label allows.
  bool WriteList(ChildList& fields, const std::string& containerPrefix) {
    for (uint32_t i = 0; i < fields.Count(); ++i) {
      DictNode* node = fields.At(i);
      if (node == nullptr) break;
      if (!IsFieldKind(node->kind())) continue;
      if (!WriteField(static_cast<FieldType*>(node), containerPrefix)) return false;
    }
    return true;
  }

 private:
  bool WriteField(FieldType* field, const std::string& containerPrefix) {
    int32_t kind = field->kind();
    if (kind == kKindMemo || kind == kKindBlob) return true;  // not part of the record

    // The label is checked before anything of the field is declared: a refused field must not
    // leave its OVER or DIM pending in the layout.
    std::string label = field->GetText(kPropName);
    if (label.empty()) {
      label = containerPrefix.empty() ? std::string() : containerPrefix + ":";
      label += field->Label();
    }
    if (label.size() > kMaxLayoutLabel) {
      std::string text = "The label " + label.substr(0, 40) + "... is longer than " +
                         std::to_string(kMaxLayoutLabel) + " characters";
      ShowMessage(text.c_str());
      return false;
    }
    labels_[field] = label;

    // OVER: the overlaid field by its qualified label, by the container's prefix and the label,
    // or else by the node it names, under the label that node was laid out with.
    std::string over = field->GetText(kPropOver);
    if (!over.empty()) {
      uint32_t n = layout_.FieldNum(over.c_str());
      if (n == 0 && !containerPrefix.empty()) {
        n = layout_.FieldNum((containerPrefix + ":" + over).c_str());
      }
      if (n == 0) {
        FieldType* target = file_->FindField(over);
        auto laidOut = target ? labels_.find(target) : labels_.end();
        if (laidOut != labels_.end()) n = layout_.FieldNum(laidOut->second.c_str());
      }
      layout_.OverField(n);
    }
    for (uint32_t id : {kPropDim, kPropDim2, kPropDim3, kPropDim4}) {
      int32_t size = field->GetNumber(id);
      if (size == 0) break;
      layout_.AddArray(static_cast<uint32_t>(size));
    }


    uint32_t size = static_cast<uint32_t>(field->GetNumber(kPropSize));
    uint32_t places = static_cast<uint32_t>(field->GetNumber(kPropPlaces));
    std::string picture = field->GetText(kPropPicture);
    if (!picture.empty() && picture[0] == '@') picture.erase(0, 1);
    switch (kind) {
      case kKindByte:
        layout_.AddSimple(kTypeByte, label.c_str(), nullptr);
        break;
      case kKindShort:
        layout_.AddSimple(kTypeShort, label.c_str(), nullptr);
        break;
      case kKindUShort:
        layout_.AddSimple(kTypeUshort, label.c_str(), nullptr);
        break;
      case kKindDate:
        layout_.AddSimple(kTypeDate, label.c_str(), nullptr);
        break;
      case kKindTime:
        layout_.AddSimple(kTypeTime, label.c_str(), nullptr);
        break;
      case kKindLong:
        layout_.AddSimple(kTypeLong, label.c_str(), nullptr);
        break;
      case kKindULong:
        layout_.AddSimple(kTypeUlong, label.c_str(), nullptr);
        break;
      case kKindSReal:
        layout_.AddSimple(kTypeSreal, label.c_str(), nullptr);
        break;
      case kKindReal:
        layout_.AddSimple(kTypeReal, label.c_str(), nullptr);
        break;
      case kKindBFloat4:
        layout_.AddSimple(kTypeBfloat4, label.c_str(), nullptr);
        break;
      case kKindBFloat8:
        layout_.AddSimple(kTypeBfloat8, label.c_str(), nullptr);
        break;
      case kKindDecimal:
        layout_.AddField(kTypeDecimal, size / 2 + 1, label.c_str(), places, nullptr, nullptr);
        break;
      case kKindPDecimal:
        layout_.AddField(kTypePdecimal, size / 2 + 1, label.c_str(), places, nullptr, nullptr);
        break;
      case kKindString:
        layout_.AddField(kTypeString, size, label.c_str(), 0, picture.c_str(), nullptr);
        break;
      case kKindCString:
        layout_.AddField(kTypeCstring, size, label.c_str(), 0, picture.c_str(), nullptr);
        break;
      case kKindPString:
        layout_.AddField(kTypePstring, size, label.c_str(), 0, picture.c_str(), nullptr);
        break;
      case kKindGroup: {
        layout_.StartGroup(label.c_str(), nullptr);
        // A group's members take the group's own prefix, or else the prefix they stand under.
        std::string groupPrefix = field->GetText(kPropPrefix);
        if (groupPrefix.empty()) groupPrefix = containerPrefix;
        bool ok = WriteList(static_cast<GroupField*>(field)->members(), groupPrefix);
        layout_.EndGroup();
        if (!ok) return false;
        break;
      }
      default:
        ReportInternalError("Unknown field type");
    }
    return true;
  }

  FileNode* file_;
  NodeClassDesc& layout_;
  std::map<FieldType*, std::string> labels_;
};

// The label of a key, memo or blob: qualified with the file's prefix when the file has one
// (an empty PRE() qualifies nothing, as with the fields).
std::string QualifiedLabel(FileNode* file, DictNode* node) {
  std::string label;
  if (file->prefixLength() != 0 && *file->GetText(kPropPrefix) != '\0') {
    label = file->GetText(kPropPrefix);
    label += ':';
  }
  label += node->Label();
  return label;
}

KeyBlock* NewKeyBlock(FileNode* file, KeyNode* node, FileBlock* block) {
  KeyBlock* key = static_cast<KeyBlock*>(std::calloc(1, sizeof(KeyBlock)));
  if (key == nullptr) return nullptr;
  SetCountedString(&key->label, QualifiedLabel(file, node).c_str());
  SetCountedString(&key->externalName, node->GetText(kPropName));
  ChildList& components = node->components();
  uint32_t flags = 0;
  if (node->kind() == kKindIndex) {
    flags |= kKeyIndex | kKeyDup;
    if (components.Count() == 0) flags |= kKeyIndexWithoutComponents;
  }
  if (node->GetNumber(kPropDup)) flags |= kKeyDup;
  if (node->GetNumber(kPropNocase)) flags |= kKeyNocase;
  if (node->GetNumber(kPropOpt)) flags |= kKeyOpt;
  if (node->GetNumber(kPropPrimary)) flags |= kKeyPrimary;
  key->flags = flags;
  uint32_t count = components.Count() > 255 ? 255 : components.Count();
  key->components = static_cast<int32_t*>(std::calloc(count ? count : 1, sizeof(int32_t)));
  if (key->components == nullptr) {
    std::free(key->label.text);
    std::free(key->externalName.text);
    std::free(key);
    return nullptr;
  }
  for (uint32_t c = 0; c < count; ++c) {
    KeyComponentNode* component = static_cast<KeyComponentNode*>(components.At(c));
    int32_t number = component->field() ? component->field()->GetNumber(kPropItemNumber) : 0;
    key->components[c] = component->GetNumber(kPropDescending) ? -number : number;
  }
  key->componentCount = static_cast<uint8_t>(count);
  key->file = block;
  return key;
}

MemoBlock* NewMemoBlock(FileNode* file, FieldType* node) {
  MemoBlock* memo = static_cast<MemoBlock*>(std::calloc(1, sizeof(MemoBlock)));
  if (memo == nullptr) return nullptr;
  SetCountedString(&memo->label, QualifiedLabel(file, node).c_str());
  SetCountedString(&memo->externalName, node->GetText(kPropName));
  uint8_t flags = 0;
  if (node->kind() == kKindMemo) {
    flags = kMemoMemo;
    memo->size = static_cast<uint32_t>(node->GetNumber(kPropSize));
  } else {
    flags = kMemoBlob;
  }
  if (node->GetNumber(kPropBinary)) flags |= kMemoBinary;
  memo->flags = flags;
  memo->ordinal = static_cast<uint8_t>(node->GetNumber(kPropItemNumber) - 16);
  return memo;
}

// The KEY or INDEX numbered number, keys first, in list order; null when there is none.
KeyNode* KeyNumbered(FileNode* file, int32_t number) {
  for (ChildList* list : {&file->keys(), &file->indexes()}) {
    for (uint32_t i = 0; i < list->Count(); ++i) {
      KeyNode* key = static_cast<KeyNode*>(list->At(i));
      if (key->GetNumber(kPropItemNumber) == number) return key;
    }
  }
  return nullptr;
}

// The bytes of a field with all its elements.
uint64_t TotalBytes(const field_descriptor& f) {
  uint64_t total = f.size;
  for (int i = 0; i < f.dimensionCount && i < 21; ++i) {
    total *= f.dimensions[i] ? f.dimensions[i] : 1;
    if (total > kLargestRecord) return total;  // no need to go on (and no overflow)
  }
  return total;
}

// True when the record and every field fit kLargestRecord; otherwise shows which does not. The
// layout's sizes stop growing at the largest 32-bit value, so a size beyond it is still seen.
bool SizesFit(ClassDesc& layout, FileNode* node) {
  uint32_t count = layout.NFields();
  for (uint32_t n = 1; n <= count; ++n) {
    const field_descriptor* f = layout.FieldDesc(n);
    if (f == nullptr) continue;
    uint64_t total = TotalBytes(*f);
    if (total <= kLargestRecord && f->offset + total <= kLargestRecord) continue;
    std::string text = "The field " + std::string(f->label) + " of " + node->Label() +
                       (total > kLargestRecord ? " is too large: " + std::to_string(total) +
                                                     " bytes, a field holds at most "
                                               : " ends beyond the largest record, ") +
                       std::to_string(kLargestRecord) + " bytes";
    ShowMessage(text.c_str());
    return false;
  }
  const field_descriptor* record = layout.FieldDesc(0);
  if (record != nullptr && TotalBytes(*record) > kLargestRecord) {
    std::string text = std::string("The record of ") + node->Label() + " is larger than " +
                       std::to_string(kLargestRecord) + " bytes";
    ShowMessage(text.c_str());
    return false;
  }
  return true;
}

// Fills the block from the node; false when the record cannot be laid out.
bool FillBlock(FileBlock* block, FileNode* node, const DriverRecord& driver) {
  NodeClassDesc layout;
  block->driver = driver.entry;

  char name[kMaxPath] = "";
  node->FullFileName(name, sizeof name);
  SetThroughStack(&block->name, name[0] != '\0' ? name : node->Label());
  SetThroughStack(&block->driverString, node->GetText(kPropDriverOptions));
  SetThroughStack(&block->owner, node->GetText(kPropOwner));

  uint8_t flags = 0;
  if (*node->GetText(kPropOwner) != '\0') flags |= kFileOwner;
  if (node->GetNumber(kPropEncrypt)) flags |= kFileEncrypt;
  if (node->GetNumber(kPropCreate)) flags |= kFileCreate;
  if (node->GetNumber(kPropReclaim)) flags |= kFileReclaim;
  if (node->GetNumber(kPropOem)) flags |= kFileOem;
  block->flags = flags;

  layout.StartGroup(nullptr, nullptr);
  RecordWriter writer(node, layout);
  bool laidOut = writer.WriteList(node->record(), node->GetText(kPropPrefix));
  layout.EndGroup();
  layout.EndDeclaration();
  if (!laidOut || !SizesFit(layout, node)) return false;

  uint32_t length = layout.tell();
  block->typeBlock = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (block->typeBlock == nullptr) return false;
  std::memcpy(block->typeBlock, layout.buffer(), length);
  const field_descriptor* record = layout.FieldDesc(0);
  block->recordSize = record ? record->size : 0;
  block->record = static_cast<char*>(std::calloc(block->recordSize ? block->recordSize : 1, 1));
  if (block->record == nullptr) {
    std::string text = std::string("Not enough memory for the record of ") + node->Label() +
                       " (" + std::to_string(block->recordSize) + " bytes)";
    ShowMessage(text.c_str());
    return false;
  }

  uint32_t room = node->keys().Count() + node->indexes().Count();
  if (room > 255) room = 255;
  block->keys = static_cast<KeyBlock**>(std::calloc(room ? room : 1, sizeof(KeyBlock*)));
  if (block->keys == nullptr) return false;
  uint32_t placed = 0;
  for (; placed < room; ++placed) {
    KeyNode* key = KeyNumbered(node, 20001 + static_cast<int32_t>(placed));
    if (key == nullptr) break;
    KeyBlock* made = NewKeyBlock(node, key, block);
    if (made == nullptr) break;
    block->keys[placed] = made;
  }
  block->keyCount = static_cast<uint8_t>(placed);
  if (placed < room && KeyNumbered(node, 20001 + static_cast<int32_t>(placed)) != nullptr) {
    return false;  // out of memory for a key
  }

  ChildList& fields = node->record();
  uint32_t memos = 0;
  block->memos = static_cast<MemoBlock**>(
      std::calloc(fields.Count() ? fields.Count() : 1, sizeof(MemoBlock*)));
  if (block->memos == nullptr) return false;
  for (uint32_t i = 0; i < fields.Count() && memos < 255; ++i) {
    DictNode* field = fields.At(i);
    if (!IsFieldKind(field->kind())) continue;
    if ((static_cast<FieldType*>(field)->TypeFlags() & kTypeMemoOrBlob) == 0) continue;
    MemoBlock* memo = NewMemoBlock(node, static_cast<FieldType*>(field));
    if (memo == nullptr) {
      block->memoCount = static_cast<uint8_t>(memos);
      return false;
    }
    block->memos[memos++] = memo;
  }
  block->memoCount = static_cast<uint8_t>(memos);
  block->runtime8 = 0;
  return true;
}

}  // namespace

FileBlock* BuildBlockFromNode(FileNode* node, const char* driverLibrary) {
  if (node == nullptr) {
    Vrk$seterror(kErrDefinitionCannotBeMade);
    return nullptr;
  }
  DriverRecord* driver = LoadDriverRecord(driverLibrary);
  if (driver == nullptr) {
    Vrk$seterror(kErrDefinitionCannotBeMade);
    return nullptr;
  }
  // The block's labels take a prefix that no other built block uses. The node keeps its own:
  // the dictionary stays as it was read, and building it again starts from the same prefix.
  std::string prefix = node->GetText(kPropPrefix);
  std::string listName = UniqueListName(prefix);
  FileBlock* block = AddBuiltBlock(listName);
  if (block == nullptr) {
    Vrk$seterror(kErrDefinitionCannotBeMade);
    return nullptr;
  }
  if (listName != prefix) node->SetText(kPropPrefix, listName.c_str());
  bool filled = FillBlock(block, node, *driver);
  if (listName != prefix) node->SetText(kPropPrefix, prefix.c_str());
  if (!filled) {
    DestroyBuiltBlock(block);
    Vrk$seterror(kErrDefinitionCannotBeMade);
    return nullptr;
  }
  return block;
}

}  // namespace dynfile
