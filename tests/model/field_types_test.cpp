// Field types: arguments, pictures, type flags, names, visibility and copying.
#include "model/field_types.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/data_items.h"
#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "model/library_settings.h"
#include "tests/model/model_builders.h"

namespace {

using namespace dynfile;
using modeltest::AddField;
using modeltest::AddFile;
using modeltest::Text;

// A zero size or places, or a null picture, means the property stays unset, so a row cannot ask
// for an explicitly stored zero.
struct FieldSpec {
  int32_t kind;
  int32_t size;
  int32_t places;
  const char* picture;
};

// The caller owns the field. It is bound to no file, which is enough for arguments, pictures and
// type flags, because those come from the field's own properties.
std::unique_ptr<FieldType> MakeField(const FieldSpec& spec) {
  std::unique_ptr<FieldType> field(NewFieldOfKind(spec.kind));
  if (spec.size) field->SetNumber(kPropSize, spec.size);
  if (spec.places) field->SetNumber(kPropPlaces, spec.places);
  if (spec.picture) field->SetText(kPropPicture, spec.picture);
  return field;
}

TEST(FieldTypesTest, ArgumentsAndPictures) {
  struct Case {
    FieldSpec spec;
    const char* arguments;
    const char* picture;
  };
  // A string picture stops at 255, CSTRING and PSTRING give up one byte of their size, and a size
  // with nothing left falls back to @s30. A picture given instead of a size becomes the argument
  // and gains a missing @ there, but is itself written back unchanged. DECIMAL widths count
  // digits, thousands separators, point, places and sign: 9,2 gives 7 + 2 + 1 + 2 + 1 = 13, and 9
  // without places gives 9 + 2 + 1 = 12.
  const Case cases[] = {
      {{kKindString, 20, 0, nullptr}, "20", "@s20"},
      {{kKindString, 0, 0, "s15"}, "@s15", "s15"},
      {{kKindString, 0, 0, nullptr}, "", "@s30"},
      {{kKindString, 300, 0, nullptr}, "300", "@s255"},
      {{kKindString, 256, 0, nullptr}, "256", "@s255"},
      {{kKindString, 255, 0, nullptr}, "255", "@s255"},
      {{kKindCString, 21, 0, nullptr}, "21", "@s20"},
      {{kKindPString, 1, 0, nullptr}, "1", "@s30"},
      {{kKindDecimal, 9, 0, nullptr}, "9", "n-12.0"},
      {{kKindDecimal, 9, 2, nullptr}, "9,2", "n-13.2"},
      {{kKindDecimal, 7, 2, nullptr}, "7,2", "n-10.2"},
      {{kKindPDecimal, 5, 0, nullptr}, "5", "n-7.0"},
      {{kKindDecimal, 1, 2, nullptr}, "1,2", "n-3.2"},
      {{kKindDecimal, 0, 0, nullptr}, "0", "n-1.0"},
      {{kKindLong, 0, 0, nullptr}, "", "@n-13"},
      {{kKindLong, 0, 0, "@n8"}, "@n8", "@n8"},
      {{kKindLong, 0, 0, "n8"}, "@n8", "n8"},
      {{kKindByte, 0, 0, nullptr}, "", "@n3"},
      {{kKindUShort, 0, 0, nullptr}, "", "@n6"},
      {{kKindReal, 0, 0, nullptr}, "", "@n10.2"},
      {{kKindDate, 0, 0, nullptr}, "", "@d2"},
      {{kKindTime, 0, 0, nullptr}, "", "@t2"},
      {{kKindMemo, 200, 0, nullptr}, "200", "@s200"},
      {{kKindMemo, 0, 0, "@s10"}, "", "@s10"},
      {{kKindBlob, 0, 0, nullptr}, "", "@s30"},
      {{kKindGroup, 12, 0, nullptr}, "", "@s12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<char>(c.spec.kind) << " size " << c.spec.size
                                    << " places " << c.spec.places);
    auto field = MakeField(c.spec);
    DynStr arguments;
    field->WriteArguments(arguments);
    EXPECT_EQ(Text(arguments), c.arguments);
    DynStr picture;
    field->WritePicture(picture);
    EXPECT_EQ(Text(picture), c.picture);
  }
}

TEST(FieldTypesTest, TypeFlagsAndTheirCache) {
  struct Case {
    int32_t kind;
    int32_t dim;
    int32_t dim2;
    bool binary;
    uint32_t flags;
  };
  // The flags are bits. For a LONG, one dimension replaces the scalar bit with 16 and two replace
  // it with 32, while a second dimension without a first is ignored. MEMO and BLOB keep their own
  // bit and add the array bit, so a MEMO with DIM 4 gives 2 + 16 = 18. BINARY turns a MEMO's 2
  // into 128 but leaves a BLOB at 4.
  const Case cases[] = {
      {kKindLong, 0, 0, false, 1},   {kKindLong, 3, 0, false, 16}, {kKindLong, 3, 2, false, 32},
      {kKindLong, 0, 2, false, 1},   {kKindMemo, 0, 0, true, 128}, {kKindMemo, 0, 0, false, 2},
      {kKindMemo, 4, 0, false, 18},  {kKindBlob, 2, 0, false, 20}, {kKindBlob, 0, 0, true, 4},
      {kKindGroup, 2, 0, false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<char>(c.kind) << " dim " << c.dim);
    std::unique_ptr<FieldType> field(NewFieldOfKind(c.kind));
    // All three properties have to be in place before the first TypeFlags call, because a later
    // change to them would not show in its answer.
    field->SetNumber(kPropDim, c.dim);
    field->SetNumber(kPropDim2, c.dim2);
    field->SetNumber(kPropBinary, c.binary ? 1 : 0);
    EXPECT_EQ(field->TypeFlags(), c.flags);
  }
  // The shape is computed once; only a copy recomputes it.
  std::unique_ptr<FieldType> field(NewFieldOfKind(kKindLong));
  EXPECT_EQ(field->TypeFlags(), kTypeScalar);
  // The property does change here, but the flags were already asked for, so the old scalar answer
  // stands.
  field->SetNumber(kPropDim, 3);
  EXPECT_EQ(field->TypeFlags(), kTypeScalar);
  std::unique_ptr<FieldType> array(NewFieldOfKind(kKindLong));
  array->SetNumber(kPropDim, 3);
  // The copy brings over DIM 3 and drops the remembered shape, so the next call sees an array.
  field->CopyFrom(*array);
  EXPECT_EQ(field->TypeFlags(), kTypeArray);
  FormulaNode formula;
  EXPECT_EQ(formula.TypeFlags(), kTypeNotField);
}

TEST(FieldTypesTest, QualifiedNames) {
  DictionaryRoot root;
  FileNode* customers = AddFile(root, "Customers", "CUS");
  FileNode* plain = AddFile(root, "Plain");
  FieldType* name = AddField(customers, kKindString, "Name");
  FieldType* other = AddField(plain, kKindString, "Name");
  DynStr out;
  // The subscript is asked for but not written, because the field has no DIM yet and so is not an
  // array.
  name->WriteQualifiedName(out, 2);
  EXPECT_EQ(Text(out), "CUS:Name");
  name->SetNumber(kPropDim, 5);
  // Source and target are the same object here, so CopyFrom must not clear the target before it
  // has read the source.
  name->CopyFrom(*name);  // recomputes the shape
  out.clear();
  name->WriteQualifiedName(out, 2);
  EXPECT_EQ(Text(out), "CUS:Name[2]");
  out.clear();
  // Subscript 0 means no subscript, even for an array.
  name->WriteQualifiedName(out, 0);
  EXPECT_EQ(Text(out), "CUS:Name");
  out.clear();
  other->WriteQualifiedName(out, 0);
  EXPECT_EQ(Text(out), "Name");
  // Without a parent file there is no prefix to write, so the bare label is the whole name.
  std::unique_ptr<FieldType> orphan(NewFieldOfKind(kKindLong));
  orphan->SetText(kPropLabel, "Id");
  EXPECT_EQ(orphan->QualifiedName(), "Id");
}

TEST(FieldTypesTest, DisplayNamesFollowTheLibrarySettings) {
  DictionaryRoot root;
  FileNode* file = AddFile(root, "Customers", "CUS");
  // The bar splits a description into a short and a long part; display names use the part before
  // it.
  file->SetText(kPropDescription, "Our Customers|All of them");
  FieldType* name = AddField(file, kKindString, "Name");
  name->SetText(kPropDescription, "Full name|Surname first");
  struct Case {
    bool option1, option2, option4;
    const char* expected;
  };
  // With no option set, the file's prefix leads. The first option puts the file's short
  // description there. The second shows the field's short description and puts the file's label in
  // front. The last one drops the file part altogether, so with all three on only "Full name"
  // remains.
  const Case cases[] = {
      {false, false, false, "CUS:Name"},
      {true, false, false, "Our Customers:Name"},
      {false, true, false, "Customers:Full name"},
      {false, false, true, "Name"},
      {true, true, true, "Full name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The settings are one shared object returned by reference, so each row sets all three options
    // to keep the row before it from leaking in.
    LibrarySettings().option1 = c.option1;
    LibrarySettings().option2 = c.option2;
    LibrarySettings().option4 = c.option4;
    DynStr out;
    name->WriteDisplayName(out, 0);
    EXPECT_EQ(Text(out), c.expected);
  }
  // The change would otherwise reach the tests that run later in the same process. The loop uses
  // EXPECT and not ASSERT, so a failed row still gets to this reset.
  ResetLibrarySettings();
  // A file without prefix still separates with a colon when something was already written.
  FieldType* plainName = AddField(AddFile(root, "P"), kKindString, "Name");
  DynStr out;
  plainName->WriteDisplayName(out, 0);
  EXPECT_EQ(Text(out), "Name");
  out.clear();
  // The writer appends to what the string already holds, and the colon depends on that earlier
  // text.
  out.cat("x");
  plainName->WriteDisplayName(out, 0);
  EXPECT_EQ(Text(out), "x:Name");
}

TEST(FieldTypesTest, DescribedNameModes) {
  FormulaNode item;
  item.SetText(kPropLabel, "Tax");
  struct Case {
    const char* description;
    int32_t mode;
    const char* expected;
  };
  // Mode 2 takes the part before the bar and mode 1 the part after it. Mode 0 writes the label, a
  // dash and the part after the bar. A description without a bar serves whole, and an empty one
  // leaves only the label, with no dash.
  const Case cases[] = {
      {"", 0, "Tax"},
      {"Sales tax", 0, "Tax - Sales tax"},
      {"Sales tax", 2, "Sales tax"},
      {"Short|Long", 2, "Short"},
      {"Short|Long", 1, "Long"},
      {"Short|Long", 0, "Tax - Long"},
  };
  for (const Case& c : cases) {
    item.SetText(kPropDescription, c.description);
    DynStr out;
    WriteDescribedName(item, out, c.mode);
    EXPECT_EQ(Text(out), c.expected) << c.description << " mode " << c.mode;
  }
}

TEST(FieldTypesTest, HiddenOnlyForAnEndUser) {
  DictionaryRoot root;
  FileNode* file = AddFile(root, "F");
  FieldType* field = AddField(file, kKindLong, "a");
  // HIDE alone has no effect; it counts only once endUserMode is on, as the next two checks show.
  field->SetNumber(kPropHide, 1);
  EXPECT_FALSE(field->IsHidden());
  LibrarySettings().endUserMode = true;
  EXPECT_TRUE(field->IsHidden());
  field->SetNumber(kPropHide, 0);
  EXPECT_FALSE(field->IsHidden());
  LibrarySettings().option2 = true;  // undescribed items are hidden
  EXPECT_TRUE(field->IsHidden());
  field->SetText(kPropDescription, "A");
  EXPECT_FALSE(field->IsHidden());
  // The field now has a description of its own, so only the missing one on its file can hide it.
  LibrarySettings().option1 = true;  // so are the fields of undescribed files
  EXPECT_TRUE(field->IsHidden());
  file->SetText(kPropDescription, "File");
  EXPECT_FALSE(field->IsHidden());
  // Hiding a file hides its fields too, whatever their own HIDE says.
  file->SetNumber(kPropHide, 1);
  EXPECT_TRUE(field->IsHidden());
  // This total has no description, and endUserMode and option2 are still on, so the rule for
  // undescribed items does not reach it.
  TotalNode total;
  EXPECT_FALSE(total.IsHidden());
  ResetLibrarySettings();
}

TEST(FieldTypesTest, HeadersPromptsAndPictureCopies) {
  std::unique_ptr<FieldType> field(NewFieldOfKind(kKindLong));
  field->SetText(kPropLabel, "Qty");
  struct Case {
    const char* header;
    const char* prompt;
    uint32_t n;
    const char* expectedHeader;
    const char* expectedPrompt;
  };
  // An empty header or prompt falls back to the label, and n = 0 adds no number. In a prompt the
  // number goes before a closing colon, so "&Qty:" with 2 becomes "&Qty 2:" and not "&Qty: 2".
  const Case cases[] = {
      {"", "", 0, "Qty", "Qty"},
      {"", "", 3, "Qty 3", "Qty 3"},
      {"Quantity", "&Qty:", 0, "Quantity", "&Qty:"},
      {"Quantity", "&Qty:", 2, "Quantity 2", "&Qty 2:"},
      {"", "Qty", 2, "Qty 2", "Qty 2"},
  };
  for (const Case& c : cases) {
    field->SetText(kPropHeader, c.header);
    field->SetText(kPropPrompt, c.prompt);
    DynStr header;
    DynStr prompt;
    field->WriteHeader(header, c.n);
    field->WritePrompt(prompt, c.n);
    EXPECT_EQ(Text(header), c.expectedHeader);
    EXPECT_EQ(Text(prompt), c.expectedPrompt);
  }

  TotalNode total;
  // The LONG has no picture of its own, so the default for its type, @n-13, is what gets copied.
  field->CopyPictureAndName(&total, 0);
  EXPECT_STREQ(total.GetText(kPropPicture), "@n-13");
  EXPECT_STREQ(total.GetText(kPropField), "Qty");
  // A dictionary picture takes precedence over the type's default.
  field->SetText(kPropDictionaryPicture, "@n9");
  field->CopyPictureAndName(&total, 0);
  EXPECT_STREQ(total.GetText(kPropPicture), "@n9");
  KeyNode key;  // carries neither picture nor field
  // Properties missing from the target's table are skipped, so the key ends up with no value of
  // its own.
  field->CopyPictureAndName(&key, 0);
  EXPECT_EQ(key.properties()->OwnCount(), 0u);

  // SetPicture adds the missing @, but an empty picture stays empty and does not become a lone @.
  field->SetPicture("n5");
  EXPECT_STREQ(field->GetText(kPropPicture), "@n5");
  field->SetPicture("");
  EXPECT_STREQ(field->GetText(kPropPicture), "");
}

TEST(FieldTypesTest, ItemCodesOfferedToAHost) {
  std::unique_ptr<FieldType> memo(NewFieldOfKind(kKindMemo));
  std::unique_ptr<FieldType> group(NewFieldOfKind(kKindGroup));
  std::unique_ptr<FieldType> date(NewFieldOfKind(kKindDate));
  std::unique_ptr<FieldType> real(NewFieldOfKind(kKindReal));
  EXPECT_EQ(memo->ControlKind(), 20);
  // The control kind follows BINARY on the same object even after a first call, so its first
  // answer must not be kept.
  memo->SetNumber(kPropBinary, 1);
  EXPECT_EQ(memo->ControlKind(), 11);
  EXPECT_EQ(date->ControlKind(), 10);
  EXPECT_EQ(group->IsPlaceable(), 0);
  EXPECT_EQ(date->IsPlaceable(), 1);
  EXPECT_EQ(real->IsNumeric(), 1);
  EXPECT_EQ(date->IsNumeric(), 0);
  EXPECT_EQ(memo->IsNumeric(), 0);
  EXPECT_EQ(FormulaNode().IsNumeric(), 0);
  EXPECT_EQ(TotalNode().IsNumeric(), 1);
  EXPECT_EQ(RuntimeNode().IsNumeric(), 1);
  EXPECT_EQ(FieldTypeInfoFor(kKindDecimal)->runtimeType, 10);
  EXPECT_EQ(FieldTypeInfoFor(kKindBFloat8)->runtimeType, 14);
  // A kind that is not a field has no entry, so callers must check for null before they read from
  // the result.
  EXPECT_EQ(FieldTypeInfoFor(kKindFile), nullptr);
}

// The host of CollectItems: one item by name.
class OneItemHost : public ItemHost {
 public:
  // The host only borrows the item, which must outlive it.
  explicit OneItemHost(DictNode* item) : item_(item) {}
  // The match is exact, including case, and null tells the caller that the name is unknown. The
  // name itself must not be null, since it is used to build a std::string.
  DictNode* FindItem(const char* name) override {
    return std::string(name) == "Amount" ? item_ : nullptr;
  }

 private:
  DictNode* item_;
};

TEST(FieldTypesTest, CollectItemsAddsEachItemOnce) {
  // Both items live on the stack, so the list has to refer to them without owning them.
  FormulaNode amount;
  TotalNode total;
  total.SetText(kPropField, "Amount");
  OneItemHost host(&amount);
  ChildList list;
  // The total enters first, then its FIELD text "Amount" is looked up through the host and the
  // formula follows. The result is 1 although two items were added, so it reports that something
  // was added and is not a count.
  EXPECT_EQ(total.CollectItems(&host, &list), 1);
  EXPECT_EQ(total.CollectItems(&host, &list), 0);
  // The formula came in through the total, so offering it directly adds nothing.
  EXPECT_EQ(amount.CollectItems(&host, &list), 0);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(0), &total);
  EXPECT_EQ(list.At(1), &amount);
}

TEST(FieldTypesTest, CopyingKeepsHideAndRebuildsGroupMembers) {
  DictionaryRoot root;
  FileNode* source = AddFile(root, "Source", "SRC");
  // The source tree is Address with Street and Town, and Town in turn holds City. The nested group
  // is there to show that copying and SetParent go below the first level.
  auto* from = static_cast<GroupField*>(AddField(source, kKindGroup, "Address"));
  AddField(source, kKindString, "Street", from)->SetNumber(kPropSize, 30);
  auto* inner = static_cast<GroupField*>(AddField(source, kKindGroup, "Town", from));
  AddField(source, kKindString, "City", inner);

  // A simple field keeps its own HIDE.
  std::unique_ptr<FieldType> hidden(NewFieldOfKind(kKindString));
  hidden->SetNumber(kPropHide, 1);
  // The copy takes over the size of 30, while the target's HIDE survives although the source has
  // none set.
  hidden->CopyFrom(*static_cast<FieldType*>(from->members().At(0)));
  EXPECT_EQ(hidden->GetNumber(kPropHide), 1);
  EXPECT_EQ(hidden->GetNumber(kPropSize), 30);

  // A group without a parent copies only its own properties.
  std::unique_ptr<GroupField> orphan(static_cast<GroupField*>(NewFieldOfKind(kKindGroup)));
  // New members are made through the parent's dictionary, so without a parent the label arrives
  // but the member list stays empty.
  orphan->CopyFrom(*from);
  EXPECT_STREQ(orphan->Label(), "Address");
  EXPECT_EQ(orphan->members().Count(), 0u);

  // With a parent, the members are made anew through the parent's dictionary.
  FileNode* target = AddFile(root, "Target", "TGT");
  auto* to = static_cast<GroupField*>(AddField(target, kKindGroup, "Old"));
  // This member must be gone after the copy, which replaces the old members and does not add to
  // them; a count of 3 would mean that it stayed.
  AddField(target, kKindLong, "Gone", to);
  to->CopyFrom(*from);
  ASSERT_EQ(to->members().Count(), 2u);
  auto* street = static_cast<FieldType*>(to->members().At(0));
  auto* town = static_cast<GroupField*>(to->members().At(1));
  EXPECT_STREQ(street->Label(), "Street");
  // A member's parent is the file that holds the record, not the group around it.
  EXPECT_EQ(street->parent(), target);
  EXPECT_EQ(town->kind(), kKindGroup);
  ASSERT_EQ(town->members().Count(), 1u);
  EXPECT_EQ(static_cast<FieldType*>(town->members().At(0))->parent(), target);
  // The rebuilt City is found under the target's prefix, through two levels of groups.
  EXPECT_EQ(target->FindField("TGT:City"), town->members().At(0));

  // SetParent reaches every member.
  to->SetParent(source);
  EXPECT_EQ(static_cast<FieldType*>(town->members().At(0))->parent(), source);
}

}  // namespace
