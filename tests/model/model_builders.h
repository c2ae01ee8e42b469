// Small builders for model tests: a dictionary with files, fields and keys made the way the
// reader makes them (through the root's factory, bound to their file, numbered).
#pragma once

#include <string>
#include <string_view>

#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "runtime/value_stack.h"

namespace modeltest {

using namespace dynfile;

inline std::string Text(const DynStr& s) { return std::string(s.str(), s.len()); }

// A FILE labelled label with PRE prefix (and its prefix mark), appended to the root's files.
inline FileNode* AddFile(DictionaryRoot& root, std::string_view label,
                         std::string_view prefix = "") {
  FileNode* file = root.NewFile();
  file->SetText(kPropLabel, std::string(label).c_str());
  if (!prefix.empty()) {
    file->SetText(kPropPrefix, std::string(prefix).c_str());
    file->SetPrefixLength(static_cast<int32_t>(prefix.size()) + 1);
  }
  root.files().AdoptAndAppend(file);
  return file;
}

// A field of kind labelled label, appended to the file's record or to group's members.
inline FieldType* AddField(FileNode* file, int32_t kind, std::string_view label,
                           GroupField* group = nullptr) {
  FieldType* field = static_cast<FieldType*>(file->CreateNode(kind));
  field->SetText(kPropLabel, std::string(label).c_str());
  if (group != nullptr) {
    group->AddMember(field);
  } else {
    file->AddField(field);
  }
  return field;
}

// A KEY (or INDEX) labelled label with number 20001 + n and components on the named fields.
inline KeyNode* AddKey(FileNode* file, std::string_view label, int32_t n,
                       std::initializer_list<std::string_view> fields = {}, bool index = false) {
  KeyNode* key = static_cast<KeyNode*>(file->CreateNode(index ? kKindIndex : kKindKey));
  key->SetText(kPropLabel, std::string(label).c_str());
  key->SetNumber(kPropItemNumber, 20001 + n);
  for (std::string_view name : fields) {
    auto* component = static_cast<KeyComponentNode*>(file->CreateNode(kKindKeyComponent));
    component->SetText(kPropName, std::string(name).c_str());
    component->SetField(file->FindField(name));
    key->AddComponent(component);
  }
  file->AddKey(key);
  return key;
}

}  // namespace modeltest
