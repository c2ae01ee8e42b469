// The command-line program's CSV reader: every row read must write back (CsvLine) as text that
// reads as the same row; then the whole text is loaded into a SPANDREX file of a definition
// with one field of each kind, which turns every value into its field's storage.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tools/dynfile/commands.h"
#include "tools/dynfile/csv.h"

namespace {

constexpr const char* kDictionary =
    "[FILES]\r\n"
    "Item FILE,PRE(ITM),DRIVER('SPANDREX'),NAME('load.spx'),CREATE\r\n"
    "ById      KEY(ITM:Id),DUP\r\n"
    "Notes     MEMO(40)\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Name        STRING(12)\r\n"
    "CName       CSTRING(8)\r\n"
    "PName       PSTRING(8)\r\n"
    "Small       BYTE\r\n"
    "Count       SHORT\r\n"
    "Price       DECIMAL(7,2)\r\n"
    "Packed      PDECIMAL(5,1)\r\n"
    "Ratio       REAL\r\n"
    "Day         DATE\r\n"
    "Hour        TIME\r\n"
    "Tags        STRING(3),DIM(2)\r\n"
    "          END\r\n"
    "        END\r\n";

std::string g_dictionary;

void CheckRoundTrip(std::string_view text) {
  dynfile_cli::CsvReader reader(text);
  dynfile_cli::CsvRow row;
  for (int rows = 0; rows < 64; ++rows) {
    bool ok = reader.Next(&row);
    if (!ok && reader.error().empty()) return;
    if (!ok) continue;
    std::string line = dynfile_cli::CsvLine(row) + "\n";
    dynfile_cli::CsvReader again(line);
    dynfile_cli::CsvRow back;
    if (!again.Next(&back) || back != row) {
      std::fprintf(stderr, "CSV row does not read back as written: %s\n", line.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  g_dictionary = fuzzsupport::WriteScratch("load.txd", kDictionary);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(text);
  dynfile_cli::LoadArgs args;
  args.dictionary = {g_dictionary, "", "Item", fuzzsupport::Path("load.spx"), ""};
  args.csv = fuzzsupport::WriteScratch("input.csv", text);
  fuzzsupport::RemoveScratch("load.spx");
  fuzzsupport::Refusable([&] { dynfile_cli::CreateDataFile({args.dictionary, true}); });
  fuzzsupport::Refusable([&] { dynfile_cli::LoadCsv(args); });
  dynfile_cli::TakeMessages();
  return 0;
}
