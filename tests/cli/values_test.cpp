// How values travel through load and dump: every type's text form both ways, JSON's types and
// shapes, --raw and --pictures, text encodings, and the CSV conveniences (byte-order mark,
// standard input, delimiter, blanks around header names, -o).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/example_shop.h"

namespace clitest {
namespace {

// One field of every type, an array of two dimensions, a group, a memo, a binary memo and a
// blob.
const char kAllTypes[] =
    "[FILES]\r\n"
    "T FILE,PRE(T),DRIVER('SPANDREX'),NAME('all.spx'),CREATE\r\n"
    "ById KEY(T:Id),PRIMARY\r\n"
    "Text MEMO(20)\r\n"
    "Bits MEMO(8),BINARY\r\n"
    "Data BLOB\r\n"
    "__Record RECORD\r\n"
    "Id LONG\r\n"
    "B BYTE\r\n"
    "S SHORT\r\n"
    "U USHORT\r\n"
    "L ULONG\r\n"
    "D DATE,PICTURE(@d6)\r\n"
    "Tm TIME\r\n"
    "F SREAL\r\n"
    "R REAL\r\n"
    "Dec DECIMAL(7,2)\r\n"
    "P PDECIMAL(5,3)\r\n"
    "Str STRING(8)\r\n"
    "C CSTRING(6)\r\n"
    "Ps PSTRING(6)\r\n"
    "Grid SHORT,DIM(2,2)\r\n"
    "Where GROUP\r\n"
    "Town STRING(10)\r\n"
    "Zip LONG\r\n"
    "  END\r\n"
    "  END\r\n"
    " END\r\n";

// The column order of a dump: record fields first, with Grid spread element by element and Where
// replaced by its members, then the memos and the blob, though the definition names those three
// before the record. The Grid names hold a comma and therefore need quotes.
const char kHeader[] =
    "Id,B,S,U,L,D,Tm,F,R,Dec,P,Str,C,Ps,\"Grid[1,1]\",\"Grid[1,2]\",\"Grid[2,1]\",\"Grid[2,2]\","
    "Town,Zip,Text,Bits,Data\n";

// Gives each test the shop's setup plus all.txd with its table T, newly created and empty.
class Values : public ExampleShop {
 protected:
  void SetUp() override {
    ExampleShop::SetUp();
    WriteFile(Path("all.txd"), kAllTypes);
    Ok({"create", "all.txd", "T"});
  }
};

// One text is both the input and the expected dump, so load and dump must agree byte for byte. Row
// 1 holds the limits of the integer types, row 2 mostly zeros and empty values, row 3 the earliest
// date, negative elements and a name beyond ASCII. JSON then shows the types, which CSV cannot.
TEST_F(Values, EveryTypeReadsBackAsItWasWritten) {
  // Values must be spelt as dump spells them, or the comparison fails on form alone: decimals with
  // all their places, hundredths of a second only when they are not zero, quotes around a comma or
  // leading blanks.
  std::string csv = std::string(kHeader) +
                    "1,255,-32768,65535,4294967295,2024-02-29,23:59:59.99,0.1,0.1,-12345.60,"
                    "-12.345,a b,five5,sixs6,1,2,3,4,Bern,3000,\"memo, text\",AAECAw==,"
                    "SGVsbG8=\n"
                    "2,0,0,0,0,,00:00:00,1e+30,-2.5e-300,0.00,0.000,,,,0,0,0,0,,0,,,\n"
                    "3,1,1,1,1,1800-01-01,12:30:00.50,3.25,123456789.125,99999.99,99.999,"
                    "\"  pad\",x,y,-1,-2,-3,-4,Z\xC3\xBCrich,1,,,\n";
  WriteFile(Path("all.csv"), csv);
  EXPECT_EQ(Summary({"load", "all.txd", "T", "all.csv"}), "added 3, rejected 0\n");
  EXPECT_EQ(Ok({"dump", "all.txd", "T"}), csv);

  nlohmann::json r = nlohmann::json::parse(Ok({"dump", "all.txd", "T", "--format", "json"}));
  ASSERT_EQ(r.size(), 3u);
  // Beyond the signed 32-bit range: passed through a signed LONG, it would come back as -1.
  EXPECT_EQ(r[0]["L"], 4294967295u);
  EXPECT_EQ(r[0]["D"], "2024-02-29");
  EXPECT_EQ(r[0]["Tm"], "23:59:59.99");
  EXPECT_EQ(r[0]["F"], 0.1);  // the shortest text of the single, not of its double
  EXPECT_EQ(r[0]["Dec"], -12345.6);
  // Grid[1,2] is 2 and Grid[2,1] is 3, so the last index runs fastest and each first index makes
  // an inner array.
  EXPECT_EQ(r[0]["Grid"], (nlohmann::json{{1, 2}, {3, 4}}));
  // The JSON library takes a list of pairs that begin with a string as an object; the pairs of
  // numbers above stay arrays.
  EXPECT_EQ(r[0]["Where"], (nlohmann::json{{"Town", "Bern"}, {"Zip", 3000}}));
  EXPECT_EQ(r[0]["Bits"], "AAECAw==");
  EXPECT_EQ(r[0]["Data"], "SGVsbG8=");
  // An empty date is null, whereas the time of the same record is midnight and remains a value.
  EXPECT_TRUE(r[1]["D"].is_null());
  EXPECT_EQ(r[1]["Tm"], "00:00:00");
  EXPECT_EQ(r[1]["R"], -2.5e-300);
  EXPECT_EQ(r[2]["Where"]["Town"], "Z\xC3\xBCrich");  // UTF-8 once, not twice
  // Decimals keep their exact digits in JSON too.
  std::string text = Ok({"dump", "all.txd", "T", "--format", "jsonl"});
  // Looked for in the text, because parsing makes doubles of the numbers and would hide a
  // difference in their digits.
  EXPECT_NE(text.find("\"Dec\":99999.99,\"P\":99.999,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"R\":123456789.125,"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

// Shows the stored numbers behind dates and times. A time counts hundredths of a second from 1 at
// midnight: 12:30 is 45000 seconds, so 4500000 + 1 = 4500001. That leaves 0 free to mean no time,
// and a date of 0 is likewise shown empty.
TEST_F(Values, RawNumbersAndPictures) {
  WriteFile(Path("raw.csv"), "Id,D,Tm\n1,80355,4500001\n2,0,0\n");
  EXPECT_EQ(Summary({"load", "all.txd", "T", "raw.csv", "--raw"}), "added 2, rejected 0\n");
  EXPECT_EQ(Ok({"dump", "all.txd", "T", "--columns", "Id,D,Tm", "--raw"}),
            "Id,D,Tm\n1,80355,4500001\n2,0,0\n");
  EXPECT_EQ(Ok({"dump", "all.txd", "T", "--columns", "Id,D,Tm"}),
            "Id,D,Tm\n1,2020-01-02,12:30:00\n2,,\n");
  // D has the picture @d6 (day/month/year).
  EXPECT_EQ(Ok({"dump", "all.txd", "T", "--columns", "D", "--pictures"}), "D\n02/01/2020\n\n");
  WriteFile(Path("picture.csv"), "Id,D\n3,31/12/2021\n");
  EXPECT_EQ(Summary({"load", "all.txd", "T", "picture.csv", "--pictures"}),
            "added 1, rejected 0\n");
  // --from 3 passes over the two raw records. The one left shows that 31/12/2021 was read as day,
  // month, year and is stored as an ordinary date.
  EXPECT_EQ(Ok({"dump", "all.txd", "T", "--columns", "D", "--key", "ById", "--from", "3"}),
            "D\n2021-12-31\n");
}

// Each row loads one record with one bad value, often just past the limit: 256 for a BYTE, or 21
// characters for a memo of 20. CSTRING(6) refuses six characters because one byte is kept for the
// end mark, and DECIMAL(7,2) has room for five digits before the point.
TEST_F(Values, ValuesThatDoNotFitAreRefusedWithTheReason) {
  struct Case {
    const char* column;
    const char* value;
    // The message from the column name on; the loop puts the file and line before it.
    const char* why;
  } cases[] = {
      {"B", "256", "B: 256 does not fit in BYTE"},
      {"S", "-32769", "S: -32769 does not fit in SHORT"},
      {"U", "1.5", "U: \"1.5\" is not a whole number"},
      {"L", "-1", "L: -1 does not fit in ULONG"},
      {"D", "2023-02-29", "D: \"2023-02-29\" is not a date (YYYY-MM-DD, 1800-01-01 to 9999-12-31)"},
      {"D", "1799-12-31", "D: \"1799-12-31\" is not a date (YYYY-MM-DD, 1800-01-01 to 9999-12-31)"},
      {"Tm", "24:00:00", "Tm: \"24:00:00\" is not a time (HH:MM:SS or HH:MM:SS.cc)"},
      {"F", "1e39", "F: 1e39 does not fit in SREAL"},
      {"R", "0x10", "R: \"0x10\" is not a number"},
      {"Dec", "100000", "Dec: 100000 does not fit in DECIMAL(7,2)"},
      {"Str", "nine char", "Str: does not fit in STRING(8)"},
      {"C", "sixsix", "C: does not fit in CSTRING(6)"},
      {"Text", "twenty-one characters", "Text: longer than the memo's 20 bytes"},
      {"Bits", "not base64!", "Bits: \"not base64!\" is not base64"},
      {"Str", "\xC3(",
       "Str: is not UTF-8 (byte \\xC3; --encoding latin1 or cp1252 reads 8-bit text)"},
  };
  std::string csv = "Id,Value\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFile(Path("bad.csv"), std::string("Id,") + c.column + "\n9," + c.value + "\n");
    RunResult r = Run({"load", "all.txd", "T", "bad.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("dynfile: bad.csv: line 2: ") + c.why + "\nadded 0, rejected 1\n");
  }
  // No refused record may be kept, not even in part.
  EXPECT_EQ(Ok({"count", "all.txd", "T"}), "0\n");
}

TEST_F(Values, EightBitEncodingsConvertForJsonOnly) {
  // "Caf\xE9" in Latin-1, and in Windows-1252 the euro sign 0x80.
  WriteFile(Path("latin.csv"), "Id,Str\n1,Caf\xE9\n2,\x80 5\n");
  // Without --encoding the bytes are read as UTF-8, in which a lone E9 or 80 is not valid.
  RunResult refused = Run({"load", "all.txd", "T", "latin.csv"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(Summary({"load", "all.txd", "T", "latin.csv", "--encoding", "cp1252"}),
            "added 2, rejected 0\n");
  // CSV gives back the bytes; JSON is UTF-8 from the encoding named.
  EXPECT_EQ(Ok({"dump", "all.txd", "T", "--columns", "Str", "--encoding", "CP1252"}),
            "Str\nCaf\xE9\n\x80 5\n");
  // The two 8-bit encodings agree on E9 but not on 80, which is the euro sign in cp1252 and the
  // control character U+0080 in latin1. With utf-8 named, these bytes are not valid UTF-8 and are
  // expected to come out as cp1252 gives them.
  struct Case {
    const char* encoding;
    const char* second;
  } cases[] = {{"cp1252", "\xE2\x82\xAC 5"}, {"latin1", "\xC2\x80 5"}, {"utf-8", "\xE2\x82\xAC 5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    nlohmann::json r = nlohmann::json::parse(
        Ok({"dump", "all.txd", "T", "--format", "json", "--encoding", c.encoding}));
    EXPECT_EQ(r[0]["Str"], "Caf\xC3\xA9");
    EXPECT_EQ(r[1]["Str"], c.second);
  }
}

TEST_F(Values, CsvConveniences) {
  // A byte-order mark, blanks around header names, semicolons, standard input.
  WriteFile(Path("in.csv"), "\xEF\xBB\xBF Id ; Str ;Town\n1;a,b;Bern\n2;c;Basel\n");
  EXPECT_EQ(RunProgram({"load", "all.txd", "T", "-", "--delimiter", ";"}, dir_.path(), 20000, "",
                       Path("in.csv"))
                .err,
            "added 2, rejected 0\n");
  // Where is a group and stands for its members Town and Zip; Zip was not loaded and reads 0. With
  // -o nothing is left for standard output.
  EXPECT_EQ(Ok({"dump", "all.txd", "T", "--columns", "Id,Str,Where", "--delimiter", ";", "-o",
                "out.csv"}),
            "");
  EXPECT_EQ(ReadFile(Path("out.csv")), "Id;Str;Town;Zip\n1;a,b;Bern;0\n2;c;Basel;0\n");
  // A NUL byte inside a value is refused unless it is allowed.
  WriteFile(Path("nul.csv"), std::string("Id,Str\n3,a\0b\n", 13));
  // The row was built with its length, 7 bytes of header and 6 of data, because a plain C string
  // would have ended at the NUL.
  RunResult r = Run({"load", "all.txd", "T", "nul.csv"});
  EXPECT_EQ(r.err,
            "dynfile: nul.csv: line 2: a value holds a NUL byte (--allow-nul keeps such values)\n"
            "added 0, rejected 1\n");
  EXPECT_EQ(Summary({"load", "all.txd", "T", "nul.csv", "--allow-nul"}), "added 1, rejected 0\n");
}

// The forms a decimal may be given in, with the places it is shown with.
TEST_F(Values, DecimalForms) {
  // 1.005 must become 1.01, which takes decimal arithmetic: the nearest double lies just below
  // 1.005 and would round to 1.00. A negative zero loses its sign.
  struct Case {
    const char* dec;  // DECIMAL(7,2)
    const char* p;    // PDECIMAL(5,3)
    const char* shown;
  } cases[] = {
      {"+1.5", "-0.001", "1.50,-0.001"},
      {".5", "1.", "0.50,1.000"},
      {"5.", "-0", "5.00,0.000"},
      {"-0", "+.25", "0.00,0.250"},
      {"1.005", "1.0005", "1.01,1.001"},  // rounded half away from zero
      {"1e2", "-1.5E-1", "100.00,-0.150"},
      {"00012.30", "007", "12.30,7.000"},
      {"-99999.99", "-99.999", "-99999.99,-99.999"},
  };
  std::string csv = "Id,Dec,P\n", shown = "Dec,P\n";
  int id = 0;
  for (const Case& c : cases) {
    csv += std::to_string(++id) + "," + c.dec + "," + c.p + "\n";
    shown += std::string(c.shown) + "\n";
  }
  WriteFile(Path("dec.csv"), csv);
  // The count is the number of rows in cases and has to follow when one is added.
  EXPECT_EQ(Summary({"load", "all.txd", "T", "dec.csv"}), "added 8, rejected 0\n");
  EXPECT_EQ(Ok({"dump", "all.txd", "T", "--columns", "Dec,P"}), shown);
}

// A group with dimensions: each element's members are columns of their own, and JSON has an
// array of objects.
TEST_F(Values, ArrayOfGroups) {
  WriteFile(Path("g.txd"),
            "[FILES]\r\nG FILE,PRE(G),DRIVER('SPANDREX'),NAME('g.spx'),CREATE\r\n"
            "__Record RECORD\r\nId LONG\r\nPart GROUP,DIM(2)\r\nA SHORT\r\nB STRING(3)\r\n"
            "  END\r\nTail BYTE\r\n  END\r\n END\r\n");
  Ok({"create", "g.txd", "G"});
  // The columns go element by element, A[1],B[1] before A[2],B[2], and not member by member. Tail
  // behind the array shows that the whole array was stepped over.
  const std::string csv = "Id,A[1],B[1],A[2],B[2],Tail\n1,5,ab,6,cd,9\n";
  WriteFile(Path("g.csv"), csv);
  Summary({"load", "g.txd", "G", "g.csv"});
  EXPECT_EQ(Ok({"dump", "g.txd", "G"}), csv);
  EXPECT_EQ(Ok({"dump", "g.txd", "G", "--format", "jsonl"}),
            "{\"Id\":1,\"Part\":[{\"A\":5,\"B\":\"ab\"},{\"A\":6,\"B\":\"cd\"}],\"Tail\":9}\n");
}

}  // namespace
}  // namespace clitest
