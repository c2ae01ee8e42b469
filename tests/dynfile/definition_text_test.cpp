// The definition text written straight from a FileBlock, held byte for byte against the FILE
// node that describes the same block writing itself (run-time form, labels, two columns per
// level): over a table of awkward blocks, over random blocks, and through DefinitionText.
#include "dynfile/definition_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drivers/describe_block.h"
#include "dynfile/dyn_file.h"
#include "dynfile/file_block_builder.h"
#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "model/text_writer.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"
#include "tests/support/answering_driver.h"
#include "tests/support/runtime_test.h"
#include "tests/support/slot_calls.h"
#include "tests/support/test_blocks.h"
#include "tests/support/test_definition.h"

namespace {

using dynfile::FileBlockBuilder;
using testsupport::TestBlock;

// The replies carry only this array's address, so it needs static storage to stay readable
// whenever a writer follows the address.
const char kDriverName[] = "SPANDREX";

// Gives the address as decimal digits, the form in which the driver's reply hands over a pointer
// to its name.
std::string AddressReply(const char* name) {
  return std::to_string(reinterpret_cast<uintptr_t>(name));
}

// Replaces a counted string of the block by bytes that may hold zeros.
void SetBytes(CountedString* s, const std::string& bytes) {
  // The old text goes back through free and the new one comes from malloc, so the string keeps the
  // same kind of storage for whoever releases the block.
  std::free(s->text);
  s->text = static_cast<char*>(std::malloc(bytes.size() + 1));
  // memcpy rather than a string copy, which would stop at the first zero. For "SEALED\0tail" all
  // 11 bytes arrive and length becomes 11, while a C string reader sees 6. The terminator after
  // them is not counted in length.
  std::memcpy(s->text, bytes.data(), bytes.size());
  s->text[bytes.size()] = '\0';
  s->length = static_cast<uint32_t>(bytes.size());
}

// Each test builds a block, sets driver_.reply and calls Same, which produces the text by both
// routes and compares them. The node's text serves as the expected value, so a case needs no
// literal of its own.
class DefinitionTextTest : public testsupport::RuntimeTest {
 protected:
  // The text of the FILE node that describes the block.
  std::string NodeText(FileBlock* block) {
    // The node is declared after scratch and is therefore destroyed before it, while the
    // dictionary that made it still stands.
    dynfile::DictionaryRoot scratch;
    std::unique_ptr<dynfile::FileNode> node(scratch.NewFile());
    dynfile::DescribeFileBlock(node.get(), block);
    DynStr text;
    node->WriteText(text, dynfile::kWriteDefinitionText);
    // Length comes from the DynStr, so a zero byte in the text would take part in the comparison
    // instead of hiding what follows it.
    return std::string(text.str(), text.len());
  }
  // The text written from the block.
  static std::string BlockText(FileBlock* block) {
    // The writer does not work out the record layout itself; it gets one made from the block's own
    // type block.
    ClassDesc layout(block->typeBlock, 0);
    dynfile::GrowingText text;
    dynfile::WriteDefinitionText(block, layout, &text);
    return std::string(text.view());
  }
  // Both, which must be the same bytes; the error code stays as it was.
  std::string Same(FileBlock* block) {
    // Both routes may ask the driver for its name, so it has to be attached before either runs.
    // The reply must already be set by the test.
    block->driver = &driver_;
    // A non-zero code is planted first, so that a writer that clears it shows up as well as one
    // that sets another. The single check after both texts covers both.
    Vrk$seterror(35);
    std::string expected = NodeText(block);
    std::string written = BlockText(block);
    EXPECT_EQ(Vrk$ERRORCODE(), 35);
    Vrk$clearerror();
    // An EXPECT, so the text is still returned after a mismatch and the caller's own comparison
    // also reports.
    EXPECT_EQ(written, expected);
    return written;
  }

  // Blocks hold a plain pointer to this driver. The tests' blocks are locals of the test body, so
  // they are gone before the fixture is.
  testsupport::AnsweringDriver driver_;
};

// A definition with something of everything, and the text it gives.
TEST_F(DefinitionTextTest, AFullDefinitionGivesTheNodesTextAndItsKnownForm) {
  driver_.reply = [](const std::string&) { return AddressReply(kDriverName); };
  // Fields are numbered from 1 in the order they are added. A group takes a number of its own and
  // EndGroup takes none, which is why CUS:Street is 5.
  TestBlock block("C:\\DATA\\CUST-03.DAT", [](FileBlockBuilder& w) {
    w.AddSimple(kTypeLong, "CUS:Id", nullptr);                     // 1
    w.AddField(kTypeString, 30, "CUS:Name", 0, nullptr, nullptr);  // 2
    // Applies to the next field added, here CUS:NamePart, and names its target by number.
    w.OverField(2);
    w.AddField(kTypeString, 10, "CUS:NamePart", 0, nullptr, nullptr);  // 3 OVER(Name)
    w.StartGroup("CUS:Address", nullptr);                              // 4
    w.AddField(kTypeCstring, 21, "CUS:Street", 0, nullptr, nullptr);   // 5
    // Dimensions gather until the next field takes them. The definition text gives only their
    // product, so 3 and 4 come out as DIM(12).
    w.AddArray(3);
    w.AddArray(4);
    // The size is in bytes, but the text counts digits: two per byte less one for the sign, so 5
    // bytes give DECIMAL(9,2). CUS:Count with 3 bytes gives PDECIMAL(5), its zero places left out.
    w.AddField(kTypeDecimal, 5, "CUS:Grid", 2, nullptr, nullptr);  // 6
    w.EndGroup();
    // With a picture the length is 0 and the picture itself stands in the brackets.
    w.AddField(kTypeString, 0, "CUS:When", 0, "@d2", nullptr);       // 7
    w.AddField(kTypePdecimal, 3, "CUS:Count", 0, nullptr, nullptr);  // 8
    w.SetFileFlag(kFileCreate);
    w.SetFileFlag(kFileEncrypt);
    w.SetDriverString("/X");
    w.SetOwner("!GLO:Owner");
    dynfile::KeyHandle* k = w.AddKey(kKeyNocase | kKeyDup);
    k->SetLabel("CUS:ById");
    k->SetExternalName("BYID");
    k->AddComponent(1, 1);
    // A negative direction means descending and is written as a minus before the field, as in
    // -CUS:Street.
    k->AddComponent(5, -1);
    dynfile::KeyHandle* x = w.AddKey(kKeyIndex | kKeyOpt);
    x->SetLabel("CUS:ByName");
    x->AddComponent(2, 1);
    dynfile::MemoHandle* m = w.AddMemo();
    m->SetLabel("CUS:Notes");
    m->SetSize(200);
    m->SetFlags(kMemoMemo);
    dynfile::MemoHandle* b = w.AddMemo();
    b->SetLabel("CUS:Picture");
    b->SetExternalName("PIC");
    b->SetFlags(kMemoBlob | kMemoBinary);
  });
  // Comparing with a literal catches a change that alters both routes alike. The keyword column is
  // 8 plus 2 per level: FILE at 8, keys and RECORD at 10, fields at 12, group members at 14, with
  // END under the keyword it closes. Labels lose the prefix, but key components and OVER keep it.
  // The FILE label is the base name without its hyphen and extension.
  EXPECT_EQ(Same(block.get()),
            "CUST03  FILE,PRE(CUS),DRIVER('SPANDREX','/X'),CREATE,ENCRYPT,OWNER('!GLO:Owner'),"
            "NAME('C:\\DATA\\CUST-03.DAT')\r\n"
            "ById      KEY(CUS:Id,-CUS:Street),NAME('BYID'),DUP,NOCASE\r\n"
            "ByName    INDEX(CUS:Name),OPT\r\n"
            "Notes     MEMO(200)\r\n"
            "Picture   BLOB,NAME('PIC'),BINARY\r\n"
            "__Record  RECORD\r\n"
            "Id          LONG\r\n"
            "Name        STRING(30)\r\n"
            "NamePart    STRING(10),OVER(CUS:Name)\r\n"
            "Address     GROUP\r\n"
            "Street        CSTRING(21)\r\n"
            "Grid          DECIMAL(9,2),DIM(12)\r\n"
            "            END\r\n"
            "When        STRING(@d2)\r\n"
            "Count       PDECIMAL(5)\r\n"
            "          END\r\n"
            "        END");
}

// One block per case that the description treats apart.
TEST_F(DefinitionTextTest, AwkwardBlocksGiveTheNodesText) {
  // Static for the same reason as kDriverName: the reply holds its address, not its characters.
  static const char kOddDriver[] = "MY'DRV";
  // describe fills the builder; after, which may be null, then edits the finished block to reach
  // states that are set directly in its memory. what only labels a failure.
  struct Case {
    const char* what;
    const char* name;
    std::string reply;
    std::function<void(FileBlockBuilder&)> describe;
    std::function<void(FileBlock*)> after;
  };
  const std::vector<Case> cases = {
      {"every field type", "TYPES", "0",
       [](FileBlockBuilder& w) {
         // The type number goes into the label, so each field has a distinct name and a mismatch
         // points at its type.
         for (uint8_t type : {kTypeByte, kTypeShort, kTypeUshort, kTypeDate, kTypeTime, kTypeLong,
                              kTypeUlong, kTypeSreal, kTypeReal, kTypeBfloat4, kTypeBfloat8}) {
           w.AddSimple(type, ("T:F" + std::to_string(type)).c_str(), nullptr);
         }
         // The smallest decimal: one byte, hence one digit. The next line takes 8 bytes, hence 15
         // digits, 7 of them places.
         w.AddField(kTypeDecimal, 1, "T:Dec0", 0, nullptr, nullptr);
         w.AddField(kTypePdecimal, 8, "T:Pdec", 7, nullptr, nullptr);
         // Pictures come both without the leading @, as here, and with it, as on the next field.
         w.AddField(kTypeString, 0, "T:Pic", 0, "s20", nullptr);
         w.AddField(kTypeCstring, 0, "T:CPic", 0, "@n10.2", nullptr);
         w.AddField(kTypePstring, 12, "T:P", 0, nullptr, nullptr);
         // A group without members still has to open and close in the text.
         w.StartGroup("T:Empty", nullptr);
         w.EndGroup();
         // The pending dimension lands on the group T:Outer, not on a field inside it.
         w.AddArray(2);
         w.StartGroup("T:Outer", nullptr);
         w.StartGroup("T:Inner", nullptr);
         w.AddSimple(kTypeByte, "T:Deep", nullptr);
         w.EndGroup();
         w.EndGroup();
       },
       nullptr},
      {"labels that do not read back as labels", "C:\\X\\9 LIVES.TPS", "",
       [](FileBlockBuilder& w) {
         w.AddSimple(kTypeLong, "9Lives", nullptr);
         w.AddSimple(kTypeLong, "Has Space", nullptr);
         w.AddSimple(kTypeLong, "", nullptr);
         w.AddSimple(kTypeLong, "a-b", nullptr);
         // Field 4 is "a-b", so the overlay has to refer to a field whose own label is odd.
         w.OverField(4);
         w.AddSimple(kTypeLong, "Over-Odd", nullptr);
         dynfile::KeyHandle* k = w.AddKey(kKeyPrimary);
         k->SetLabel("1st key");
         k->AddComponent(1, 1);
         // Component 3 is the field with the empty label.
         k->AddComponent(3, 1);
         w.AddMemo()->SetLabel("memo label");
       },
       nullptr},
      {"a prefix that differs in case and a deeper qualifier", "cust", "junk",
       [](FileBlockBuilder& w) {
         // The three qualifiers differ only in case, and each label has a second colon, so finding
         // the shared prefix and cutting it off are both put to the test.
         w.AddSimple(kTypeLong, "cus:A:x", nullptr);
         w.AddSimple(kTypeLong, "CUS:A:y", nullptr);
         w.AddSimple(kTypeLong, "Cus:A:z", nullptr);
         dynfile::KeyHandle* k = w.AddKey(0);
         k->SetLabel("CUS:A:Key");
         k->AddComponent(2, 1);
         dynfile::KeyHandle* other = w.AddKey(kKeyIndexWithoutComponents);
         // This qualifier is not the one the fields share.
         other->SetLabel("OTHER:Key");
       },
       nullptr},
      {"keys only: no record, no prefix", "K", "65535",
       [](FileBlockBuilder& w) {
         w.AddKey(0)->SetLabel("K:A");
         w.AddKey(kKeyIndex)->SetLabel("K:B");
       },
       nullptr},
      {"memos only give the prefix", "M", "",
       [](FileBlockBuilder& w) {
         dynfile::MemoHandle* m = w.AddMemo();
         m->SetLabel("MEM:Text");
         // One memo with an explicit size of 0; the next never has its size set.
         m->SetSize(0);
         w.AddMemo()->SetLabel("MEM:More");
         w.AddKey(0)->SetLabel("mem:Key");
       },
       nullptr},
      {"keys on missing fields, no components, descending, numbers out of range", "KEYS", "",
       [](FileBlockBuilder& w) {
         w.AddSimple(kTypeLong, "K:A", nullptr);
         w.StartGroup("K:G", nullptr);
         w.AddSimple(kTypeLong, "K:B", nullptr);
         w.EndGroup();
         dynfile::KeyHandle* gone = w.AddKey(0);
         gone->SetLabel("K:Gone");
         gone->AddComponent(99, 1);
         w.AddKey(0)->SetLabel("K:None");
         dynfile::KeyHandle* group = w.AddKey(kKeyDup | kKeyOpt | kKeyNocase | kKeyPrimary);
         group->SetLabel("K:OnGroup");
         // Field 2 is the group K:G itself, and field 3 its member K:B.
         group->AddComponent(2, -1);
         group->AddComponent(3, 1);
         dynfile::KeyHandle* unqualified = w.AddKey(kKeyIndex);
         unqualified->SetLabel("Plain");
         unqualified->AddComponent(1, 1);
       },
       [](FileBlock* b) {
         // A component naming the whole record (0) has no field either.
         b->keys[0]->components[0] = 0;
       }},
      {"owners, quotes and control bytes in the names", "O'Brien's <{file}>", "",
       [](FileBlockBuilder& w) {
         w.AddSimple(kTypeLong, "O:A", nullptr);
         // Two exclamation marks, against the single one of a variable such as !GLO:Owner.
         w.SetOwner("!!not a variable");
         w.SetDriverString("it's\t'quoted'");
         dynfile::KeyHandle* k = w.AddKey(0);
         k->SetLabel("O:K");
         k->SetExternalName("a'b");
         k->AddComponent(1, 1);
       },
       nullptr},
      {"a plain owner is sealed under the label; zeros cut the texts", "SEALED", "",
       [](FileBlockBuilder& w) {
         w.AddSimple(kTypeLong, "S:A", nullptr);
         w.SetOwner("password");
         w.SetFileFlag(kFileReclaim);
         w.SetFileFlag(kFileOem);
       },
       [](FileBlock* b) {
         // The zero has to be put in afterwards because the case's name is a C string, and the
         // std::string needs its length spelled out for the same reason. In the driver string the
         // zero comes first, leaving nothing before it.
         SetBytes(&b->name, std::string("SEALED\0tail", 11));
         SetBytes(&b->driverString, std::string("\0hidden", 7));
       }},
      {"a name equal to its label in another case, a name of zeros", "sealed", "",
       [](FileBlockBuilder& w) { w.AddSimple(kTypeLong, "A", nullptr); }, nullptr},
      {"a name that is only a zero", "X", "",
       [](FileBlockBuilder& w) { w.AddSimple(kTypeLong, "A", nullptr); },
       [](FileBlock* b) { SetBytes(&b->name, std::string("\0", 1)); }},
      {"a driver name that needs quoting, an empty owner", "D", AddressReply(kOddDriver),
       [](FileBlockBuilder& w) { w.AddSimple(kTypeLong, "D:A", nullptr); }, nullptr},
      {"no fields at all", "EMPTY", "", [](FileBlockBuilder&) {}, nullptr},
      {"a type without a keyword ends the record", "STOP", "",
       [](FileBlockBuilder& w) {
         w.AddSimple(kTypeLong, "S:A", nullptr);
         w.StartGroup("S:G", nullptr);
         w.AddSimple(kTypeLong, "S:B", nullptr);
         w.AddField(12, 4, "S:Odd", 0, nullptr, nullptr);
         w.AddSimple(kTypeLong, "S:C", nullptr);
         w.EndGroup();
         w.AddSimple(kTypeLong, "S:D", nullptr);
         dynfile::KeyHandle* kept = w.AddKey(0);
         kept->SetLabel("S:Kept");
         // Field 3 is S:B, which precedes S:Odd at number 4 and so is still described.
         kept->AddComponent(3, 1);
         dynfile::KeyHandle* dropped = w.AddKey(0);
         dropped->SetLabel("S:Dropped");
         // Field 6 is S:D, which lies after the point where the record's text ends, so this key
         // has no described field to name.
         dropped->AddComponent(6, 1);
         w.AddMemo()->SetLabel("S:Memo");
       },
       nullptr},
      {"groups nested past the depth that the writer's flags count", "DEEP", "",
       [](FileBlockBuilder& w) {
         // No group is closed until the second loop, so each one opens inside the last and the
         // depth reaches 130.
         for (int i = 0; i < 130; ++i) {
           w.StartGroup(("D:G" + std::to_string(i)).c_str(), nullptr);
           w.AddSimple(kTypeByte, ("D:F" + std::to_string(i)).c_str(), nullptr);
         }
         for (int i = 0; i < 130; ++i) w.EndGroup();
       },
       nullptr},
      {"a label of eight characters or more", "LONGLABELNAME", "",
       [](FileBlockBuilder& w) {
         // At this level the keyword stands at column 12, and this label is longer than that, so
         // padding alone cannot separate the two.
         w.AddSimple(kTypeLong, "L:AVeryLongFieldLabel", nullptr);
         w.AddKey(0)->SetLabel("L:AVeryLongKeyLabel");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Some replies are addresses, others are "0", "junk" or empty. The test states no expected
    // name; it asks only that both routes treat the same answer alike.
    driver_.reply = [&](const std::string&) { return c.reply; };
    TestBlock block(c.name, c.describe);
    if (c.after) c.after(block.get());
    Same(block.get());
  }
}

// Random layouts: fields of every type with labels from a pool (shared prefixes, odd bytes,
// empty ones), groups, arrays, overlays, pictures, keys on random field numbers, memos and
// blobs, flags, owners and names.
TEST_F(DefinitionTextTest, RandomBlocksGiveTheNodesText) {
  // The seed is fixed, so a round that fails does so again when the same build is rerun. Adding or
  // removing a draw shifts all the rounds after it.
  std::mt19937 random(4700);
  // Gives 0 to n-1, and n must not be 0. The table sizes are written as plain numbers in the
  // calls, so a table that grows or shrinks needs its pick changed too.
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  // "R:" fills three of the eight places so that many blocks do share a prefix. "9" has no colon
  // and makes labels such as "9Id"; "" with an empty name makes an empty label.
  const char* const kQualifiers[] = {"R:", "R:", "R:", "r:", "R:S:", "", "Q:", "9"};
  const char* const kNames[] = {"Id", "Name", "x", "", "a b", "Über", "A'b", "Long_Label_Name"};
  const char* const kOwners[] = {"", "", "!GLO:Owner", "!!x", "secret", "o'neil"};
  const char* const kFileNames[] = {"R", "C:\\DATA\\R-1.DAT", "r", "dir\\sub\\FILE.X", "'q'"};
  const uint8_t kTypes[] = {kTypeByte,     kTypeShort,   kTypeUshort,  kTypeDate,
                            kTypeTime,     kTypeLong,    kTypeUlong,   kTypeSreal,
                            kTypeReal,     kTypeBfloat4, kTypeBfloat8, kTypeDecimal,
                            kTypePdecimal, kTypeString,  kTypeCstring, kTypePstring};
  auto label = [&] { return std::string(kQualifiers[pick(8)]) + kNames[pick(8)]; };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string reply = pick(2) ? AddressReply(kDriverName) : std::string("0");
    driver_.reply = [reply](const std::string&) { return reply; };
    TestBlock block(kFileNames[pick(5)], [&](FileBlockBuilder& w) {
      uint32_t fields = pick(12);
      // Counts groups still open. The closing loop below leaves it wrapped around past zero, so it
      // must not be read after that.
      uint32_t open = 0;
      // Counts the numbers given out, groups included, for the key components further down.
      uint32_t numbered = 0;
      for (uint32_t f = 0; f < fields; ++f) {
        // 0 opens a group, 1 closes one and 2 adds an overlay. A choice that is not possible at
        // the moment, such as a fourth nested group, falls through to an ordinary field.
        uint32_t what = pick(10);
        if (what == 0 && open < 3) {
          if (pick(4) == 0) w.AddArray(2 + pick(3));
          w.StartGroup(label().c_str(), nullptr);
          ++open;
          ++numbered;
          continue;
        }
        if (what == 1 && open > 0) {
          w.EndGroup();
          --open;
          continue;
        }
        // Overlays are made only outside groups and on field 1, which is itself at the top level
        // because it is the first one added.
        if (what == 2 && open == 0 && numbered > 0) w.OverField(1);
        // The two draws are independent, so a field gets none, one or two dimensions, and a
        // dimension of 1 can occur.
        if (pick(5) == 0) w.AddArray(1 + pick(4));
        if (pick(8) == 0) w.AddArray(2 + pick(3));
        uint8_t type = kTypes[pick(16)];
        std::string l = label();
        if (type == kTypeDecimal || type == kTypePdecimal) {
          // Places run from 0 to 3 whatever the size, so one byte, a single digit, can be paired
          // with 3 places.
          w.AddField(type, 1 + pick(8), l.c_str(), pick(4), nullptr, nullptr);
        } else if (type == kTypeString || type == kTypeCstring || type == kTypePstring) {
          const char* picture = pick(4) == 0 ? (pick(2) ? "@s8" : "n6") : nullptr;
          w.AddField(type, picture ? 0 : 1 + pick(40), l.c_str(), 0, picture, nullptr);
        } else {
          w.AddSimple(type, l.c_str(), nullptr);
        }
        ++numbered;
      }
      while (open-- > 0) w.EndGroup();
      for (uint32_t k = pick(4); k > 0; --k) {
        uint32_t flags = pick(32) & (kKeyDup | kKeyOpt | kKeyNocase | kKeyPrimary);
        if (pick(3) == 0) flags |= pick(2) ? kKeyIndex : kKeyIndexWithoutComponents;
        dynfile::KeyHandle* key = w.AddKey(flags);
        key->SetLabel(label().c_str());
        if (pick(3) == 0) key->SetExternalName(kNames[pick(8)]);
        for (uint32_t c = pick(3); c > 0; --c) {
          // Reaches from 1 to two past the last field, so some components name no field. Adding 2
          // also keeps the divisor above zero in a block without fields.
          key->AddComponent(1 + static_cast<int32_t>(pick(numbered + 2)), pick(2) ? 1 : -1);
        }
      }
      for (uint32_t m = pick(3); m > 0; --m) {
        dynfile::MemoHandle* memo = w.AddMemo();
        memo->SetLabel(label().c_str());
        if (pick(2)) memo->SetExternalName(kNames[pick(8)]);
        memo->SetFlags(static_cast<uint8_t>(pick(2) ? kMemoBlob | (pick(2) ? kMemoBinary : 0)
                                                    : kMemoMemo | (pick(2) ? kMemoBinary : 0)));
        // Blobs are given a size as well, though the text of a BLOB shows none.
        memo->SetSize(static_cast<int32_t>(pick(3) * 100));
      }
      for (uint32_t flag : {kFileEncrypt, kFileCreate, kFileReclaim, kFileOem}) {
        if (pick(3) == 0) w.SetFileFlag(flag);
      }
      w.SetOwner(kOwners[pick(6)]);
      if (pick(2)) w.SetDriverString(pick(2) ? "/X" : "a'b");
    });
    Same(block.get());
  }
}

// The method pushes the text of the installed definition, cut to what a buffer of 64000 bytes
// holds with its terminator.
TEST_F(DefinitionTextTest, DefinitionTextPushesTheTextCutToItsBuffer) {
  driver_.reply = [](const std::string&) { return AddressReply(kDriverName); };
  testsupport::TestDefinition def("WIDE");
  // A line such as "Field2999   STRING(4)" takes 12 + 9 + 2 = 23 bytes, so 3000 of them make
  // 69000, past the buffer.
  for (int i = 0; i < 3000; ++i) def.Field(kTypeString, ("W:Field" + std::to_string(i)).c_str(), 4);
  FileBlock* block = def.Finish();
  block->driver = &driver_;
  std::string whole = NodeText(block);
  // Stops the test here, since with a shorter text the comparison below would not show any cut.
  ASSERT_GT(whole.size(), 64000u);
  testsupport::DynFilePtr file = testsupport::NewDynFile();
  file->SetDefinition(block);
  testsupport::CallSlot<13>(&dynfile::DynFile::DefinitionText, file.get());
  EXPECT_EQ(testsupport::Pop(), whole.substr(0, 63999));
  file.reset();
}

}  // namespace
