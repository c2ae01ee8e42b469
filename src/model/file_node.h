// FileNode, KeyNode, IndexNode and KeyComponentNode: a FILE definition of the dictionary with
// its keys, indexes and record. The file owns three lists: KEY nodes, INDEX nodes, and the
// record's field nodes (fields, groups, memos and blobs, in declaration order). A key owns
// its components; a component links to a field of the key's file (or to none).
//
// prefixLength is the prefix mark: the length of PRE plus one for the colon when the file's
// fields are qualified with a prefix, 0 when they are not.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/dict_node.h"

namespace dynfile {

class DictionaryRoot;
class FieldType;
class KeyNode;

class FileNode : public DictNode {
 public:
  // dictionary: the root the file belongs to (made its nodes through), or null.
  explicit FileNode(DictionaryRoot* dictionary);
  ~FileNode() override;

  uint32_t KeywordId() const override;
  void WriteChildren(DynStr& out, uint32_t flags) override;

  DictionaryRoot* dictionary() const { return dictionary_; }
  void SetDictionary(DictionaryRoot* dictionary) { dictionary_ = dictionary; }
  ChildList& keys() { return keys_; }
  ChildList& indexes() { return indexes_; }
  ChildList& record() { return record_; }
  int32_t prefixLength() const { return prefixLength_; }
  void SetPrefixLength(int32_t length) { prefixLength_ = length; }

  // Makes a node through the file's dictionary (the model's factory when it has none).
  DictNode* CreateNode(int32_t kind);

  // SetParent(this), then adopted by and appended to the record.
  void AddField(FieldType* field);
  // Binds the key to this file, then adopts and appends it to keys() or, for an INDEX,
  // indexes().
  void AddKey(KeyNode* key);

  // The field named name: a subscript ("[...]") and this file's "PRE:" are removed first;
  // groups are searched through their members. Null when none.
  FieldType* FindField(std::string_view name);
  // The KEY (indexes are not searched) labelled name, with "PRE:" removed first.
  KeyNode* FindKey(std::string_view name);
  // The n-th field (from 0) whose type flags meet mask and that is not hidden, depth first.
  FieldType* FindNth(int32_t n, uint32_t mask);
  // The key or index numbered 20001 + n (keys first, then indexes); with visibleOnly, the
  // n-th of those that are not hidden, counted in number order.
  KeyNode* KeyByNumber(int32_t n, bool visibleOnly);

  // The name without this file's "PRE:" in front (compared without regard to case).
  std::string_view StripPrefix(std::string_view name);

  // Replaces this file's structure by a copy of other's, keeping the nodes that other parts
  // of the dictionary may point to: a field that keeps its label and kind, and a key or index
  // that keeps its label, stay the same node. HIDE, a non-empty PRE and the prefix mark of
  // this file stay. Relations that lost a file, key or linked field are dropped; links of
  // the others that pointed at replaced nodes are found again by name.
  void CopyFileDefinition(FileNode& other);

  // The data file's path as the definition gives it (NAME or the label's first 8 characters,
  // the driver's extension added when it has none) and, for SPANDREX, the table suffix
  // ("\!table") cut from its end. False when the driver has no extension, NAME names a
  // variable, or there is no name. Both buffers hold capacity bytes.
  bool DataFilePath(char* path, char* suffix, uint32_t capacity);
  // The full file name that the file is opened under: variable references of OWNER and NAME
  // are resolved through the dictionary (its named values, then its host), and the data
  // file's path is made absolute. out is also set on some failures (to NAME); it is left
  // alone when a reference cannot be resolved.
  bool FullFileName(char* out, uint32_t capacity);

 private:
  DictionaryRoot* dictionary_;
  ChildList keys_;
  ChildList indexes_;
  ChildList record_;
  int32_t prefixLength_;
};

class KeyComponentNode;

class KeyNode : public DictNode {
 public:
  KeyNode();
  ~KeyNode() override;

  uint32_t KeywordId() const override;
  void WriteArguments(DynStr& out) override;

  FileNode* file() const { return file_; }
  void SetFile(FileNode* file) { file_ = file; }
  ChildList& components() { return components_; }
  // Binds the component to this key, then adopts and appends it.
  void AddComponent(KeyComponentNode* component);
  // Whether an end user may not see the key.
  bool IsHidden();
  // Binds the key to file and links each component again to the field of file that has
  // the label of the component's old field (none when there is none).
  void RelinkComponents(FileNode* file);
  // Copies other's properties (HIDE set here survives) and components, linked to the
  // fields of this key's file with the labels of other's fields.
  void CopyKey(KeyNode& other);

 protected:
  explicit KeyNode(int32_t kind);

 private:
  FileNode* file_;
  ChildList components_;
};

class IndexNode final : public KeyNode {
 public:
  IndexNode();
  uint32_t KeywordId() const override;
};

class KeyComponentNode final : public DictNode {
 public:
  KeyComponentNode();

  KeyNode* key() const { return key_; }
  void SetKey(KeyNode* key) { key_ = key; }
  FieldType* field() const { return field_; }
  void SetField(FieldType* field) { field_ = field; }

 private:
  KeyNode* key_;
  FieldType* field_;
};

}  // namespace dynfile
