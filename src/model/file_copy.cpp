// Copying definitions: keys and their components, and a whole file's structure (which an
// alias takes from the file it stands for). Nodes that other parts of the dictionary point to
// are reused where their label (and, for fields, their kind) is kept.
#include <string>
#include <tuple>
#include <unordered_set>

#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/model_text.h"
#include "model/relations.h"

namespace dynfile {
namespace {

using NodeSet = std::unordered_set<const DictNode*>;

// Moves every item of from into to (which adopts those that from owned).
void MoveAll(ChildList& from, ChildList& to) {
  while (from.Count() > 0) {
    DictNode* node = from.At(0);
    bool owned = from.Owns(node);
    from.RemoveAt(0);
    if (owned) {
      to.AdoptAndAppend(node);
    } else {
      to.Insert(-1, node);
    }
  }
}

// Takes the first node of list whose label equals label (and whose kind is kind, unless kind
// is 0) out of list; the caller owns it. Null when there is none.
DictNode* TakeByLabel(ChildList& list, std::string_view label, int32_t kind) {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    DictNode* node = list.At(i);
    if ((kind == 0 || node->kind() == kind) && SameTextNoCase(TextView(node->Label()), label)) {
      return list.RemoveAt(i);
    }
  }
  return nullptr;
}

// Every node that destroying list will destroy: its owned items and, for groups, their
// members, depth first.
void CollectDoomed(ChildList& list, NodeSet& doomed) {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    DictNode* node = list.At(i);
    if (!list.Owns(node)) continue;
    doomed.insert(node);
    if (node->kind() == kKindGroup)
      CollectDoomed(static_cast<GroupField*>(node)->members(), doomed);
  }
}

KeyNode* RefindKey(FileNode& file, KeyNode* key, const NodeSet& doomed) {
  if (key == nullptr || doomed.count(key) == 0) return key;
  std::string_view label = TextView(key->Label());
  if (KeyNode* found = file.FindKey(label)) return found;
  ChildList& indexes = file.indexes();
  for (uint32_t i = 0; i < indexes.Count(); ++i) {
    auto* index = static_cast<KeyNode*>(indexes.At(i));
    if (SameTextNoCase(TextView(index->Label()), label)) return index;
  }
  return nullptr;
}

FieldType* RefindField(FileNode& file, FieldType* field, const NodeSet& doomed) {
  if (field == nullptr || doomed.count(field) == 0) return field;
  return file.FindField(TextView(field->Label()));
}

void RefindPairs(FileNode& file, ChildList& pairs, const NodeSet& doomed) {
  for (uint32_t i = 0; i < pairs.Count(); ++i) {
    auto* pair = static_cast<FieldPairNode*>(pairs.At(i));
    pair->SetFirst(RefindField(file, pair->first(), doomed));
    pair->SetSecond(RefindField(file, pair->second(), doomed));
  }
}

}  // namespace

void KeyNode::RelinkComponents(FileNode* file) {
  SetFile(file);
  for (uint32_t i = 0; i < components_.Count(); ++i) {
    auto* component = static_cast<KeyComponentNode*>(components_.At(i));
    if (component->field() != nullptr) {
      component->SetField(file ? file->FindField(TextView(component->field()->Label())) : nullptr);
    }
    component->SetKey(this);
  }
}

void KeyNode::CopyKey(KeyNode& other) {
  bool hidden = GetNumber(kPropHide) != 0;
  CopyProperties(other);
  if (hidden) SetNumber(kPropHide, 1);
  components_.Clear();
  ChildList& source = other.components();
  for (uint32_t i = 0; i < source.Count(); ++i) {
    auto* from = static_cast<KeyComponentNode*>(source.At(i));
    DictNode* made =
        file_ ? file_->CreateNode(from->kind()) : CreateModelNode(from->kind(), nullptr);
    auto* component = static_cast<KeyComponentNode*>(made);
    component->SetKey(this);
    component->CopyProperties(*from);
    component->SetField(from->field() && file_ ? file_->FindField(TextView(from->field()->Label()))
                                               : nullptr);
    components_.AdoptAndAppend(component);
  }
}

void FileNode::CopyFileDefinition(FileNode& other) {
  if (&other == this) return;
  bool hidden = GetNumber(kPropHide) != 0;
  std::string prefix = GetText(kPropPrefix);
  CopyProperties(other);
  if (hidden) SetNumber(kPropHide, 1);
  if (!prefix.empty()) SetText(kPropPrefix, prefix.c_str());

  // The old structure waits in temporary lists until the relations have been checked.
  ChildList oldKeys;
  ChildList oldIndexes;
  ChildList oldFields;
  ChildList oldMembers;  // members of reused groups, which get new members
  MoveAll(keys_, oldKeys);
  MoveAll(indexes_, oldIndexes);
  MoveAll(record_, oldFields);

  ChildList& fields = other.record();
  for (uint32_t i = 0; i < fields.Count(); ++i) {
    auto* from = static_cast<FieldType*>(fields.At(i));
    auto* field =
        static_cast<FieldType*>(TakeByLabel(oldFields, TextView(from->Label()), from->kind()));
    if (field == nullptr) {
      field = static_cast<FieldType*>(CreateNode(from->kind()));
    } else if (field->kind() == kKindGroup) {
      static_cast<GroupField*>(field)->ReleaseMembersInto(oldMembers);
    }
    field->SetParent(this);
    field->Assign(*from, false);
    record_.AdoptAndAppend(field);
  }

  for (auto [source, target, old] : {std::tuple{&other.keys(), &keys_, &oldKeys},
                                     std::tuple{&other.indexes(), &indexes_, &oldIndexes}}) {
    for (uint32_t i = 0; i < source->Count(); ++i) {
      auto* from = static_cast<KeyNode*>(source->At(i));
      auto* key = static_cast<KeyNode*>(TakeByLabel(*old, TextView(from->Label()), 0));
      if (key == nullptr) key = static_cast<KeyNode*>(CreateNode(from->kind()));
      key->RelinkComponents(this);
      key->CopyKey(*from);
      target->AdoptAndAppend(key);
    }
  }

  if (dictionary_ != nullptr) {
    dictionary_->CheckRelations();
    // The relations that passed were checked by name; those that still point at an old node
    // (one of another kind under the same label, say) now get the new one of that name.
    NodeSet doomed;
    for (ChildList* list : {&oldFields, &oldMembers, &oldKeys, &oldIndexes}) {
      CollectDoomed(*list, doomed);
    }
    ChildList& relations = dictionary_->relations();
    for (uint32_t i = 0; i < relations.Count() && !doomed.empty(); ++i) {
      auto* relation = static_cast<RelationNode*>(relations.At(i));
      relation->SetFileKey(RefindKey(*this, relation->fileKey(), doomed));
      relation->SetRelatedKey(RefindKey(*this, relation->relatedKey(), doomed));
      RefindPairs(*this, relation->fileToRelatedPairs(), doomed);
      RefindPairs(*this, relation->relatedToKeyPairs(), doomed);
    }
  }
  // Leaving scope destroys the old nodes that were not reused.
}

}  // namespace dynfile
