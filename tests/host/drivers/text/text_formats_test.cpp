// The ASCII, BASIC and DOS drivers through the run-time's file statements: the exact bytes they
// write, what they accept from other programs, damaged files, rewriting in place, positions,
// and what they refuse.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/runtime/values/storage_types.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/text/text_test_files.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Pop;
using testsupport::Push;
using texttest::Definition;
using texttest::FileErrorMessage;
using texttest::Scratch;

constexpr const char* kAscii = "V60ascX.dll";
constexpr const char* kBasic = "V60basX.dll";
constexpr const char* kDos = "V60dosX.dll";

// T:Code STRING(4), T:Name STRING(6): a record of plain text.
void DefineText(Definition& d, const char* library) {
  dynfile::FileBlockBuilder& b = d.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddField(kTypeString, 4, "T:Code", 0, nullptr, nullptr);
  b.AddField(kTypeString, 6, "T:Name", 0, nullptr, nullptr);
  b.EndGroup();
  d.Finish(library);
}

// T:Id LONG, T:Name STRING(size).
void DefineIdName(Definition& d, const char* library, uint32_t size = 6) {
  dynfile::FileBlockBuilder& b = d.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "T:Id", nullptr);
  b.AddField(kTypeString, size, "T:Name", 0, nullptr, nullptr);
  b.EndGroup();
  d.Finish(library);
}

class TextDrivers : public testsupport::RuntimeTest {
 protected:
  void Ok(const char* what) { ASSERT_EQ(Vrk$ERRORCODE(), 0) << what << ": " << FileErrorMessage(); }
  void CreateAndOpen(Definition& d) {
    Vrk$FILE_CREATE(d.block());
    Ok("CREATE");
    Vrk$FILE_OPEN(d.block(), kAccessReadWriteShared);
    Ok("OPEN");
  }
  void AddText(Definition& d, const std::string& code, const std::string& name) {
    d.Clear();
    d.SetString("T:Code", code);
    d.SetString("T:Name", name);
    Vrk$FILE_ADD(d.block());
    Ok("ADD");
  }
  void AddIdName(Definition& d, int32_t id, const std::string& name) {
    d.Clear();
    d.SetLong("T:Id", id);
    d.SetString("T:Name", name);
    Vrk$FILE_ADD(d.block());
    Ok("ADD");
  }
  // The codes of every record from here to the end, in file order.
  std::vector<std::string> Codes(Definition& d) {
    std::vector<std::string> codes;
    for (int guard = 0; guard < 10000; ++guard) {
      Vrk$FILE_NEXT(d.block());
      if (Vrk$ERRORCODE() != 0) break;
      codes.push_back(d.String("T:Code"));
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable) << FileErrorMessage();
    return codes;
  }

  Scratch dir;
};

TEST_F(TextDrivers, BasicAndDosWriteTheirExactBytes) {
  struct Case {
    const char* library;
    std::string expected;
  };
  for (const Case& c : {
           Case{kBasic, "7,\"Ann\"\r\n-2,\"B \"\"x\"\"\"\r\n"},
           Case{kDos, std::string("\x07\x00\x00\x00"
                                  "Ann   "
                                  "\xFE\xFF\xFF\xFF"
                                  "B \"x\" ",
                                  20)},
       }) {
    SCOPED_TRACE(c.library);
    Scratch scratch;
    Definition d(scratch.Runtime("f.dat"));
    DefineIdName(d, c.library);
    CreateAndOpen(d);
    AddIdName(d, 7, "Ann");
    AddIdName(d, -2, "B \"x\"");
    Vrk$FILE_CLOSE(d.block());
    Ok("CLOSE");
    EXPECT_EQ(scratch.Read("f.dat"), c.expected);
  }
}

TEST_F(TextDrivers, AsciiWritesTheRecordAsALineWithoutTrailingBlanks) {
  Definition d(dir.Runtime("a.txt"));
  DefineText(d, kAscii);
  CreateAndOpen(d);
  AddText(d, "A1", "Ann");
  AddText(d, "B2", "");
  AddText(d, "", "");
  AddText(d, "C3", " Cy");
  Vrk$FILE_CLOSE(d.block());
  EXPECT_EQ(dir.Read("a.txt"), "A1  Ann\r\nB2\r\n\r\nC3   Cy\r\n");
  Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
  Ok("OPEN");
  EXPECT_EQ(Vrk$FILE_RECORDS(d.block()), 4);
  Vrk$FILE_SET(d.block());
  Vrk$FILE_NEXT(d.block());
  Ok("NEXT");
  // The cut blanks are back.
  EXPECT_EQ(std::string(d.record(), 10), "A1  Ann   ");
}

TEST_F(TextDrivers, TextFilesFromOtherProgramsRead) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> codes;
    std::string afterAdd;  // the file after one more record "D4" is added
  };
  for (const Case& c : {
           Case{"LF line ends", "A1\nB2\n", {"A1", "B2"}, "A1\nB2\nD4\r\n"},
           Case{"a Ctrl-Z at the end", "A1\r\nB2\r\n\x1A", {"A1", "B2"}, "A1\r\nB2\r\nD4\r\n"},
           Case{"no line end on the last line", "A1\r\nB2", {"A1", "B2"}, "A1\r\nB2\r\nD4\r\n"},
           Case{"the last line ends in a Ctrl-Z", "A1\nB2\x1A", {"A1", "B2"}, "A1\nB2\r\nD4\r\n"},
           Case{"an empty file", "", {}, "D4\r\n"},
           Case{"only a Ctrl-Z", "\x1A", {}, "D4\r\n"},
       }) {
    SCOPED_TRACE(c.what);
    dir.Write("in.txt", c.bytes);
    Definition d(dir.Runtime("in.txt"));
    DefineText(d, kAscii);
    Vrk$FILE_OPEN(d.block(), kAccessReadWriteShared);
    Ok("OPEN");
    EXPECT_EQ(Vrk$FILE_RECORDS(d.block()), static_cast<int32_t>(c.codes.size()));
    Vrk$FILE_SET(d.block());
    EXPECT_EQ(Codes(d), c.codes);
    AddText(d, "D4", "");
    Vrk$FILE_CLOSE(d.block());
    EXPECT_EQ(dir.Read("in.txt"), c.afterAdd);
  }
}

TEST_F(TextDrivers, BasicReadsQuotedValuesAsOtherProgramsWriteThem) {
  // A quoted value may hold commas, doubled quotes and line ends; numbers may come quoted,
  // with blanks around them, or empty (zero).
  dir.Write("in.csv",
            "1,\"Ann, Jr\"\r\n"
            "\"2\",\"two\nlines\"\r\n"
            " 3 ,Bob\n"
            ",\"\"\"q\"\"\"\r\n");
  Definition d(dir.Runtime("in.csv"));
  DefineIdName(d, kBasic, 10);
  Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
  Ok("OPEN");
  EXPECT_EQ(Vrk$FILE_RECORDS(d.block()), 4);
  std::vector<std::pair<int32_t, std::string>> got;
  for (int i = 0; i < 4; ++i) {
    Vrk$FILE_NEXT(d.block());
    Ok("NEXT");
    got.emplace_back(d.Long("T:Id"), d.String("T:Name"));
  }
  std::vector<std::pair<int32_t, std::string>> expected = {
      {1, "Ann, Jr"}, {2, "two\nlines"}, {3, "Bob"}, {0, "\"q\""}};
  EXPECT_EQ(got, expected);
}

// Damage in one record is error 90 with a text that says where and what, when that record is
// read; the records after it stay readable (but for a quote left open, which takes the rest of
// the file into its value).
TEST_F(TextDrivers, DamagedRecordsAreErrorsThatNameLineAndField) {
  struct Case {
    const char* what;
    const char* library;
    std::string bytes;
    std::vector<std::string> message;  // parts the driver's text holds
    int32_t nextAfter;                 // what the NEXT after the damaged record gives
  };
  for (const Case& c : {
           Case{"a line too long",
                kAscii,
                "A1  Ann\r\nA2  this is too long\r\nA3\r\n",
                {"line 2 is too long: 20 characters", "at most 10"},
                0},
           Case{"a far too long line",
                kAscii,
                "A1\r\n" + std::string(100000, 'x') + "\r\nA3\r\n",
                {"line 2 is too long: 100002 bytes", "at most 10"},
                0},
           Case{"a quote left open",
                kBasic,
                "1,\"A1\"\r\n2,\"A2\r\n",
                {"line 2", "value 2: a quoted value is not closed"},
                kErrRecordNotAvailable},
           Case{"a quote left open before more lines",
                kBasic,
                "1,\"A1\"\r\n2,\"A\nB\r\n3,\"A3\"\r\n",
                {"line 2", "after the closing quote", "quote missing"},
                kErrRecordNotAvailable},
           Case{"text after a closing quote",
                kBasic,
                "1,\"A1\"\r\n2,\"A2\"x\r\n3,\"A3\"\r\n",
                {"line 2", "after the closing quote"},
                0},
           Case{"too few values",
                kBasic,
                "1,\"A1\"\r\n2\r\n3,\"A3\"\r\n",
                {"line 2", "1 value, but a record has 2"},
                0},
           Case{"text for a number",
                kBasic,
                "1,\"A1\"\r\nabc,\"A2\"\r\n3,\"A3\"\r\n",
                {"line 2", "field T:Id", "\"abc\" is not a number"},
                0},
           Case{"a number beyond its field",
                kBasic,
                "1,\"A1\"\r\n3000000000,\"A2\"\r\n3,\"A3\"\r\n",
                {"line 2", "field T:Id", "3000000000 does not fit in LONG"},
                0},
           Case{"a fraction for a whole number",
                kBasic,
                "1,\"A1\"\r\n2.5,\"A2\"\r\n3,\"A3\"\r\n",
                {"line 2", "field T:Id", "2.5 does not fit in LONG"},
                0},
           Case{"a string longer than its field",
                kBasic,
                "1,\"A1\"\r\n2,\"A2345678\"\r\n3,\"A3\"\r\n",
                {"line 2", "field T:Name", "8 characters do not fit in STRING(6)"},
                0},
           Case{"damage after a value over two lines",
                kBasic,
                "1,\"A\nB\"\r\nx,\"A2\"\r\n3,\"A3\"\r\n",
                {"line 3", "not a number"},
                0},
       }) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    scratch.Write("bad", c.bytes);
    Definition d(scratch.Runtime("bad"));
    if (c.library == kAscii) {
      DefineText(d, c.library);
    } else {
      DefineIdName(d, c.library);
    }
    Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
    Ok("OPEN");
    Vrk$FILE_SET(d.block());
    Vrk$FILE_NEXT(d.block());
    Ok("first NEXT");
    d.Clear();
    std::string before(d.record(), d.block()->recordSize);
    Vrk$FILE_NEXT(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    std::string message = FileErrorMessage();
    for (const std::string& part : c.message) {
      EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
    }
    // A record that does not read leaves the buffer as it was.
    EXPECT_EQ(std::string(d.record(), d.block()->recordSize), before);
    Vrk$FILE_NEXT(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), c.nextAfter) << FileErrorMessage();
  }
}

TEST_F(TextDrivers, DosFileWithARemainderDoesNotOpen) {
  dir.Write("odd.bin", std::string(25, 'x'));  // two records of 10 and 5 bytes over
  Definition d(dir.Runtime("odd.bin"));
  DefineIdName(d, kDos);
  Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  EXPECT_EQ(FileErrorMessage(),
            "the file holds 25 bytes, not a whole number of 10-byte records (5 bytes left over)");
  Vrk$FILE_NEXT(d.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
}

// PUT and DELETE: a record that keeps its length is written in place; one whose line changes
// its length, or that goes, moves the records after it.
TEST_F(TextDrivers, PutAndDeleteKeepTheOtherRecords) {
  struct Case {
    const char* library;
    std::string newName;  // for the first record, "Ann" before
    std::string afterPut;
    std::string afterDelete;  // the first record deleted after the PUT
  };
  std::string bob = std::string("\x02\x00\x00\x00", 4) + "Bob   ";
  for (const Case& c : {
           Case{kAscii, "Al", "A1  Al \r\nB2  Bob\r\nC3  Cy\r\n", "B2  Bob\r\nC3  Cy\r\n"},
           Case{kAscii, "Annie", "A1  Annie\r\nB2  Bob\r\nC3  Cy\r\n", "B2  Bob\r\nC3  Cy\r\n"},
           Case{kBasic, "Bea", "1,\"Bea\"\r\n2,\"Bob\"\r\n3,\"Cy\"\r\n",
                "2,\"Bob\"\r\n3,\"Cy\"\r\n"},
           Case{kBasic, "Al", "1,\"Al\"\r\n2,\"Bob\"\r\n3,\"Cy\"\r\n", "2,\"Bob\"\r\n3,\"Cy\"\r\n"},
           Case{kDos, "Annabe", "", ""},
       }) {
    SCOPED_TRACE(std::string(c.library) + " " + c.newName);
    Scratch scratch;
    Definition d(scratch.Runtime("f"));
    bool text = c.library == kAscii;
    if (text) {
      DefineText(d, c.library);
    } else {
      DefineIdName(d, c.library);
    }
    CreateAndOpen(d);
    if (text) {
      AddText(d, "A1", "Ann");
      AddText(d, "B2", "Bob");
      AddText(d, "C3", "Cy");
    } else {
      AddIdName(d, 1, "Ann");
      AddIdName(d, 2, "Bob");
      AddIdName(d, 3, "Cy");
    }
    Vrk$FILE_SET(d.block());
    Vrk$FILE_NEXT(d.block());
    Ok("NEXT");
    d.SetString("T:Name", c.newName);
    Vrk$FILE_PUT(d.block());
    Ok("PUT");
    if (!c.afterPut.empty()) {
      EXPECT_EQ(scratch.Read("f"), c.afterPut);
    }
    // The records after it are where the file order says.
    Vrk$FILE_NEXT(d.block());
    Ok("NEXT after PUT");
    EXPECT_EQ(d.String("T:Name"), "Bob");
    Vrk$FILE_PREVIOUS(d.block());
    Ok("PREVIOUS");
    EXPECT_EQ(d.String("T:Name"), c.newName);
    // DELETE: NEXT goes on with the record after it, PREVIOUS (from there) finds none before.
    Vrk$FILE_DELETE(d.block());
    Ok("DELETE");
    EXPECT_EQ(Vrk$FILE_RECORDS(d.block()), 2);
    Vrk$FILE_PUT(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
    Vrk$FILE_PREVIOUS(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
    Vrk$FILE_SET(d.block());
    Vrk$FILE_NEXT(d.block());
    Vrk$FILE_NEXT(d.block());
    Ok("NEXT");
    EXPECT_EQ(d.String("T:Name"), "Cy");
    Vrk$FILE_CLOSE(d.block());
    if (!c.afterDelete.empty()) {
      EXPECT_EQ(scratch.Read("f"), c.afterDelete);
    } else {
      EXPECT_EQ(scratch.Read("f"), bob + std::string("\x03\x00\x00\x00", 4) + "Cy    ");
    }
  }
}

TEST_F(TextDrivers, RecordsDoNotMoveUnderAnotherOpen) {
  dir.Write("f.csv", "1,\"Ann\"\r\n2,\"Bob\"\r\n");
  Definition d(dir.Runtime("f.csv"));
  Definition other(dir.Runtime("f.csv"));
  DefineIdName(d, kBasic);
  DefineIdName(other, kBasic);
  Vrk$FILE_OPEN(d.block(), kAccessReadWrite | kShareDenyNone);
  Ok("OPEN");
  Vrk$FILE_OPEN(other.block(), kAccessRead | kShareDenyNone);
  Ok("second OPEN");
  Vrk$FILE_SET(d.block());
  Vrk$FILE_NEXT(d.block());
  d.SetString("T:Name", "Annie");
  Vrk$FILE_PUT(d.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  EXPECT_EQ(FileErrorMessage(),
            "line 1 cannot change its length while the file is open elsewhere in this program: "
            "the records after it move");
  Vrk$FILE_DELETE(d.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  d.SetString("T:Name", "Amy");  // the same length: in place
  Vrk$FILE_PUT(d.block());
  Ok("PUT in place");
  EXPECT_EQ(dir.Read("f.csv"), "1,\"Amy\"\r\n2,\"Bob\"\r\n");
}

TEST_F(TextDrivers, SequenceAndPositionsInFileOrder) {
  for (const char* library : {kAscii, kBasic, kDos}) {
    SCOPED_TRACE(library);
    Scratch scratch;
    Definition d(scratch.Runtime("f"));
    DefineText(d, library);
    CreateAndOpen(d);
    for (const char* code : {"A1", "B2", "C3"}) AddText(d, code, "x");
    Vrk$FILE_SET(d.block());
    Vrk$FILE_PREVIOUS(d.block());  // from SET, PREVIOUS starts at the end
    Ok("PREVIOUS");
    EXPECT_EQ(d.String("T:Code"), "C3");
    Vrk$FILE_SET(d.block());
    EXPECT_EQ(Codes(d), (std::vector<std::string>{"A1", "B2", "C3"}));
    Vrk$FILE_PREVIOUS(d.block());  // past the end, PREVIOUS reads the last
    Ok("PREVIOUS after the end");
    EXPECT_EQ(d.String("T:Code"), "C3");
    Vrk$FILE_PREVIOUS(d.block());
    Ok("PREVIOUS");
    EXPECT_EQ(d.String("T:Code"), "B2");

    Vrk$FILE_POSITION(d.block());
    Ok("POSITION");
    std::string second = Pop();
    ASSERT_EQ(second.size(), 8u);
    Vrk$FILE_SET(d.block());
    Vrk$FILE_NEXT(d.block());
    Push(second);
    Vrk$FILE_REGET(d.block());
    Ok("REGET");
    EXPECT_EQ(d.String("T:Code"), "B2");
    // RESET: the next read in either direction is the record itself.
    Push(second);
    Vrk$FILE_RESET(d.block());
    Ok("RESET");
    Vrk$FILE_PREVIOUS(d.block());
    EXPECT_EQ(d.String("T:Code"), "B2");
    Vrk$FILE_PREVIOUS(d.block());
    EXPECT_EQ(d.String("T:Code"), "A1");
    Vrk$FILE_PREVIOUS(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
    Push(second);
    Vrk$FILE_RESET(d.block());
    EXPECT_EQ(Codes(d), (std::vector<std::string>{"B2", "C3"}));
    // A position must be the start of a record of this file.
    std::string inside = second;
    inside[0] = static_cast<char>(inside[0] + 1);
    for (const std::string& bad : {inside, std::string("xyz"), std::string()}) {
      Push(bad);
      Vrk$FILE_REGET(d.block());
      EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
      EXPECT_EQ(FileErrorMessage(), "not the position of a record of this file");
    }
    EXPECT_EQ(Vrk$FILE_RECORDS(d.block()), 3);
  }
}

TEST_F(TextDrivers, WhatTheDriversCannotDoIsRefused) {
  for (const char* library : {kAscii, kBasic, kDos}) {
    SCOPED_TRACE(library);
    Scratch scratch;
    // A definition with a memo, a blob or a key: refused at CREATE (nothing made) and at OPEN.
    for (int kind = 0; kind < 3; ++kind) {
      Definition d(scratch.Runtime("m"));
      dynfile::FileBlockBuilder& b = d.builder();
      b.StartGroup(nullptr, nullptr);
      b.AddField(kTypeString, 4, "T:Code", 0, nullptr, nullptr);
      b.EndGroup();
      if (kind == 2) {
        dynfile::KeyHandle* key = b.AddKey(0);
        key->SetLabel("T:ByCode");
        key->AddComponent(1, 1);
      } else {
        dynfile::MemoHandle* memo = b.AddMemo();
        memo->SetLabel("T:Notes");
        memo->SetFlags(kind == 0 ? kMemoMemo : kMemoBlob);
        memo->SetSize(20);
      }
      d.Finish(library);
      Vrk$FILE_CREATE(d.block());
      EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported) << kind;
      EXPECT_FALSE(std::filesystem::exists(scratch.Host("m")));
      scratch.Write("m", "");
      Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
      EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported) << kind;
      std::filesystem::remove(scratch.Host("m"));
    }
    Definition d(scratch.Runtime("k"));
    DefineText(d, library);
    CreateAndOpen(d);
    AddText(d, "A1", "Ann");
    // Key statements on the open file: the run-time's "function not supported".
    KeyBlock key{};
    key.file = d.block();
    Vrk$FILE_GETfk(d.block(), &key);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
    Vrk$FILE_SETk(&key);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
    Vrk$FILE_BUILDk(&key);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
    Vrk$FILE_POSITIONk(&key);
    EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
    Pop();
    // A file without keys has nothing to build: BUILD of the whole file succeeds.
    Vrk$FILE_BUILD(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), 0);
    // Describing a file: error 90 that says why.
    Push("IMPORTFILE");
    Vrk$FILE_SEND(d.block());
    Pop();
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    EXPECT_NE(FileErrorMessage().find("cannot describe a file"), std::string::npos);
    Vrk$FILE_CLOSE(d.block());
    // Writes through a read-only open.
    Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
    Ok("OPEN");
    Vrk$FILE_ADD(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);
    Vrk$FILE_CLOSE(d.block());
  }
}

}  // namespace

namespace {

// Every storage type, an array, a dimensioned group and a field laid over another: the line
// that BASIC writes, and the same record bytes read back.
TEST_F(TextDrivers, BasicWritesEveryTypeAsItsValueAndReadsItBack) {
  Definition d(dir.Runtime("all.csv"));
  dynfile::FileBlockBuilder& b = d.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeByte, "A:Byte", nullptr);
  b.AddSimple(kTypeShort, "A:Short", nullptr);
  b.AddSimple(kTypeUshort, "A:Ushort", nullptr);
  b.AddSimple(kTypeUlong, "A:Ulong", nullptr);
  b.AddSimple(kTypeDate, "A:Date", nullptr);
  b.AddSimple(kTypeTime, "A:Time", nullptr);
  b.AddSimple(kTypeSreal, "A:Sreal", nullptr);
  b.AddSimple(kTypeReal, "A:Real", nullptr);
  b.AddField(kTypeDecimal, 4, "A:Decimal", 2, nullptr, nullptr);
  b.AddField(kTypePdecimal, 3, "A:Pdecimal", 1, nullptr, nullptr);
  b.AddField(kTypeCstring, 5, "A:Cstring", 0, nullptr, nullptr);
  b.AddField(kTypePstring, 5, "A:Pstring", 0, nullptr, nullptr);
  b.AddArray(2);
  b.AddSimple(kTypeShort, "A:Pair", nullptr);
  b.AddArray(2);
  b.StartGroup("A:Item", nullptr);
  b.AddField(kTypeString, 2, "A:Tag", 0, nullptr, nullptr);
  b.AddSimple(kTypeByte, "A:Count", nullptr);
  b.EndGroup();
  b.OverField(13);  // A:Pair, seen again as one LONG: written once, as A:Pair
  b.AddSimple(kTypeLong, "A:PairAsLong", nullptr);
  b.EndGroup();
  d.Finish(kBasic);
  Vrk$FILE_CREATE(d.block());
  Ok("CREATE");
  Vrk$FILE_OPEN(d.block(), kAccessReadWriteShared);
  Ok("OPEN");

  // The values go in through the run-time's own assignment.
  ClassDesc layout(d.block()->typeBlock, 1);
  auto set = [&](const char* label, const std::string& value, uint32_t element = 0) {
    const field_descriptor* f = layout.FieldDesc(layout.FieldNum(label));
    ASSERT_NE(f, nullptr) << label;
    Push(value);
    host::AssignStorage(d.record() + f->offset + element * f->size, f->type, f->places, f->size);
  };
  std::memset(d.record(), 0, d.block()->recordSize);
  set("A:Byte", "200");
  set("A:Short", "-300");
  set("A:Ushort", "65000");
  set("A:Ulong", "4000000000");
  set("A:Date", "80000");
  set("A:Time", "360001");
  set("A:Sreal", "1.5");
  set("A:Real", "-0.001");
  set("A:Decimal", "-123.45");
  set("A:Pdecimal", "99.9");
  set("A:Cstring", "a\"b");
  set("A:Pstring", "pq");
  set("A:Pair", "7", 0);
  set("A:Pair", "-8", 1);
  const field_descriptor* item = layout.FieldDesc(layout.FieldNum("A:Item"));
  uint32_t itemSize = item->size;
  set("A:Tag", "x,", 0);
  set("A:Count", "1", 0);
  const field_descriptor* tag = layout.FieldDesc(layout.FieldNum("A:Tag"));
  Push("y");
  host::AssignStorage(d.record() + tag->offset + itemSize, kTypeString, 0, 2);
  const field_descriptor* count = layout.FieldDesc(layout.FieldNum("A:Count"));
  Push("2");
  host::AssignStorage(d.record() + count->offset + itemSize, kTypeByte, 0, 1);
  std::string written(d.record(), d.block()->recordSize);
  Vrk$FILE_ADD(d.block());
  Ok("ADD");
  Vrk$FILE_CLOSE(d.block());

  EXPECT_EQ(dir.Read("all.csv"),
            "200,-300,65000,4000000000,80000,360001,1.5,-0.001,-123.45,99.9,\"a\"\"b\",\"pq\","
            "7,-8,\"x,\",1,\"y\",2\r\n");
  Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
  Ok("OPEN");
  std::memset(d.record(), 0x55, d.block()->recordSize);
  Vrk$FILE_NEXT(d.block());
  Ok("NEXT");
  // CSTRING and PSTRING keep nothing past their text; the rest of the record comes back as it was.
  EXPECT_EQ(std::string(d.record(), d.block()->recordSize), written);
}

}  // namespace

namespace {

// Files far larger than what is read at a time, read forward, backward, and from the middle.
TEST_F(TextDrivers, LargeFilesReadTheSameInEveryDirection) {
  for (const char* library : {kBasic, kDos}) {
    SCOPED_TRACE(library);
    Scratch scratch;
    const int32_t n = 20000;
    std::string bytes;
    for (int32_t i = 0; i < n; ++i) {
      if (library == kDos) {
        bytes.append(reinterpret_cast<const char*>(&i), 4);
        bytes += "n     ";
      } else {
        bytes += std::to_string(i) + ",\"n\"\r\n";
      }
    }
    scratch.Write("big", bytes);
    Definition d(scratch.Runtime("big"));
    DefineIdName(d, library);
    Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
    Ok("OPEN");
    ASSERT_EQ(Vrk$FILE_RECORDS(d.block()), n);
    std::string middle;
    for (bool forward : {true, false}) {
      Vrk$FILE_SET(d.block());
      int32_t expected = forward ? 0 : n - 1;
      for (int32_t i = 0; i < n; ++i, expected += forward ? 1 : -1) {
        forward ? Vrk$FILE_NEXT(d.block()) : Vrk$FILE_PREVIOUS(d.block());
        ASSERT_EQ(Vrk$ERRORCODE(), 0) << i << ": " << FileErrorMessage();
        ASSERT_EQ(d.Long("T:Id"), expected);
        if (expected == n / 2) {
          Vrk$FILE_POSITION(d.block());
          middle = Pop();
        }
      }
    }
    Push(middle);
    Vrk$FILE_RESET(d.block());
    Vrk$FILE_PREVIOUS(d.block());
    Vrk$FILE_PREVIOUS(d.block());
    EXPECT_EQ(d.Long("T:Id"), n / 2 - 1);
  }
}

}  // namespace

namespace {

// Files of arbitrary bytes (weighted towards what the formats give meaning to: quotes, commas,
// line ends, digits, Ctrl-Z) open or are refused, and read through to their end with every
// record either read or refused with error 90: never a crash, a hang or a read past a buffer.
TEST_F(TextDrivers, ArbitraryFilesAreReadOrRefusedNeverCrashedOn) {
  const char alphabet[] = "\",\r\n\x1A 0123456789.-eE+abc\t\0\xFF";
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const char* library : {kAscii, kBasic, kDos}) {
    SCOPED_TRACE(library);
    for (int round = 0; round < 150; ++round) {
      std::string bytes(next() % 300, '\0');
      for (char& c : bytes) c = alphabet[next() % (sizeof alphabet - 1)];
      Scratch scratch;
      scratch.Write("f", bytes);
      Definition d(scratch.Runtime("f"));
      DefineIdName(d, library);
      Vrk$FILE_OPEN(d.block(), kAccessReadWrite | kShareDenyNone);
      int32_t opened = Vrk$ERRORCODE();
      if (opened != 0) {
        EXPECT_EQ(opened, kErrFileSystem) << round;
        continue;
      }
      int32_t records = Vrk$FILE_RECORDS(d.block());
      int32_t seen = 0;
      for (bool forward : {true, false}) {
        Vrk$FILE_SET(d.block());
        for (seen = 0; seen <= records; ++seen) {
          forward ? Vrk$FILE_NEXT(d.block()) : Vrk$FILE_PREVIOUS(d.block());
          int32_t error = Vrk$ERRORCODE();
          if (error == kErrRecordNotAvailable) break;
          ASSERT_TRUE(error == 0 || error == kErrFileSystem) << round << ": " << error;
          // What was read is written back where it came from.
          if (error == 0) {
            Vrk$FILE_PUT(d.block());
            ASSERT_EQ(Vrk$ERRORCODE(), 0) << round << ": " << FileErrorMessage();
          }
        }
        EXPECT_EQ(seen, records) << round;
      }
      Vrk$clearerror();
    }
  }
}

}  // namespace

namespace {

// Opens in two processes: sharing as the access bytes say, and appends from both at once that
// all arrive whole.
TEST_F(TextDrivers, OpensInTwoProcessesShareTheFile) {
  for (const char* library : {kAscii, kBasic, kDos}) {
    SCOPED_TRACE(library);
    Scratch scratch;
    Definition d(scratch.Runtime("f"));
    DefineText(d, library);
    CreateAndOpen(d);  // read and write, others may only read
    AddText(d, "P0", "x");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Vrk$FILE_CLOSE(d.block());  // the parent's open stays: this one is the child's copy
      Vrk$FILE_OPEN(d.block(), kAccessReadWrite | kShareDenyNone);
      int32_t write = Vrk$ERRORCODE();
      Vrk$FILE_OPEN(d.block(), kAccessRead | kShareDenyNone);
      int32_t read = Vrk$ERRORCODE();
      _exit(write == kErrAccessDenied && read == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Nor is the file made anew under the open of another process.
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Vrk$FILE_CLOSE(d.block());
      Vrk$FILE_CREATE(d.block());
      _exit(Vrk$ERRORCODE() == kErrAccessDenied ? 0 : 1);
    }
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Vrk$FILE_RECORDS(d.block()), 1);
    Vrk$FILE_CLOSE(d.block());

    // Both processes append at once, each through an open that lets others write.
    Vrk$FILE_OPEN(d.block(), kAccessReadWrite | kShareDenyNone);
    Ok("OPEN");
    const int n = 300;
    child = fork();
    ASSERT_GE(child, 0);
    bool inChild = child == 0;
    if (inChild) {
      Vrk$FILE_CLOSE(d.block());
      Vrk$FILE_OPEN(d.block(), kAccessReadWrite | kShareDenyNone);
      if (Vrk$ERRORCODE() != 0) _exit(2);
    }
    for (int i = 0; i < n; ++i) {
      d.Clear();
      d.SetString("T:Code", (inChild ? "C" : "P") + std::to_string(i % 1000));
      Vrk$FILE_APPEND(d.block());
      if (Vrk$ERRORCODE() != 0) {
        if (inChild) _exit(3);
        ADD_FAILURE() << FileErrorMessage();
        break;
      }
    }
    if (inChild) _exit(0);
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Vrk$FILE_RECORDS(d.block()), 1 + 2 * n);
    Vrk$FILE_SET(d.block());
    std::vector<std::string> codes = Codes(d);
    ASSERT_EQ(codes.size(), static_cast<size_t>(1 + 2 * n));
    int parent = 0, other = 0;
    for (const std::string& code : codes) {
      if (code[0] == 'P') ++parent;
      if (code[0] == 'C') ++other;
    }
    EXPECT_EQ(parent, 1 + n);
    EXPECT_EQ(other, n);
    Vrk$FILE_CLOSE(d.block());
  }
}

}  // namespace

namespace {

TEST_F(TextDrivers, RenameAndRemoveAClosedFile) {
  for (const char* library : {kAscii, kBasic, kDos}) {
    SCOPED_TRACE(library);
    Scratch scratch;
    Definition d(scratch.Runtime("a"));
    DefineText(d, library);
    CreateAndOpen(d);
    AddText(d, "A1", "x");
    Push(scratch.Runtime("b"));
    Vrk$FILE_RENAME(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileAlreadyOpen);
    Vrk$FILE_REMOVE(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileAlreadyOpen);
    Vrk$FILE_CLOSE(d.block());
    std::string bytes = scratch.Read("a");
    scratch.Write("taken", "keep");
    Push(scratch.Runtime("taken"));
    Vrk$FILE_RENAME(d.block());
    EXPECT_EQ(Vrk$ERRORCODE(), kErrAccessDenied);  // never over another file
    EXPECT_EQ(scratch.Read("taken"), "keep");
    Push(scratch.Runtime("b"));
    Vrk$FILE_RENAME(d.block());
    Ok("RENAME");
    EXPECT_FALSE(std::filesystem::exists(scratch.Host("a")));
    EXPECT_EQ(scratch.Read("b"), bytes);
    Vrk$FILE_REMOVE(d.block());  // the block still names "a"
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotFound);
    Definition b(scratch.Runtime("b"));
    DefineText(b, library);
    Vrk$FILE_REMOVE(b.block());
    Ok("REMOVE");
    EXPECT_FALSE(std::filesystem::exists(scratch.Host("b")));
  }
}

TEST_F(TextDrivers, AsciiRefusesARecordThatHoldsALineEnd) {
  Definition d(dir.Runtime("a.txt"));
  DefineText(d, kAscii);
  CreateAndOpen(d);
  AddText(d, "A1", "Ann");
  d.SetString("T:Name", "tw\no");
  Vrk$FILE_ADD(d.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  EXPECT_EQ(FileErrorMessage(),
            "the record holds a line end (T:Name), which a line of text cannot keep");
  Vrk$FILE_SET(d.block());
  Vrk$FILE_NEXT(d.block());
  Ok("NEXT");
  d.SetString("T:Name", "tw\no");
  Vrk$FILE_PUT(d.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  Vrk$FILE_CLOSE(d.block());
  EXPECT_EQ(dir.Read("a.txt"), "A1  Ann\r\n");
}

}  // namespace
