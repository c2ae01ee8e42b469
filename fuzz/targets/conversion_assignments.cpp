// The conversion's assignments ("TARGET = expression" over the old fields): each input line is
// one assignment (at most eight); a small SPANDREX file made once is converted into a new file
// with them, which is removed again.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "tools/dynfile/commands.h"

namespace {

// Both files have Id, Name, Day and Notes, though Name grows from 12 to 20 characters. Price
// exists only in Old, while Total, Flag and Text exist only in New.
constexpr const char* kDictionary =
    "[FILES]\r\n"
    "Old FILE,PRE(OLD),DRIVER('SPANDREX'),NAME('old.spx'),CREATE\r\n"
    "ById      KEY(OLD:Id)\r\n"
    "Notes     MEMO(40)\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Name        STRING(12)\r\n"
    "Price       DECIMAL(7,2)\r\n"
    "Day         DATE\r\n"
    "          END\r\n"
    "        END\r\n"
    "\r\n"
    "New FILE,PRE(NEW),DRIVER('SPANDREX'),NAME('new.spx'),CREATE\r\n"
    "ById      KEY(NEW:Id)\r\n"
    "Notes     MEMO(40)\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Name        STRING(20)\r\n"
    "Total       DECIMAL(9,2)\r\n"
    "Day         DATE\r\n"
    "Flag        BYTE\r\n"
    "Text        CSTRING(16)\r\n"
    "          END\r\n"
    "        END\r\n";

// The rows include a negative price, a comma inside quotes, an empty day and an empty memo.
constexpr const char* kRecords =
    "Id,Name,Price,Day,Notes\n"
    "1,Apple,1.25,2019-01-01,first\n"
    "2,Pear,-3.50,2019-01-02,\n"
    "3,\"Plum, red\",0,,last\n";

std::string g_dictionary;

}  // namespace

// The dictionary is written first because the later steps read it by path, and old.spx is created
// before the rows are loaded. Nothing here is wrapped in Refusable, so a CliError during setup is
// not swallowed as a refused input would be.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  g_dictionary = fuzzsupport::WriteScratch("convert.txd", kDictionary);
  dynfile_cli::LoadArgs load;
  load.dictionary = {g_dictionary, "", "Old", fuzzsupport::Path("old.spx"), ""};
  load.csv = fuzzsupport::WriteScratch("old.csv", kRecords);
  dynfile_cli::CreateDataFile({load.dictionary, true});
  if (dynfile_cli::LoadCsv(load) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  dynfile_cli::ConvertArgs args;
  args.dictionary = {g_dictionary, "", "New", fuzzsupport::Path("new.spx"), ""};
  args.oldData = fuzzsupport::Path("old.spx");
  args.quiet = true;
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  // The size is tested first, so reading stops at eight assignments. Empty lines don't count: "A",
  // "", "B" gives two.
  while (args.assignments.size() < 8 && std::getline(lines, line)) {
    if (!line.empty()) args.assignments.push_back(line);
  }
  fuzzsupport::Refusable([&] { dynfile_cli::ConvertData(args); });
  // Runs after a refused conversion too, so a partly written new.spx does not carry over into the
  // next input.
  fuzzsupport::RemoveScratch("new.spx");
  dynfile_cli::TakeMessages();
  return 0;
}
