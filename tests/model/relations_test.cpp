// Keys by number, key copies, relations and the copy of a file's definition.
#include "model/relations.h"

#include <gtest/gtest.h>

#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/library_settings.h"
#include "tests/model/model_builders.h"

namespace {

using namespace dynfile;
using modeltest::AddField;
using modeltest::AddFile;
using modeltest::AddKey;

// Keys and indexes share one run of numbers, and the argument counts from 0. The second argument
// asks for visible keys only, which changes what is counted: the result is then the n-th visible
// key and not the key with that number.
TEST(KeysTest, KeyByNumberFollowsTheNumbersAcrossKeysAndIndexes) {
  DictionaryRoot root;
  FileNode* file = AddFile(root, "F", "F");
  AddField(file, kKindLong, "Id");
  KeyNode* first = AddKey(file, "First", 0, {"Id"});
  KeyNode* index = AddKey(file, "ByIndex", 1, {"Id"}, true);
  KeyNode* hidden = AddKey(file, "Hidden", 2, {"Id"});
  KeyNode* last = AddKey(file, "Last", 3, {"Id"});
  // The mark alone hides nothing. It counts only when the second argument is true and end-user
  // mode is on.
  hidden->SetNumber(kPropHide, 1);

  EXPECT_EQ(file->KeyByNumber(0, false), first);
  EXPECT_EQ(file->KeyByNumber(1, false), index);
  EXPECT_EQ(file->KeyByNumber(2, false), hidden);
  EXPECT_EQ(file->KeyByNumber(4, false), nullptr);
  EXPECT_EQ(file->KeyByNumber(-1, false), nullptr);
  EXPECT_EQ(file->KeyByNumber(2, true), hidden);  // nothing is hidden outside end-user mode
  // The settings are shared by the whole process, so they have to be reset before the test ends.
  // The checks up to the reset are EXPECT and not ASSERT, so a failing one does not skip it.
  LibrarySettings().endUserMode = true;
  // Visible now are First, ByIndex and Last, at 0, 1 and 2. Position 2 therefore gives Last, whose
  // own number is 3, and position 3 is past the end.
  EXPECT_EQ(file->KeyByNumber(2, true), last);
  EXPECT_EQ(file->KeyByNumber(3, true), nullptr);
  LibrarySettings().option2 = true;  // undescribed keys are hidden too
  EXPECT_EQ(file->KeyByNumber(0, true), nullptr);
  // With option2 on, no key had a description and none was visible. Describing one key makes it
  // the first visible one.
  first->SetText(kPropDescription, "the first");
  EXPECT_EQ(file->KeyByNumber(0, true), first);
  ResetLibrarySettings();

  // A gap in the numbers ends the walk.
  DictionaryRoot other;
  FileNode* gaps = AddFile(other, "G");
  KeyNode* one = AddKey(gaps, "One", 0);
  // Number 1 is missing, so the walk stops there and this key is not reached by number.
  AddKey(gaps, "Three", 2);
  EXPECT_EQ(gaps->KeyByNumber(0, false), one);
  EXPECT_EQ(gaps->KeyByNumber(1, false), nullptr);
}

TEST(KeysTest, CopyKeyLinksComponentsToTheFieldsOfItsOwnFile) {
  DictionaryRoot root;
  FileNode* source = AddFile(root, "S", "S");
  AddField(source, kKindLong, "Id");
  AddField(source, kKindString, "Name");
  // The components are in another order than the fields, so linking by position instead of by name
  // would give wrong fields.
  KeyNode* from = AddKey(source, "ByName", 0, {"Name", "Id"});
  from->SetNumber(kPropDup, 1);
  static_cast<KeyComponentNode*>(from->components().At(0))->SetNumber(kPropDescending, 1);

  FileNode* target = AddFile(root, "T", "T");
  FieldType* name = AddField(target, kKindString, "Name");
  KeyNode* to = AddKey(target, "Old", 0, {"Name"});
  to->SetNumber(kPropHide, 1);
  to->CopyKey(*from);
  EXPECT_STREQ(to->Label(), "ByName");
  EXPECT_EQ(to->GetNumber(kPropDup), 1);
  // The key's own hide mark survives CopyKey although the source has none, whereas CopyProperties
  // would have dropped it.
  EXPECT_EQ(to->GetNumber(kPropHide), 1);
  ASSERT_EQ(to->components().Count(), 2u);
  auto* c0 = static_cast<KeyComponentNode*>(to->components().At(0));
  auto* c1 = static_cast<KeyComponentNode*>(to->components().At(1));
  // The link goes to the target's field of the same name. A pointer copied from the source key
  // would lead into another file.
  EXPECT_EQ(c0->field(), name);
  EXPECT_EQ(c0->key(), to);
  EXPECT_EQ(c0->GetNumber(kPropDescending), 1);
  EXPECT_EQ(c1->field(), nullptr);  // the target has no Id

  // Relinking moves the key to the given file and looks the fields up again by name. The component
  // nodes stay the same objects, so c0 may still be used below.
  to->RelinkComponents(source);
  EXPECT_EQ(to->file(), source);
  EXPECT_EQ(c0->field(), source->FindField("Name"));
}

// A dictionary of a customer file and an order file, related by the customer number.
struct OrdersDictionary {
  // The root owns all nodes. The three pointers only refer into it and are good until a test
  // removes or destroys the node.
  DictionaryRoot root;
  FileNode* customers;
  FileNode* orders;
  RelationNode* relation;

  // Files, fields and keys come first because the relation is given them by lookup, and a lookup
  // made too early would find nothing.
  OrdersDictionary() {
    customers = AddFile(root, "Customers", "CUS");
    AddField(customers, kKindLong, "Id");
    AddField(customers, kKindString, "Name");
    AddKey(customers, "KeyId", 0, {"Id"});
    orders = AddFile(root, "Orders", "ORD");
    AddField(orders, kKindLong, "Number");
    AddField(orders, kKindLong, "Cust");
    AddKey(orders, "KeyCust", 0, {"Cust"});
    relation = static_cast<RelationNode*>(root.CreateNode(kKindRelation));
    relation->BindRelation(&root);
    relation->SetType(RelationNode::kManyToOne);
    relation->SetFile(orders);
    relation->SetFileKey(orders->FindKey("KeyCust"));
    relation->SetRelatedFile(customers);
    relation->SetRelatedKey(customers->FindKey("KeyId"));
    // The two lists run in opposite directions. Here the related file's field comes first and the
    // order file's second; in the list below it is the other way round.
    AddPair(relation->relatedToKeyPairs(), customers->FindField("Id"), orders->FindField("Cust"));
    AddPair(relation->fileToRelatedPairs(), orders->FindField("Cust"), customers->FindField("Id"));
    root.relations().AdoptAndAppend(relation);
  }

  // Needs the relation member to be set already. The pair goes through the relation's own AddPair
  // and not straight into the list, which also tells the pair its relation.
  void AddPair(ChildList& list, FieldType* first, FieldType* second) {
    auto* pair = static_cast<FieldPairNode*>(root.CreateNode(kKindFieldPair));
    pair->SetFirst(first);
    pair->SetSecond(second);
    relation->AddPair(list, pair);
  }

  // The cast is valid because these tests put nothing but field pairs into the two lists.
  FieldPairNode* Pair(ChildList& list, uint32_t i) {
    return static_cast<FieldPairNode*>(list.At(i));
  }
};

TEST(RelationsTest, BindRelationFindsEverythingAgainByLabel) {
  OrdersDictionary d;
  DictionaryRoot copy;
  FileNode* customers = AddFile(copy, "CUSTOMERS", "CUS");
  // The labels differ from the original ones in case only, so the test also shows that fields,
  // files and keys are found without regard to case.
  AddField(customers, kKindLong, "ID");
  AddKey(customers, "keyid", 0, {"ID"});
  d.relation->BindRelation(&copy);
  EXPECT_EQ(d.relation->dictionary(), &copy);
  EXPECT_EQ(d.relation->relatedFile(), customers);
  EXPECT_EQ(d.relation->relatedKey(), customers->FindKey("KeyId"));
  // An end that is not found becomes null; the relation does not keep its pointer into the old
  // dictionary.
  EXPECT_EQ(d.relation->file(), nullptr);  // no Orders there
  EXPECT_EQ(d.relation->fileKey(), nullptr);
  EXPECT_EQ(d.Pair(d.relation->relatedToKeyPairs(), 0)->first(), customers->FindField("Id"));
  EXPECT_EQ(d.Pair(d.relation->fileToRelatedPairs(), 0)->second(), customers->FindField("Id"));
  EXPECT_EQ(d.Pair(d.relation->fileToRelatedPairs(), 0)->relation(), d.relation);
}

TEST(RelationsTest, CheckRelationsDropsRelationsThatLostANamedEnd) {
  {
    // An untouched dictionary comes first, so the counts of 0 below can be put down to the removal
    // made in each block.
    OrdersDictionary d;
    d.root.CheckRelations();
    EXPECT_EQ(d.root.relations().Count(), 1u);
  }
  {
    OrdersDictionary d;
    // RemoveAt hands the node over without destroying it. It is deleted only after the check,
    // because the relation still points to it until then.
    DictNode* key = d.customers->keys().RemoveAt(0);
    d.root.CheckRelations();
    EXPECT_EQ(d.root.relations().Count(), 0u) << "the related key vanished";
    delete key;
  }
  {
    OrdersDictionary d;
    // Index 1 is Cust, the second field of a related-to-key pair; index 0 is Number.
    DictNode* cust = d.orders->record().RemoveAt(1);
    d.root.CheckRelations();
    EXPECT_EQ(d.root.relations().Count(), 0u) << "a related-to-key field vanished";
    delete cust;
  }
  {
    OrdersDictionary d;
    // File-to-related pairs are not checked.
    d.Pair(d.relation->fileToRelatedPairs(), 0)->SetFirst(nullptr);
    // Index 1 is Name, which no key and no pair uses, so its removal has to leave the relation
    // alone.
    DictNode* name = d.customers->record().RemoveAt(1);
    d.root.CheckRelations();
    EXPECT_EQ(d.root.relations().Count(), 1u);
    delete name;
  }
  {
    OrdersDictionary d;
    // Customers was added first and so is at index 0. The root no longer owns it after this, and
    // the test deletes it once the check has dropped the relation.
    d.root.files().RemoveAt(0);  // Customers is no longer in the dictionary
    d.root.CheckRelations();
    EXPECT_EQ(d.root.relations().Count(), 0u);
    delete d.customers;
  }
}

TEST(RelationsTest, RelationsOfFilesWithoutPrefixSurviveTheCheck) {
  DictionaryRoot root;
  FileNode* a = AddFile(root, "A");
  FileNode* b = AddFile(root, "B");
  AddField(a, kKindLong, "Id");
  AddField(b, kKindLong, "AId");
  auto* relation = static_cast<RelationNode*>(root.CreateNode(kKindRelation));
  relation->BindRelation(&root);
  relation->SetFile(b);
  relation->SetRelatedFile(a);
  // No file key is set at all. An end that was never named does not count as lost, so the relation
  // stays.
  relation->SetRelatedKey(AddKey(a, "KeyId", 0, {"Id"}));
  auto* pair = static_cast<FieldPairNode*>(root.CreateNode(kKindFieldPair));
  pair->SetFirst(a->FindField("Id"));
  pair->SetSecond(b->FindField("AId"));
  relation->AddPair(relation->relatedToKeyPairs(), pair);
  root.relations().AdoptAndAppend(relation);
  root.CheckRelations();
  EXPECT_EQ(root.relations().Count(), 1u);
}

TEST(CopyFileDefinitionTest, KeepsNodesThatKeepTheirNamesAndRefindsTheRest) {
  OrdersDictionary d;
  FieldType* oldId = d.customers->FindField("Id");
  FieldType* oldName = d.customers->FindField("Name");
  // Set only on the old file: the copy is to keep this mark although the new definition does not
  // have it.
  d.customers->SetNumber(kPropHide, 1);

  // The new definition: Id becomes a STRING (same label, other kind), Name stays, a memo
  // and a group are new, and the key the relation uses is replaced by another.
  DictionaryRoot scratch;
  FileNode* definition = AddFile(scratch, "New", "NEW");
  definition->SetText(kPropDriver, "SPANDREX");
  AddField(definition, kKindString, "Id")->SetNumber(kPropSize, 8);
  AddField(definition, kKindString, "Name")->SetNumber(kPropSize, 40);
  auto* group = static_cast<GroupField*>(AddField(definition, kKindGroup, "Address"));
  AddField(definition, kKindString, "City", group);
  AddField(definition, kKindMemo, "Notes");
  AddKey(definition, "ById", 0, {"Id"});
  AddKey(definition, "ByCity", 1, {"City"}, true);
  // Same label as a key of the definition, but with another number and another component, so the
  // checks can tell that the node is kept and its contents are replaced.
  KeyNode* keptKey = AddKey(d.customers, "ById", 1, {"Name"});

  d.customers->CopyFileDefinition(*definition);

  EXPECT_STREQ(d.customers->GetText(kPropDriver), "SPANDREX");
  EXPECT_STREQ(d.customers->GetText(kPropPrefix), "CUS");
  EXPECT_STREQ(d.customers->Label(), "New");  // the label comes with the definition
  EXPECT_EQ(d.customers->GetNumber(kPropHide), 1);
  // The length counts the colon: "CUS:" has 4 characters. The file keeps its own prefix, so NEW
  // must not show up here.
  EXPECT_EQ(d.customers->prefixLength(), 4);
  ChildList& record = d.customers->record();
  // Id, Name, Address and Notes. City is a member of the group and does not count in the record.
  ASSERT_EQ(record.Count(), 4u);
  // Same label and same kind, so the node itself is reused with the new size, and pointers to it
  // stay good.
  EXPECT_EQ(record.At(1), oldName);
  EXPECT_EQ(oldName->GetNumber(kPropSize), 40);
  FieldType* newId = d.customers->FindField("Id");
  // oldId is only compared as an address, never followed, since its node is gone. The two surely
  // differ only if the new node is made before the old one is freed.
  EXPECT_NE(newId, oldId);
  EXPECT_EQ(newId->kind(), kKindString);
  // A field within a group is found through the file's prefix, and its parent is the file and not
  // the group.
  EXPECT_EQ(d.customers->FindField("CUS:City")->parent(), d.customers);
  EXPECT_EQ(d.customers->FindKey("KeyId"), nullptr);
  ASSERT_EQ(d.customers->keys().Count(), 1u);
  EXPECT_EQ(d.customers->FindKey("ById"), keptKey);
  // Key numbers start at 20001, so number 0 of the definition replaces the key's former 20002.
  EXPECT_EQ(keptKey->GetNumber(kPropItemNumber), 20001);
  auto* component = static_cast<KeyComponentNode*>(keptKey->components().At(0));
  // The component must lead to the new Id of this file, neither to the destroyed one nor to the Id
  // in the scratch definition.
  EXPECT_EQ(component->field(), newId);
  EXPECT_EQ(d.customers->indexes().Count(), 1u);

  // The relation's key is gone from the definition, and the relation with it.
  EXPECT_EQ(d.root.relations().Count(), 0u);
}

TEST(CopyFileDefinitionTest, NoRelationIsLeftPointingAtADestroyedNode) {
  OrdersDictionary d;
  // The definition keeps every name, but Id changes its kind: the relation passes the check
  // by name while the old Id node is destroyed.
  DictionaryRoot scratch;
  FileNode* definition = AddFile(scratch, "Customers", "CUS");
  AddField(definition, kKindString, "Id");
  AddField(definition, kKindString, "Name");
  AddKey(definition, "KeyId", 0, {"Id"});
  FieldType* oldId = d.customers->FindField("Id");

  d.customers->CopyFileDefinition(*definition);

  ASSERT_EQ(d.root.relations().Count(), 1u);
  FieldType* newId = d.customers->FindField("Id");
  EXPECT_NE(newId, oldId);
  EXPECT_EQ(d.Pair(d.relation->relatedToKeyPairs(), 0)->first(), newId);
  // These pairs are not looked at when relations are checked, yet they have to be pointed at the
  // new field too, or they would keep the address of a freed node.
  EXPECT_EQ(d.Pair(d.relation->fileToRelatedPairs(), 0)->second(), newId);
  EXPECT_EQ(d.relation->relatedKey(), d.customers->FindKey("KeyId"));
  // The relation still reads well after the copy (no destroyed node is touched).
  d.root.CheckRelations();
  EXPECT_EQ(d.root.relations().Count(), 1u);
}

TEST(CopyFileDefinitionTest, AReusedGroupGetsNewMembersAndTheOldOnesGo) {
  DictionaryRoot root;
  FileNode* file = AddFile(root, "F", "F");
  auto* group = static_cast<GroupField*>(AddField(file, kKindGroup, "G"));
  FieldType* oldMember = AddField(file, kKindLong, "M", group);
  DictionaryRoot scratch;
  FileNode* definition = AddFile(scratch, "F", "F");
  auto* newGroup = static_cast<GroupField*>(AddField(definition, kKindGroup, "G"));
  AddField(definition, kKindLong, "M", newGroup);
  AddField(definition, kKindLong, "N", newGroup);

  file->CopyFileDefinition(*definition);
  // The group must be the same object before its members are read; the ASSERT keeps the test from
  // using a pointer to a destroyed group.
  ASSERT_EQ(file->record().At(0), group);
  ASSERT_EQ(group->members().Count(), 2u);
  // Members are made anew even when label and kind agree, unlike fields directly in the record. A
  // pointer to a group member does not outlive a copy of the definition.
  EXPECT_NE(group->members().At(0), oldMember);
  EXPECT_EQ(file->FindField("N")->parent(), file);
}

}  // namespace
