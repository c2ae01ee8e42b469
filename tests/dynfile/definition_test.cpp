// A definition set on a DynFile: its prefix, the two name forms, the lookups by number and name,
// and the life cycle of definitions and objects in every order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dynfile/built_block_list.h"
#include "dynfile/definition_model.h"
#include "dynfile/dyn_file.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_blocks.h"

namespace {

using dynfile::FileBlockBuilder;
using dynfile::KeyHandle;
using testsupport::Pop;
using testsupport::Push;
using testsupport::TestBlock;

// Sets definitions on DynFile objects and checks the prefix they derive, the lookups by number and
// name, and what remains after release. SetDefinition makes an object ready, and Release, Kill or
// a null definition undo that. A block made by the program survives this, while one from the built
// list is destroyed. String arguments are pushed before a call and string results popped after it,
// so each call must leave the value stack balanced, even when the object has no definition and the
// error is 37.
class DefinitionTest : public testsupport::RuntimeTest {};

// A block with the given field, key and memo labels.
std::unique_ptr<TestBlock> Labelled(const char* name, std::vector<const char*> fields,
                                    std::vector<const char*> keys = {},
                                    std::vector<const char*> memos = {}) {
  // The lambda refers to this function's parameters, so it has to run before the function returns.
  return std::make_unique<TestBlock>(name, [&](FileBlockBuilder& w) {
    for (const char* f : fields) w.AddSimple(kTypeLong, f, nullptr);
    for (const char* k : keys) w.AddKey(0)->SetLabel(k);
    for (const char* m : memos) w.AddMemo()->SetLabel(m);
  });
}

// The object goes out of scope here, while the caller still owns the block.
std::string PrefixOf(TestBlock& block) {
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  f->SetDefinition(block.get());
  f->Prefix();
  return Pop();
}

TEST_F(DefinitionTest, PrefixIsTheSharedQualifierOrTheFilesBaseName) {
  struct Case {
    const char* name;
    std::vector<const char*> fields, keys, memos;
    const char* prefix;
  };
  // The prefix is what all labels share before a colon: A:B:X and A:C:Y share A, and X:Y:Z alone
  // gives X:Y. Case is ignored and the first spelling kept, and empty labels are passed over. One
  // label that shares nothing, even a memo's, sends the result to the file's base name, without
  // folder or extension. A block with only keys also falls back to it, and one with no labels at
  // all has an empty prefix.
  const Case cases[] = {
      {"CUST", {"CUS:Id", "CUS:Name"}, {"CUS:ById"}, {}, "CUS"},
      {"X", {"A:B:X", "A:C:Y"}, {}, {}, "A"},
      {"X", {"X:Y:Z"}, {}, {}, "X:Y"},
      {"C:\\DATA\\CUSTOMER.DAT", {"A:B", "B:C"}, {}, {}, "CUSTOMER"},
      {"C:\\DATA\\CUSTOMER.DAT", {}, {"K:A"}, {}, "CUSTOMER"},
      {"C:\\DATA\\CUSTOMER.DAT", {}, {}, {}, ""},
      {"ORDERS.SPX", {"Id", "Name"}, {}, {}, "ORDERS"},
      {"X", {"ORD:Id", "ord:Total"}, {"ORD:ByTotal"}, {"ORD:Notes"}, "ORD"},
      {"NOTES.DAT", {"ORD:Id"}, {}, {"Memo"}, "NOTES"},
      {"X", {"A:B:C", "A:B:D"}, {"A:Key"}, {}, "A"},
      {"X", {"", "Q:One", "", "Q:Two"}, {}, {}, "Q"},
      {"X", {"Name:"}, {}, {}, "X"},
  };
  for (const Case& c : cases) {
    auto block = Labelled(c.name, c.fields, c.keys, c.memos);
    EXPECT_EQ(PrefixOf(*block), c.prefix) << c.name << " " << (c.fields.empty() ? "" : c.fields[0]);
  }
}

TEST_F(DefinitionTest, NameFormsUseThePrefix) {
  // "Name" shares no qualifier, so the prefix is the file's base name, which is CUS here.
  auto block = Labelled("C:\\DATA\\CUS.DAT", {"CUS:Id", "Name", "CUS:Total"});
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  f->SetDefinition(block->get());
  f->Prefix();
  EXPECT_EQ(Pop(), "CUS");

  f->FieldName(1);
  EXPECT_EQ(Pop(), "Id");
  f->FieldName(2);  // a label without the prefix comes back whole
  EXPECT_EQ(Pop(), "Name");

  // The prefix is put in front, and case and trailing blanks are ignored, so this finds CUS:Total.
  Push("total  ");
  EXPECT_EQ(f->FieldNumber(), 3);
  Push("CUS:Total");  // already qualified: CUS:CUS:Total is no field
  EXPECT_EQ(f->FieldNumber(), 0);
  Push("Name");  // looked up as CUS:Name
  EXPECT_EQ(f->FieldNumber(), 0);
  Push("");
  EXPECT_EQ(f->FieldNumber(), 0);
  // A name that is not found is a plain 0 and not an error.
  EXPECT_EQ(Vrk$ERRORCODE(), 0);

  EXPECT_EQ(dynfile::WithPrefix("Name", ""), "Name");
  EXPECT_EQ(dynfile::WithPrefix("", "CUS"), "");
  EXPECT_EQ(dynfile::WithoutPrefix("cus:Id", "CUS"), "Id");
  // The prefix must be followed directly by the colon, so starting with CUS is not enough.
  EXPECT_EQ(dynfile::WithoutPrefix("CUSTOMER:Id", "CUS"), "CUSTOMER:Id");
}

TEST_F(DefinitionTest, ABaseNamePrefixFindsOnlyLabelsThatStartWithIt) {
  auto block = Labelled("C:\\DATA\\CUSTOMER.DAT", {"A:B", "CUSTOMER:Name"});
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  f->SetDefinition(block->get());
  Push("Name");
  EXPECT_EQ(f->FieldNumber(), 2);
  // This is looked up as CUSTOMER:B, which does not match A:B.
  Push("B");
  EXPECT_EQ(f->FieldNumber(), 0);
}

TEST_F(DefinitionTest, KeysMemosAndBlobsByNumberAndName) {
  TestBlock block("FILE", [](FileBlockBuilder& w) {
    w.AddSimple(kTypeLong, "F:Id", nullptr);
    KeyHandle* k = w.AddKey(kKeyDup);
    k->SetLabel("F:ById   ");
    k->SetExternalName("ID_KEY");
    w.AddKey(0)->SetLabel("F:ByName");
    // Memos and blobs are mixed here but numbered apart: Notes and Raw are memos 1 and 2, Photo
    // and Scan blobs 1 and 2.
    const uint8_t kinds[] = {kMemoMemo, kMemoBlob, kMemoMemo | kMemoBinary, kMemoBlob};
    const char* labels[] = {"F:Notes", "F:Photo", "F:Raw", "F:Scan"};
    for (int i = 0; i < 4; ++i) {
      dynfile::MemoHandle* m = w.AddMemo();
      m->SetFlags(kinds[i]);
      m->SetLabel(labels[i]);
    }
    // The handle index counts from 0 over memos and blobs together, so 3 is F:Scan.
    w.MemoHandleAt(3)->SetExternalName("SCANNED");
  });
  const FileBlock& b = *block.get();
  // A key is found by its label or its external name. The label's trailing blanks do not count.
  EXPECT_EQ(dynfile::KeyNumberByName(b, "f:byid"), 1u);
  EXPECT_EQ(dynfile::KeyNumberByName(b, "id_key"), 1u);
  EXPECT_EQ(dynfile::KeyNumberByName(b, "F:BYNAME"), 2u);
  // These lookups add no prefix, so the label has to be given whole.
  EXPECT_EQ(dynfile::KeyNumberByName(b, "ByName"), 0u);
  // Keys are numbered from 1, so 0 is as invalid as 3 in a block with two.
  EXPECT_EQ(dynfile::KeyAt(b, 0), nullptr);
  EXPECT_EQ(dynfile::KeyAt(b, 3), nullptr);
  EXPECT_EQ(dynfile::MemoCountOf(b), 2u);
  EXPECT_EQ(dynfile::BlobCountOf(b), 2u);
  // Blob 2 is the fourth entry of the block. Positions count from 1, which leaves 0 to mean that
  // there is no such blob.
  EXPECT_EQ(dynfile::BlobPosition(b, 2), 4u);
  EXPECT_EQ(dynfile::BlobPosition(b, 3), 0u);
  EXPECT_EQ(dynfile::MemoAt(b, 2), b.memos[2]);
  EXPECT_EQ(dynfile::MemoNumberByName(b, "F:Raw"), 2u);
  EXPECT_EQ(dynfile::MemoNumberByName(b, "F:Photo"), 0u);  // a blob is no memo
  EXPECT_EQ(dynfile::BlobNumberByName(b, "scanned"), 2u);
}

TEST_F(DefinitionTest, DefinitionsSetReplacedReleasedAndKilledInEveryOrder) {
  auto one = Labelled("ONE", {"A:X"});
  auto two = Labelled("TWO", {"B:X"});
  testsupport::DynFilePtr f = testsupport::NewDynFile();

  f->SetDefinition(one->get());
  ClassDesc* layout = f->layout;
  f->SetDefinition(one->get());  // the same block: nothing changes
  EXPECT_EQ(f->layout, layout);
  EXPECT_TRUE(f->Ready());

  f->SetDefinition(two->get());  // replaced
  f->Prefix();
  EXPECT_EQ(Pop(), "B");

  f->SetDefinition(nullptr);  // released: not ready
  EXPECT_FALSE(f->Ready());
  EXPECT_EQ(f->prefix, nullptr);
  f->Prefix();
  EXPECT_EQ(Pop(), "");
  EXPECT_EQ(Vrk$ERRORCODE(), 37);
  // The code is cleared so that the check after the second Release shows whether that call itself
  // raised an error.
  Vrk$clearerror();

  f->SetDefinition(one->get());
  f->Release();  // a program's own block is left intact
  EXPECT_FALSE(f->Ready());
  EXPECT_EQ(one->get()->keyCount, 0);
  EXPECT_NE(one->get()->typeBlock, nullptr);
  EXPECT_EQ(dynfile::ClippedText(one->get()->name), "ONE");

  f->Release();  // on an object without a definition: nothing, no error
  EXPECT_EQ(Vrk$ERRORCODE(), 0);

  f->SetDefinition(two->get());
  // Kill also lets go of the definition and marks the object dead.
  f->Kill();
  EXPECT_EQ(f->dead, 1);
  EXPECT_FALSE(f->Ready());
  EXPECT_EQ(f->DictionaryFileCount(), 0);

  // After Kill the object works as a fresh one; a second Kill does nothing, Release releases.
  f->SetDefinition(one->get());
  f->Kill();
  EXPECT_TRUE(f->Ready());
  f->Release();
  EXPECT_FALSE(f->Ready());
  f->Destroy();
  EXPECT_EQ(f->dead, 1);
}

TEST_F(DefinitionTest, AFailedLoadLeavesTheObjectWithoutADefinition) {
  auto one = Labelled("ONE", {"A:X"});
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  f->SetDefinition(one->get());
  // One push for each string the load pops.
  Push("");
  Push("");
  Push("");
  f->LoadDictionaryFile(1, 0, 0);  // no dictionary is open
  EXPECT_EQ(Vrk$ERRORCODE(), 53);
  // The earlier definition is gone although nothing replaced it, so a caller cannot fall back on
  // it after a failed load.
  EXPECT_FALSE(f->Ready());
}

TEST_F(DefinitionTest, ReleasingABuiltBlockDestroysItAndKeepsTheErrorCode) {
  FileBlock* built = dynfile::AddBuiltBlock("CUS");
  ASSERT_NE(built, nullptr);
  // Names are compared without regard to case, but the spelling asked for is kept and the number
  // added to it.
  EXPECT_EQ(dynfile::UniqueListName("cus"), "cus2");
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  f->SetDefinition(built);
  EXPECT_TRUE(dynfile::IsBuiltBlock(built));
  // An error already set has to survive the release, so that cleaning up does not hide the failure
  // that led to it.
  Vrk$seterror(35);
  f->Release();
  EXPECT_FALSE(dynfile::IsBuiltBlock(built));
  EXPECT_EQ(Vrk$ERRORCODE(), 35);
  // Destroying a block without a driver is a file that is not open: that error is not left.
  Vrk$clearerror();
  FileBlock* other = dynfile::AddBuiltBlock("CUS");
  f->SetDefinition(other);
  // A null definition destroys a built block just as Release does, and the name on the list
  // becomes free again.
  f->SetDefinition(nullptr);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(dynfile::UniqueListName("cus"), "cus");
}

TEST_F(DefinitionTest, NeedsSlotsPopTheirStringsAndPushOneResultWhenNotReady) {
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  // Each row tells how many strings the call takes and whether it leaves one. The lambdas capture
  // nothing, so they convert to plain function pointers, and results that are not strings are
  // checked inside them.
  struct Call {
    const char* what;
    int strings;  // strings popped
    bool pushes;  // a string result
    void (*call)(dynfile::DynFile*);
  };
  const Call calls[] = {
      {"FileName", 0, true, [](dynfile::DynFile* o) { o->FileName(); }},
      {"Prefix", 0, true, [](dynfile::DynFile* o) { o->Prefix(); }},
      {"FieldCount", 0, false, [](dynfile::DynFile* o) { EXPECT_EQ(o->FieldCount(0), 0); }},
      {"FieldNumber", 1, false, [](dynfile::DynFile* o) { EXPECT_EQ(o->FieldNumber(), 0); }},
      {"FieldName", 0, true, [](dynfile::DynFile* o) { o->FieldName(1); }},
      {"GetField", 0, true, [](dynfile::DynFile* o) { o->GetField(1, 0, nullptr); }},
      {"SetField", 1, false, [](dynfile::DynFile* o) { EXPECT_EQ(o->SetField(1, 0), 0); }},
      {"KeyNumber", 1, false, [](dynfile::DynFile* o) { EXPECT_EQ(o->KeyNumber(), 0); }},
      {"KeyName", 0, true, [](dynfile::DynFile* o) { o->KeyName(1); }},
      {"KeyBlockOf", 0, false, [](dynfile::DynFile* o) { EXPECT_EQ(o->KeyBlockOf(1), nullptr); }},
      {"MemoNumber", 1, false, [](dynfile::DynFile* o) { EXPECT_EQ(o->MemoNumber(), 0); }},
      {"GetMemo", 0, true, [](dynfile::DynFile* o) { o->GetMemo(1); }},
      {"SetMemo", 1, false, [](dynfile::DynFile* o) { o->SetMemo(1); }},
      {"BlobNumber", 1, false, [](dynfile::DynFile* o) { EXPECT_EQ(o->BlobNumber(), 0); }},
      {"GetBlob", 0, true, [](dynfile::DynFile* o) { o->GetBlob(1); }},
      {"SetBlob", 1, false, [](dynfile::DynFile* o) { o->SetBlob(1); }},
      {"GetRecord", 0, true, [](dynfile::DynFile* o) { o->GetRecord(); }},
      {"SetRecord", 1, false, [](dynfile::DynFile* o) { o->SetRecord(); }},
      {"BindField", 1, false, [](dynfile::DynFile* o) { o->BindField(1); }},
      {"BindFields", 1, false, [](dynfile::DynFile* o) { o->BindFields(0); }},
      {"KeyPosition", 0, true, [](dynfile::DynFile* o) { o->KeyPosition(1); }},
      {"RegetByKey", 1, false, [](dynfile::DynFile* o) { o->RegetByKey(1); }},
      {"BuildIndex", 2, false, [](dynfile::DynFile* o) { o->BuildIndex(1); }},
      {"CreateView", 2, false, [](dynfile::DynFile* o) { o->CreateView(); }},
      {"DefinitionText", 0, true, [](dynfile::DynFile* o) { o->DefinitionText(); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so that a 37 left by the previous call cannot pass for this one.
    Vrk$clearerror();
    // The sentinel lies under the arguments: if a call pops too few, an argument comes up in its
    // place, and if it pops too many, the sentinel is gone.
    Push("sentinel");
    for (int i = 0; i < c.strings; ++i) Push("argument");
    c.call(f.get());
    EXPECT_EQ(Vrk$ERRORCODE(), 37);
    // A string result lies on top of the sentinel, so it has to be taken off first.
    if (c.pushes) {
      EXPECT_EQ(Pop(), "");
    }
    EXPECT_EQ(Pop(), "sentinel");
  }
  Vrk$clearerror();
}

}  // namespace
