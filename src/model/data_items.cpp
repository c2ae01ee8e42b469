// Data items: names, pictures and visibility shared by fields and report items.
#include "model/data_items.h"

#include <cstring>

#include "dictreader/keywords.h"
#include "model/library_settings.h"
#include "model/model_text.h"
#include "model/node_defaults.h"
#include "runtime/value_stack.h"

namespace dynfile {

// Supplies the answers a data item gives by default for its names, picture, prompts and
// visibility. The writers append to the caller's DynStr and never clear it, so their pieces can be
// joined. CopyPictureAndName and QualifiedName go through the virtual writers, so a subclass that
// changes those changes the copies too. FORMULA, TOTAL and RUNTIME differ only in keyword, numeric
// answer and, for TOTAL, in also collecting the item it totals.
DataItem::DataItem(int32_t kind) : DictNode(kind, DefaultsForKind(kind)) {}

void DataItem::WriteQualifiedName(DynStr& out, uint32_t) { out.cat(Label()); }

void DataItem::WriteDisplayName(DynStr& out, uint32_t) {
  if (LibrarySettings().option2) {
    WriteDescribedName(*this, out, 2);
  } else {
    out.cat(Label());
  }
}

int32_t DataItem::IsTemporary() { return 0; }
int32_t DataItem::IsPlaceable() { return 1; }

void DataItem::WritePicture(DynStr& out) {
  const char* own = GetText(kPropPicture);
  if (*own != '\0') {
    out.cat(own);
    return;
  }
  const char* fallback = DefaultPicture();
  // A null or empty default also ends as "@s30", so this method always appends a picture.
  out.cat(fallback && *fallback ? fallback : "@s30");
}

void DataItem::SetPicture(const char* text) {
  std::string_view picture = TextView(text);
  // "n10.2" is stored as "@n10.2", while "@s20" is stored unchanged. Empty text skips the mark,
  // otherwise clearing a picture would store a bare "@".
  if (!picture.empty() && picture.front() != '@') {
    std::string withMark = "@";
    withMark += picture;
    SetText(kPropPicture, withMark.c_str());
  } else {
    SetText(kPropPicture, text);
  }
}

void DataItem::CopyPictureAndName(DictNode* target, uint32_t index) {
  if (target == nullptr) return;
  if (target->HasProperty(kPropPicture)) {
    const char* dictionaryPicture = GetText(kPropDictionaryPicture);
    // The dictionary picture wins over the item's own; only when it is empty does WritePicture
    // choose.
    if (*dictionaryPicture != '\0') {
      std::string copy = dictionaryPicture;
      target->SetText(kPropPicture, copy.c_str());
    } else {
      DynStr picture;
      WritePicture(picture);
      target->SetText(kPropPicture, picture.str());
    }
  }
  if (target->HasProperty(kPropField)) {
    DynStr name;
    WriteQualifiedName(name, index);
    target->SetText(kPropField, name.str());
  }
}

const char* DataItem::DefaultPicture() { return "@s30"; }
int32_t DataItem::ControlKind() { return 10; }
int32_t DataItem::IsNumeric() { return 0; }
int32_t DataItem::IsSelectable() { return 1; }
uint32_t DataItem::TypeFlags() { return kTypeNotField; }

int32_t DataItem::CollectItems(ItemHost*, ChildList* list) {
  // 0 stands for both a null list and an item already listed.
  if (list == nullptr || list->IndexOf(this) != -1) return 0;
  list->Insert(-1, this);
  return 1;
}

bool DataItem::IsHidden() { return LibrarySettings().endUserMode && GetNumber(kPropHide) != 0; }

void DataItem::WriteHeader(DynStr& out, uint32_t n) {
  const char* header = GetText(kPropHeader);
  out.cat(*header ? header : Label());
  if (n != 0) {
    out.catc(' ');
    AppendUnsigned(out, n);
  }
}

void DataItem::WritePrompt(DynStr& out, uint32_t n) {
  std::string prompt = GetText(kPropPrompt);
  if (prompt.empty()) {
    out.cat(Label());
    if (n != 0) {
      out.catc(' ');
      AppendUnsigned(out, n);
    }
    out.cat(kPromptSuffix);
    return;
  }
  // The number goes inside a closing colon: "Phone:" with n 2 gives "Phone 2:", while "Phone"
  // gives "Phone 2". back() needs the non-empty text ensured above.
  if (n != 0 && prompt.back() == ':') {
    prompt.pop_back();
    out.cat(prompt.c_str());
    out.catc(' ');
    AppendUnsigned(out, n);
    out.catc(':');
    return;
  }
  out.cat(prompt.c_str());
  if (n != 0) {
    out.catc(' ');
    AppendUnsigned(out, n);
  }
}

std::string DataItem::QualifiedName() {
  DynStr name;
  WriteQualifiedName(name, 0);
  return std::string(ViewOf(name));
}

// ---- FORMULA, TOTAL, RUNTIME ----

FormulaNode::FormulaNode() : DataItem(kKindFormula) {}
uint32_t FormulaNode::KeywordId() const { return kKwFormula; }
int32_t FormulaNode::IsNumeric() { return 0; }

TotalNode::TotalNode() : DataItem(kKindTotal) {}
uint32_t TotalNode::KeywordId() const { return kKwTotal; }
int32_t TotalNode::IsNumeric() { return 1; }

int32_t TotalNode::CollectItems(ItemHost* host, ChildList* list) {
  // The result speaks for the total alone: if the total was already listed, this returns 0 even
  // when its item is appended below.
  int32_t added = DataItem::CollectItems(host, list);
  if (host != nullptr && list != nullptr) {
    std::string field = GetText(kPropField);
    DictNode* item = host->FindItem(field.c_str());
    // The item is inserted directly, not through its own CollectItems, so a total of a total goes
    // one step only.
    if (item != nullptr && list->IndexOf(item) == -1) list->Insert(-1, item);
  }
  return added;
}

RuntimeNode::RuntimeNode() : DataItem(kKindRuntime) {}
uint32_t RuntimeNode::KeywordId() const { return kKwRuntime; }
int32_t RuntimeNode::IsNumeric() { return 1; }

void WriteDescribedName(DictNode& node, DynStr& out, int32_t mode) {
  std::string description = node.GetText(kPropDescription);
  if (description.empty()) {
    out.cat(node.Label());
    return;
  }
  if (mode == 0) {
    out.cat(node.Label());
    out.cat(" - ");
  }
  // Only the first bar splits: "Cust|Customer|Old" gives "Cust" in mode 2 and "Customer|Old" in
  // the other modes.
  size_t bar = description.find('|');
  if (bar == std::string::npos) {
    out.cat(description.c_str());
  } else if (mode == 2) {
    out.cat(description.substr(0, bar).c_str());
  } else {
    out.cat(description.substr(bar + 1).c_str());
  }
}

}  // namespace dynfile
