// File flags, keys and blobs through the method table, with a driver that writes down what the
// run-time hands it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dynfile/dyn_file.h"
#include "host/runtime/value_stack.h"
#include "tests/support/recording_driver.h"
#include "tests/support/runtime_test.h"
#include "tests/support/slot_calls.h"
#include "tests/support/test_definition.h"

namespace {

using dynfile::DynFile;
using testsupport::CallSlot;
using testsupport::Pop;
using testsupport::Push;
using Calls = std::vector<std::string>;

class KeyOperationsTest : public testsupport::RuntimeTest {
 protected:
  // Keys: 1 ORD:ById (Id), 2 ORD:ByDate (Date descending, Id), 3 ORD:Dynamic (an index built
  // with its components). Memo entries: MEMO, BLOB, MEMO, BLOB.
  KeyOperationsTest() {
    // Key components are field numbers, and a minus sign means descending: {-2, 1} is Date
    // descending, then Id ascending. The text after the components, as after a memo's arguments,
    // is a second name that the lookups below also accept.
    def.Field(kTypeLong, "ORD:Id")
        .Field(kTypeDate, "ORD:Date")
        .Key("ORD:ById", kKeyPrimary, {1})
        .Key("ORD:ByDate", kKeyDup, {-2, 1}, "DATEKEY")
        .Key("ORD:Dynamic", kKeyIndex | kKeyDup | kKeyIndexWithoutComponents, {})
        .Memo("ORD:Note", kMemoMemo, 10)
        .Memo("ORD:Picture", kMemoBlob, 0, false, "PIC")
        .Memo("ORD:Other", kMemoMemo, 10)
        .Memo("ORD:Scan", kMemoBlob, 0, false);
    block = def.Finish(&driver);
    file->SetDefinition(block);
    // Drops whatever setting up the definition recorded, so each test sees only its own calls.
    driver.TakeCalls();
  }

  // Declared first and so destroyed last, after the definition and the object that were set up
  // with it.
  testsupport::RecordingDriver driver;
  testsupport::TestDefinition def;
  FileBlock* block;
  testsupport::DynFilePtr file = testsupport::NewDynFile();
};

TEST_F(KeyOperationsTest, FileFlagsAreStoredAsGiven) {
  CallSlot<10>(&DynFile::SetFileFlags, file.get(), 255);
  EXPECT_EQ(CallSlot<9>(&DynFile::GetFileFlags, file.get()), 255);
  CallSlot<10>(&DynFile::SetFileFlags, file.get(), 0);
  // Read from the block itself, to show that the setter writes there and keeps no copy of its own
  // that the getter could be answering from.
  EXPECT_EQ(block->flags, 0);
}

TEST_F(KeyOperationsTest, KeysAndTheirComponents) {
  EXPECT_EQ(CallSlot<24>(&DynFile::KeyCount, file.get()), 3);
  // Lookup ignores case and trailing blanks and takes either the label or the second name. The
  // prefix is part of the label, so "ById" alone finds nothing, and neither does an empty name.
  struct Case {
    const char* name;
    int32_t number;
  } names[] = {{"ord:bydate", 2}, {"DATEKEY", 2}, {"ORD:Dynamic  ", 3}, {"ById", 0}, {"", 0}};
  for (const Case& c : names) {
    Push(c.name);
    EXPECT_EQ(CallSlot<25>(&DynFile::KeyNumber, file.get()), c.number) << c.name;
  }
  CallSlot<26>(&DynFile::KeyName, file.get(), 2);
  EXPECT_EQ(Pop(), "ORD:ByDate");
  EXPECT_EQ(CallSlot<27>(&DynFile::KeyFlags, file.get(), 3),
            static_cast<int32_t>(kKeyIndex | kKeyDup | kKeyIndexWithoutComponents));
  // Key numbers start at 1 and the block's array at 0.
  EXPECT_EQ(CallSlot<28>(&DynFile::KeyBlockOf, file.get(), 1), block->keys[0]);
  EXPECT_EQ(CallSlot<29>(&DynFile::KeyComponentCount, file.get(), 2), 2);
  // Components are numbered from 1 too. For key 2, component 1 is field 2 (Date), descending, and
  // component 2 is field 1 (Id), ascending.
  EXPECT_EQ(CallSlot<30>(&DynFile::KeyComponentField, file.get(), 2, 1), 2);
  EXPECT_EQ(CallSlot<31>(&DynFile::KeyComponentDescending, file.get(), 2, 1), 1);
  EXPECT_EQ(CallSlot<30>(&DynFile::KeyComponentField, file.get(), 2, 2), 1);
  EXPECT_EQ(CallSlot<31>(&DynFile::KeyComponentDescending, file.get(), 2, 2), 0);

  // Numbers that select nothing.
  for (uint8_t k : {0, 4, 255}) {
    EXPECT_EQ(CallSlot<28>(&DynFile::KeyBlockOf, file.get(), k), nullptr);
    EXPECT_EQ(CallSlot<27>(&DynFile::KeyFlags, file.get(), k), 0);
    EXPECT_EQ(CallSlot<29>(&DynFile::KeyComponentCount, file.get(), k), 0);
    EXPECT_EQ(CallSlot<30>(&DynFile::KeyComponentField, file.get(), k, 1), 0);
    CallSlot<26>(&DynFile::KeyName, file.get(), k);
    EXPECT_EQ(Pop(), "");
  }
  // The numbers on either side of key 2's two components.
  for (uint8_t c : {0, 3}) {
    EXPECT_EQ(CallSlot<30>(&DynFile::KeyComponentField, file.get(), 2, c), 0);
    EXPECT_EQ(CallSlot<31>(&DynFile::KeyComponentDescending, file.get(), 2, c), 0);
  }
  EXPECT_EQ(CallSlot<30>(&DynFile::KeyComponentField, file.get(), 3, 1), 0) << "no components";
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
}

TEST_F(KeyOperationsTest, KeyOperationsRunOnTheKeySelected) {
  CallSlot<54>(&DynFile::BuildKey, file.get(), 2);
  CallSlot<55>(&DynFile::GetByKey, file.get(), 1);
  CallSlot<59>(&DynFile::SetByKey, file.get(), 2);
  CallSlot<60>(&DynFile::SetByKeyValue, file.get(), 1);
  CallSlot<56>(&DynFile::KeyPosition, file.get(), 2);
  // The driver's position ends in a zero byte, which must survive the trip over the stack, so
  // positions are handled by length and not as C strings.
  EXPECT_EQ(Pop(), std::string("POS key 2") + '\0');
  // The length is given because a plain literal would end at the zero byte. The expected text
  // below has its length, 20, spelled out for the same reason.
  Push(std::string("P\0Q", 3));
  CallSlot<57>(&DynFile::RegetByKey, file.get(), 1);
  Push("R");
  CallSlot<58>(&DynFile::ResetByKey, file.get(), 2);
  EXPECT_EQ(driver.TakeCalls(),
            (Calls{"Build key 2", "Get key 1", "Set key 2", "SetFromValue key 1", "Position key 2",
                   std::string("Reget key 1 at 'P\0Q'", 20), "Reset key 2 at 'R'"}));

  // No key 0 or 4: nothing reaches the run-time, and the error code stays as it was.
  Vrk$seterror(kErrRecordNotFound);
  for (uint8_t k : {0, 4}) {
    CallSlot<54>(&DynFile::BuildKey, file.get(), k);
    CallSlot<55>(&DynFile::GetByKey, file.get(), k);
    CallSlot<59>(&DynFile::SetByKey, file.get(), k);
    CallSlot<60>(&DynFile::SetByKeyValue, file.get(), k);
    CallSlot<56>(&DynFile::KeyPosition, file.get(), k);
    // KeyPosition still pushes a string when there is no such key, so the caller's pop stays
    // valid.
    EXPECT_EQ(Pop(), "");
    Push("position");
    CallSlot<57>(&DynFile::RegetByKey, file.get(), k);
    Push("position");
    CallSlot<58>(&DynFile::ResetByKey, file.get(), k);
    // BuildIndex takes two strings from the stack, so both are pushed for a bad key number as
    // well.
    Push("filter");
    Push("components");
    CallSlot<61>(&DynFile::BuildIndex, file.get(), k);
  }
  EXPECT_EQ(driver.TakeCalls(), Calls{});
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotFound);
}

TEST_F(KeyOperationsTest, BuildIndexChoosesByTheLengthsOfItsStrings) {
  // The component string's length alone decides whether a plain build is made. Only when it is not
  // empty does the filter's length matter, and an empty filter is then left out of the call.
  struct Case {
    std::string components;
    std::string filter;
    std::string call;
  } cases[] = {
      {"", "", "Build key 3"},
      {"", "ORD:Id > 5", "Build key 3"},  // no components: the filter is ignored
      {"+ORD:Id", "", "Build key 3 components '+ORD:Id'"},
      {"  ", "", "Build key 3 components '  '"},  // blanks are components
      {"-ORD:Date", "ORD:Id > 5", "Build key 3 components '-ORD:Date' filter 'ORD:Id > 5'"},
  };
  for (const Case& c : cases) {
    // The stack is last in, first out, so the filter goes on before the components.
    Push(c.filter);
    Push(c.components);  // popped first
    CallSlot<61>(&DynFile::BuildIndex, file.get(), 3);
    EXPECT_EQ(driver.TakeCalls(), Calls{c.call}) << "'" << c.components << "'";
  }
}

TEST_F(KeyOperationsTest, BlobsArePassedByTheirPositionAmongAllMemos) {
  // Of the four memo entries two are memos and two are blobs, and each kind is counted and
  // numbered by itself.
  EXPECT_EQ(CallSlot<40>(&DynFile::BlobCount, file.get()), 2);
  EXPECT_EQ(CallSlot<32>(&DynFile::MemoCount, file.get()), 2);
  // Finds the blob by its second name, whatever the case. Its number is 1, although it is the
  // second entry among all memos.
  Push("pic");
  EXPECT_EQ(CallSlot<41>(&DynFile::BlobNumber, file.get()), 1);
  Push("ORD:Scan");
  EXPECT_EQ(CallSlot<41>(&DynFile::BlobNumber, file.get()), 2);
  Push("ORD:Note");
  EXPECT_EQ(CallSlot<41>(&DynFile::BlobNumber, file.get()), 0) << "a memo is not a blob";
  CallSlot<42>(&DynFile::BlobName, file.get(), 2);
  EXPECT_EQ(Pop(), "ORD:Scan");

  // Includes a zero byte and a byte above 127, so the contents must pass as counted binary data.
  Push(std::string("\x01\x00\xFF", 3));
  CallSlot<44>(&DynFile::SetBlob, file.get(), 2);
  CallSlot<43>(&DynFile::GetBlob, file.get(), 2);
  EXPECT_EQ(Pop(), std::string("\x01\x00\xFF", 3));
  EXPECT_EQ(CallSlot<45>(&DynFile::BlobSize, file.get(), 2), 3);
  // The driver is given the entry's position, not the blob number: blob 1 is entry 2 and blob 2 is
  // entry 4. The property numbers are those in the method names, 0x7C96 = 31894 and 0x7CB9 =
  // 31929.
  CallSlot<48>(&DynFile::SetBlobProperty7C96, file.get(), 1, 77);
  CallSlot<46>(&DynFile::SetBlobProperty7CB9, file.get(), 2, -1);
  EXPECT_EQ(CallSlot<47>(&DynFile::GetBlobProperty7C96, file.get(), 1), 77u);
  EXPECT_EQ(driver.TakeCalls(), (Calls{std::string("BlobTake 4 '\x01\0\xFF'", 16), "BlobYield 4",
                                       "BlobSize 4", "BlobSetProperty 2 31894 = 77",
                                       "BlobSetProperty 4 31929 = -1", "BlobGetProperty 2 31894"}));

  // The numbers on either side of the two blobs; 3 would be a valid entry among all memos, but it
  // is no blob number.
  for (uint8_t b : {0, 3}) {
    CallSlot<42>(&DynFile::BlobName, file.get(), b);
    EXPECT_EQ(Pop(), "");
    CallSlot<43>(&DynFile::GetBlob, file.get(), b);
    EXPECT_EQ(Pop(), "");
    // SetBlob takes its value from the stack, so one is supplied even though the number selects no
    // blob.
    Push("dropped");
    CallSlot<44>(&DynFile::SetBlob, file.get(), b);
    EXPECT_EQ(CallSlot<45>(&DynFile::BlobSize, file.get(), b), 0);
    EXPECT_EQ(CallSlot<47>(&DynFile::GetBlobProperty7C96, file.get(), b), 0u);
    CallSlot<46>(&DynFile::SetBlobProperty7CB9, file.get(), b, 1);
  }
  EXPECT_EQ(driver.TakeCalls(), Calls{});
}

TEST_F(KeyOperationsTest, WithoutADefinitionNothingReachesTheRunTime) {
  // The fixture's own object has a definition, so a second one is needed that was never given any.
  testsupport::DynFilePtr fresh = testsupport::NewDynFile();
  DynFile* f = fresh.get();
  EXPECT_EQ(CallSlot<24>(&DynFile::KeyCount, f), 0);
  EXPECT_EQ(CallSlot<28>(&DynFile::KeyBlockOf, f, 1), nullptr);
  CallSlot<56>(&DynFile::KeyPosition, f, 1);
  EXPECT_EQ(Pop(), "");
  // The arguments are pushed as in a normal call: one string for RegetByKey, two for BuildIndex
  // and one for SetBlob.
  Push("p");
  CallSlot<57>(&DynFile::RegetByKey, f, 1);
  Push("f");
  Push("c");
  CallSlot<61>(&DynFile::BuildIndex, f, 1);
  CallSlot<43>(&DynFile::GetBlob, f, 1);
  EXPECT_EQ(Pop(), "");
  Push("v");
  CallSlot<44>(&DynFile::SetBlob, f, 1);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
  EXPECT_EQ(driver.TakeCalls(), Calls{});
}

}  // namespace
