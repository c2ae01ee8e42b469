// Record layouts written through class_descriptor and read back through ClassDesc: offsets,
// sizes, dimensions, overlays, groups and member counts for every type code.
#include "host/runtime/type_block.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Copy;

// A writer that remembers the type-control notices it gets.
class RecordingWriter : public ClassDesc {
 public:
  RecordingWriter() : ClassDesc(1, 1) {}
  // Keeps each code in the order it arrives, so a test can check both which notice came and that
  // no other came with it.
  class_descriptor* type_control(int32_t code) override {
    notices.push_back(code);
    return this;
  }
  std::vector<int32_t> notices;
  // Copies the bytes written so far, up to tell(), so the block can be read after the writer has
  // changed or gone. The tests call it after EndDeclaration, when the block is complete.
  std::vector<uint8_t> Bytes() { return std::vector<uint8_t>(buffer(), buffer() + tell()); }
};

struct Expected {
  const char* label;
  uint8_t type;
  // Counted in bytes from the start of the record, also for fields inside nested groups.
  uint32_t offset;
  // For an array this is the size of one element, not of the whole array.
  uint32_t size;
  uint32_t places;
  // In the order of the AddArray calls, and empty for a field that is no array.
  std::vector<uint32_t> dims;
  // Checked for groups only. It counts the fields at every depth below the group, so a group
  // holding one field and a subgroup of two has 4 members.
  uint32_t members;
};

// Descriptor 0 is the record itself, a group whose member count covers all the fields; NFields
// leaves it out. The declared fields start at 1, hence the i + 1 below.
void ExpectLayout(ClassDesc& layout, uint32_t recordSize, const std::vector<Expected>& fields) {
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(layout.NFields(), fields.size());
  ASSERT_NE(layout.FieldDesc(0), nullptr);
  EXPECT_EQ(Copy(layout.FieldDesc(0)->size), recordSize);
  EXPECT_EQ(Copy(layout.FieldDesc(0)->type), kTypeGroup);
  EXPECT_EQ(Copy(layout.FieldDesc(0)->memberCount), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(fields[i].label);
    const field_descriptor* f = layout.FieldDesc(static_cast<uint32_t>(i + 1));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->label, fields[i].label);
    EXPECT_EQ(Copy(f->type), fields[i].type);
    EXPECT_EQ(Copy(f->offset), fields[i].offset);
    EXPECT_EQ(Copy(f->size), fields[i].size);
    EXPECT_EQ(Copy(f->places), fields[i].places);
    // The counts must agree before the loop, which indexes both lists by the expected length.
    ASSERT_EQ(static_cast<size_t>(Copy(f->dimensionCount)), fields[i].dims.size());
    for (size_t d = 0; d < fields[i].dims.size(); ++d)
      EXPECT_EQ(Copy(f->dimensions[d]), fields[i].dims[d]);
    if (f->type == kTypeGroup) {
      EXPECT_EQ(Copy(f->memberCount), fields[i].members);
    }
  }
  // One number past the last field must give null, not a stray descriptor.
  EXPECT_EQ(layout.FieldDesc(static_cast<uint32_t>(fields.size() + 1)), nullptr);
}

TEST(TypeBlock, EveryTypeCodeTakesItsSizeAndOffset) {
  RecordingWriter w;
  w.StartGroup(nullptr, nullptr);
  // This one byte puts the short at offset 1, which shows that fields are packed without
  // alignment.
  w.AddSimple(kTypeByte, "F:Byte", nullptr);
  w.AddSimple(kTypeShort, "F:Short", nullptr);
  w.AddSimple(kTypeUshort, "F:Ushort", nullptr);
  w.AddSimple(kTypeDate, "F:Date", nullptr);
  w.AddSimple(kTypeTime, "F:Time", nullptr);
  w.AddSimple(kTypeLong, "F:Long", nullptr);
  w.AddSimple(kTypeUlong, "F:Ulong", nullptr);
  w.AddSimple(kTypeSreal, "F:Sreal", nullptr);
  w.AddSimple(kTypeReal, "F:Real", nullptr);
  w.AddSimple(kTypeBfloat4, "F:Bf4", nullptr);
  w.AddSimple(kTypeBfloat8, "F:Bf8", nullptr);
  // The second argument is the storage size in bytes and the fourth the decimal places, so this
  // field takes 4 bytes and has 2 places.
  w.AddField(kTypeDecimal, 4, "F:Dec", 2, nullptr, nullptr);
  w.AddField(kTypePdecimal, 6, "F:Pdec", 3, nullptr, nullptr);
  w.AddField(kTypeString, 20, "F:Str", 0, nullptr, nullptr);
  w.AddField(kTypeCstring, 10, "F:Cstr", 0, nullptr, nullptr);
  w.AddField(kTypePstring, 8, "F:Pstr", 0, nullptr, nullptr);
  w.EndGroup();
  w.EndDeclaration();
  // A faultless declaration gives exactly one notice, the sound one.
  EXPECT_EQ(w.notices, std::vector<int32_t>{kTypeControlSound});

  std::vector<uint8_t> block = w.Bytes();
  // The length is worked out from the block alone and must match the number of bytes the writer
  // produced.
  EXPECT_EQ(host::TypeBlockLength(block.data()), block.size());
  ClassDesc layout(block.data(), 1);
  // The last field starts at 85 and takes 8 bytes, which makes the record 93 bytes long.
  ExpectLayout(layout, 93,
               {{"F:Byte", kTypeByte, 0, 1, 0, {}, 0},
                {"F:Short", kTypeShort, 1, 2, 0, {}, 0},
                {"F:Ushort", kTypeUshort, 3, 2, 0, {}, 0},
                {"F:Date", kTypeDate, 5, 4, 0, {}, 0},
                {"F:Time", kTypeTime, 9, 4, 0, {}, 0},
                {"F:Long", kTypeLong, 13, 4, 0, {}, 0},
                {"F:Ulong", kTypeUlong, 17, 4, 0, {}, 0},
                {"F:Sreal", kTypeSreal, 21, 4, 0, {}, 0},
                {"F:Real", kTypeReal, 25, 8, 0, {}, 0},
                {"F:Bf4", kTypeBfloat4, 33, 4, 0, {}, 0},
                {"F:Bf8", kTypeBfloat8, 37, 8, 0, {}, 0},
                {"F:Dec", kTypeDecimal, 45, 4, 2, {}, 0},
                {"F:Pdec", kTypePdecimal, 49, 6, 3, {}, 0},
                {"F:Str", kTypeString, 55, 20, 0, {}, 0},
                {"F:Cstr", kTypeCstring, 75, 10, 0, {}, 0},
                {"F:Pstr", kTypePstring, 85, 8, 0, {}, 0}});
}

TEST(TypeBlock, NestedGroupsArraysAndOverlays) {
  RecordingWriter w;
  w.StartGroup(nullptr, nullptr);
  w.AddSimple(kTypeLong, "P:Id", nullptr);  // 1 @0
  // Applies to the next field declared, which takes the offset of field 1. As the overlay is no
  // longer than that field, the record does not grow and the grid still starts at 4.
  w.OverField(1);
  w.AddField(kTypeString, 4, "P:IdText", 0, nullptr, nullptr);  // 2 @0, overlays Id
  // Dimensions gather until the next field takes them all. The grid takes 3 x 4 x 2 = 24 bytes
  // from offset 4, so the next field starts at 28.
  w.AddArray(3);
  w.AddArray(4);
  w.AddSimple(kTypeShort, "P:Grid", nullptr);  // 3 @4, 12 shorts
  // A dimension before StartGroup belongs to the group. One line is 4 + 5 + 2 = 11 bytes and two
  // are 22, so the field after them starts at 50, while the members keep the offsets of the first
  // line.
  w.AddArray(2);
  w.StartGroup("P:Line", nullptr);                               // 4 @28, 2 x 11 bytes
  w.AddSimple(kTypeLong, "P:Qty", nullptr);                      // 5 @28
  w.StartGroup("P:Price", nullptr);                              // 6 @32
  w.AddField(kTypeDecimal, 5, "P:Amount", 2, nullptr, nullptr);  // 7 @32
  w.AddField(kTypeString, 2, "P:Cur", 0, nullptr, nullptr);      // 8 @37
  // Closes the inner group first, then the line; the member counts 2 and 4 follow from this
  // nesting.
  w.EndGroup();
  w.EndGroup();
  // Overlaying a group array starts at its first element, and the 22 bytes of the text cover both
  // lines exactly.
  w.OverField(4);
  w.AddField(kTypeString, 22, "P:LineText", 0, nullptr, nullptr);  // 9 @28, overlays Line
  // A size of 0 leaves the size to the picture: @s30 gives 30 bytes, and 50 + 30 makes the record
  // 80 bytes.
  w.AddField(kTypeString, 0, "P:Name", 0, "@s30", nullptr);        // 10 @50, size from picture
  w.EndGroup();
  w.EndDeclaration();
  EXPECT_EQ(w.notices, std::vector<int32_t>{kTypeControlSound});

  std::vector<uint8_t> block = w.Bytes();
  ClassDesc layout(block.data(), 1);
  ExpectLayout(layout, 80,
               {{"P:Id", kTypeLong, 0, 4, 0, {}, 0},
                {"P:IdText", kTypeString, 0, 4, 0, {}, 0},
                {"P:Grid", kTypeShort, 4, 2, 0, {3, 4}, 0},
                {"P:Line", kTypeGroup, 28, 11, 0, {2}, 4},
                {"P:Qty", kTypeLong, 28, 4, 0, {}, 0},
                {"P:Price", kTypeGroup, 32, 7, 0, {}, 2},
                {"P:Amount", kTypeDecimal, 32, 5, 2, {}, 0},
                {"P:Cur", kTypeString, 37, 2, 0, {}, 0},
                {"P:LineText", kTypeString, 28, 22, 0, {}, 0},
                {"P:Name", kTypeString, 50, 30, 0, {}, 0}});
  // The descriptor keeps the picture without its leading @ sign.
  EXPECT_STREQ(layout.FieldDesc(10)->picture, "s30");
}

TEST(TypeBlock, FieldNumFindsLabelsWithoutRegardToCaseWhileWritingAndAfterReading) {
  RecordingWriter w;
  w.StartGroup(nullptr, nullptr);
  w.AddSimple(kTypeLong, "Cus:Id", nullptr);
  EXPECT_EQ(w.FieldNum("CUS:ID"), 1u);  // the writer answers for what it has declared so far
  w.AddField(kTypeString, 10, "Cus:Name", 0, nullptr, nullptr);
  w.EndGroup();
  w.EndDeclaration();
  std::vector<uint8_t> block = w.Bytes();
  ClassDesc layout(block.data(), 1);
  EXPECT_EQ(layout.FieldNum("cus:name"), 2u);
  // The whole label must match, prefix included. Zero can stand for not found because field
  // numbers start at 1.
  EXPECT_EQ(layout.FieldNum("Name"), 0u);
  EXPECT_EQ(layout.FieldNum(""), 0u);
  EXPECT_EQ(layout.FieldNum(nullptr), 0u);
}

TEST(TypeBlock, FaultsAreReportedThroughTheTypeControlNotice) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*write)(class_descriptor&);
    int32_t notice;
  };
  const Case cases[] = {
      {"group left open",
       [](class_descriptor& w) {
         // The group is never closed, so the imbalance can only be known once the declaration
         // ends.
         w.StartGroup(nullptr, nullptr);
         w.AddSimple(kTypeLong, "A", nullptr);
       },
       kTypeControlUnbalancedGroups},
      {"overlay of a field not yet declared",
       [](class_descriptor& w) {
         w.StartGroup(nullptr, nullptr);
         // No field has been declared at this point, so number 5 refers to nothing.
         w.OverField(5);
         w.AddSimple(kTypeLong, "A", nullptr);
         w.EndGroup();
       },
       kTypeControlBadOverlay},
      {"simple type without a size",
       [](class_descriptor& w) {
         w.StartGroup(nullptr, nullptr);
         // AddSimple takes no size, and a string has no size of its own to fall back on.
         w.AddSimple(kTypeString, "A", nullptr);
         w.EndGroup();
       },
       kTypeControlBadField},
      {"more dimensions than a descriptor holds",
       [](class_descriptor& w) {
         w.StartGroup(nullptr, nullptr);
         // All 22 dimensions wait for the one field that follows.
         for (int i = 0; i < 22; ++i) w.AddArray(2);
         w.AddSimple(kTypeByte, "A", nullptr);
         w.EndGroup();
       },
       kTypeControlTooManyDimensions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWriter w;
    c.write(w);
    w.EndDeclaration();
    // The list must hold the fault alone: a faulty declaration is not also reported as sound, and
    // one fault does not bring further notices.
    EXPECT_EQ(w.notices, std::vector<int32_t>{c.notice});
  }
}

TEST(TypeBlock, OverlongLabelsAndPicturesAreCutToTheDescriptor) {
  std::string label(300, 'L');
  std::string picture = "@s" + std::string(150, '9');
  RecordingWriter w;
  w.StartGroup(nullptr, nullptr);
  // The size is given as 5, so the overlong picture does not decide it.
  w.AddField(kTypeString, 5, label.c_str(), 0, picture.c_str(), nullptr);
  w.EndGroup();
  w.EndDeclaration();
  std::vector<uint8_t> block = w.Bytes();
  ClassDesc layout(block.data(), 1);
  ASSERT_EQ(layout.NFields(), 1u);
  // An exact length from strlen also shows that the cut text still ends in a terminator inside its
  // array.
  EXPECT_EQ(std::strlen(layout.FieldDesc(1)->label), host::kMaxLabelLength);
  EXPECT_EQ(std::strlen(layout.FieldDesc(1)->picture), host::kMaxPictureLength);
}

TEST(TypeBlock, BrokenBlocksReadAsLayoutsWithoutFields) {
  RecordingWriter w;
  w.StartGroup(nullptr, nullptr);
  w.AddSimple(kTypeLong, "A", nullptr);
  w.EndGroup();
  w.EndDeclaration();
  std::vector<uint8_t> good = w.Bytes();

  std::vector<uint8_t> badMagic = good;
  // Each broken copy differs from the good block in one header value only: here the first byte of
  // the mark at its start.
  badMagic[0] = 'X';
  std::vector<uint8_t> hugeCount = good;
  // Raises the field count far above the single field that the block holds.
  hugeCount[8] = 0xFF;
  hugeCount[9] = 0xFF;
  std::vector<uint8_t> cutShort = good;
  uint32_t shortLength = 14;  // the header claims less than its entries need
  // Overwrites the four length bytes at offset 4. The vector keeps all its bytes, so it is the
  // stated length, not the memory, that is too short.
  std::memcpy(cutShort.data() + 4, &shortLength, 4);
  for (const std::vector<uint8_t>* bad : {&badMagic, &hugeCount, &cutShort}) {
    // The reader gets no buffer size, so it has to find the damage from the header itself before
    // it reaches any entry.
    ClassDesc layout(bad->data(), 1);
    EXPECT_EQ(layout.NFields(), 0u);
    EXPECT_EQ(layout.FieldDesc(1), nullptr);
  }
  // A null block reads as a layout without fields too.
  ClassDesc none(nullptr, 1);
  EXPECT_EQ(none.NFields(), 0u);
}

TEST(TypeBlock, TypeSizes) {
  EXPECT_EQ(Vrk$TypeSize(kTypeByte), 1u);
  EXPECT_EQ(Vrk$TypeSize(kTypeUshort), 2u);
  EXPECT_EQ(Vrk$TypeSize(kTypeTime), 4u);
  EXPECT_EQ(Vrk$TypeSize(kTypeBfloat8), 8u);
  // Zero means that the type has no fixed size; its length has to come from the declaration.
  EXPECT_EQ(Vrk$TypeSize(kTypeString), 0u);
  EXPECT_EQ(Vrk$TypeSize(kTypeGroup), 0u);
}

}  // namespace
