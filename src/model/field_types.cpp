// The field types: the type table and the field classes.
#include "model/field_types.h"

#include <cstdio>
#include <string>

#include "dictreader/keywords.h"
#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "model/library_settings.h"
#include "model/model_text.h"
#include "model/text_writer.h"

namespace dynfile {
namespace {

// One table row per data type drives most of a field's behaviour: the FieldType constructor looks
// its row up by kind, and keyword, written arguments, default picture and the numeric answer are
// read from it. The shape flags are worked out from DIM on first use and cached; MEMO and BLOB add
// their own flags on top. GROUP repeats parent setting, name search, counting and copying over its
// members by virtual calls, so nested groups work the same way. Copying a group's members needs
// the parent FILE, whose factory makes the new nodes, so SetParent comes before Assign.
constexpr FieldTypeInfo kTypes[] = {
    {kKindByte, kKwByte, kArgsPicture, kPictureFixed, "@n3", 0, true, 1},
    {kKindShort, kKwShort, kArgsPicture, kPictureFixed, "@n-6", 0, true, 2},
    {kKindUShort, kKwUshort, kArgsPicture, kPictureFixed, "@n6", 0, true, 3},
    {kKindLong, kKwLong, kArgsPicture, kPictureFixed, "@n-13", 0, true, 6},
    {kKindULong, kKwUlong, kArgsPicture, kPictureFixed, "@n13", 0, true, 7},
    {kKindSReal, kKwSreal, kArgsPicture, kPictureFixed, "@n10.2", 0, true, 8},
    {kKindReal, kKwReal, kArgsPicture, kPictureFixed, "@n10.2", 0, true, 9},
    {kKindBFloat4, kKwBfloat4, kArgsPicture, kPictureFixed, "@n10.2", 0, true, 13},
    {kKindBFloat8, kKwBfloat8, kArgsPicture, kPictureFixed, "@n10.2", 0, true, 14},
    {kKindDecimal, kKwDecimal, kArgsSizePlaces, kPictureDecimal, nullptr, 0, true, 10},
    {kKindPDecimal, kKwPdecimal, kArgsSizePlaces, kPictureDecimal, nullptr, 0, true, 11},
    {kKindString, kKwString, kArgsSizeOrPicture, kPictureString, nullptr, 0, false, 18},
    {kKindCString, kKwCstring, kArgsSizeOrPicture, kPictureString, nullptr, 1, false, 19},
    {kKindPString, kKwPstring, kArgsSizeOrPicture, kPictureString, nullptr, 1, false, 20},
    {kKindDate, kKwDate, kArgsPicture, kPictureFixed, "@d2", 0, false, 4},
    {kKindTime, kKwTime, kArgsPicture, kPictureFixed, "@t2", 0, false, 5},
    {kKindGroup, kKwGroup, kArgsPicture, kPictureString, nullptr, 0, false, 0},
    {kKindBlob, kKwBlob, kArgsSizeOnly, kPictureString, nullptr, 0, false, 0},
    {kKindMemo, kKwMemo, kArgsSizeOnly, kPictureString, nullptr, 0, false, 0},
};

// Row i must hold kind kKindByte + i, because FieldTypeInfoFor indexes without searching; a row
// put in the wrong place stops the build. The number of rows is not checked here, so it must match
// the range that IsFieldKind accepts.
constexpr bool KindsInOrder() {
  for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    if (kTypes[i].kind != kKindByte + static_cast<int32_t>(i)) return false;
  }
  return true;
}
static_assert(KindsInOrder(), "the type table is indexed by kind - '.'");

// Pictures may be stored with or without the "@": "n3" and "@n3" both come out as "@n3".
void AppendPictureArgument(DynStr& out, const char* picture) {
  if (*picture == '\0') return;
  if (*picture != '@') out.catc('@');
  out.cat(picture);
}

// "PRE:" of a file or group, stripped from the front of name when it is there.
std::string_view StripQualifier(std::string_view name, std::string_view prefix) {
  // The strict size test keeps the index of the colon inside name. With prefix "CUS", "CUS:Name"
  // becomes "Name", while "CUSTOMER" stays whole because no colon follows the prefix.
  if (name.size() > prefix.size() && StartsWithNoCase(name, prefix) && name[prefix.size()] == ':') {
    return name.substr(prefix.size() + 1);
  }
  return name;
}

}  // namespace

// The FieldType constructor stores this result unchecked and the methods dereference it, so a
// field must be constructed with a field kind.
const FieldTypeInfo* FieldTypeInfoFor(int32_t kind) {
  if (!IsFieldKind(kind)) return nullptr;
  return &kTypes[kind - kKindByte];
}

int32_t FieldKindForKeyword(uint32_t keywordId) {
  if (keywordId == 0) return 0;
  for (const FieldTypeInfo& row : kTypes) {
    if (row.keyword == keywordId) return row.kind;
  }
  return 0;
}

// The cases repeat the kinds of the type table: a new type needs a case here as well as a row, or
// its kind has table data but yields null.
FieldType* NewFieldOfKind(int32_t kind, ModelArena* arena) {
  switch (kind) {
    case kKindByte:
      return new (arena) ByteField();
    case kKindShort:
      return new (arena) ShortField();
    case kKindUShort:
      return new (arena) UShortField();
    case kKindLong:
      return new (arena) LongField();
    case kKindULong:
      return new (arena) ULongField();
    case kKindSReal:
      return new (arena) SRealField();
    case kKindReal:
      return new (arena) RealField();
    case kKindBFloat4:
      return new (arena) BFloat4Field();
    case kKindBFloat8:
      return new (arena) BFloat8Field();
    case kKindDecimal:
      return new (arena) DecimalField();
    case kKindPDecimal:
      return new (arena) PDecimalField();
    case kKindString:
      return new (arena) StringField();
    case kKindCString:
      return new (arena) CStringField();
    case kKindPString:
      return new (arena) PStringField();
    case kKindDate:
      return new (arena) DateField();
    case kKindTime:
      return new (arena) TimeField();
    case kKindGroup:
      return new (arena) GroupField();
    case kKindBlob:
      return new (arena) BlobField();
    case kKindMemo:
      return new (arena) MemoField();
    default:
      return nullptr;
  }
}

// ---- FieldType ----

FieldType::FieldType(int32_t kind)
    : DataItem(kind), info_(FieldTypeInfoFor(kind)), parent_(nullptr), typeFlags_(0) {}

uint32_t FieldType::KeywordId() const { return info_->keyword; }

// DECIMAL and PDECIMAL write their size even when it is 0; size 7 with places 2 gives "7,2", with
// places 0 just "7".
void FieldType::WriteArguments(DynStr& out) {
  switch (info_->arguments) {
    case kArgsPicture:
      AppendPictureArgument(out, GetText(kPropPicture));
      break;
    case kArgsSizePlaces:
      out.catn(GetNumber(kPropSize));
      if (GetNumber(kPropPlaces) != 0) {
        out.catc(',');
        out.catn(GetNumber(kPropPlaces));
      }
      break;
    case kArgsSizeOrPicture:
      if (GetNumber(kPropSize) != 0) {
        out.catn(GetNumber(kPropSize));
      } else {
        AppendPictureArgument(out, GetText(kPropPicture));
      }
      break;
    case kArgsSizeOnly:
      if (GetNumber(kPropSize) != 0) out.catn(GetNumber(kPropSize));
      break;
  }
}

// The prefix is that of the parent FILE, also for a group's member. Index 0 stands for the field
// as a whole, and a field with a second dimension gets no index because its flag is
// kTypeMultiArray, not kTypeArray.
void FieldType::WriteQualifiedName(DynStr& out, uint32_t index) {
  if (parent_ != nullptr) {
    const char* prefix = parent_->GetText(kPropPrefix);
    if (*prefix != '\0') {
      out.cat(prefix);
      out.catc(':');
    }
  }
  out.cat(Label());
  if (index != 0 && (TypeFlags() & kTypeArray) != 0) {
    out.catc('[');
    AppendUnsigned(out, index);
    out.catc(']');
  }
}

void FieldType::WriteDisplayName(DynStr& out, uint32_t index) {
  const ReportLibrarySettings& settings = LibrarySettings();
  if (parent_ != nullptr && !settings.option4) {
    if (settings.option1) {
      WriteDescribedName(*parent_, out, 2);
    } else if (settings.option2) {
      out.cat(parent_->Label());
    } else {
      out.cat(parent_->GetText(kPropPrefix));
    }
    // The test looks at the whole of out, so it tells whether the parent part was empty only if
    // the caller passes out empty.
    if (out.len() != 0) out.catc(':');
  }
  if (settings.option2) {
    WriteDescribedName(*this, out, 2);
  } else {
    out.cat(Label());
  }
  if (index != 0 && (TypeFlags() & kTypeArray) != 0) {
    out.catc('[');
    AppendUnsigned(out, index);
    out.catc(']');
  }
}

void FieldType::WritePicture(DynStr& out) {
  const char* own = GetText(kPropPicture);
  if (*own != '\0') {
    out.cat(own);
    return;
  }
  switch (info_->picture) {
    case kPictureFixed:
      out.cat(info_->fixedPicture);
      return;
    case kPictureDecimal: {
      int32_t digits = GetNumber(kPropSize);
      int32_t places = GetNumber(kPropPlaces);
      // Room beyond the digits: one separator per three integer digits after the first, a sign and
      // a decimal point. Size 7, places 2 gives (7 - 2 - 1) / 3 + 2 = 3, hence "n-10.2", the width
      // of -12,345.67. Without places the point's position is taken off again: size 7 gives 4 - 1
      // = 3, the width of -1,234,567.
      int32_t grouping = digits > places ? (digits - places - 1) / 3 + 2 : 2;
      if (places == 0) grouping -= 1;
      out.cat("n-");
      out.catn(digits + grouping);
      out.catc('.');
      out.catn(places);
      return;
    }
    case kPictureString: {
      // The adjustment takes off the terminator or length byte: a CSTRING of size 21 gives "@s20",
      // as a STRING of size 20 does. A CSTRING of size 1 leaves 0 and so falls back to 30.
      int32_t n = GetNumber(kPropSize) - info_->sizeAdjustment;
      if (n <= 0) n = 30;
      if (n >= 256) n = 255;
      out.cat("@s");
      out.catn(n);
      return;
    }
  }
}

// Unlike WritePicture, this ignores the field's own picture and size; every type without a fixed
// picture gets "@s30".
const char* FieldType::DefaultPicture() {
  return info_->picture == kPictureFixed ? info_->fixedPicture : "@s30";
}

int32_t FieldType::IsNumeric() { return info_->numeric ? 1 : 0; }

// Zero means not yet computed, which works because no shape flag is 0. A later change of DIM shows
// only after ClearTypeFlagsCache. DIM 3 alone gives kTypeArray; DIM 3 with a second dimension of 4
// gives kTypeMultiArray.
uint32_t FieldType::ShapeFlags() {
  if (typeFlags_ == 0) {
    if (GetNumber(kPropDim) > 0) {
      typeFlags_ = GetNumber(kPropDim2) > 0 ? kTypeMultiArray : kTypeArray;
    } else {
      typeFlags_ = kTypeScalar;
    }
  }
  return typeFlags_;
}

uint32_t FieldType::TypeFlags() { return ShapeFlags(); }

// Outside end-user mode even HIDE has no effect. The options pair with WriteDisplayName: where
// option2 shows the field's description or option1 the file's, a missing description hides the
// field.
bool FieldType::IsHidden() {
  const ReportLibrarySettings& settings = LibrarySettings();
  if (!settings.endUserMode) return false;
  if (GetNumber(kPropHide) != 0) return true;
  if (settings.option2 && *GetText(kPropDescription) == '\0') return true;
  if (parent_ == nullptr) return false;
  return (settings.option1 && *parent_->GetText(kPropDescription) == '\0') ||
         parent_->GetNumber(kPropHide) != 0;
}

// HIDE is read before CopyProperties can overwrite it, and the cached shape is cleared because the
// copied DIM may differ.
void FieldType::CopyFrom(const FieldType& other) {
  bool hidden = GetNumber(kPropHide) != 0;
  ClearTypeFlagsCache();
  CopyProperties(other);
  if (hidden) SetNumber(kPropHide, 1);
}

void FieldType::Assign(const FieldType& other, bool) { CopyFrom(other); }

void FieldType::SetParent(FileNode* file) { parent_ = file; }

FieldType* FieldType::FindByName(std::string_view name) {
  return SameTextNoCase(GetTextView(kPropLabel), name) ? this : nullptr;
}

// Only matching fields use up the counter. With counter 1 the first match lowers it to 0 and is
// passed over; the second is the hit and leaves -1.
bool FieldType::CountsFor(int32_t& counter, uint32_t mask) {
  if ((mask != 0 && IsHidden()) || (mask & TypeFlags()) == 0) return false;
  return counter-- == 0;
}

FieldType* FieldType::FindNth(int32_t& counter, uint32_t mask) {
  return CountsFor(counter, mask) ? this : nullptr;
}

// ---- MEMO and BLOB ----

uint32_t MemoBlobField::TypeFlags() {
  // A plain memo reports only its own kind flag, while array flags stay. The result is built on
  // each call, so a change of kPropBinary counts at once, unlike one of DIM.
  uint32_t shape = ShapeFlags() & ~static_cast<uint32_t>(kTypeScalar);
  if (kind() == kKindBlob) return shape | kTypeBlob;
  return shape | (GetNumber(kPropBinary) != 0 ? kTypeBinaryMemo : kTypeTextMemo);
}

int32_t MemoBlobField::ControlKind() { return GetNumber(kPropBinary) != 0 ? 11 : 20; }

// ---- GROUP ----

GroupField::GroupField() : FieldType(kKindGroup) {}

GroupField::~GroupField() = default;

void GroupField::WriteChildren(DynStr& out, uint32_t flags) {
  uint32_t depth = WriterDepth(flags);
  for (uint32_t i = 0; i < members_.Count(); ++i) {
    out.cat("\r\n");
    members_.At(i)->WriteText(out, WithDepth(flags, depth + 1));
  }
  EndLine(out, flags);
}

int32_t GroupField::IsPlaceable() { return 0; }

// This path destroys the old members the group owns; where pointers to them must stay valid, call
// Assign with dropMembers false.
void GroupField::CopyFrom(const FieldType& other) { Assign(other, true); }

// Without a parent only the properties are copied and the members stay as they are. With one, the
// old members go before the source's are read, so other must not be this group; a source of
// another kind leaves the group empty.
void GroupField::Assign(const FieldType& other, bool dropMembers) {
  // The qualified call matters: a virtual CopyFrom would come back here through
  // GroupField::CopyFrom and never end.
  FieldType::CopyFrom(other);
  if (parent() == nullptr) return;
  if (dropMembers) {
    members_.Clear();
  } else {
    // The old members are taken out for whoever else holds them; those this group owned
    // stay alive, in its retired list, until the group is destroyed.
    while (members_.Count() > 0) {
      DictNode* member = members_.At(members_.Count() - 1);
      // Ownership has to be asked while the member is still in the list.
      bool owned = members_.Owns(member);
      members_.RemoveAt(members_.Count() - 1);
      if (owned) retired_.AdoptAndAppend(member);
    }
  }
  if (other.kind() != kKindGroup) return;
  ChildList& source = const_cast<GroupField&>(static_cast<const GroupField&>(other)).members_;
  for (uint32_t i = 0; i < source.Count(); ++i) {
    auto* from = static_cast<FieldType*>(source.At(i));
    auto* copy = static_cast<FieldType*>(parent()->CreateNode(from->kind()));
    // A nested group needs its parent before Assign, which would otherwise return before copying
    // its members.
    copy->SetParent(parent());
    copy->Assign(*from, dropMembers);
    members_.AdoptAndAppend(copy);
  }
}

void GroupField::SetParent(FileNode* file) {
  FieldType::SetParent(file);
  for (uint32_t i = 0; i < members_.Count(); ++i) {
    static_cast<FieldType*>(members_.At(i))->SetParent(file);
  }
}

// Members are tried before the group itself, so a member with the group's own label wins. With
// group prefix "ADR", both "ADR:City" and "City" find the member City.
FieldType* GroupField::FindByName(std::string_view name) {
  std::string_view rest = StripQualifier(name, GetTextView(kPropPrefix));
  for (uint32_t i = 0; i < members_.Count(); ++i) {
    if (FieldType* found = static_cast<FieldType*>(members_.At(i))->FindByName(rest)) {
      return found;
    }
  }
  return SameTextNoCase(GetTextView(kPropLabel), rest) ? this : nullptr;
}

// The group counts before its members, and a hidden group still has its members visited. With
// counter 2 and a group and members A and B that all match, the group leaves 1, A leaves 0 and B
// is returned.
FieldType* GroupField::FindNth(int32_t& counter, uint32_t mask) {
  if (CountsFor(counter, mask)) return this;
  for (uint32_t i = 0; i < members_.Count(); ++i) {
    if (FieldType* found = static_cast<FieldType*>(members_.At(i))->FindNth(counter, mask)) {
      return found;
    }
  }
  return nullptr;
}

// Taking from the front keeps the members' order in keeper. CopyFileDefinition calls this before
// Assign, so that the old members outlive its check of the relations instead of collecting in
// retired_.
void GroupField::ReleaseMembersInto(ChildList& keeper) {
  while (members_.Count() > 0) {
    DictNode* member = members_.At(0);
    bool owned = members_.Owns(member);
    members_.RemoveAt(0);
    if (owned) keeper.AdoptAndAppend(member);
  }
}

// The group takes ownership, so field must not be owned by another list. A group without a parent
// yet passes null on; its own SetParent later reaches the member.
void GroupField::AddMember(FieldType* field) {
  field->SetParent(parent());
  members_.AdoptAndAppend(field);
}

}  // namespace dynfile
