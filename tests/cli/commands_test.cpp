// Every command of the program on the example shop: what it prints, and what it leaves in the
// data files.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/example_shop.h"

namespace clitest {
namespace {

// The first column of every line of a CSV dump but its header.
std::vector<std::string> FirstColumn(const std::string& csv) {
  std::vector<std::string> values;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) values.push_back(line.substr(0, line.find(',')));
  return values;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using DictionaryCommands = ExampleShop;

TEST_F(DictionaryCommands, FilesListsNumbersAndLabels) {
  EXPECT_EQ(Ok({"files", "shop.txd"}), "1  Customer\n2  Product\n3  Orders\n4  Lines\n");
}

TEST_F(DictionaryCommands, TextByLabelAndByNumberIsTheDefinitionAsWritten) {
  std::string byLabel = Ok({"text", "shop.txd", "customer"});
  EXPECT_EQ(byLabel, Ok({"text", "shop.txd", "1"}));
  EXPECT_EQ(byLabel.rfind("Customer FILE,PRE(CUS),DRIVER('SPANDREX')", 0), 0u) << byLabel;
  EXPECT_TRUE(Contains(byLabel, "ByName    KEY(CUS:Name),DUP,NOCASE\r\n")) << byLabel;
  EXPECT_TRUE(Contains(byLabel, "Phones      STRING(15),DIM(3)\r\n")) << byLabel;
  EXPECT_EQ(byLabel.substr(byLabel.size() - 5), "END\r\n");
  EXPECT_FALSE(Contains(byLabel, "Product"));
}

TEST_F(DictionaryCommands, LayoutShowsFieldsKeysAndMemos) {
  std::string layout = Ok({"layout", "shop.txd", "Customer"});
  for (const char* line : {
           "prefix:      CUS\n",
           "record size: 156\n",
           "  3   Phones    STRING   15    0       3\n",
           "  4   Address   GROUP    68    0\n",
           "  5     Street  STRING   40    0\n",
           "  9   Balance   DECIMAL  5     2\n",
           "  2   CUS:ByName   DUP,NOCASE  +Name\n",
           "  3   CUS:BySince  -           -Since,+Id\n",
           "  1   CUS:Notes  200   no\n",
       }) {
    EXPECT_TRUE(Contains(layout, line)) << "missing: " << line << "in:\n" << layout;
  }
  EXPECT_TRUE(Contains(layout, "file:        " + Path("customers.SPX")));
}

TEST_F(DictionaryCommands, DeftextWritesTheLoadedDefinitionWithItsDataFile) {
  std::string text = Ok({"deftext", "shop.txd", "Orders", "--name", "elsewhere.spx"});
  std::string runtimeName = Path("elsewhere.spx");
  for (char& c : runtimeName) c = c == '/' ? '\\' : c;
  EXPECT_TRUE(Contains(text, ",NAME('" + runtimeName + "')\r\n")) << text;
  EXPECT_TRUE(Contains(text, "ByCustomer KEY(ORD:Customer,-ORD:Date),DUP")) << text;
  EXPECT_TRUE(Contains(text, "Date        DATE")) << text;
}

using DataCommands = ExampleShop;

TEST_F(DataCommands, CreateMakesTheDataFile) {
  EXPECT_EQ(Summary({"create", "shop.txd", "Customer"}), "created " + Path("customers.SPX") + "\n");
  EXPECT_TRUE(FileExists(Path("customers.SPX")));
  EXPECT_EQ(Summary({"create", "shop.txd", "Product", "--name", "stock.spx"}),
            "created " + Path("stock.spx") + "\n");
  EXPECT_TRUE(FileExists(Path("stock.spx")));
}

// The example's customers have an array, a group, a DATE, a DECIMAL and a memo, a quoted field
// with a comma and one with doubled quotes: read back, they are the CSV again.
TEST_F(DataCommands, DumpOfWhatWasLoadedEqualsTheCsv) {
  LoadCustomers();
  EXPECT_EQ(Ok({"dump", "shop.txd", "Customer"}), ReadFile(Path("customers.csv")));
}

TEST_F(DataCommands, DumpInKeyOrder) {
  LoadCustomers();
  struct Case {
    const char* key;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"ByName", {"1", "4", "2", "5", "3"}},       // NOCASE: "charles" between Alan and Edsger
      {"CUS:BySince", {"4", "3", "5", "1", "2"}},  // descending Since
      {"1", {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstColumn(Ok({"dump", "shop.txd", "Customer", "--key", c.key})), c.ids) << c.key;
  }
}

TEST_F(DataCommands, DumpAsJson) {
  LoadCustomers();
  nlohmann::json records = nlohmann::json::parse(
      Ok({"dump", "shop.txd", "Customer", "--format", "json", "--key", "ByName"}));
  ASSERT_TRUE(records.is_array());
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]["Id"], 1);
  EXPECT_EQ(records[2]["Name"], "charles babbage");
  // An array is a JSON array, a group an object, a DATE an ISO text, a DECIMAL a number with
  // its places.
  EXPECT_EQ(records[2]["Phones"], (nlohmann::json{"0201 555 102", "0201 555 199", ""}));
  EXPECT_EQ(records[3]["Notes"], "Notes with \"quotes\"");
  EXPECT_EQ(records[4]["Notes"], "Prefers mail, not phone");
  EXPECT_EQ(records[4]["Balance"], 9800.75);
  EXPECT_EQ(records[4]["Address"]["Street"], "7 Compiler Court");
  EXPECT_EQ(records[4]["Since"], "2005-12-01");
  std::string text = Ok({"dump", "shop.txd", "Customer", "--format", "JSON", "--key", "ByName"});
  EXPECT_NE(text.find("\"Balance\":310.00,"), std::string::npos) << text;
}

TEST_F(DataCommands, LoadTakesPrefixedLabelsAndMultiTableFiles) {
  Ok({"create", "shop.txd", "Orders"});
  Ok({"create", "shop.txd", "Lines"});
  WriteFile(Path("o.csv"),
            "ORD:Number, ord:customer ,Date\r\n7,1,2008-03-01\r\n8,2,2008-03-02\r\n");
  EXPECT_EQ(Summary({"load", "shop.txd", "Orders", "o.csv"}), "added 2, rejected 0\n");
  EXPECT_EQ(Summary({"load", "shop.txd", "Lines", "lines.csv"}), "added 4, rejected 0\n");
  EXPECT_EQ(Ok({"dump", "shop.txd", "Orders", "--key", "ByNumber"}),
            "Number,Customer,Date\n7,1,2008-03-01\n8,2,2008-03-02\n");
  EXPECT_EQ(Ok({"dump", "shop.txd", "Lines"}), ReadFile(Path("lines.csv")));
}

// A row that cannot be added is reported with its line and reason; the others are added.
TEST_F(DataCommands, BadRowsAreReportedAndTheOthersLoaded) {
  LoadCustomers();
  WriteFile(Path("more.csv"),
            "Id,Name,Balance,Since\n"
            "10,Good One,1.5,2001-01-01\n"
            "1,Duplicate Id,0,\n"                               // line 3: the primary key exists
            "11,Too,many,values,here\n"                         // line 4
            "12,Bad Number,12abc,\n"                            // line 5
            "13,Too Big,123456789,\n"                           // line 6: DECIMAL(9,2)
            "14,A name far longer than thirty characters,0,\n"  // line 7
            "15,Bad Date,0,2001-02-30\n"                        // line 8
            "16,\"Bad\"quote,0,\n"                              // line 9
            "17,Good Two,2,\n");
  RunResult r = Run({"load", "shop.txd", "Customer", "more.csv"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(MessagesWellFormed(r)) << r.err;
  std::vector<std::string> lines = r.ErrorLines();
  ASSERT_EQ(lines.size(), 8u) << r.err;
  const char* expected[] = {
      "dynfile: more.csv: line 3: a record with CUS:ById (Id 1) exists already",
      "dynfile: more.csv: line 4: 5 values for 4 columns",
      "dynfile: more.csv: line 5: Balance: \"12abc\" is not a number",
      "dynfile: more.csv: line 6: Balance: 123456789 does not fit in DECIMAL(9,2)",
      "dynfile: more.csv: line 7: Name: does not fit in STRING(30)",
      "dynfile: more.csv: line 8: Since: \"2001-02-30\" is not a date (YYYY-MM-DD, "
      "1800-01-01 to 9999-12-31)",
      "dynfile: more.csv: line 9: unexpected text after a closing quote",
      "added 2, rejected 7",
  };
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(FirstColumn(Ok({"dump", "shop.txd", "Customer"})),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "10", "17"}));
}

using ConversionCommands = ExampleShop;

TEST_F(ConversionCommands, ImportDescribesTheDataFile) {
  LoadCustomers();
  std::string text = Ok({"import", "customers.SPX"});
  EXPECT_TRUE(Contains(text, "ById      KEY(CUS:Id),PRIMARY")) << text;
  EXPECT_TRUE(Contains(text, "Notes     MEMO(200)")) << text;
  EXPECT_TRUE(Contains(text, "Balance     DECIMAL(9,2)")) << text;
}

// In place: the new structure takes the old file's name and the old file is kept as $0....
TEST_F(ConversionCommands, ConvertInPlaceWithAssignments) {
  LoadCustomers();
  EXPECT_EQ(
      Summary({"convert", "shop_v2.txd", "Customer", "customers.SPX", "--assign",
               "FullName = UPPER(OLD:Name)", "--assign", "CUS:Rank = INT(OLD:Balance / 1000)"}),
      "converted customers.SPX into " + Path("customers.SPX") +
          ", the structure of Customer; the old file is kept as " + Path("$0ustomers.SPX") + "\n");
  EXPECT_TRUE(FileExists(Path("$0ustomers.SPX")));
  EXPECT_EQ(Ok({"dump", "shop_v2.txd", "Customer", "--key", "ByRank"}),
            "Id,FullName,Street,City,Zip,Since,Balance,Rank,Notes\n"
            "3,GRACE HOPPER,7 Compiler Court,Arlington,22201,2005-12-01,9800.75,9,"
            "\"Prefers mail, not phone\"\n"
            "1,ADA LOVELACE,12 Analytical Row,London,N1 4AA,2002-08-09,1250.50,1,Pays on time\n"
            "2,CHARLES BABBAGE,1 Difference Lane,London,N1 4AB,2001-03-27,310.00,0,\n"
            "4,ALAN TURING,3 Enigma Way,Manchester,M13 9PL,2008-01-31,42.00,0,\n"
            "5,EDSGER DIJKSTRA,5 Semaphore St,Nuenen,5671,2003-12-22,0.00,0,"
            "\"Notes with \"\"quotes\"\"\"\n");
  // The backup still opens in the old structure.
  EXPECT_EQ(FirstColumn(Ok({"dump", "shop.txd", "Customer", "--name", "$0ustomers.SPX"})),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(ConversionCommands, ConvertToAnotherNameKeepsOrReplacesTheOldFile) {
  LoadCustomers();
  // Without --replace the old file stays as it was.
  Ok({"convert", "shop_v2.txd", "Customer", "customers.SPX", "--name", "next.spx"});
  EXPECT_EQ(Ok({"dump", "shop.txd", "Customer"}), ReadFile(Path("customers.csv")));
  std::string next = Ok({"dump", "shop_v2.txd", "Customer", "--name", "next.spx"});
  EXPECT_EQ(next.substr(0, next.find('\n')),
            "Id,FullName,Street,City,Zip,Since,Balance,Rank,Notes");
  EXPECT_EQ(FirstColumn(next), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  // With --replace the new file takes the old one's name; the old one is the backup. An
  // expression that fails for one record only (Edsger's balance is 0) is no mistake of the
  // command line: that record gets the empty result.
  EXPECT_EQ(Summary({"convert", "shop_v2.txd", "Customer", "customers.SPX", "--name", "other.spx",
                     "--replace", "--assign", "Rank = 7 + 0 * (1 / OLD:Balance)"}),
            "converted customers.SPX into " + Path("customers.SPX") +
                ", the structure of Customer; the old file is kept as " + Path("$0ustomers.SPX") +
                "\n");
  EXPECT_FALSE(FileExists(Path("other.spx")));
  EXPECT_TRUE(FileExists(Path("$0ustomers.SPX")));
  nlohmann::json replaced =
      nlohmann::json::parse(Ok({"dump", "shop_v2.txd", "Customer", "--format", "json"}));
  ASSERT_EQ(replaced.size(), 5u);
  std::vector<int> ranks;
  for (const auto& record : replaced) ranks.push_back(record["Rank"]);
  EXPECT_EQ(ranks, (std::vector<int>{7, 7, 7, 7, 0}));
  EXPECT_EQ(replaced[0]["FullName"], "");  // only fields of the same label are copied
}

// The customer structure with the phone numbers in an array of n elements.
std::string PhonesDictionary(int n) {
  return "[FILES]\r\n"
         "Customer FILE,PRE(CUS),DRIVER('SPANDREX'),NAME('customers'),CREATE\r\n"
         "ById      KEY(CUS:Id),PRIMARY\r\n"
         "__Record  RECORD\r\n"
         "Id          LONG\r\n"
         "Phones      STRING(15),DIM(" +
         std::to_string(n) +
         ")\r\n"
         "          END\r\n"
         "        END\r\n";
}

// Arrays keep their elements: the dump of the old file before, and of the backup and the new
// file after, record by record.
TEST_F(ConversionCommands, ConvertKeepsEveryElementOfAnArray) {
  WriteFile(Path("phones3.txd"), PhonesDictionary(3));
  WriteFile(Path("phones5.txd"), PhonesDictionary(5));
  WriteFile(Path("phones2.txd"), PhonesDictionary(2));
  WriteFile(Path("phones.csv"),
            "Id,Phones[1],Phones[2],Phones[3]\n1,0201 555 101,0201 555 102,0201 555 103\n"
            "2,,0161 555 202,\n");
  Ok({"create", "phones3.txd", "Customer"});
  Ok({"load", "phones3.txd", "Customer", "phones.csv"});
  std::string before = Ok({"dump", "phones3.txd", "Customer"});
  EXPECT_EQ(before, ReadFile(Path("phones.csv")));

  Ok({"convert", "phones5.txd", "Customer", "customers.SPX", "--name", "wide.spx"});
  EXPECT_EQ(Ok({"dump", "phones5.txd", "Customer", "--name", "wide.spx"}),
            "Id,Phones[1],Phones[2],Phones[3],Phones[4],Phones[5]\n"
            "1,0201 555 101,0201 555 102,0201 555 103,,\n2,,0161 555 202,,,\n");
  Ok({"convert", "phones3.txd", "Customer", "customers.SPX"});  // in place, same structure
  EXPECT_EQ(Ok({"dump", "phones3.txd", "Customer", "--name", "$0ustomers.SPX"}), before);
  EXPECT_EQ(Ok({"dump", "phones3.txd", "Customer"}), before);
  Ok({"convert", "phones2.txd", "Customer", "customers.SPX"});
  EXPECT_EQ(Ok({"dump", "phones2.txd", "Customer"}),
            "Id,Phones[1],Phones[2]\n1,0201 555 101,0201 555 102\n2,,0161 555 202\n");
  EXPECT_EQ(Ok({"dump", "phones3.txd", "Customer", "--name", "$1ustomers.SPX"}), before);
}

// A failed conversion says which phase failed and where the data is, exits 1, and leaves the
// old file as it was under its own name.
TEST_F(ConversionCommands, AFailedConversionNamesThePhaseAndWhereTheDataIs) {
  LoadCustomers();
  std::string before = Ok({"dump", "shop.txd", "Customer"});
  struct Case {
    std::vector<std::string> args;
    std::string message;
    const char* junkScratch;  // a file of another kind under the scratch name first
  };
  const Case cases[] = {
      {{"--name", "nodir/new.SPX"},
       "dynfile: convert customers.SPX: Cannot Create new File: Error 3 - Path Not Found",
       nullptr},
      {{},
       "dynfile: convert customers.SPX: Cannot Create new File: System Error 90 : not a SPANDREX file: ",
       "not a data file\n"},
      // Rank is a SHORT: 1250.5 * 100 does not fit.
      {{"--assign", "Rank = OLD:Balance * 100"},
       "dynfile: convert customers.SPX: Cannot Assign Field: Error 802 - Value Does Not Fit Its "
       "Field: record 1, field CUS:Rank (the new data is in " +
           Path("$$conv") + ")",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove(Path("$$conv"));
    if (c.junkScratch) WriteFile(Path("$$conv"), c.junkScratch);
    std::vector<std::string> args = {"convert", "shop_v2.txd", "Customer", "customers.SPX"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    EXPECT_EQ(Ok({"dump", "shop.txd", "Customer"}), before);
    EXPECT_FALSE(FileExists(Path("$0ustomers.SPX")));
  }
  // A scratch file left by a run that was stopped is the procedure's own: it is replaced. And
  // --lossy accepts the run-time's rule for a value that does not fit.
  std::filesystem::remove(Path("$$conv"));
  Ok({"convert", "shop_v2.txd", "Customer", "customers.SPX", "--name", "left.spx"});
  std::filesystem::rename(Path("left.spx"), Path("$$conv"));
  Ok({"convert", "shop_v2.txd", "Customer", "customers.SPX", "--lossy", "--assign",
      "Rank = OLD:Balance * 100"});
  EXPECT_EQ(Ok({"dump", "shop.txd", "Customer", "--name", "$0ustomers.SPX"}), before);
  nlohmann::json converted =
      nlohmann::json::parse(Ok({"dump", "shop_v2.txd", "Customer", "--format", "json"}));
  std::vector<int> ranks;
  for (const auto& record : converted) ranks.push_back(record["Rank"]);
  EXPECT_EQ(ranks, (std::vector<int>{32767, 31000, 32767, 4200, 0}));
}

// The old file named through a link, the new one under the real name: one file, converted in
// place rather than emptied.
TEST_F(ConversionCommands, ConvertThroughALinkConvertsInPlace) {
  LoadCustomers();
  std::string before = Ok({"dump", "shop.txd", "Customer"});
  std::filesystem::create_symlink(Path("customers.SPX"), Path("link.SPX"));
  EXPECT_EQ(Summary({"convert", "shop_v2.txd", "Customer", "link.SPX"}),
            "converted link.SPX into " + Path("customers.SPX") +
                ", the structure of Customer; the old file is kept as " + Path("$0ustomers.SPX") +
                "\n");
  EXPECT_EQ(Ok({"dump", "shop.txd", "Customer", "--name", "$0ustomers.SPX"}), before);
  EXPECT_EQ(FirstColumn(Ok({"dump", "shop_v2.txd", "Customer", "--name", "link.SPX"})),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

using ProtectCommand = ExampleShop;

TEST_F(ProtectCommand, ProtectedLibraryOpensWithItsPasswordOnly) {
  EXPECT_EQ(Summary({"protect", "shop.txd", "shop.txr", "--password", "s3cret"}),
            "protected shop.txd as shop.txr (4 files)\n");
  std::string plain = ReadFile(Path("shop.txd"));
  std::string locked = ReadFile(Path("shop.txr"));
  EXPECT_FALSE(Contains(locked, "Customer FILE"));
  EXPECT_EQ(locked.size() % 16384, 80u);

  EXPECT_EQ(Ok({"files", "shop.txr", "--password", "s3cret"}), Ok({"files", "shop.txd"}));
  EXPECT_EQ(Ok({"text", "shop.txr", "Orders", "--password", "s3cret"}),
            Ok({"text", "shop.txd", "Orders"}));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"files", "shop.txr", "--password", "secret"}, "dynfile: shop.txr: wrong password\n"},
      {{"files", "shop.txr"}, "dynfile: shop.txr: is protected: give its --password\n"},
      {{"protect", "shop.txr", "again.txr", "--password", "x"},
       "dynfile: shop.txr: is protected already\n"},
      {{"protect", "shop.txd", "shop.txd", "--password", "x"},
       "dynfile: shop.txd: is the input file; write the protected library elsewhere\n"},
      {{"protect", "customers.csv", "c.txr", "--password", "x"},
       "dynfile: customers.csv: defines no files (is it a dictionary?)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ReadFile(Path("shop.txd")), plain);
  EXPECT_FALSE(FileExists(Path("again.txr")));
  EXPECT_FALSE(FileExists(Path("c.txr")));
}

// The dictionary commands drop a password's trailing blanks; the library is protected so that
// the password opens it as the user typed it.
TEST_F(ProtectCommand, PasswordWithTrailingBlanksOpensIt) {
  Ok({"protect", "shop.txd", "shop.txr", "--password", "two words  "});
  EXPECT_EQ(Ok({"files", "shop.txr", "--password", "two words  "}), Ok({"files", "shop.txd"}));
  EXPECT_EQ(Ok({"files", "shop.txr", "--password", "two words"}), Ok({"files", "shop.txd"}));
}

}  // namespace
}  // namespace clitest
