// The dictionary root: its lists, the node factory, the host hooks and the lookups by name.
#include "model/dictionary_root.h"

#include <cstring>

#include "dictreader/keywords.h"
#include "errors/error_reporting.h"
#include "model/data_items.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/model_text.h"
#include "model/node_defaults.h"
#include "model/relations.h"
#include "model/text_writer.h"
#include "model/views.h"

namespace dynfile {
namespace {
// Creates the nodes of a dictionary from kind codes and finds its files, views, fields and keys by
// name. NewFile, NewField and NewKey pass through CreateNode to CreateModelNode, which uses the
// dictionary's arena while that is open and the pool otherwise; they do not put the node in a list
// themselves. Lookups of qualified names first settle on one file by its prefix and then ask that
// file alone. The host hooks have neutral answers here.
constexpr int32_t kUnknownKindCode = 42;
}  // namespace

// ---- NamedValues ----

const char* NamedValues::Lookup(std::string_view name) const {
  for (const auto& [key, value] : values_) {
    // The pointer belongs to the stored string, so a later Set can make it stale. A missing name
    // and an empty value both read as "".
    if (SameTextNoCase(key, name)) return value.c_str();
  }
  return "";
}

void NamedValues::Set(std::string_view name, std::string_view value) {
  for (auto& [key, old] : values_) {
    if (SameTextNoCase(key, name)) {
      // The key keeps its first spelling: setting "Path" and then "PATH" leaves one entry, "Path",
      // with the second value.
      old = value;
      return;
    }
  }
  values_.emplace_back(std::string(name), std::string(value));
}

// ---- The factory ----

DictNode* CreateModelNode(int32_t kind, DictionaryRoot* dictionary) {
  // The nodes of a dictionary being loaded are laid out in its arena, in the order they are
  // made.
  ModelArena* arena =
      dictionary != nullptr && dictionary->arena().open() ? &dictionary->arena() : nullptr;
  // Field kinds are tried first; null means the kind is not a field and the switch decides.
  if (FieldType* field = NewFieldOfKind(kind, arena)) return field;
  switch (kind) {
    case kKindFile:
      return new (arena) FileNode(dictionary);
    case kKindKey:
      return new (arena) KeyNode();
    case kKindIndex:
      return new (arena) IndexNode();
    case kKindKeyComponent:
      return new (arena) KeyComponentNode();
    case kKindRelation:
      return new (arena) RelationNode();
    case kKindFieldPair:
      return new (arena) FieldPairNode();
    case kKindJoin:
      return new (arena) JoinNode();
    case kKindView:
      return new (arena) ViewNode(dictionary);
    case kKindDictionaryInfo:
      return new (arena) DictionaryInfoNode(dictionary);
    case kKindExternal:
      return new (arena) ExternalNode();
    case kKindFormula:
      return new (arena) FormulaNode();
    case kKindTotal:
      return new (arena) TotalNode();
    case kKindRuntime:
      return new (arena) RuntimeNode();
    default:
      // No return follows, since the system error does not come back.
      ReportSystemError(kUnknownKindCode);
  }
}

// ---- DictionaryRoot ----

DictionaryRoot::DictionaryRoot() : DictNode(kKindRoot, DefaultsForKind(kKindRoot)) {}

// Clearing the lists by hand fixes the order, whatever order the members are declared in.
DictionaryRoot::~DictionaryRoot() {
  // Relations and views point into the files; they go first.
  relations_.Clear();
  views_.Clear();
  files_.Clear();
}

void DictionaryRoot::WriteText(DynStr& out, uint32_t) {
  const char* description = GetText(kPropDescription);
  // An empty description writes no statement at all, rather than one with empty parentheses.
  if (*description == '\0') return;
  WriteKeyword(out, kKwDescription);
  out.catc('(');
  QuoteText(out, description);
  out.cat(")\r\n");
}

DictNode* DictionaryRoot::CreateNode(int32_t kind) { return CreateModelNode(kind, this); }

// These defaults ignore their arguments, so the caller's buffers stay as they were.
int32_t DictionaryRoot::AskPassword(char*, uint32_t) { return 0; }
int32_t DictionaryRoot::LocateFile(const char*, const char*, char*, uint32_t) { return 0; }
int32_t DictionaryRoot::NameValue(const char*, char*, uint32_t) { return 0; }
int32_t DictionaryRoot::Confirm(const char*) { return 0; }
void DictionaryRoot::ShowProgress(const char*) {}
// Unlike the other hooks with a result, this one answers 1, so work goes on when no host steps in.
int32_t DictionaryRoot::MayContinue() { return 1; }
void DictionaryRoot::EndProgress() {}

FileNode* DictionaryRoot::NewFile() { return static_cast<FileNode*>(CreateNode(kKindFile)); }

FieldType* DictionaryRoot::NewField(int32_t kind) {
  // The check must precede the cast: kind ',' would otherwise produce a KeyNode and be treated as
  // a FieldType.
  if (!IsFieldKind(kind)) ReportSystemError(kUnknownKindCode);
  return static_cast<FieldType*>(CreateNode(kind));
}

KeyNode* DictionaryRoot::NewKey(bool index) {
  return static_cast<KeyNode*>(CreateNode(index ? kKindIndex : kKindKey));
}

FileNode* DictionaryRoot::FindFile(std::string_view label) {
  // Without this test an empty label would match the first file that has no label.
  if (label.empty()) return nullptr;
  for (uint32_t i = 0; i < files_.Count(); ++i) {
    auto* file = static_cast<FileNode*>(files_.At(i));
    if (SameTextNoCase(TextView(file->Label()), label)) return file;
  }
  return nullptr;
}

ViewNode* DictionaryRoot::FindView(std::string_view label) {
  if (label.empty()) return nullptr;
  for (uint32_t i = 0; i < views_.Count(); ++i) {
    auto* view = static_cast<ViewNode*>(views_.At(i));
    if (SameTextNoCase(TextView(view->Label()), label)) return view;
  }
  return nullptr;
}

FileNode* DictionaryRoot::FindFileFor(std::string_view name) {
  if (name.empty()) return nullptr;
  FileNode* best = nullptr;
  int32_t bestLength = 0;
  for (uint32_t i = 0; i < files_.Count(); ++i) {
    auto* file = static_cast<FileNode*>(files_.At(i));
    int32_t length = file->prefixLength();
    // The length counts the colon: prefix "CUS" has 4. A name must be longer than that, so "CUS:"
    // alone matches no prefix.
    if (length <= 0 || static_cast<size_t>(length) >= name.size()) continue;
    // For "CUS:Name" and length 4, name[3] is the colon and the head compared below is "CUS".
    if (name[length - 1] != ':') continue;
    // The first length - 1 characters of the name against PRE, as strnicmp compares.
    std::string_view prefix = TextView(file->GetText(kPropPrefix));
    std::string_view head = name.substr(0, length - 1);
    if (prefix.size() < head.size() || !StartsWithNoCase(prefix, head)) continue;
    // The longest prefix wins: for "A:B:Id", prefix "A:B" (4) beats "A" (2). Between equal lengths
    // the later file wins.
    if (length >= bestLength) {
      best = file;
      bestLength = length;
    }
  }
  if (best != nullptr) return best;
  // A name that fits no prefix goes to the first file without one; if every file has a prefix, the
  // result is null.
  for (uint32_t i = 0; i < files_.Count(); ++i) {
    auto* file = static_cast<FileNode*>(files_.At(i));
    if (file->prefixLength() <= 0) return file;
  }
  return nullptr;
}

FieldType* DictionaryRoot::FindQualifiedField(std::string_view name) {
  FileNode* file = FindFileFor(name);
  // The whole name is passed on, prefix included. If the chosen file lacks the field, no other
  // file is tried.
  return file ? file->FindField(name) : nullptr;
}

KeyNode* DictionaryRoot::FindQualifiedKey(std::string_view name) {
  FileNode* file = FindFileFor(name);
  return file ? file->FindKey(name) : nullptr;
}

// ---- DICTIONARY and EXTERNAL ----

DictionaryInfoNode::DictionaryInfoNode(DictionaryRoot* dictionary)
    : DictNode(kKindDictionaryInfo, DefaultsForKind(kKindDictionaryInfo)),
      dictionary_(dictionary) {}

uint32_t DictionaryInfoNode::KeywordId() const { return kKwDictionary; }

ExternalNode::ExternalNode() : DictNode(kKindExternal, DefaultsForKind(kKindExternal)) {}

uint32_t ExternalNode::KeywordId() const { return kKwExternal; }

// Replaces the base's choice of text, picture or arguments: EXTERNAL writes only its size, as a
// number.
void ExternalNode::WriteArguments(DynStr& out) { out.catn(GetNumber(kPropSize)); }

}  // namespace dynfile
