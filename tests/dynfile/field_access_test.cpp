// The definition, fields, memos and the record buffer through the method table.
#include <gtest/gtest.h>

#include <string>

#include "dynfile/dyn_file.h"
#include "host/runtime/value_stack.h"
#include "tests/support/runtime_test.h"
#include "tests/support/slot_calls.h"
#include "tests/support/test_definition.h"

namespace {

using dynfile::DynFile;
using testsupport::CallSlot;
using testsupport::Pop;
using testsupport::Push;

// Arguments and results that are strings travel over the value stack: a test pushes before the
// call and pops after it. CallSlot names the method's place in the table as well as the method, so
// the tests hold the two together.
class FieldAccessTest : public testsupport::RuntimeTest {
 protected:
  // Fields: 1 CUS:Id LONG, 2 CUS:Grid SHORT[3,4], 3 CUS:Address GROUP (4 CUS:Street, 5 CUS:City),
  // 6 Other (no prefix), 7 CUS: (exactly the prefix and colon); memos MEMO, BLOB, MEMO, BLOB.
  // The labels share no qualifier, so the prefix is the file's base name, CUS.
  FieldAccessTest() : def("C:\\DATA\\CUS.DAT") {
    // Numbers follow the order of the calls, with the group taking 3 and EndGroup none. The flag
    // after a memo's size says whether it gets a buffer: Notes does, Raw does not.
    def.Field(kTypeLong, "CUS:Id")
        .Field(kTypeShort, "CUS:Grid", 0, 0, nullptr, {3, 4})
        .Group("CUS:Address")
        .Field(kTypeString, "CUS:Street", 20)
        .Field(kTypeString, "CUS:City", 12)
        .EndGroup()
        .Field(kTypeDecimal, "Other", 5, 2)
        .Field(kTypeString, "CUS:", 3)
        .Key("CUS:ById", kKeyPrimary, {1})
        .Memo("CUS:Notes", kMemoMemo, 16, true, "NOTES")
        .Memo("CUS:Photo", kMemoBlob, 0, false)
        .Memo("CUS:Raw", kMemoMemo | kMemoBinary, 8, false)
        .Memo("CUS:Scan", kMemoBlob, 0, false, "SCAN");
    block = def.Finish();
    // file already exists here, made by its member initializer before the constructor body runs.
    file->SetDefinition(block);
  }

  std::string Pushed(void (DynFile::*method)(int32_t), int32_t n) {
    (file.get()->*method)(n);
    // Holds the method to exactly one pushed value, so the stack must be empty when this is
    // called.
    EXPECT_EQ(host::StackDepth(), 1u);
    return Pop();
  }

  // Declared before file and so destroyed after it: the object lets go while the definition it was
  // given still stands.
  testsupport::TestDefinition def;
  FileBlock* block;
  testsupport::DynFilePtr file = testsupport::NewDynFile();
};

TEST_F(FieldAccessTest, DescribesTheDefinition) {
  CallSlot<11>(&DynFile::FileName, file.get());
  EXPECT_EQ(Pop(), "C:\\DATA\\CUS.DAT");
  CallSlot<12>(&DynFile::Prefix, file.get());
  EXPECT_EQ(Pop(), "CUS");
  // LONG 4, twelve SHORTs 24, the group 20 + 12 = 32, DECIMAL 5 and STRING 3 make 68. The group's
  // members are not counted a second time.
  EXPECT_EQ(CallSlot<49>(&DynFile::RecordSize, file.get()), 4 + 24 + 32 + 5 + 3);

  // 0 stands for the whole record and counts the group as well as its members. Numbers that are
  // out of range give 0 and, unlike in GetFieldType, leave the error code alone.
  EXPECT_EQ(CallSlot<16>(&DynFile::FieldCount, file.get(), 0), 7);
  EXPECT_EQ(CallSlot<16>(&DynFile::FieldCount, file.get(), 3), 2) << "members of the group";
  EXPECT_EQ(CallSlot<16>(&DynFile::FieldCount, file.get(), 1), 0) << "not a group";
  EXPECT_EQ(CallSlot<16>(&DynFile::FieldCount, file.get(), 99), 0);
  EXPECT_EQ(CallSlot<16>(&DynFile::FieldCount, file.get(), -1), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
}

TEST_F(FieldAccessTest, FieldNumberQualifiesTheNameWithThePrefix) {
  // The prefix is always put in front: "CUS:Id" becomes "CUS:CUS:Id" and "Other" becomes
  // "CUS:Other", and neither exists. Case and trailing blanks do not count. An empty name gives 0
  // even though "CUS:" is the label of field 7.
  struct Case {
    const char* name;
    int32_t number;
  } cases[] = {{"Id", 1}, {"city  ", 5}, {"CUS:Id", 0}, {"Other", 0}, {"", 0}, {"Nope", 0}};
  for (const Case& c : cases) {
    Push(c.name);
    EXPECT_EQ(CallSlot<17>(&DynFile::FieldNumber, file.get()), c.number) << c.name;
  }
}

TEST_F(FieldAccessTest, TypesNamesAndDimensionsOfFields) {
  // -1 is a value no field gives, so an output left untouched can be told from one set to 0.
  int32_t size = -1;
  int32_t places = -1;
  EXPECT_EQ(CallSlot<18>(&DynFile::GetFieldType, file.get(), 6, &size, &places), kTypeDecimal);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(places, 2);
  // Either output may be null when the caller does not want it.
  EXPECT_EQ(CallSlot<18>(&DynFile::GetFieldType, file.get(), 3, nullptr, nullptr), kTypeGroup);
  EXPECT_EQ(CallSlot<18>(&DynFile::GetFieldType, file.get(), 0, &size, nullptr), kTypeGroup)
      << "field 0 is the whole record";
  EXPECT_EQ(size, static_cast<int32_t>(block->recordSize));
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  size = places = -1;
  EXPECT_EQ(CallSlot<18>(&DynFile::GetFieldType, file.get(), 8, &size, &places), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNoSuchField);
  EXPECT_EQ(size, -1) << "nothing written for a field that does not exist";
  EXPECT_EQ(places, -1);

  // The code from field 8 has to go first, because the names that follow must be shown to set
  // none.
  Vrk$clearerror();
  EXPECT_EQ(Pushed(&DynFile::FieldName, 5), "City");
  EXPECT_EQ(Pushed(&DynFile::FieldName, 6), "Other") << "a label without the prefix stays whole";
  EXPECT_EQ(Pushed(&DynFile::FieldName, 7), "") << "the prefix and colon, and nothing after";
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Pushed(&DynFile::FieldName, 8), "");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNoSuchField);

  Vrk$clearerror();
  // Dimension 0 asks for the number of elements, 3 * 4 = 12, and 1 and up for the single sizes.
  // Past the last dimension the answer is 0 without an error; only a missing field sets the code.
  // A field that is no array has 1 element and no dimensions.
  EXPECT_EQ(CallSlot<20>(&DynFile::FieldDimension, file.get(), 2, 0), 12);
  EXPECT_EQ(CallSlot<20>(&DynFile::FieldDimension, file.get(), 2, 1), 3);
  EXPECT_EQ(CallSlot<20>(&DynFile::FieldDimension, file.get(), 2, 2), 4);
  EXPECT_EQ(CallSlot<20>(&DynFile::FieldDimension, file.get(), 2, 3), 0);
  EXPECT_EQ(CallSlot<20>(&DynFile::FieldDimension, file.get(), 1, 0), 1);
  EXPECT_EQ(CallSlot<20>(&DynFile::FieldDimension, file.get(), 1, 1), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(CallSlot<20>(&DynFile::FieldDimension, file.get(), 8, 0), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNoSuchField);
}

TEST_F(FieldAccessTest, MemosAreCountedApartFromBlobs) {
  EXPECT_EQ(CallSlot<32>(&DynFile::MemoCount, file.get()), 2);
  // Unlike FieldNumber this takes the full label or the external name and adds no prefix. CUS:Raw
  // is 2 although it was the third one added, because the blob before it is skipped, and a blob's
  // label finds nothing.
  struct Case {
    const char* name;
    uint8_t number;
  } cases[] = {{"cus:notes", 1}, {"NOTES", 1}, {"CUS:Raw ", 2}, {"CUS:Photo", 0}, {"", 0}};
  for (const Case& c : cases) {
    Push(c.name);
    EXPECT_EQ(CallSlot<33>(&DynFile::MemoNumber, file.get()), c.number) << c.name;
  }
  EXPECT_EQ(CallSlot<34>(&DynFile::MemoIsBinary, file.get(), 2), 1);
  EXPECT_EQ(CallSlot<34>(&DynFile::MemoIsBinary, file.get(), 1), 0);
  EXPECT_EQ(CallSlot<35>(&DynFile::MemoSize, file.get(), 2), 8);
  // 0, one past the last memo, and the largest value the type holds. The methods that return a
  // string still push an empty one, so a caller can pop without checking first.
  for (uint8_t none : {0, 3, 255}) {
    EXPECT_EQ(CallSlot<35>(&DynFile::MemoSize, file.get(), none), 0);
    EXPECT_EQ(CallSlot<34>(&DynFile::MemoIsBinary, file.get(), none), 0);
    CallSlot<36>(&DynFile::MemoName, file.get(), none);
    EXPECT_EQ(Pop(), "");
    CallSlot<37>(&DynFile::GetMemo, file.get(), none);
    EXPECT_EQ(Pop(), "");
    Push("dropped");
    CallSlot<38>(&DynFile::SetMemo, file.get(), none);
  }
  CallSlot<36>(&DynFile::MemoName, file.get(), 2);
  EXPECT_EQ(Pop(), "CUS:Raw");
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
}

TEST_F(FieldAccessTest, MemoValuesStayInsideTheirBuffers) {
  // The buffer has 16 bytes, so the value is cut after "a note longer th".
  Push("a note longer than sixteen bytes");
  CallSlot<38>(&DynFile::SetMemo, file.get(), 1);
  CallSlot<37>(&DynFile::GetMemo, file.get(), 1);
  EXPECT_EQ(Pop(), "a note longer th");
  // A shorter value after a longer one: the blanks must overwrite what the first one left behind.
  Push("short");
  CallSlot<38>(&DynFile::SetMemo, file.get(), 1);
  CallSlot<37>(&DynFile::GetMemo, file.get(), 1);
  EXPECT_EQ(Pop(), "short           ") << "unclipped, blank-filled";

  // Memo 2 has no buffer yet (the run-time supplies it): empty, and a value is dropped.
  CallSlot<37>(&DynFile::GetMemo, file.get(), 2);
  EXPECT_EQ(Pop(), "");
  Push("dropped");
  CallSlot<38>(&DynFile::SetMemo, file.get(), 2);
}

TEST_F(FieldAccessTest, TheRecordBufferMovesWhole) {
  // Zeros and a high byte show that the record travels by length and is not cut like a C string.
  std::string bytes(block->recordSize, '\0');
  bytes[1] = '\xFF';
  Push(bytes);
  CallSlot<51>(&DynFile::SetRecord, file.get());
  CallSlot<50>(&DynFile::GetRecord, file.get());
  EXPECT_EQ(Pop(), bytes);
  // The three bytes are followed by 65 blanks, and nothing of the previous record remains.
  Push("abc");
  CallSlot<51>(&DynFile::SetRecord, file.get());
  CallSlot<50>(&DynFile::GetRecord, file.get());
  EXPECT_EQ(Pop(), "abc" + std::string(block->recordSize - 3, ' '));
  // Ten bytes more than the record holds; the surplus must be dropped, not written past the
  // buffer.
  Push(std::string(block->recordSize + 10, 'z'));
  CallSlot<51>(&DynFile::SetRecord, file.get());
  CallSlot<50>(&DynFile::GetRecord, file.get());
  EXPECT_EQ(Pop(), std::string(block->recordSize, 'z'));
}

TEST_F(FieldAccessTest, WithoutADefinitionEveryMethodPopsItsArgumentsAndSets37) {
  // A new object, because the fixture's own already has its definition.
  testsupport::DynFilePtr fresh = testsupport::NewDynFile();
  DynFile* f = fresh.get();
  // Clears the code each time, so every call has to set it anew and cannot pass on what the one
  // before left.
  auto check = [&](const char* what) {
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen) << what;
    EXPECT_EQ(host::StackDepth(), 0u) << what;
    Vrk$clearerror();
  };
  // The empty result is popped first, since check demands an empty stack.
  auto checkPushed = [&](const char* what) {
    EXPECT_EQ(Pop(), "") << what;
    check(what);
  };
  CallSlot<11>(&DynFile::FileName, f);
  checkPushed("FileName");
  CallSlot<12>(&DynFile::Prefix, f);
  checkPushed("Prefix");
  EXPECT_EQ(CallSlot<16>(&DynFile::FieldCount, f, 0), 0);
  check("FieldCount");
  // The method fails before it can use the name but must still take it off the stack, or the
  // caller's stack would grow with each failed call.
  Push("Id");
  EXPECT_EQ(CallSlot<17>(&DynFile::FieldNumber, f), 0);
  check("FieldNumber");
  EXPECT_EQ(CallSlot<18>(&DynFile::GetFieldType, f, 1, nullptr, nullptr), 0);
  check("GetFieldType");
  CallSlot<19>(&DynFile::FieldName, f, 1);
  checkPushed("FieldName");
  EXPECT_EQ(CallSlot<20>(&DynFile::FieldDimension, f, 1, 0), 0);
  check("FieldDimension");
  EXPECT_EQ(CallSlot<32>(&DynFile::MemoCount, f), 0);
  check("MemoCount");
  Push("N");
  EXPECT_EQ(CallSlot<33>(&DynFile::MemoNumber, f), 0);
  check("MemoNumber");
  CallSlot<37>(&DynFile::GetMemo, f, 1);
  checkPushed("GetMemo");
  Push("v");
  CallSlot<38>(&DynFile::SetMemo, f, 1);
  check("SetMemo");
  EXPECT_EQ(CallSlot<49>(&DynFile::RecordSize, f), 0);
  check("RecordSize");
  CallSlot<50>(&DynFile::GetRecord, f);
  checkPushed("GetRecord");
  Push("v");
  CallSlot<51>(&DynFile::SetRecord, f);
  check("SetRecord");
}

}  // namespace
