// Rebuilding a block from a driver's description: offsets, element sizes, arrays, groups,
// overlays, memos and keys, and what is written back into the description.
#include "drivers/import_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dynfile/definition_model.h"
#include "dynfile/file_block_builder.h"
#include "runtime/class_descriptor.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Copy;

// A description in memory, as a driver would attach it.
struct Description {
  std::vector<DriverFieldInfo> fields;
  std::vector<DriverKeyInfo> keys;
  std::vector<DriverMemoInfo> memos;
  std::vector<std::vector<DriverKeyComponent>> components;
  DriverFileInfo info{};
  DriverRecord record{};
  // The block starts zeroed and belongs to the description; RebuildBlockFromDescription fills it
  // and the destructor clears and frees it.
  FileBlock* block = static_cast<FileBlock*>(std::calloc(1, sizeof(FileBlock)));

  Description() {
    // The record arrays are handed over as plain byte pointers, so their record sizes have to be
    // stated separately, as a driver does in its own record.
    record.fieldInfoSize = sizeof(DriverFieldInfo);
    record.keyInfoSize = sizeof(DriverKeyInfo);
    record.memoInfoSize = sizeof(DriverMemoInfo);
  }
  ~Description() {
    // What the block holds is released before the block itself. Of the field texts only the
    // picture is freed, because labels and external names are string literals; a test must
    // allocate a picture with malloc or leave it null.
    dynfile::ClearFileBlock(block);
    std::free(block);
    for (DriverFieldInfo& f : fields) std::free(f.picture);
  }
  // The size is that of the whole field, all array elements included. The returned reference
  // points into the vector, so it must not be used after the next call of Field, which may move
  // the records.
  DriverFieldInfo& Field(uint8_t type, const char* label, uint32_t size) {
    DriverFieldInfo f{};
    f.type = type;
    f.label = const_cast<char*>(label);
    f.size = size;
    fields.push_back(f);
    return fields.back();
  }
  void Rebuild() {
    // The pointers are set here and not while the description is being filled, because each
    // push_back may move the vectors. Each key takes the component list with its own index, so
    // components needs at least as many entries as keys.
    info.block = block;
    info.fields = reinterpret_cast<uint8_t*>(fields.data());
    info.fieldCount = static_cast<uint32_t>(fields.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      keys[k].components = components[k].data();
      keys[k].componentCount = static_cast<uint32_t>(components[k].size());
    }
    info.keys = reinterpret_cast<uint8_t*>(keys.data());
    info.keyCount = static_cast<uint32_t>(keys.size());
    info.memos = reinterpret_cast<uint8_t*>(memos.data());
    info.memoCount = static_cast<uint32_t>(memos.size());
    dynfile::RebuildBlockFromDescription(&info, record);
  }
};

// The expected place of one field: size is that of a single element, and dims is the number of
// dimensions, not of elements.
struct Placed {
  const char* label;
  uint8_t type;
  uint32_t offset, size;
  int dims;
};

void ExpectFields(FileBlock* block, uint32_t recordSize, const std::vector<Placed>& expected) {
  ClassDesc layout(block->typeBlock, 1);
  EXPECT_EQ(Copy(block->recordSize), recordSize);
  // Descriptor 0 stands for the record as a whole and carries its full size. The fields are
  // numbered from 1, hence the i + 1 below.
  ASSERT_NE(layout.FieldDesc(0), nullptr);
  EXPECT_EQ(Copy(layout.FieldDesc(0)->size), recordSize);
  ASSERT_EQ(layout.NFields(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const field_descriptor* f = layout.FieldDesc(static_cast<uint32_t>(i + 1));
    SCOPED_TRACE(expected[i].label);
    EXPECT_STREQ(f->label, expected[i].label);
    EXPECT_EQ(Copy(f->type), expected[i].type);
    EXPECT_EQ(Copy(f->offset), expected[i].offset);
    EXPECT_EQ(Copy(f->size), expected[i].size);
    EXPECT_EQ(Copy(f->dimensionCount), expected[i].dims);
  }
}

TEST(ImportLayout, FieldsFollowEachOtherWithTheirElementSizes) {
  Description d;
  d.Field(kTypeLong, "CUS:Id", 4);
  DriverFieldInfo& name = d.Field(kTypeString, "CUS:Name", 30);
  name.u.length = 30;
  name.externalName = const_cast<char*>("CUSTNAME");  // laid out under its external name
  DriverFieldInfo& total = d.Field(kTypeDecimal, "CUS:Total", 5);
  total.u.decimal.byteSize = 5;
  total.u.decimal.places = 2;
  DriverFieldInfo& phones = d.Field(kTypeString, "CUS:Phones", 100);  // STRING(20), DIM(5)
  phones.count = 5;
  phones.u.length = 100;
  // A PSTRING is limited to 254 bytes. The field after it must start at 139 + 254 = 393, so the
  // limit has to be applied before the offsets are added up.
  DriverFieldInfo& code = d.Field(kTypePstring, "CUS:Code", 300);
  code.u.length = 300;
  d.Field(kTypeReal, "CUS:Rate", 8);
  d.Rebuild();

  // Each offset is the sum of the full sizes before it: 4 + 30 + 5 puts the phones at 39, and all
  // five elements count, so the code follows at 39 + 100 = 139. The descriptor itself states one
  // element, 100 / 5 = 20 bytes.
  ExpectFields(d.block, 4 + 30 + 5 + 100 + 254 + 8,
               {{"CUS:Id", kTypeLong, 0, 4, 0},
                {"CUSTNAME", kTypeString, 4, 30, 0},
                {"CUS:Total", kTypeDecimal, 34, 5, 0},
                {"CUS:Phones", kTypeString, 39, 20, 1},
                {"CUS:Code", kTypePstring, 139, 254, 0},
                {"CUS:Rate", kTypeReal, 393, 8, 0}});
  // Written back: element sizes, offsets, counts (at least 1) and positions.
  EXPECT_EQ(Copy(d.fields[3].size), 20u);
  EXPECT_EQ(Copy(d.fields[3].count), 5u);
  EXPECT_EQ(Copy(d.fields[3].offset), 39u);
  // The count was left at 0 in the description and comes back as 1, so an element count read after
  // the rebuild is never zero.
  EXPECT_EQ(Copy(d.fields[0].count), 1u);
  EXPECT_EQ(Copy(d.fields[5].index), 5u);
  EXPECT_EQ(Copy(d.info.recordSize), 401u);
}

TEST(ImportLayout, GroupsTakeTheirMembersAndOverlaysTakeTheirPlace) {
  Description d;
  d.Field(kTypeLong, "Id", 4);
  DriverFieldInfo& text = d.Field(kTypeString, "IdText", 4);  // OVER(Id)
  text.u.length = 4;
  // The number of the overlaid field counted from 1, which leaves 0 for a field that overlays
  // nothing. The field takes offset 0 from Id and does not move the fields after it.
  text.overlay = 1;
  DriverFieldInfo& line = d.Field(kTypeGroup, "Line", 20);  // GROUP, DIM(2): 10 bytes each
  line.count = 2;
  // The members are the two records that follow the group in the same flat list. Together they
  // take 4 + 6 = 10 bytes, which is one element of the group.
  line.memberCount = 2;
  d.Field(kTypeLong, "Qty", 4);
  DriverFieldInfo& item = d.Field(kTypeString, "Item", 6);
  item.u.length = 6;
  d.Field(kTypeShort, "After", 2);
  d.Rebuild();

  // The group starts at 4, and its members are placed inside its first element, at 4 and 8. After
  // comes behind both elements, at 4 + 20 = 24, not behind the last member at 14. The overlay adds
  // nothing to the record, so its size is 26.
  ExpectFields(d.block, 4 + 20 + 2,
               {{"Id", kTypeLong, 0, 4, 0},
                {"IdText", kTypeString, 0, 4, 0},
                {"Line", kTypeGroup, 4, 10, 1},
                {"Qty", kTypeLong, 4, 4, 0},
                {"Item", kTypeString, 8, 6, 0},
                {"After", kTypeShort, 24, 2, 0}});
  EXPECT_EQ(Copy(d.fields[1].overlay), 1u);  // the overlaid entry's index + 1
  EXPECT_EQ(Copy(d.fields[2].size), 20u);    // a group keeps its size
}

TEST(ImportLayout, NamesFlagsMemosAndKeysComeFromTheDescription) {
  Description d;
  d.Field(kTypeLong, "P:Id", 4);
  DriverFieldInfo& name = d.Field(kTypeString, "P:Name", 10);
  name.u.length = 10;
  name.picture = static_cast<char*>(std::malloc(2));
  std::strcpy(name.picture, "x");  // a one-character picture means none
  d.info.fileName = const_cast<char*>("C:\\DATA\\P.SPX");
  d.info.owner = const_cast<char*>("secret");
  d.info.flags = kInfoReclaim | kInfoOem;
  DriverMemoInfo notes{};
  notes.label = const_cast<char*>("P:Notes");
  notes.size = 200;
  notes.flags = kMemoMemo | kMemoBinary;
  d.memos.push_back(notes);
  DriverKeyInfo byName{};
  byName.label = const_cast<char*>("P:ByName");
  byName.flags = kInfoKeyDup | kInfoKeyNocase;
  d.keys.push_back(byName);
  // The second number of a component marks it as descending. The field pointers stay null for the
  // first rebuild, and the third one stays null for the second rebuild too.
  d.components.push_back({{nullptr, 0}, {nullptr, 1}, {nullptr, 0}});
  d.Rebuild();
  // Components point at field records: fill them now that the records have their places.
  d.components[0][0].field = &d.fields[1];
  d.components[0][1].field = &d.fields[0];
  // The first rebuild already filled the block. Clearing releases what it holds, and zeroing
  // afterwards lets the second rebuild start from the same state as the first; zeroing alone would
  // leak the memory.
  dynfile::ClearFileBlock(d.block);
  std::memset(d.block, 0, sizeof(FileBlock));
  d.Rebuild();

  FileBlock* b = d.block;
  EXPECT_EQ(dynfile::ClippedText(b->name), "C:\\DATA\\P.SPX");
  EXPECT_EQ(dynfile::ClippedText(b->owner), "secret");
  // The description sets only the reclaim and OEM flags; the owner flag follows from the owner
  // text being present.
  EXPECT_EQ(b->flags, kFileOwner | kFileReclaim | kFileOem);
  EXPECT_TRUE(d.info.flags & kInfoCreate);
  EXPECT_EQ(Copy(b->importInfo), static_cast<void*>(&d.info));
  // The rebuild drops the one-character picture and leaves null in the record, so the destructor
  // has nothing left to free there.
  EXPECT_EQ(d.fields[1].picture, nullptr);
  ASSERT_EQ(b->memoCount, 1);
  EXPECT_EQ(Copy(b->memos[0]->size), 200u);
  EXPECT_EQ(b->memos[0]->flags, kMemoMemo | kMemoBinary);
  EXPECT_EQ(Copy(b->memos[0]->importInfo), static_cast<void*>(&d.memos[0]));
  ASSERT_EQ(b->keyCount, 1);
  KeyBlock* key = b->keys[0];
  EXPECT_EQ(dynfile::ClippedText(key->label), "P:ByName");
  EXPECT_EQ(Copy(key->flags), kKeyDup | kKeyNocase);
  ASSERT_EQ(key->componentCount, 2);  // the component without a field is skipped
  // Components become field numbers counted from 1, negative when descending: fields[1] ascending
  // gives 2 and fields[0] descending gives -1.
  EXPECT_EQ(Copy(key->components[0]), 2);
  EXPECT_EQ(Copy(key->components[1]), -1);
  EXPECT_EQ(Copy(b->recordSize), 14u);
  // The new record buffer is filled with blanks throughout, including the four bytes of the LONG.
  EXPECT_EQ(std::string(b->record, 14), std::string(14, ' '));
}

}  // namespace
