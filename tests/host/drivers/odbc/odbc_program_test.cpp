// The ODBC driver through the command-line program, against PostgreSQL and SQLite: a table
// created from a dictionary with every type and two keys, loaded from a CSV, dumped in key and
// table order, its values read back by the engine's own client as typed columns; a table made
// by the engine's client imported, opened and dumped; a SPANDREX file converted into a table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/drivers/odbc/odbc_engines.h"

namespace {

using odbctest::Capture;
using odbctest::EngineSql;

// Runs the command-line program as a child process and checks its work from two sides: its own
// dumps and what the engine's client reads from the tables. The fixture gives each test a
// temporary folder for its dictionaries and CSV files; RunOk and Sql report a failure and still
// return the output. The bool parameter picks the engine, and the expected texts differ where the
// engines print or store values differently. The engines' databases are shared, so each test uses
// a table of its own. The last test stands apart from the fixture and runs on PostgreSQL alone.
class OdbcProgram : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/odbc-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code e;
    std::filesystem::remove_all(dir_, e);
  }
  bool postgres() const { return GetParam(); }

  // The temporary stream closes at the end of its statement, so the file is complete before a
  // program gets its path. Binary mode keeps the text byte for byte.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Runs the program; *status its exit status; standard output and error together.
  std::string Run(std::vector<std::string> args, int* status) {
    args.insert(args.begin(), DYNFILE_PROGRAM);
    return Capture(args, status);
  }
  std::string RunOk(std::vector<std::string> args) {
    int status = 0;
    std::string out = Run(args, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  std::string Sql(const std::string& sql) {
    bool ok = false;
    std::string out = EngineSql(postgres(), sql, &ok);
    EXPECT_TRUE(ok) << sql << ": " << out;
    return out;
  }

  // A dictionary of one FILE with DRIVER('ODBC') on the engine's data source.
  std::string Dictionary(const std::string& table, const std::string& keysAndRecord) {
    // The file is always items.txd, so a second call in a test replaces the first dictionary. The
    // caller's text brings the END of its record; the END of the FILE is added here.
    return Write("items.txd", std::string("[DICTIONARY]\nVERSION('1.0')\n\n[FILES]\n") +
                                  "Item FILE,PRE(ITM),DRIVER('ODBC'),NAME('" + table +
                                  "'),OWNER('" + odbctest::DataSource(postgres()) + "'),CREATE\n" +
                                  keysAndRecord + "        END\n");
  }

  std::string dir_;
};

// ByCode has no DUP and so is unique, without regard to case; ByCity sits on a field inside a
// group. The CSV and the table use the plain label City for it, and the second element of Phones
// is Phones[2] in the CSV and the column Phones_2 in the table.
constexpr char kEveryType[] =
    "ByCode    KEY(ITM:Code),NOCASE\n"
    "ByCity    KEY(ITM:City),DUP\n"
    "__Record  RECORD\n"
    "Code        STRING(8)\n"
    "Name        CSTRING(12)\n"
    "Tag         PSTRING(6)\n"
    "Small       BYTE\n"
    "Short       SHORT\n"
    "Word        USHORT\n"
    "Count       LONG\n"
    "Big         ULONG\n"
    "Ratio       SREAL\n"
    "Weight      REAL\n"
    "Price       DECIMAL(9,2)\n"
    "Packed      PDECIMAL(7,3)\n"
    "Since       DATE\n"
    "At          TIME\n"
    "Phones      STRING(10),DIM(2)\n"
    "Address     GROUP\n"
    "City          STRING(12)\n"
    "            END\n"
    "          END\n";

// The rows come in neither key's order, so table order and key order can be told apart. 200, 60000
// and 4000000000 lie above the signed ranges of one, two and four bytes, which end at 127, 32767
// and 2147483647; the last row leaves date and time empty.
constexpr char kEveryTypeCsv[] =
    "Code,Name,Tag,Small,Short,Word,Count,Big,Ratio,Weight,Price,Packed,Since,At,Phones[1],"
    "Phones[2],City\n"
    "b2,Bolt,tg,200,-300,60000,-70000,4000000000,0.5,2.25,1234567.89,-12.345,2024-02-29,"
    "23:59:59,555 1,555 2,Oslo\n"
    "A1,Anchor,x,1,2,3,4,5,1.5,-0.125,-0.05,0.001,1800-01-01,00:00:00,,,Bergen\n"
    "c3,Chain,,0,0,0,0,0,0,0,0,0,,,,,Oslo\n";

TEST_P(OdbcProgram, EveryTypeMakesATypedTableThatLoadsAndDumpsInBothOrders) {
  std::string dict = Dictionary("items", kEveryType);
  RunOk({"create", dict, "Item", "--replace"});
  RunOk({"load", dict, "Item", Write("items.csv", kEveryTypeCsv)});

  std::string tableOrder = RunOk({"dump", dict, "Item"});
  EXPECT_NE(tableOrder.find("b2,Bolt,tg,200,-300,60000,-70000,4000000000,0.5,2.25,1234567.89,"
                            "-12.345,2024-02-29,23:59:59"),
            std::string::npos)
      << tableOrder;
  EXPECT_LT(tableOrder.find("b2,"), tableOrder.find("A1,"));
  EXPECT_LT(tableOrder.find("A1,"), tableOrder.find("c3,"));
  // Key order without case: A1, b2, c3; by city with duplicates: Bergen, then both of Oslo in
  // the order they were added.
  std::string byCode = RunOk({"dump", dict, "Item", "--key", "ByCode", "--columns", "Code"});
  EXPECT_NE(byCode.find("A1\nb2\nc3"), std::string::npos) << byCode;
  std::string byCity = RunOk({"dump", dict, "Item", "--key", "ByCity", "--columns", "Code"});
  EXPECT_NE(byCity.find("A1\nb2\nc3"), std::string::npos) << byCity;

  // The engine's own client sees typed columns with the values.
  std::string query =
      "SELECT \"Code\", \"Name\", \"Tag\", \"Small\", \"Word\", \"Big\", \"Price\", \"Packed\", "
      "\"Since\", \"Phones_2\", \"City\" FROM items ORDER BY dynfile_row";
  std::string rows = Sql(query);
  EXPECT_NE(rows.find("b2|Bolt|tg|200|60000|4000000000|1234567.89|-12.345|2024-02-29|555 2|Oslo"),
            std::string::npos)
      << rows;
  // Zero reads as 0.00 and 0.000 from PostgreSQL, which keeps each column's scale, and as 0 from
  // SQLite. The two bars at the end enclose the empty date, and the empty Phones_2 follows them.
  EXPECT_NE(rows.find("c3|Chain||0|0|0|0" + std::string(postgres() ? ".00|0.000" : "|0") + "||"),
            std::string::npos)
      << rows;
  if (postgres()) {
    // The types come in the order of the columns in the table, not of the names in the IN list:
    // Code, Count, Price, Packed, Since, At.
    EXPECT_EQ(Sql("SELECT string_agg(data_type || CASE WHEN data_type = 'numeric' THEN '(' || "
                  "numeric_precision || ',' || numeric_scale || ')' ELSE '' END, ' ' ORDER BY "
                  "ordinal_position) FROM "
                  "information_schema.columns WHERE table_name = 'items' AND column_name IN "
                  "('Price', 'Packed', 'Since', 'At', 'Count', 'Code')"),
              "character varying integer numeric(9,2) numeric(7,3) date time without time "
              "zone");
  } else {
    EXPECT_EQ(Sql("SELECT group_concat(type, ' ') FROM pragma_table_info('items') WHERE name IN "
                  "('Price', 'Packed', 'Since', 'At', 'Count', 'Code')"),
              "VARCHAR(8) INTEGER NUMERIC(9,2) NUMERIC(7,3) DATE TIME");
    // SQLite types each value rather than the column, so the declared types above do not yet prove
    // how a value is stored.
    EXPECT_EQ(Sql("SELECT typeof(\"Count\") || ' ' || typeof(\"Since\") FROM items WHERE "
                  "\"Code\" = 'A1'"),
              "integer text");
  }
  // The unique key is the engine's: a second "B2" (no case) is refused.
  int status = 0;
  std::string refused =
      Run({"load", dict, "Item", Write("dup.csv", "Code,City\nB2,Rome\n")}, &status);
  EXPECT_NE(status, 0) << refused;
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM items"), "3");
}

// Turns each three bytes into four digits and fills a short last group with =. The bytes 00 ff
// make n = 00ff00 in hex, whose first six-bit parts are 0, 15 and 60: A, P and 8, then one =, so
// AP8=.
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

TEST_P(OdbcProgram, BinaryMemosAndBlobsKeepEveryByteInBinaryColumns) {
  // Zero bytes inside, bytes above 127 and a trailing space: none may be cut or changed; a
  // text memo beside them still loses its padding. The blob is longer than one piece read.
  std::string dict = Dictionary("bits",
                                "ByCode    KEY(ITM:Code)\n"
                                "Notes     MEMO(20)\n"
                                "Bits      MEMO(16),BINARY\n"
                                "Data      BLOB\n"
                                "__Record  RECORD\n"
                                "Code        STRING(4)\n"
                                "          END\n");
  std::string blob;
  // Steps of 7 run through all 256 byte values before any repeats, so a lost or shifted byte shows
  // at the place compared below.
  for (int i = 0; i < 5000; ++i) blob += static_cast<char>((i * 7 + 3) % 256);
  RunOk({"create", dict, "Item", "--replace"});
  // AAH/fwBBIA== is 00 01 ff 7f 00 41 20.
  RunOk({"load", dict, "Item",
         Write("bits.csv",
               "Code,Notes,Bits,Data\nb,two words,AAH/fwBBIA==," + Base64(blob) + "\ne,,,\n")});
  // SQLite's hex gives capital letters and encode gives small ones, so lower makes both match one
  // expected text.
  std::string hex = postgres() ? "encode(\"Bits\", 'hex')" : "lower(hex(\"Bits\"))";
  // Both functions count from 1, so position 4094 is index 4093: 4093 * 7 + 3 = 28654, and modulo
  // 256 that is 238, hex ee. The six bytes lie on both sides of offset 4096, where the value is
  // 03.
  std::string piece = postgres() ? "encode(substring(\"Data\" from 4094 for 6), 'hex')"
                                 : "lower(hex(substr(\"Data\", 4094, 6)))";
  // Bytes 4093..4098 of the blob: (i * 7 + 3) % 256.
  EXPECT_EQ(
      Sql("SELECT \"Code\" || '|' || \"Notes\" || '|' || " + hex + " || '|' || length(\"Data\") " +
          "|| '|' || " + piece + " FROM bits ORDER BY \"Code\""),
      "b|two words|0001ff7f004120|5000|eef5fc030a11\ne|||0|");
  if (postgres()) {
    EXPECT_EQ(Sql("SELECT string_agg(data_type, ' ' ORDER BY column_name) FROM "
                  "information_schema.columns WHERE table_name = 'bits' AND column_name IN "
                  "('Bits', 'Data')"),
              "bytea bytea");
  } else {
    EXPECT_EQ(Sql("SELECT typeof(\"Bits\") || ' ' || typeof(\"Data\") FROM bits WHERE "
                  "\"Code\" = 'b'"),
              "blob blob");
  }
  std::string dump = RunOk({"dump", dict, "Item", "--format", "json"});
  EXPECT_NE(dump.find("\"AAH/fwBBIA==\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"" + Base64(blob) + "\""), std::string::npos) << dump.substr(0, 300);
  EXPECT_NE(dump.find("\"two words\""), std::string::npos) << dump;
}

TEST_P(OdbcProgram, ATableMadeByTheEngineIsImportedOpenedAndDumped) {
  Sql("DROP TABLE IF EXISTS parts");
  Sql(std::string("CREATE TABLE parts (code VARCHAR(6) PRIMARY KEY, title VARCHAR(20), "
                  "price NUMERIC(9,2), made DATE, stock INTEGER, pic ") +
      (postgres() ? "BYTEA" : "BLOB") + ")");
  Sql("CREATE INDEX parts_title ON parts (title)");
  // Both literals stand for the bytes 00 and ff. Row p2 goes in before p1, and p1 leaves its date
  // and picture NULL.
  Sql(std::string("INSERT INTO parts VALUES ('p2', 'Nut', 0.25, '2020-01-31', 10, ") +
      (postgres() ? "'\\x00ff'::bytea" : "X'00FF'") + "), ('p1', 'Bolt', 12.50, NULL, 3, NULL)");
  std::string definition =
      RunOk({"import", "parts", "--driver", "ODBC", "--owner", odbctest::DataSource(postgres())});
  EXPECT_NE(definition.find("DRIVER('ODBC'"), std::string::npos) << definition;
  // Each piece answers to something in the table: VARCHAR(6) gives STRING(6), INTEGER gives LONG,
  // the primary key PRIMARY, the index that is not unique DUP and the binary column BLOB.
  for (const char* expected :
       {"STRING(6)", "STRING(20)", "DECIMAL(9,2)", "DATE", "LONG", "PRIMARY", "DUP", "BLOB"}) {
    EXPECT_NE(definition.find(expected), std::string::npos) << expected << "\n" << definition;
  }
  // The definition opens the table it came from.
  std::string dict = Write("parts.txd", "[DICTIONARY]\nVERSION('1.0')\n\n[FILES]\n" + definition);
  // The import chose the FILE's label, so the dump asks for 1 where the other tests give a label.
  // AP8= is the picture's 00 ff.
  std::string dump = RunOk({"dump", dict, "1"});
  EXPECT_NE(dump.find("p2,Nut,0.25,2020-01-31,10,AP8="), std::string::npos) << dump;
  EXPECT_NE(dump.find("p1,Bolt,12.5"), std::string::npos) << dump;
}

TEST_P(OdbcProgram, ASpandrexFileConvertsIntoATable) {
  std::string old = Write("old.txd", std::string("[DICTIONARY]\nVERSION('1.0')\n\n[FILES]\n") +
                                         "Item FILE,PRE(ITM),DRIVER('SPANDREX'),NAME('"
                                         "items.spx'),CREATE\nById KEY(ITM:Id),PRIMARY\n"
                                         "Notes MEMO(100)\nBits MEMO(8),BINARY\nData BLOB\n"
                                         "__Record RECORD\nId LONG\n"
                                         "Name STRING(10)\nPrice DECIMAL(7,2)\nSince DATE\n"
                                         " END\n END\n");
  // NAME gives no folder, so --data-dir places items.spx in the test's folder, where the
  // conversion is told to find it.
  RunOk({"create", old, "Item", "--data-dir", dir_});
  RunOk({"load", old, "Item", "--data-dir", dir_,
         Write("old.csv",
               "Id,Name,Price,Since,Notes,Bits,Data\n1,one,1.50,2001-02-03,first,AP8A,"
               "AAECAwQ=\n2,two,-22.25,,,,\n3,three,0.01,1999-12-31,\"a, b\",,/w==\n")});
  // The one change: the FILE's driver, name and owner.
  std::string dict = Dictionary("converted",
                                "ById KEY(ITM:Id),PRIMARY\nNotes MEMO(100)\n"
                                "Bits MEMO(8),BINARY\nData BLOB\n"
                                "__Record RECORD\nId LONG\nName STRING(10)\n"
                                "Price DECIMAL(7,2)\nSince DATE\n END\n");
  Sql("DROP TABLE IF EXISTS converted");
  RunOk({"convert", dict, "Item", dir_ + "/items.spx"});
  // Since is NULL in row 2, and joining a NULL would make the whole line NULL, hence the coalesce;
  // the cast gives both its arguments the type text. Notes has no such guard, so an empty memo
  // must be stored as empty text.
  EXPECT_EQ(Sql("SELECT \"Id\" || ' ' || \"Name\" || ' ' || \"Price\" || ' ' || "
                "coalesce(CAST(\"Since\" AS TEXT), '-') || ' ' || \"Notes\" FROM converted "
                "ORDER BY \"Id\""),
            postgres()
                ? "1 one 1.50 2001-02-03 first\n2 two -22.25 - \n3 three 0.01 1999-12-31 a, b"
                : "1 one 1.5 2001-02-03 first\n2 two -22.25 - \n3 three 0.01 1999-12-31 a, b");
  // AP8A is 00 ff (its trailing zero is padding), AAECAwQ= is 00 01 02 03 04, /w== is ff.
  std::string hex = postgres() ? "encode(\"Bits\", 'hex') || ' ' || encode(\"Data\", 'hex')"
                               : "lower(hex(\"Bits\")) || ' ' || lower(hex(\"Data\"))";
  // Row 2 has neither value and gives a lone space; row 3 has just the blob, so its line is a
  // space and ff.
  EXPECT_EQ(Sql("SELECT " + hex + " FROM converted ORDER BY \"Id\""), "00ff 0001020304\n \n ff");
  // The memo reads back through the new definition.
  std::string dump = RunOk({"dump", dict, "Item", "--columns", "Id,Notes"});
  EXPECT_NE(dump.find("3,\"a, b\""), std::string::npos) << dump;
}

TEST_P(OdbcProgram, OneProcessLoadsWhileAnotherReadsInKeyOrder) {
  std::string dict = Dictionary("busy",
                                "ById KEY(ITM:Id),PRIMARY\n__Record RECORD\n"
                                "Id LONG\nName STRING(20)\n END\n");
  RunOk({"create", dict, "Item", "--replace"});
  const int rows = 4000;
  std::string csv = "Id,Name\n";
  // Ids go down from 4000 to 1, so each added row sorts before all earlier ones and the front of
  // the key moves while the other process reads.
  for (int i = rows; i >= 1; --i) csv += std::to_string(i) + ",row " + std::to_string(i) + "\n";
  std::string path = Write("busy.csv", csv);
  // Capture would wait for the load to end, so the test forks the loader itself.
  pid_t loader = fork();
  if (loader == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(DYNFILE_PROGRAM, DYNFILE_PROGRAM, "load", dict.c_str(), "Item", path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Every dump while the load goes on is whole and in key order: ids rising, none twice.
  int dumps = 0;
  // With WNOHANG, waitpid gives 0 while the loader runs and its process id once it has ended,
  // which ends the loop. A load that failed shows in the row count below.
  for (int status = 0; waitpid(loader, &status, WNOHANG) == 0; ++dumps) {
    std::string out = RunOk({"dump", dict, "Item", "--key", "ById", "--columns", "Id"});
    std::vector<int> ids;
    // The first newline ends the heading, and a number follows each newline but the last. From the
    // lines Id, 3 and 5 the loop takes 3 and 5; the size check stops it at the last newline, where
    // atoi would add a false 0.
    size_t at = out.find('\n');
    while (at != std::string::npos && at + 1 < out.size()) {
      ids.push_back(std::atoi(out.c_str() + at + 1));
      at = out.find('\n', at + 1);
    }
    for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << "dump " << dumps;
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) || ' ' || COUNT(DISTINCT \"Id\") FROM busy"),
            std::to_string(rows) + " " + std::to_string(rows));
  EXPECT_GT(dumps, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, OdbcProgram, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PostgreSQL" : "SQLite");
                         });

}  // namespace

// Keys of every type, read two rows a batch on PostgreSQL, where reads in order go two ranges
// at a time and each range ends at a border row whose values travel back as the next range's
// start: every value must come back as the very value it stands for, or the border row would
// be met twice or not at all. Equal values lie on both sides of borders; no day and no time
// come first.
TEST(OdbcProgramOnPostgres, KeysOfEveryTypeReadEveryRowOnceAcrossRangeBorders) {
  char pattern[] = "/tmp/odbc-ranges-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  struct Key {
    const char* field;
    const char* order;
  };
  // Code ignores case as its key does. PostgreSQL sorts NULL last in a rising order, while the key
  // has no day and no time first, hence NULLS FIRST.
  const Key keys[] = {{"Code", "lower(\"Code\")"},  {"Name", "\"Name\""},
                      {"Tag", "\"Tag\""},           {"Small", "\"Small\""},
                      {"Short", "\"Short\""},       {"Word", "\"Word\""},
                      {"Count", "\"Count\""},       {"Big", "\"Big\""},
                      {"Ratio", "\"Ratio\""},       {"Weight", "\"Weight\""},
                      {"Price", "\"Price\""},       {"Packed", "\"Packed\""},
                      {"Since", "\"Since\" NULLS FIRST"}, {"At", "\"At\" NULLS FIRST"}};
  std::string dictionary =
      "[DICTIONARY]\nVERSION('1.0')\n\n[FILES]\nItem FILE,PRE(ITM),DRIVER('ODBC','BATCH=2'),"
      "NAME('spanned'),OWNER('shop'),CREATE\n";
  for (const Key& k : keys) {
    dictionary += std::string("By") + k.field + " KEY(ITM:" + k.field + ")," +
                  (std::strcmp(k.field, "Code") == 0 ? "NOCASE" : "DUP") + "\n";
  }
  dictionary +=
      "__Record RECORD\nCode STRING(8)\nName CSTRING(12)\nTag PSTRING(6)\nSmall BYTE\n"
      "Short SHORT\nWord USHORT\nCount LONG\nBig ULONG\nRatio SREAL\nWeight REAL\n"
      "Price DECIMAL(9,2)\nPacked PDECIMAL(7,3)\nSince DATE\nAt TIME\n  END\n  END\n";
  std::ofstream(dir + "/spanned.txd") << dictionary;
  // Thirteen rows; each column's values repeat with a period of its own.
  const std::vector<std::vector<std::string>> values = {
      {"Bolt", "bolt", "Anchor", "chain"},
      {"x", "X", "", "y", "x"},
      {"0", "200", "5"},
      {"-300", "2", "0", "7", "2"},
      {"60000", "3"},
      {"-70000", "4", "0"},
      {"4000000000", "5", "0", "3000000000"},
      {"0.1", "0.5", "3.3", "0.1", "-1e-05"},
      {"0.1", "0.3333333333333333", "-0.125", "1e+300", "2.25"},
      {"1234567.89", "-0.05", "0", "-0.05"},
      {"-12.345", "0.001", "0", "9999.999"},
      {"2024-02-29", "1800-01-01", "", "2024-02-29"},
      {"23:59:59", "00:00:00", "", "12:00:01", "00:00:00"}};
  std::string csv = "Code,Name,Tag,Small,Short,Word,Count,Big,Ratio,Weight,Price,Packed,Since,At\n";
  // Taking the row modulo the column's length repeats its values: Small has three, so 0 falls on
  // rows 0, 3, 6, 9 and 12, five equal values that two-row reads have to cross.
  for (int row = 0; row < 13; ++row) {
    // C0, c1, C2 and so on differ even without case. They sort as text, so c10 comes before c2.
    csv += (row % 2 ? "c" : "C") + std::to_string(row);
    for (const auto& column : values) csv += "," + column[row % column.size()];
    csv += "\n";
  }
  std::ofstream(dir + "/spanned.csv") << csv;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), DYNFILE_PROGRAM);
    int status = 0;
    std::string out = Capture(args, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  };
  std::string dict = dir + "/spanned.txd";
  run({"create", dict, "Item", "--replace"});
  run({"load", dict, "Item", dir + "/spanned.csv"});
  for (const Key& k : keys) {
    SCOPED_TRACE(k.field);
    bool ok = false;
    // string_agg joins the codes with newlines into the form of a dump. dynfile_row settles ties,
    // since equal keys come in the order the rows were added, and the cluster's C locale sorts
    // text by bytes, X before x.
    std::string expected = EngineSql(true,
                                     std::string("SELECT string_agg(\"Code\", E'\\n' ORDER BY ") +
                                         k.order + ", dynfile_row) FROM spanned",
                                     &ok);
    ASSERT_TRUE(ok) << expected;
    std::string dumped = run({"dump", dict, "Item", "--key", std::string("By") + k.field,
                              "--columns", "Code"});
    // The heading Code and its newline are five characters; EngineSql has already cut the newlines
    // at the end of its text, so the dump loses its own too.
    if (dumped.rfind("Code\n", 0) == 0) dumped.erase(0, 5);
    while (!dumped.empty() && dumped.back() == '\n') dumped.pop_back();
    EXPECT_EQ(dumped, expected);
  }
  std::error_code e;
  std::filesystem::remove_all(dir, e);
}
