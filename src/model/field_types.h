// FieldType: the record's fields, one node class per data type of the 4GL. What differs
// between the types (keyword, arguments, default picture, numeric or not, the run-time type
// code) is one row of the type table; GROUP adds a member list, MEMO and BLOB their own type
// flags. A field's parent is its FILE node, also for the members of a group.
//
// Property use (ids in property_ids.h): size (64) is a STRING's length in characters, the
// storage length of CSTRING and PSTRING (terminator or length byte included), the digits of
// DECIMAL and PDECIMAL, and the bytes of MEMO and BLOB; places (65); DIM (70) to dim4 (73).
#pragma once

#include <cstdint>
#include <string_view>

#include "model/data_items.h"

namespace dynfile {

class FileNode;

// How a type writes its arguments and its default picture.
enum FieldArguments : uint8_t {
  kArgsPicture,        // the picture with "@" in front, or nothing
  kArgsSizePlaces,     // size, then "," and places when places is not 0
  kArgsSizeOrPicture,  // size when not 0, else the picture with "@" in front
  kArgsSizeOnly,       // size when not 0
};
enum FieldPicture : uint8_t {
  kPictureFixed,    // the row's picture
  kPictureDecimal,  // "n-" width "." places
  kPictureString,   // "@s" and size (less the row's adjustment), 30 for none, at most 255
};

struct FieldTypeInfo {
  int32_t kind;
  uint16_t keyword;
  FieldArguments arguments;
  FieldPicture picture;
  const char* fixedPicture;  // kPictureFixed only
  uint8_t sizeAdjustment;    // kPictureString: subtracted from size
  bool numeric;
  uint8_t runtimeType;  // the run-time's type code; 0 for GROUP, MEMO and BLOB
};

// The type table row of a field kind, or null for other kinds.
const FieldTypeInfo* FieldTypeInfoFor(int32_t kind);
// The field kind whose type keyword is keywordId, or 0.
int32_t FieldKindForKeyword(uint32_t keywordId);

class FieldType : public DataItem {
 public:
  uint32_t KeywordId() const override;
  void WriteArguments(DynStr& out) override;
  void WriteQualifiedName(DynStr& out, uint32_t index) override;
  void WriteDisplayName(DynStr& out, uint32_t index) override;
  void WritePicture(DynStr& out) override;
  const char* DefaultPicture() override;
  int32_t IsNumeric() override;
  uint32_t TypeFlags() override;
  bool IsHidden() override;

  // Virtual operations following DataItem's, in slot order.
  // 17. Copies the other field's properties; HIDE set here survives.
  virtual void CopyFrom(const FieldType& other);
  // 18. The entry point for copying a field; a GROUP also rebuilds its members, destroying
  // its old ones when dropMembers is set, else handing them back through the caller.
  virtual void Assign(const FieldType& other, bool dropMembers);
  // 19. Sets the FILE the field belongs to (a GROUP passes it on to its members).
  virtual void SetParent(FileNode* file);
  // 20. This field when its label equals name (any case), or for a GROUP one of its members.
  virtual FieldType* FindByName(std::string_view name);
  // 21. The counter-th field (from 0) among those whose TypeFlags meet mask and that are not
  // hidden; counter counts down across calls. Mask 0 finds nothing.
  virtual FieldType* FindNth(int32_t& counter, uint32_t mask);

  FileNode* parent() const { return parent_; }
  const FieldTypeInfo& info() const { return *info_; }
  // The shape part of the type flags (1, 16 or 32), computed once and cached.
  uint32_t ShapeFlags();

 protected:
  explicit FieldType(int32_t kind);
  // The decision of FindNth for this field alone.
  bool CountsFor(int32_t& counter, uint32_t mask);
  void ClearTypeFlagsCache() { typeFlags_ = 0; }

 private:
  const FieldTypeInfo* info_;
  FileNode* parent_;
  uint32_t typeFlags_;
};

// MEMO and BLOB: not part of the record.
class MemoBlobField : public FieldType {
 public:
  uint32_t TypeFlags() override;
  int32_t ControlKind() override;

 protected:
  using FieldType::FieldType;
};

class GroupField : public FieldType {
 public:
  GroupField();
  ~GroupField() override;
  void WriteChildren(DynStr& out, uint32_t flags) override;
  int32_t IsPlaceable() override;
  void CopyFrom(const FieldType& other) override;
  void Assign(const FieldType& other, bool dropMembers) override;
  void SetParent(FileNode* file) override;
  FieldType* FindByName(std::string_view name) override;
  FieldType* FindNth(int32_t& counter, uint32_t mask) override;

  // The member fields, in order; the group owns them.
  ChildList& members() { return members_; }
  // SetParent with the group's parent, then adopt and append.
  void AddMember(FieldType* field);
  // Moves the members this group owns into keeper (which then owns them) and empties the
  // member list.
  void ReleaseMembersInto(ChildList& keeper);

 private:
  ChildList members_;
  ChildList retired_;  // members taken out by Assign without dropping them
};

// The type classes.
class ByteField final : public FieldType {
 public:
  ByteField() : FieldType(kKindByte) {}
};
class ShortField final : public FieldType {
 public:
  ShortField() : FieldType(kKindShort) {}
};
class UShortField final : public FieldType {
 public:
  UShortField() : FieldType(kKindUShort) {}
};
class LongField final : public FieldType {
 public:
  LongField() : FieldType(kKindLong) {}
};
class ULongField final : public FieldType {
 public:
  ULongField() : FieldType(kKindULong) {}
};
class SRealField final : public FieldType {
 public:
  SRealField() : FieldType(kKindSReal) {}
};
class RealField final : public FieldType {
 public:
  RealField() : FieldType(kKindReal) {}
};
class BFloat4Field final : public FieldType {
 public:
  BFloat4Field() : FieldType(kKindBFloat4) {}
};
class BFloat8Field final : public FieldType {
 public:
  BFloat8Field() : FieldType(kKindBFloat8) {}
};
class DecimalField final : public FieldType {
 public:
  DecimalField() : FieldType(kKindDecimal) {}
};
class PDecimalField final : public FieldType {
 public:
  PDecimalField() : FieldType(kKindPDecimal) {}
};
class StringField final : public FieldType {
 public:
  StringField() : FieldType(kKindString) {}
};
class CStringField final : public FieldType {
 public:
  CStringField() : FieldType(kKindCString) {}
};
class PStringField final : public FieldType {
 public:
  PStringField() : FieldType(kKindPString) {}
};
class DateField final : public FieldType {
 public:
  DateField() : FieldType(kKindDate) {}
};
class TimeField final : public FieldType {
 public:
  TimeField() : FieldType(kKindTime) {}
};
class BlobField final : public MemoBlobField {
 public:
  BlobField() : MemoBlobField(kKindBlob) {}
};
class MemoField final : public MemoBlobField {
 public:
  MemoField() : MemoBlobField(kKindMemo) {}
};

// A new field node of a field kind, or null for any other kind; placed in arena when it is
// open (a dictionary being loaded), else in the model's pool.
FieldType* NewFieldOfKind(int32_t kind, ModelArena* arena = nullptr);

}  // namespace dynfile
