// Views and joins: reference nodes, key joins, join expressions, the effective filter, and the
// VIEW and JOIN statements.
#include "model/views.h"

#include <cstring>

#include "dictreader/keywords.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/model_text.h"
#include "model/node_defaults.h"
#include "model/text_writer.h"

namespace dynfile {

// Builds the filter text of a view and converts its joins between text and paired field
// references. A view merges its filter, its range and, when its option is set, its order
// expressions into one stored condition. A join is filled either from a key, which supplies only
// the own-side fields, or from a condition text, which supplies both sides, and is written back in
// the matching form. Own fields, link fields and case flags are tied together by index alone, so
// they must grow in step. A join needs its file set before a condition is parsed, because own
// names are looked up there.
std::string AndCombine(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty()) {
    std::string combined = "(";
    combined += a;
    combined += ")AND(";
    combined += b;
    combined += ")";
    return combined;
  }
  return std::string(a.empty() ? b : a);
}

// ---- Reference nodes ----

FieldRefNode::FieldRefNode(FieldType* field)
    : DictNode(kKindFieldRef, nullptr), holder_(nullptr), name_(nullptr) {
  // Without a parent both members stay null, and the reference counts as unresolved.
  if (field == nullptr || field->parent() == nullptr) return;
  holder_ = field->parent();
  name_ = CopyModelText(field->QualifiedName());
}

FieldRefNode::FieldRefNode(FileNode* file, std::string_view name)
    : DictNode(kKindFieldRef, nullptr), holder_(file), name_(nullptr) {
  // The holder is kept even when the name is not found; only the null name marks the reference as
  // unresolved.
  if (file != nullptr && !name.empty() && file->FindField(name) != nullptr) {
    name_ = CopyModelText(name);
  }
}

FieldRefNode::~FieldRefNode() { FreeModelText(name_); }

FileRefNode::FileRefNode(KeyNode* key)
    : DictNode(kKindKeyRef, nullptr), file_(nullptr), name_(nullptr) {
  if (key == nullptr || key->file() == nullptr) return;
  file_ = key->file();
  std::string name = file_->GetText(kPropPrefix);
  name += ':';
  name += key->Label();
  name_ = CopyModelText(name);
}

FileRefNode::~FileRefNode() { FreeModelText(name_); }

// ---- ViewItem ----

ViewItem::ViewItem(int32_t kind)
    : DictNode(kind, DefaultsForKind(kind)), file_(nullptr), children_(new ChildList()) {}

ViewItem::~ViewItem() = default;

void ViewItem::WriteChildren(DynStr& out, uint32_t flags) {
  uint32_t depth = WriterDepth(flags);
  for (uint32_t i = 0; i < children_->Count(); ++i) {
    out.cat("\r\n");
    // Each nesting level adds one to the depth carried in flags, while the closing EndLine uses
    // the parent's own.
    children_->At(i)->WriteText(out, WithDepth(flags, depth + 1));
  }
  EndLine(out, flags);
}

// ---- ViewNode ----

ViewNode::ViewNode(DictionaryRoot* dictionary) : ViewItem(kKindView), dictionary_(dictionary) {}

uint32_t ViewNode::KeywordId() const { return kKwView; }

// With filter "A>1", no range, OPT set and order "-UPPER(N),C", the result is
// "((A>1)AND(N<>''))AND(C<>'')".
void ViewNode::UpdateViewFilter() {
  std::string filter = AndCombine(TextView(GetText(kPropFilter)), TextView(GetText(kPropRange)));
  if (GetNumber(kPropOpt) != 0) {
    std::string order = GetText(kPropOrder);
    size_t start = 0;
    while (start <= order.size()) {
      size_t comma = order.find(',', start);
      if (comma == std::string::npos) comma = order.size();
      std::string_view piece(order.data() + start, comma - start);
      // Advancing before the continue checks keeps an empty piece from looping forever. After the
      // last piece start is size + 1, which ends the loop.
      start = comma + 1;
      if (piece.empty()) continue;
      if (piece.front() == '-') piece.remove_prefix(1);
      if (StartsWithNoCase(piece, "UPPER(")) {
        piece.remove_prefix(6);
        if (!piece.empty() && piece.back() == ')') piece.remove_suffix(1);
      }
      // A bare "-" or "UPPER()" is empty by now and would add a condition without a field.
      if (piece.empty()) continue;
      std::string condition(piece);
      condition += "<>''";
      filter = AndCombine(filter, condition);
    }
  }
  SetText(kPropEffectiveFilter, filter.c_str());
}

// ---- JoinNode ----

JoinNode::JoinNode() : ViewItem(kKindJoin), caseFlags_(sizeof(uint32_t)) {}

JoinNode::~JoinNode() = default;

uint32_t JoinNode::KeywordId() const { return kKwJoin; }

uint32_t JoinNode::CaseFlag(uint32_t i) const {
  const void* place = caseFlags_.Peek(i);
  // A pair whose flag was never stored compares with case.
  if (place == nullptr) return 0;
  uint32_t flag;
  std::memcpy(&flag, place, sizeof flag);
  return flag;
}

void JoinNode::SetCaseFlag(uint32_t i, uint32_t flag) {
  std::memcpy(caseFlags_.At(i), &flag, sizeof flag);
}

void JoinNode::LinkKeyJoin(KeyNode* key) {
  // Dropping the old reference first means a key that does not resolve leaves none, and WriteText
  // then uses the expression form.
  keyReference_.reset();
  auto reference = std::make_unique<FileRefNode>(key);
  if (reference->Resolves()) keyReference_ = std::move(reference);
  if (key == nullptr) return;
  ChildList& components = key->components();
  for (uint32_t i = 0; i < components.Count(); ++i) {
    auto* component = static_cast<KeyComponentNode*>(components.At(i));
    if (component->field() == nullptr) continue;
    auto* own = new FieldRefNode(component->field());
    if (!own->Resolves()) {
      delete own;
      continue;
    }
    // The count before the append is the index the new field will get. Link fields are not added
    // here, so they must follow in the same component order.
    SetCaseFlag(ownFields_.Count(), key->GetNumber(kPropNocase) != 0 ? 1 : 0);
    ownFields_.AdoptAndAppend(own);
  }
}

// Blanks are skipped and each separator closes a pair: "UPPER(c)=UPPER(d) AND a=b" gives own c
// with link d, flag 1, then own a with link b, flag 0.
void JoinNode::ParseJoinExpression(std::string_view text, ViewItem* parent) {
  std::string left;
  std::string right;
  bool onRight = false;
  uint32_t caseFlag = 0;
  size_t i = 0;
  for (;;) {
    bool atEnd = i >= text.size();
    char c = atEnd ? '\0' : text[i];
    if (!atEnd && c == ' ') {
      ++i;
      continue;
    }
    bool comma = !atEnd && c == ',';
    if (!atEnd && StartsWithNoCase(text.substr(i), "AND ")) {
      comma = true;
      i += 3;  // the fourth is passed below
    }
    // The end of the text acts as a separator too, so the last pair is stored before returning.
    if (comma || atEnd) {
      if (!left.empty() && !right.empty()) {
        auto* own = new FieldRefNode(file(), left);
        FieldRefNode* link = nullptr;
        if (own->Resolves()) link = new FieldRefNode(parent ? parent->file() : nullptr, right);
        if (link != nullptr && link->Resolves()) {
          // Both sides have resolved by now, so the two lists grow together and the flag lands on
          // the same index.
          SetCaseFlag(linkFields_.Count(), caseFlag);
          linkFields_.AdoptAndAppend(link);
          ownFields_.AdoptAndAppend(own);
        } else {
          delete link;
          delete own;
        }
      }
      if (atEnd) return;
      left.clear();
      right.clear();
      onRight = false;
      caseFlag = 0;
      ++i;
      continue;
    }
    std::string& side = onRight ? right : left;
    if (c == '=') {
      onRight = true;
    } else if (c == '(') {
      // The text before a parenthesis is dropped as a function name, and only UPPER is remembered.
      // The flag covers the whole pair, so "a=UPPER(b)" is written back as "UPPER(a)=UPPER(b)".
      if (SameTextNoCase(side, "UPPER")) caseFlag = 1;
      side.clear();
    } else if (c != ')') {
      side += c;
    }
    ++i;
  }
}

void JoinNode::WriteJoinExpression(DynStr& out) {
  uint32_t n = linkFields_.Count();
  if (n == 0) {
    out.catc('1');
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    auto* link = static_cast<FieldRefNode*>(linkFields_.At(i));
    if (link == nullptr) return;
    auto* own = static_cast<FieldRefNode*>(ownFields_.At(i));
    if (own != nullptr) {
      const char* ownName = own->name() ? own->name() : "";
      const char* linkName = link->name() ? link->name() : "";
      if (CaseFlag(i) != 0) {
        out.cat("UPPER(");
        out.cat(ownName);
        out.cat(")=UPPER(");
        out.cat(linkName);
        out.catc(')');
      } else {
        out.cat(ownName);
        out.catc('=');
        out.cat(linkName);
      }
    }
    if (i != n - 1) out.cat(" AND ");
  }
}

void JoinNode::WriteText(DynStr& out, uint32_t flags) {
  PadLine(out, out.len(), flags);
  WriteKeyword(out, kKwJoin);
  out.catc('(');
  // The key form lists only link fields, as the key itself implies the own side; without a key the
  // pairs go out as a quoted condition.
  if (keyReference_ != nullptr && keyReference_->name() != nullptr) {
    out.cat(keyReference_->name());
    for (uint32_t i = 0; i < linkFields_.Count(); ++i) {
      auto* link = static_cast<FieldRefNode*>(linkFields_.At(i));
      // The comma is written even for a link without a name, so later fields keep their component
      // positions.
      out.catc(',');
      if (link->name() != nullptr) out.cat(link->name());
    }
  } else {
    if (file() != nullptr) out.cat(file()->Label());
    out.cat(",'");
    WriteJoinExpression(out);
    out.catc('\'');
  }
  out.catc(')');
  // The keyword and parentheses are already out, so only the attributes are requested.
  WriteStatement(*this, out, flags | kWriteAttributesOnly);
  if (flags & (kWriteChildren | kWriteLabels | kWriteIndent2)) WriteChildren(out, flags);
}

}  // namespace dynfile
