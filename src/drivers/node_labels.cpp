#include "drivers/node_labels.h"

#include <string>
#include <vector>

#include "dynfile/definition_model.h"
#include "model/field_types.h"
#include "model/file_node.h"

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

void DropLeading(DictNode* node, size_t n) {
  std::string label = node->Label();
  node->SetText(kPropLabel, label.size() > n ? label.c_str() + n : "");
}

}  // namespace

int32_t FieldKindOfType(uint8_t type) {
  if (type == kTypeGroup) return kKindGroup;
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
  uint32_t common = static_cast<uint32_t>(Qualifier(reference).size());
  for (DictNode* node : takingPart) {
    if (common == 0) break;
    std::string label = node->Label();
    if (!label.empty()) common = SharedQualifierLength(reference, common, label);
  }
  if (common < 2) return;

  std::string prefix = reference.substr(0, common - 1);
  file->SetText(kPropPrefix, prefix.c_str());
  file->SetPrefixLength(static_cast<int32_t>(common));
  for (DictNode* node : record) {
    if (*node->Label() != '\0') DropLeading(node, common);
  }
  std::string withColon = reference.substr(0, common);
  for (DictNode* key : keys) {
    if (StartsWithIgnoreCase(key->Label(), withColon)) DropLeading(key, common);
  }
}

}  // namespace dynfile
