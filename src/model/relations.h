// RelationNode and FieldPairNode: a relation between two files of a dictionary, through a key
// on each side and pairs of linked fields. Every link is a plain pointer into the dictionary
// and is also recoverable by name, which is how relations survive a file definition being
// replaced (BindRelation, DictionaryRoot::CheckRelations).
#pragma once

#include <cstdint>

#include "model/dict_node.h"

namespace dynfile {

class DictionaryRoot;
class FieldType;
class FileNode;
class KeyNode;
class RelationNode;

// One FIELD line of a relation block; a null field stands for NOLINK. In a file-to-related
// pair the first field is on the FILE side; in a related-to-key pair it is on the
// RELATED_FILE side.
class FieldPairNode final : public DictNode {
 public:
  FieldPairNode();

  RelationNode* relation() const { return relation_; }
  void SetRelation(RelationNode* relation) { relation_ = relation; }
  FieldType* first() const { return first_; }
  FieldType* second() const { return second_; }
  void SetFirst(FieldType* field) { first_ = field; }
  void SetSecond(FieldType* field) { second_ = field; }

 private:
  RelationNode* relation_;
  FieldType* first_;
  FieldType* second_;
};

class RelationNode final : public DictNode {
 public:
  // The relation type: MANY:ONE, else ONE:MANY.
  static constexpr int32_t kManyToOne = 1;
  static constexpr int32_t kOneToMany = 0;

  RelationNode();
  ~RelationNode() override;

  uint32_t KeywordId() const override;
  void WriteText(DynStr& out, uint32_t flags) override;

  DictionaryRoot* dictionary() const { return dictionary_; }
  KeyNode* fileKey() const { return fileKey_; }
  KeyNode* relatedKey() const { return relatedKey_; }
  FileNode* file() const { return file_; }
  FileNode* relatedFile() const { return relatedFile_; }
  int32_t type() const { return type_; }
  void SetFileKey(KeyNode* key) { fileKey_ = key; }
  void SetRelatedKey(KeyNode* key) { relatedKey_ = key; }
  void SetFile(FileNode* file) { file_ = file; }
  void SetRelatedFile(FileNode* file) { relatedFile_ = file; }
  void SetType(int32_t type) { type_ = type; }
  // The RELATED_FILE_TO_KEY and FILE_TO_RELATED_KEY blocks; the relation owns the pairs.
  ChildList& relatedToKeyPairs() { return relatedToKey_; }
  ChildList& fileToRelatedPairs() { return fileToRelated_; }
  // Binds the pair to this relation, then adopts and appends it to list.
  void AddPair(ChildList& list, FieldPairNode* pair);

  // Binds the relation to dictionary: its files, keys and pair fields are found again there
  // by the labels of the ones it had (none where a name is not found).
  void BindRelation(DictionaryRoot* dictionary);

 private:
  DictionaryRoot* dictionary_;
  KeyNode* fileKey_;
  KeyNode* relatedKey_;
  FileNode* file_;
  FileNode* relatedFile_;
  int32_t type_;
  ChildList relatedToKey_;
  ChildList fileToRelated_;
};

}  // namespace dynfile
