// FILE definitions read from definition text, the shared value-list rule, and the small text
// rules of the definition reader.
#include "dictreader/file_definition.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dictreader/password_blocks.h"
#include "dictreader/section_readers.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "model/relations.h"
#include "tests/dictreader/loader_test_support.h"

namespace {

using namespace dynfile;
using readertest::LoaderTest;

FileNode* OnlyFile(readertest::Loaded& l) {
  // ASSERT cannot be used in a function that returns a value, hence EXPECT. The node is taken from
  // l's root, so l has to stay alive while the pointer is used.
  EXPECT_TRUE(l.ok);
  EXPECT_GE(l.root->files().Count(), 1u);
  return static_cast<FileNode*>(l.root->files().At(0));
}

TEST_F(LoaderTest, OwnerOfExactly96CharactersIsOpenedWithTheLabel) {
  std::string sealed = SealText("pass word", "Acct");
  readertest::Loaded a = readertest::LoadText("Acct FILE,OWNER('" + sealed + "')\r\n END\r\n");
  EXPECT_STREQ(OnlyFile(a)->GetText(kPropOwner), "pass word");
  // Sealed under another label: other bytes, no message.
  readertest::Loaded b = readertest::LoadText("Renamed FILE,OWNER('" + sealed + "')\r\n END\r\n");
  EXPECT_STRNE(OnlyFile(b)->GetText(kPropOwner), "pass word");
  // One character less leaves 95, which is no longer taken as sealed text, so the value is kept as
  // written.
  std::string shorter = sealed.substr(1);
  readertest::Loaded c = readertest::LoadText("Acct FILE,OWNER('" + shorter + "')\r\n END\r\n");
  EXPECT_EQ(std::string(OnlyFile(c)->GetText(kPropOwner)), shorter);
  // A word written without quotes is stored with an exclamation mark in front, which tells it
  // apart from a quoted value.
  readertest::Loaded d = readertest::LoadText("Acct FILE,OWNER(Secret)\r\n END\r\n");
  EXPECT_STREQ(OnlyFile(d)->GetText(kPropOwner), "!Secret");
  EXPECT_TRUE(readertest::Messages().empty());
}

TEST_F(LoaderTest, UnlabelledLinesReuseTheLastLabelAndUnknownDriversStayAsWritten) {
  readertest::Loaded l = readertest::LoadText(
      "Twice FILE,DRIVER('Mystery','opts'),THREAD,BINDABLE\r\n"
      "RECORD RECORD\r\n"
      "Same   LONG\r\n"
      "       SHORT\r\n"
      "  END\r\n"
      " END\r\n");
  FileNode* f = OnlyFile(l);
  EXPECT_STREQ(f->GetText(kPropDriver), "Mystery");
  EXPECT_STREQ(f->GetText(kPropDriverOptions), "opts");
  EXPECT_STREQ(f->GetText(kPropDriverLibrary), "");
  EXPECT_STREQ(f->GetText(kPropFileExtension), "");
  ASSERT_EQ(f->record().Count(), 2u);
  EXPECT_STREQ(f->record().At(0)->Label(), "Same");
  EXPECT_STREQ(f->record().At(1)->Label(), "Same");
  EXPECT_EQ(f->record().At(1)->kind(), kKindShort);
  // The number follows the position in the record, so the second field gets 2 although it shares
  // its label with the first.
  EXPECT_EQ(f->record().At(1)->GetNumber(kPropItemNumber), 2);
}

// A label that is a keyword keeps the form it was written in, also when the same keyword
// follows at once in another case (the keyword's written form changes with it).
TEST_F(LoaderTest, AKeywordLabelKeepsItsFormWhenTheKeywordFollowsInAnotherCase) {
  // Long turns up first as a component of Key, then as a label and at once as the keyword in lower
  // case. The label must keep its capital through these changes.
  readertest::Loaded l = readertest::LoadText(
      "Orders FILE\r\n"
      "Key    key(Long),DUP\r\n"
      "RECORD RECORD\r\n"
      "Long   long\r\n"
      "Other  LONG\r\n"
      "  END\r\n"
      " END\r\n");
  FileNode* f = OnlyFile(l);
  ASSERT_EQ(f->record().Count(), 2u);
  EXPECT_STREQ(f->record().At(0)->Label(), "Long");
  EXPECT_EQ(f->record().At(0)->kind(), kKindLong);
  EXPECT_STREQ(f->record().At(1)->Label(), "Other");
  ASSERT_EQ(f->keys().Count(), 1u);
  EXPECT_STREQ(f->keys().At(0)->Label(), "Key");
  EXPECT_EQ(f->keys().At(0)->GetNumber(kPropDup), 1);
}

// Files of one section that switch between drivers each get their own driver's library and
// extension, also when a driver comes back after another one, and a written extension stays.
TEST_F(LoaderTest, EachFileOfASectionGetsItsOwnDriversLibraryAndExtension) {
  // C writes its driver in lower case, leaves the third value empty and gives an extension as the
  // fourth. The library is still found from the driver, while OWN is not replaced by the driver's
  // extension.
  readertest::Loaded l = readertest::LoadText(
      "A FILE,DRIVER('SPANDREX')\r\n END\r\n"
      "B FILE,DRIVER('Mystery')\r\n END\r\n"
      "C FILE,DRIVER('spandrex','',,'OWN')\r\n END\r\n"
      "D FILE,DRIVER('SPANDREX')\r\n END\r\n"
      "E FILE,DRIVER('Mystery')\r\n END\r\n");
  ASSERT_TRUE(l.ok);
  struct Case {
    const char* library;
    const char* extension;
  };
  const Case cases[] = {
      {"V60spxX", "SPX"}, {"", ""}, {"V60spxX", "OWN"}, {"V60spxX", "SPX"}, {"", ""}};
  // A different count has to stop the test here, since the loop uses i as the index into both the
  // files and the cases.
  ASSERT_EQ(l.root->files().Count(), std::size(cases));
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    auto* file = static_cast<FileNode*>(l.root->files().At(i));
    EXPECT_STREQ(file->GetText(kPropDriverLibrary), cases[i].library) << file->Label();
    EXPECT_STREQ(file->GetText(kPropFileExtension), cases[i].extension) << file->Label();
  }
}

// A key or index that names no field goes at END; the ones kept are numbered again without a
// gap, in the order they were defined, keys and indexes on one counter.
TEST_F(LoaderTest, KeysDroppedAtEndLeaveNoGapInTheNumbers) {
  // Gone names one known and one unknown field, and the unknown one is enough to drop it.
  // Components are found with the file's prefix, as in K:A, and without it, as in B.
  readertest::Loaded l = readertest::LoadText(
      "K FILE,PRE(K)\r\n"
      "Gone   KEY(A,Missing),DUP\r\n"
      "First  KEY(K:A)\r\n"
      "Lost   INDEX(Nope)\r\n"
      "Idx    INDEX(B)\r\n"
      "Third  KEY(-A,+B),DUP,NOCASE\r\n"
      "RECORD RECORD\r\n"
      "A  LONG\r\n"
      "B  STRING(@s30)\r\n"
      "  END\r\n"
      " END\r\n");
  FileNode* f = OnlyFile(l);
  ASSERT_EQ(f->keys().Count(), 2u);
  EXPECT_STREQ(f->keys().At(0)->Label(), "First");
  // First, Idx and Third were defined second, fourth and fifth and become 20001, 20002 and 20003.
  // The index takes the middle number, so the keys alone step from 20001 to 20003.
  EXPECT_EQ(f->keys().At(0)->GetNumber(kPropItemNumber), 20001);
  EXPECT_EQ(f->keys().At(1)->GetNumber(kPropItemNumber), 20003);
  ASSERT_EQ(f->indexes().Count(), 1u);
  EXPECT_EQ(f->indexes().At(0)->GetNumber(kPropItemNumber), 20002);
  auto* third = static_cast<KeyNode*>(f->keys().At(1));
  EXPECT_EQ(third->GetNumber(kPropDup), 1);
  EXPECT_EQ(third->GetNumber(kPropNocase), 1);
  ASSERT_EQ(third->components().Count(), 2u);
  // The minus sign before A makes that component descending; the plus before B gives 0.
  EXPECT_EQ(third->components().At(0)->GetNumber(kPropDescending), 1);
  EXPECT_EQ(third->components().At(1)->GetNumber(kPropDescending), 0);
  FieldType* b = f->FindField("B");
  EXPECT_STREQ(b->GetText(kPropPicture), "@s30");
  // The picture is kept as text and its 30 is not carried over into the size, which stays 0.
  EXPECT_EQ(b->GetNumber(kPropSize), 0);
}

// PRE marks a FILE as prefixed, an empty one too: the mark is the length plus one.
TEST_F(LoaderTest, ThePrefixMarkIsThePrefixLengthPlusOne) {
  struct Case {
    const char* attribute;
    int32_t mark;
  };
  // CUS has 3 characters, which gives 4. An empty prefix gives 1, so that 0 is left to mean no PRE
  // at all.
  for (Case c : {Case{"", 0}, Case{",PRE()", 1}, Case{",PRE('')", 1}, Case{",PRE(CUS)", 4}}) {
    SCOPED_TRACE(c.attribute);
    readertest::Loaded l = readertest::LoadText(std::string("P FILE") + c.attribute +
                                                "\r\nRECORD RECORD\r\nA LONG\r\n END\r\n END\r\n");
    EXPECT_EQ(OnlyFile(l)->prefixLength(), c.mark);
  }
}

TEST_F(LoaderTest, GroupsNestAndRecordsCanBeRelabelled) {
  readertest::Loaded l = readertest::LoadText(
      "N FILE\r\n"
      "__Record RECORD\r\n"
      "Outer  GROUP\r\n"
      "Inner    GROUP\r\n"
      "Deep       BYTE\r\n"
      "         END\r\n"
      "After    LONG\r\n"
      "       END\r\n"
      "Last   LONG\r\n"
      "  END\r\n"
      " END\r\n");
  FileNode* f = OnlyFile(l);
  ASSERT_EQ(f->record().Count(), 2u);
  auto* outer = static_cast<GroupField*>(f->record().At(0));
  ASSERT_EQ(outer->members().Count(), 2u);
  auto* inner = static_cast<GroupField*>(outer->members().At(0));
  EXPECT_STREQ(inner->members().At(0)->Label(), "Deep");
  // Numbers run in written order straight through the nesting: Outer 1, Inner 2, Deep 3, After 4,
  // Last 5. A group takes a number itself, and closing one does not restart the count.
  EXPECT_EQ(inner->members().At(0)->GetNumber(kPropItemNumber), 3);
  EXPECT_EQ(outer->members().At(1)->GetNumber(kPropItemNumber), 4);
  EXPECT_STREQ(f->record().At(1)->Label(), "Last");
  EXPECT_EQ(f->record().At(1)->GetNumber(kPropItemNumber), 5);
}

TEST_F(LoaderTest, ValueListsFillTheirSlotsInOrder) {
  struct Case {
    const char* args;
    const char* p55;
    const char* p56;
    const char* p92;
  } cases[] = {
      {"('A','B')", "A", "B", ""},
      {"(,'B')", "", "B", ""},
      {"()", "", "", ""},
      {"('A',Word,'C','D','E','F')", "A", "Word", "C"},  // more values than slots
  };
  for (const Case& c : cases) {
    std::string text = std::string("x") + c.args + " rest\r\n";
    TextLineSource source(text.data(), uint32_t(text.size()));
    FilesReader reader;
    reader.lexer().SetSource(&source);
    // ReadValueList is called with the opening parenthesis as the current token, so these three
    // steps pass the line feed and x and stop there.
    reader.lexer().Next();  // the source's line feed
    reader.lexer().Next();  // x
    reader.lexer().Next();  // (
    DictionaryRoot root;
    std::unique_ptr<FileNode> file(root.NewFile());
    // The call below passes three slots, and the extension is not among them. In the last case D,
    // E and F find no slot left; this value shows that they are dropped and do not run on into
    // another property.
    file->SetText(kPropFileExtension, "kept");
    reader.ReadValueList(file.get(), kPropDriver, kPropDriverOptions, kPropDriverLibrary);
    EXPECT_STREQ(file->GetText(kPropDriver), c.p55) << c.args;
    EXPECT_STREQ(file->GetText(kPropDriverOptions), c.p56) << c.args;
    EXPECT_STREQ(file->GetText(kPropDriverLibrary), c.p92) << c.args;
    EXPECT_STREQ(file->GetText(kPropFileExtension), "kept") << c.args;
  }
}

TEST_F(LoaderTest, CommentBlocksJoinTheirLines) {
  std::string full(74, 'x');  // with the blank after "!", a comment text of 75 characters
  std::string text = "! one\r\n! " + full + "\r\n\r\n!two\r\n!\r\n! three\r\nNEXT\r\n";
  TextLineSource source(text.data(), uint32_t(text.size()));
  FilesReader reader;
  reader.lexer().SetSource(&source);
  reader.lexer().Next();  // the source's line feed
  reader.lexer().Next();
  std::string block;
  reader.ReadCommentBlock(&block);
  // A comment line is followed by one blank, but a text of 75 characters counts as full and joins
  // the next without a gap, so the x run meets two directly. The empty line between them adds
  // nothing, while the ! without text adds a line break.
  EXPECT_EQ(block, " one  " + full + "two \r\n three ");
  EXPECT_STREQ(reader.lexer().token().c_str(), "NEXT");
}

// END and RELATION end and start a relation block only as words: a file labelled End (its
// label in the first column) is a side of the relation like any other.
TEST_F(LoaderTest, AFileLabelledEndIsASideOfARelation) {
  // mkdtemp writes the unique name over the six X characters, so the pattern has to be a writable
  // array.
  char pattern[] = "/tmp/dynfile-relations-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/ends.txd";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path, std::ios::binary)
      << "[FILES]\r\n"
         "End FILE,PRE(END)\r\nByNo KEY(END:No)\r\nRECORD RECORD\r\nNo LONG\r\n END\r\n END\r\n"
         "Start FILE,PRE(STA)\r\nByNo KEY(STA:No)\r\nRECORD RECORD\r\nNo LONG\r\n END\r\n END\r\n"
         "[RELATIONS]\r\n"
         "        RELATION,MANY:ONE\r\n"
         "Start   FILE(STA:ByNo)\r\n"
         "End     RELATED_FILE(END:ByNo)\r\n"
         "        END\r\n";
  readertest::Loaded l = readertest::LoadPath(host::ToRuntimePath(path));
  // The directory goes before the next ASSERT, which would return early on failure and leave it
  // behind.
  std::filesystem::remove_all(pattern);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.root->relations().Count(), 1u);
  auto* relation = static_cast<RelationNode*>(l.root->relations().At(0));
  // The sides are compared as pointers: the relation must refer to the very nodes in the root's
  // file list, with FILE as one side and RELATED_FILE as the other.
  EXPECT_EQ(relation->file(), l.root->FindFile("Start"));
  EXPECT_EQ(relation->relatedFile(), l.root->FindFile("End"));
}

TEST(DefinitionText, PictureFromControls) {
  struct Case {
    const char* comments;
    const char* picture;
  } cases[] = {
      {" STRING(@n10.2),AT(0,0) ", "@n10.2"},
      {" STRING(@n(10.2)),USE(x) ", "@n(10.2)"},
      {" STRING(@P(###) ###P),AT(1) ", "@P(###) ###P"},
      {" STRING(@n~(~10),AT(1) ", "@n~(~10"},
      {" STRING(@t2B) ", "@t2B"},
      {" STRING( @n10) ", ""},
      {" no parenthesis ", ""},
      {" IMAGE('x'),STRING(@n3) ", ""},  // only the first parenthesis counts
  };
  // The picture must start with @ right after the first parenthesis, so a blank there gives an
  // empty result. Inner parentheses are paired: in @n(10.2)) the first closing one belongs to the
  // picture and the second ends it. Between tildes a parenthesis is plain text, so in @n~(~10) the
  // closing one already ends the picture.
  for (const Case& c : cases) EXPECT_EQ(PictureFromControls(c.comments), c.picture) << c.comments;
}

TEST(DefinitionText, ExtensionLinePromptAndHeader) {
  // In a prompt a single & is dropped, && becomes one & and a doubled quote becomes one quote.
  EXPECT_EQ(ExtensionPrompt(" IDENT(1),PROMPT('&Name'),HEADER('N')"), "Name");
  EXPECT_EQ(ExtensionPrompt(" IDENT(1),PROMPT('A && B'),HEADER('N')"), "A & B");
  EXPECT_EQ(ExtensionPrompt(" IDENT(1),PROMPT('It''s &here')"), "It's here");
  // A header reduces doubled quotes too, but unlike a prompt it keeps && as written.
  EXPECT_EQ(ExtensionHeader(" IDENT(1),PROMPT('x'),HEADER('Col ''A'' && B')"), "Col 'A' && B");
  EXPECT_EQ(ExtensionPrompt(" IDENT(1)"), "");
  EXPECT_EQ(ExtensionHeader(" IDENT(1),PROMPT('x')"), "");
}

}  // namespace
