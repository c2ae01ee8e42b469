/*
 * Makes memo and key nodes for a FILE node, and moves the qualifier its labels share into the
 * file's PRE. Memos join the record list and keys the file's own key lists, which the prefix step
 * then reads together. That step sees just the labels present when it runs, so it belongs after
 * the nodes have been added. The type lookup and the label cleaning stand alone and change no
 * node.
 */
#include "drivers/node_labels.h"

#include <string>
#include <vector>

#include "dynfile/definition_model.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "runtime/file_blocks.h"

namespace dynfile {

namespace {

// Every field of a list in depth-first order, a group before its members.
void CollectRecord(ChildList& list, std::vector<DictNode*>* out) {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    DictNode* node = list.At(i);
    out->push_back(node);
    if (node->kind() == kKindGroup) CollectRecord(static_cast<GroupField*>(node)->members(), out);
  }
}

// Works on a copy of the label, so SetText is not handed the node's own text. A label of n
// characters or fewer becomes empty.
void DropLeading(DictNode* node, size_t n) {
  std::string label = node->Label();
  node->SetText(kPropLabel, label.size() > n ? label.c_str() + n : "");
}

}  // namespace

void AddMemoNode(FileNode* file, bool blob, const char* externalName, const char* label,
                 bool binary, uint32_t size, int32_t number) {
  FieldType* node = static_cast<FieldType*>(file->CreateNode(blob ? kKindBlob : kKindMemo));
  node->SetParent(file);
  node->SetText(kPropName, externalName);
  node->SetText(kPropLabel, label);
  if (binary) node->SetNumber(kPropBinary, 1);
  node->SetNumber(kPropSize, static_cast<int32_t>(size));
  node->SetNumber(kPropItemNumber, number);
  file->AddField(node);
}

bool AddKeyNode(FileNode* file, bool index, const char* externalName, const char* label,
                uint32_t flags, const std::vector<KeyPart>& parts, int32_t* nextNumber) {
  // All parts are checked before any node is made, so a refused key leaves the file and the
  // counter as they were.
  for (const KeyPart& part : parts) {
    if (part.field == nullptr) return false;
  }
  KeyNode* key = static_cast<KeyNode*>(file->CreateNode(index ? kKindIndex : kKindKey));
  key->SetText(kPropName, externalName);
  key->SetText(kPropLabel, label);
  if (flags & kKeyDup) key->SetNumber(kPropDup, 1);
  if (flags & kKeyOpt) key->SetNumber(kPropOpt, 1);
  if (flags & kKeyPrimary) key->SetNumber(kPropPrimary, 1);
  if (flags & kKeyNocase) key->SetNumber(kPropNocase, 1);
  for (const KeyPart& part : parts) {
    auto* component = static_cast<KeyComponentNode*>(file->CreateNode(kKindKeyComponent));
    component->SetField(part.field);
    if (part.descending) component->SetNumber(kPropDescending, 1);
    if (part.name != nullptr) component->SetText(kPropName, part.name);
    key->AddComponent(component);
  }
  key->SetNumber(kPropItemNumber, (*nextNumber)++);
  file->AddKey(key);
  return true;
}

std::string SafeLabel(const char* text) {
  std::string label;
  for (const char* p = text ? text : ""; *p != '\0'; ++p) {
    char c = *p;
    bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == ':';
    label += word ? c : '_';
  }
  // "2nd name" first becomes "2nd_name", then "_2nd_name". Different names can end up alike: "a b"
  // and "a-b" both give "a_b".
  if (!label.empty() && label[0] >= '0' && label[0] <= '9') label.insert(0, 1, '_');
  return label;
}

int32_t FieldKindOfType(uint8_t type) {
  if (type == kTypeGroup) return kKindGroup;
  // The first kind with a matching code wins. Entries whose run-time type is 0 are passed over, so
  // type 0 finds nothing here.
  for (int32_t kind = kKindByte; kind <= kKindMemo; ++kind) {
    const FieldTypeInfo* info = FieldTypeInfoFor(kind);
    if (info != nullptr && info->runtimeType != 0 && info->runtimeType == type) return kind;
  }
  return 0;
}

void TakeOutLabelPrefix(FileNode* file, PrefixScope scope) {
  std::vector<DictNode*> record;
  CollectRecord(file->record(), &record);
  if (record.empty()) return;
  std::vector<DictNode*> keys;
  for (ChildList* list : {&file->keys(), &file->indexes()}) {
    for (uint32_t i = 0; i < list->Count(); ++i) keys.push_back(list->At(i));
  }
  // Record labels come first, so a key supplies the reference only when no record label has text.
  std::vector<DictNode*> takingPart = record;
  if (scope == PrefixScope::kRecordAndKeys) {
    takingPart.insert(takingPart.end(), keys.begin(), keys.end());
  }

  std::string reference;
  for (DictNode* node : takingPart) {
    if (*node->Label() != '\0') {
      reference = node->Label();
      break;
    }
  }
  if (reference.empty()) return;
  // The length counts the colon: for CUS:Name and CUS:Id it is 4, PRE becomes CUS, and the labels
  // become Name and Id.
  uint32_t common = static_cast<uint32_t>(Qualifier(reference).size());
  for (DictNode* node : takingPart) {
    if (common == 0) break;
    std::string label = node->Label();
    if (!label.empty()) common = SharedQualifierLength(reference, common, label);
  }
  // A length of 1 would be a bare colon and give an empty PRE.
  if (common < 2) return;

  std::string prefix = reference.substr(0, common - 1);
  file->SetText(kPropPrefix, prefix.c_str());
  file->SetPrefixLength(static_cast<int32_t>(common));
  // No test for the prefix is needed here, since every non-empty record label took part in
  // reducing the length. Keys may not have, so they are compared first.
  for (DictNode* node : record) {
    if (*node->Label() != '\0') DropLeading(node, common);
  }
  std::string withColon = reference.substr(0, common);
  for (DictNode* key : keys) {
    if (StartsWithIgnoreCase(key->Label(), withColon)) DropLeading(key, common);
  }
}

}  // namespace dynfile
