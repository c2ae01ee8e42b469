// DataItem: the base of everything that carries a value in a dictionary or report library:
// the record's fields (FieldType, field_types.h) and the report library's FORMULA, TOTAL and
// RUNTIME items, which have no storage. A data item knows its qualified and display names, its
// picture, its type flags, and whether an end user may see it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/dict_node.h"

namespace dynfile {

// TypeFlags bits. Every field has exactly one of the three shape bits; memos and blobs are
// told from record fields by kTypeMemoOrBlob.
enum TypeFlag : uint32_t {
  kTypeScalar = 0x01,
  kTypeTextMemo = 0x02,
  kTypeBlob = 0x04,
  kTypeArray = 0x10,       // one dimension: DIM above 0, dim2 not
  kTypeMultiArray = 0x20,  // DIM and dim2 above 0
  kTypeNotField = 0x40,    // data items that are not fields
  kTypeBinaryMemo = 0x80,
  kTypeMemoOrBlob = 0x86,
};

// What CollectItems asks for the item a TOTAL totals.
class ItemHost {
 public:
  virtual ~ItemHost() = default;
  // The item named name, or null.
  virtual DictNode* FindItem(const char* name) = 0;
};

class DataItem : public DictNode {
 public:
  // Virtual operations following the base's, in slot order.
  // 1. The label; a field puts its file's prefix and a subscript around it.
  virtual void WriteQualifiedName(DynStr& out, uint32_t index);
  // 2. The name shown to an end user.
  virtual void WriteDisplayName(DynStr& out, uint32_t index);
  // 3. Offered to a host: 0 for every item.
  virtual int32_t IsTemporary();
  // 4. Offered to a host: 1, but 0 for a GROUP, which cannot be placed as a control.
  virtual int32_t IsPlaceable();
  // 5. The item's picture: its own, else its kind's default.
  virtual void WritePicture(DynStr& out);
  // 6. Stores the picture (28), with "@" put in front of a non-empty text that lacks it.
  virtual void SetPicture(const char* text);
  // 7. Gives target the item's picture (28) and qualified name (43) where target has them.
  virtual void CopyPictureAndName(DictNode* target, uint32_t index);
  // 8. "@s30" unless the kind has a fixed picture.
  virtual const char* DefaultPicture();
  // 9. The report control kind that shows the item: 10 String; memos and blobs 11 Image
  // when binary, else 20 Text.
  virtual int32_t ControlKind();
  // 10. Whether the value is a number.
  virtual int32_t IsNumeric();
  // 11. Offered to a host: 1 for every item.
  virtual int32_t IsSelectable();
  // 12. TypeFlag bits.
  virtual uint32_t TypeFlags();
  // 13. Appends this item to list unless it is there (1 when appended); a TOTAL also appends
  // the item it totals, found through host.
  virtual int32_t CollectItems(ItemHost* host, ChildList* list);
  // 14. Whether an end user may not see the item.
  virtual bool IsHidden();
  // 15. HEADER, or the label; then " " and n when n is not 0.
  virtual void WriteHeader(DynStr& out, uint32_t n);
  // 16. PROMPT, or the label and the prompt suffix, with n worked in when not 0.
  virtual void WritePrompt(DynStr& out, uint32_t n);

  // The qualified name with index 0, as a string.
  std::string QualifiedName();

 protected:
  explicit DataItem(int32_t kind);
};

class FormulaNode : public DataItem {
 public:
  FormulaNode();
  uint32_t KeywordId() const override;
  int32_t IsNumeric() override;
};

class TotalNode : public DataItem {
 public:
  TotalNode();
  uint32_t KeywordId() const override;
  int32_t IsNumeric() override;
  int32_t CollectItems(ItemHost* host, ChildList* list) override;
};

class RuntimeNode : public DataItem {
 public:
  RuntimeNode();
  uint32_t KeywordId() const override;
  int32_t IsNumeric() override;
};

// Writes a node's name as its description gives it: the label when DESCRIPTION is empty;
// otherwise, with mode 0, the label and " - " first; then the part before the first "|" (mode
// 2) or after it (other modes), or the whole description when it has no "|".
void WriteDescribedName(DictNode& node, DynStr& out, int32_t mode);

// The suffix that WritePrompt puts after a label that stands in for an empty PROMPT.
inline constexpr const char* kPromptSuffix = "";

}  // namespace dynfile
