// The description of a FileBlock as a FILE node.
#include "drivers/describe_block.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/node_labels.h"
#include "dynfile/definition_model.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/os_files.h"
#include "runtime/value_stack.h"

namespace dynfile {

namespace {

std::string Text(const CountedString& s) { return std::string(TextOf(s)); }

// Walks the layout's fields into nodes. nodes[n] is the node of field n (null when the walk
// stopped before it); the walk stops for good at the first type without a node kind.
class FieldWalk {
 public:
  FieldWalk(FileNode* file, class_descriptor& layout)
      : file_(file), layout_(layout), nodes_(layout.NFields() + 1, nullptr) {}

  void WalkRecord() { Level(0, layout_.NFields(), 0, nullptr); }
  FieldType* NodeOf(uint32_t n) const { return n < nodes_.size() ? nodes_[n] : nullptr; }
  uint32_t numbered() const { return numbered_; }

 private:
  // Walks fields first + 1 to first + count; endOffset is the level's end offset.
  void Level(uint32_t first, uint32_t count, uint32_t endOffset, GroupField* parent) {
    uint32_t n = first + 1;
    while (!stopped_ && n <= first + count && n < nodes_.size()) {
      const field_descriptor* d = layout_.FieldDesc(n);
      uint32_t offset = d->offset;
      uint32_t size = d->size;
      uint8_t type = d->type;
      uint32_t members = type == kTypeGroup ? d->memberCount : 0;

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

      int32_t kind = FieldKindOfType(type);
      if (kind == 0) {
        stopped_ = true;  // this field and every later one are left out
        return;
      }
      FieldType* node = static_cast<FieldType*>(file_->CreateNode(kind));
      node->SetParent(file_);
      // A layout label that would not read back as a label is made safe; as it was, it is
      // the field's NAME (which the layout is made under again).
      std::string label = SafeLabel(d->label);
      node->SetText(kPropLabel, label.c_str());
      if (label != d->label) node->SetText(kPropName, d->label);
      if (type == kTypeString || type == kTypeCstring || type == kTypePstring) {
        if (d->picture[0] != '\0') {
          node->SetPicture(d->picture);
        } else {
          node->SetNumber(kPropSize, static_cast<int32_t>(size));
        }
      } else if (type == kTypeDecimal || type == kTypePdecimal) {
        node->SetNumber(kPropSize, static_cast<int32_t>(2 * size - 1));
        node->SetNumber(kPropPlaces, static_cast<int32_t>(d->places));
      }
      uint64_t elements = 1;
      for (int i = 0; i < d->dimensionCount; ++i) elements *= d->dimensions[i];
      if (elements > 1) node->SetNumber(kPropDim, static_cast<int32_t>(elements));

      if (overlaid != 0 && nodes_[overlaid] != nullptr) {
        DynStr qualified;
        nodes_[overlaid]->WriteQualifiedName(qualified, 0);
        node->SetText(kPropOver, qualified.str());
      } else if (offset == endOffset) {
        endOffset += static_cast<uint32_t>(size * elements);
      }
      node->SetNumber(kPropItemNumber, static_cast<int32_t>(++numbered_));
      nodes_[n] = node;

      if (parent != nullptr) {
        parent->AddMember(node);
      } else {
        file_->AddField(node);
      }
      if (type == kTypeGroup) {
        Level(n, members, offset, static_cast<GroupField*>(node));
        n += members;
      }
      ++n;
    }
  }

  FileNode* file_;
  class_descriptor& layout_;
  std::vector<FieldType*> nodes_;
  uint32_t numbered_ = 0;
  bool stopped_ = false;
};

}  // namespace

void DescribeFileBlock(FileNode* file, FileBlock* block) {
  if (file == nullptr || block == nullptr) return;

  // Name and label: the name part of the file name, letters, digits and "_" only.
  std::string name = Text(block->name);
  char base[kMaxFile];
  fnsplit(name.c_str(), nullptr, nullptr, base, nullptr);
  std::string label;
  for (const char* c = base; *c; ++c) {
    if (Vrk$isfisalnum(static_cast<unsigned char>(*c)) || *c == '_') label += *c;
  }
  file->SetText(kPropLabel, label.c_str());
  if (!EqualsIgnoreCase(name, label)) file->SetText(kPropName, name.c_str());
  file->SetPrefixLength(0);
  file->SetText(kPropPrefix, "");
  file->SetText(kPropOwner, Text(block->owner).c_str());
  file->SetText(kPropDriverOptions, Text(block->driverString).c_str());
  if (block->flags & kFileEncrypt) file->SetNumber(kPropEncrypt, 1);
  if (block->flags & kFileCreate) file->SetNumber(kPropCreate, 1);
  if (block->flags & kFileReclaim) file->SetNumber(kPropReclaim, 1);
  if (block->flags & kFileOem) file->SetNumber(kPropOem, 1);

  ClassDesc layout(block->typeBlock, 0);
  FieldWalk walk(file, layout);
  walk.WalkRecord();

  for (uint32_t i = 0; block->memos && i < block->memoCount; ++i) {
    const MemoBlock* m = block->memos[i];
    if (m == nullptr) continue;
    AddMemoNode(file, (m->flags & kMemoBlob) != 0, Text(m->externalName).c_str(),
                SafeLabel(Text(m->label).c_str()).c_str(), (m->flags & kMemoBinary) != 0, m->size,
                static_cast<int32_t>(10001 + i));
  }

  // A key on a field that has no node is left out; the keys kept are numbered without a gap.
  int32_t keyNumber = 20001;
  for (uint32_t i = 0; block->keys && i < block->keyCount; ++i) {
    const KeyBlock* k = block->keys[i];
    if (k == nullptr) continue;
    std::vector<KeyPart> parts;
    for (uint32_t c = 0; c < k->componentCount && k->components; ++c) {
      int32_t entry = k->components[c];
      uint32_t number = static_cast<uint32_t>(entry < 0 ? -static_cast<int64_t>(entry) : entry);
      parts.push_back({walk.NodeOf(number), entry < 0, nullptr});
    }
    uint32_t flags = k->flags;
    AddKeyNode(file, (flags & (kKeyIndex | kKeyIndexWithoutComponents)) != 0,
               Text(k->externalName).c_str(), SafeLabel(Text(k->label).c_str()).c_str(), flags,
               parts, &keyNumber);
  }

  TakeOutLabelPrefix(file, PrefixScope::kRecordAndKeys);

  if (const char* driver = AskDriverName(block)) file->SetText(kPropDriver, driver);
}

const char* AskDriverName(FileBlock* block) {
  int32_t kept = Vrk$ERRORCODE();
  Vrk$PushCString("REGISTER");
  Vrk$FILE_SEND(block);
  DynStr reply;
  reply.PopString();
  reply.clip();
  Vrk$seterror(kept);
  // Only a plain decimal number is an address; anything else means no name.
  bool digits = reply.len() > 0 && reply.len() <= 10;
  for (uint32_t i = 0; digits && i < reply.len(); ++i) {
    digits = reply.str()[i] >= '0' && reply.str()[i] <= '9';
  }
  unsigned long long address = digits ? std::strtoull(reply.str(), nullptr, 10) : 0;
  if (address > 0xFFFF && address <= UINTPTR_MAX) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
  }
  return nullptr;
}

}  // namespace dynfile
