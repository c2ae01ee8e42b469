// Report views: a VIEW reads a primary file, filtered and ordered, and its JOINs (nested to any
// depth) bring in related files, either through a key (the key's components linked to fields
// of the parent's file) or through a join expression ("a=b AND UPPER(c)=UPPER(d)"). Joins
// keep their links as reference nodes that hold a name next to their pointer: FieldRefNode
// (a field by its qualified name) and FileRefNode (a key by its qualified name).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/dict_node.h"

namespace dynfile {

class DictionaryRoot;
class FieldType;
class FileNode;
class KeyNode;

// A field by name. Resolved when the name is not null.
class FieldRefNode final : public DictNode {
 public:
  // From a field: its file and its qualified name (none when the field has no file).
  explicit FieldRefNode(FieldType* field);
  // From a file and a name: resolved when the file's FindField finds the name.
  FieldRefNode(FileNode* file, std::string_view name);
  ~FieldRefNode() override;

  DictNode* holder() const { return holder_; }
  const char* name() const { return name_; }
  bool Resolves() const { return name_ != nullptr; }

 private:
  DictNode* holder_;
  char* name_;
};

// A key by name: "PRE:label" of a key (the colon also for an empty PRE).
class FileRefNode final : public DictNode {
 public:
  explicit FileRefNode(KeyNode* key);
  ~FileRefNode() override;

  FileNode* file() const { return file_; }
  const char* name() const { return name_; }
  bool Resolves() const { return name_ != nullptr; }

 private:
  FileNode* file_;
  char* name_;
};

// The base of VIEW and JOIN: the file the item reads and the item's joins (owned).
class ViewItem : public DictNode {
 public:
  ~ViewItem() override;
  void WriteChildren(DynStr& out, uint32_t flags) override;

  FileNode* file() const { return file_; }
  void SetFile(FileNode* file) { file_ = file; }
  ChildList& children() { return *children_; }

 protected:
  explicit ViewItem(int32_t kind);

 private:
  FileNode* file_;
  std::unique_ptr<ChildList> children_;
};

class ViewNode final : public ViewItem {
 public:
  explicit ViewNode(DictionaryRoot* dictionary);
  uint32_t KeywordId() const override;
  DictionaryRoot* dictionary() const { return dictionary_; }

  // effectiveFilter (76) = FILTER and RANGE, and under OPT every ORDER expression non-blank.
  void UpdateViewFilter();

 private:
  DictionaryRoot* dictionary_;
};

class JoinNode final : public ViewItem {
 public:
  JoinNode();
  ~JoinNode() override;
  uint32_t KeywordId() const override;
  void WriteText(DynStr& out, uint32_t flags) override;

  // Fields of the parent item's file, and of the join's own file, pair by pair.
  ChildList& linkFields() { return linkFields_; }
  ChildList& ownFields() { return ownFields_; }
  // Case flag of pair i: 1 when the pair compares in upper case.
  uint32_t CaseFlag(uint32_t i) const;
  void SetCaseFlag(uint32_t i, uint32_t flag);
  FileRefNode* keyReference() const { return keyReference_.get(); }

  // Makes this a key join on key: its reference, and one own-field reference per component
  // that has a field.
  void LinkKeyJoin(KeyNode* key);
  // Reads a join condition into pairs of own and link fields; pairs naming fields that do
  // not exist are dropped.
  void ParseJoinExpression(std::string_view text, ViewItem* parent);
  // Writes the pairs back as a join condition ("1" when there are none).
  void WriteJoinExpression(DynStr& out);

 private:
  ChildList linkFields_;
  ChildList ownFields_;
  GrowArray caseFlags_;
  std::unique_ptr<FileRefNode> keyReference_;
};

// "(a)AND(b)" when both are non-empty, else whichever is non-empty.
std::string AndCombine(std::string_view a, std::string_view b);

}  // namespace dynfile
