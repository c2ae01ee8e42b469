// Relations: binding to a dictionary by name, and the RELATION block statement.
#include "model/relations.h"

#include <string>

#include "dictreader/keywords.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/model_text.h"
#include "model/node_defaults.h"
#include "model/text_writer.h"

namespace dynfile {
namespace {

// The field of file labelled as field is, or null.
FieldType* RefindField(FileNode* file, FieldType* field) {
  // The match is by label alone, so the result may be a different object from the field passed in.
  // That field is still read here and must be alive.
  if (file == nullptr || field == nullptr) return nullptr;
  return file->FindField(TextView(field->Label()));
}

// Writes one key line of a RELATION block, one level deeper than the block, such as "Orders
// FILE(ORD:ByDate)". A side without a file gives no line at all, while a side with a file but no
// key gives empty parentheses.
void WriteKeySide(DynStr& out, FileNode* file, KeyNode* key, uint32_t keyword, uint32_t flags) {
  if (file == nullptr) return;
  out.cat("\r\n");
  // Taken after the CR LF and before the label, so that the label's own width counts towards the
  // column PadLine fills up to.
  uint32_t lineStart = out.len();
  out.cat(file->Label());
  out.catc(' ');
  PadLine(out, lineStart, WithDepth(flags, WriterDepth(flags) + 1));
  WriteKeyword(out, keyword);
  out.catc('(');
  if (key != nullptr) {
    // Only the prefix depends on the key having a file. The colon is written in either case, so a
    // key without a file appears as ":ByDate".
    if (key->file() != nullptr) out.cat(key->file()->GetText(kPropPrefix));
    out.catc(':');
    out.cat(key->Label());
  }
  out.catc(')');
}

// Writes one side of a FIELD pair. A null field is a valid state meaning that nothing is linked,
// and it must still fill its place between the parentheses.
void WritePairField(DynStr& out, FieldType* field) {
  if (field != nullptr) {
    field->WriteQualifiedName(out, 0);
  } else {
    WriteKeyword(out, kKwNolink);
  }
}

// Writes one block of pairs with its own END. For a relation at depth 1, the block keyword and its
// END stand at level 2 and the FIELD lines at level 3. A block without pairs is still written, as
// keyword and END.
void WritePairBlock(DynStr& out, ChildList& pairs, uint32_t keyword, uint32_t flags) {
  uint32_t depth = WriterDepth(flags);
  out.cat("\r\n");
  PadLine(out, out.len(), WithDepth(flags, depth + 1));
  WriteKeyword(out, keyword);
  for (uint32_t i = 0; i < pairs.Count(); ++i) {
    auto* pair = static_cast<FieldPairNode*>(pairs.At(i));
    out.cat("\r\n");
    PadLine(out, out.len(), WithDepth(flags, depth + 2));
    WriteKeyword(out, kKwField);
    out.catc('(');
    WritePairField(out, pair->first());
    out.catc(',');
    WritePairField(out, pair->second());
    out.catc(')');
  }
  EndLine(out, WithDepth(flags, depth + 1));
}

}  // namespace

FieldPairNode::FieldPairNode()
    : DictNode(kKindFieldPair, nullptr), relation_(nullptr), first_(nullptr), second_(nullptr) {}

// A new relation has no files, keys or dictionary and counts as ONE:MANY until the setters or
// BindRelation change that.
RelationNode::RelationNode()
    : DictNode(kKindRelation, DefaultsForKind(kKindRelation)),
      dictionary_(nullptr),
      fileKey_(nullptr),
      relatedKey_(nullptr),
      file_(nullptr),
      relatedFile_(nullptr),
      type_(kOneToMany) {}

RelationNode::~RelationNode() = default;

uint32_t RelationNode::KeywordId() const { return kKwRelation; }

void RelationNode::AddPair(ChildList& list, FieldPairNode* pair) {
  pair->SetRelation(this);
  list.AdoptAndAppend(pair);
}

// Moves the links over by name, files and keys first and pair fields after them. The labels are
// read from the objects the relation points to now, so the old files, keys and fields must stay
// alive until this returns. With a null dictionary, the files and keys become null.
void RelationNode::BindRelation(DictionaryRoot* dictionary) {
  if (file_ != nullptr) {
    FileNode* file = dictionary ? dictionary->FindFile(TextView(file_->Label())) : nullptr;
    if (fileKey_ != nullptr) {
      // The key is looked for only in the newly found file, so a key with the same label in
      // another file is not taken. When the file was not found, its key is dropped with it.
      fileKey_ = file ? file->FindKey(TextView(fileKey_->Label())) : nullptr;
    }
    file_ = file;
  }
  if (relatedFile_ != nullptr) {
    FileNode* file = dictionary ? dictionary->FindFile(TextView(relatedFile_->Label())) : nullptr;
    if (relatedKey_ != nullptr) {
      relatedKey_ = file ? file->FindKey(TextView(relatedKey_->Label())) : nullptr;
    }
    relatedFile_ = file;
  }
  dictionary_ = dictionary;
  // This must follow the replacement of both file pointers, because the fields are looked up in
  // the new files. A field whose label is no longer there becomes null and is then written as
  // NOLINK.
  for (uint32_t i = 0; i < fileToRelated_.Count(); ++i) {
    auto* pair = static_cast<FieldPairNode*>(fileToRelated_.At(i));
    if (pair->first() != nullptr && file_ != nullptr) {
      pair->SetFirst(RefindField(file_, pair->first()));
    }
    if (pair->second() != nullptr && relatedFile_ != nullptr) {
      pair->SetSecond(RefindField(relatedFile_, pair->second()));
    }
    pair->SetRelation(this);
  }
  for (uint32_t i = 0; i < relatedToKey_.Count(); ++i) {
    auto* pair = static_cast<FieldPairNode*>(relatedToKey_.At(i));
    // The sides are swapped compared with the loop above: in this list the first field belongs to
    // the related file and the second to the relation's own file.
    if (pair->first() != nullptr && relatedFile_ != nullptr) {
      pair->SetFirst(RefindField(relatedFile_, pair->first()));
    }
    if (pair->second() != nullptr && file_ != nullptr) {
      pair->SetSecond(RefindField(file_, pair->second()));
    }
    pair->SetRelation(this);
  }
}

// Writes the head line, the two key lines, the two pair blocks and a closing END at the relation's
// own depth. The helpers start each of their lines with CR LF themselves, so no line break is
// written between the calls.
void RelationNode::WriteText(DynStr& out, uint32_t flags) {
  uint32_t depth = WriterDepth(flags);
  uint32_t lineStart = out.len();
  if (flags & kWriteLabels) {
    out.cat(Label());
    out.catc(' ');
  }
  PadLine(out, lineStart, flags);
  WriteKeyword(out, kKwRelation);
  out.catc(',');
  // Every type value other than kManyToOne is written as ONE:MANY.
  WriteKeyword(out, type_ == kManyToOne ? kKwManyOne : kKwOneMany);
  WriteKeySide(out, file_, fileKey_, kKwFile, flags);
  WriteKeySide(out, relatedFile_, relatedKey_, kKwRelatedFile, flags);
  WritePairBlock(out, fileToRelated_, kKwFileToRelatedKey, flags);
  WritePairBlock(out, relatedToKey_, kKwRelatedFileToKey, flags);
  EndLine(out, WithDepth(flags, depth));
}

}  // namespace dynfile

namespace dynfile {
namespace {

// Whether file can still be found in root by its label.
bool FileFound(DictionaryRoot& root, FileNode* file) {
  // A side that was not set has nothing to lose, so null counts as found. KeyFound and FieldFound
  // treat null the same way.
  return file == nullptr || root.FindFile(TextView(file->Label())) != nullptr;
}

// Whether key can still be found by its qualified name "PRE:label". A key of a file without
// prefix has no qualified name that tells its file; it is looked for in its file instead.
bool KeyFound(DictionaryRoot& root, KeyNode* key) {
  if (key == nullptr) return true;
  FileNode* file = key->file();
  std::string prefix = file ? file->GetText(kPropPrefix) : "";
  // A key without a file also comes here, since its prefix is taken as empty; no file can then be
  // found, and the answer is false.
  if (prefix.empty()) {
    FileNode* found = file ? root.FindFile(TextView(file->Label())) : nullptr;
    return found != nullptr && found->FindKey(TextView(key->Label())) != nullptr;
  }
  // Prefix "ORD" and label "ByDate" give the name "ORD:ByDate", which is looked up in the whole
  // root rather than in one file.
  std::string name = prefix + ":" + key->Label();
  return root.FindQualifiedKey(name) != nullptr;
}

// The same for a field, by its qualified name, or in its file when that has no prefix.
bool FieldFound(DictionaryRoot& root, FieldType* field) {
  if (field == nullptr) return true;
  FileNode* file = field->parent();
  // Only a field that has a parent with an empty prefix is looked up through its file. A field
  // without a parent goes on to the lookup by qualified name.
  if (file != nullptr && *file->GetText(kPropPrefix) == '\0') {
    FileNode* found = root.FindFile(TextView(file->Label()));
    return found != nullptr && found->FindField(TextView(field->Label())) != nullptr;
  }
  return root.FindQualifiedField(field->QualifiedName()) != nullptr;
}

// Tests names, not pointers, so a relation still holds after a file was replaced by one with the
// same labels. The old objects are read for their names and must not have been freed yet.
bool RelationHolds(DictionaryRoot& root, RelationNode& relation) {
  if (!FileFound(root, relation.file()) || !FileFound(root, relation.relatedFile())) return false;
  if (!KeyFound(root, relation.fileKey()) || !KeyFound(root, relation.relatedKey())) return false;
  ChildList& pairs = relation.relatedToKeyPairs();
  for (uint32_t i = 0; i < pairs.Count(); ++i) {
    auto* pair = static_cast<FieldPairNode*>(pairs.At(i));
    if (!FieldFound(root, pair->first()) || !FieldFound(root, pair->second())) return false;
  }
  return true;
}

}  // namespace

void DictionaryRoot::CheckRelations() {
  // Runs from the last entry to the first, so a removal shifts only entries already visited. With
  // three relations, removing index 1 moves the old index 2 down, and the loop goes on with index
  // 0. An empty list ends the loop at once, before the unsigned index is used.
  for (uint32_t i = relations_.Count(); i-- > 0;) {
    auto* relation = static_cast<RelationNode*>(relations_.At(i));
    if (RelationHolds(*this, *relation)) continue;
    // Ownership must be asked while the relation is still in the list. After RemoveAt, the
    // relation is deleted here only if the list owned it.
    bool owned = relations_.Owns(relation);
    relations_.RemoveAt(i);
    if (owned) delete relation;
  }
}

}  // namespace dynfile
