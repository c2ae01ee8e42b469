// The commands of the command-line program. Each writes its data to standard output and
// throws CliError on failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dynfile_cli {

struct DictionaryArgs {
  std::string dictionary;
  std::string password;
  std::string file;      // label or number
  std::string dataName;  // --name: the data file (user's path), empty for the dictionary's
  std::string dataDir;   // --data-dir: where data file names without a folder are
};

// How values are written and read (record_values.h).
struct ValueArgs {
  bool raw = false;
  bool pictures = false;
  std::string encoding = "utf-8";
};

void ListFiles(const DictionaryArgs& args);
void ShowText(const DictionaryArgs& args);
void ShowLayout(const DictionaryArgs& args);
void ShowDefinitionText(const DictionaryArgs& args);

struct CreateArgs {
  DictionaryArgs dictionary;
  bool replace = false;  // recreate a data file that holds records
};
void CreateDataFile(const CreateArgs& args);

struct LoadArgs {
  DictionaryArgs dictionary;
  std::string csv;  // "-": standard input
  ValueArgs values;
  std::string delimiter = ",";
  uint32_t batch = 50000;            // rows per transaction
  std::string onDuplicate = "fail";  // fail, skip or replace
  uint32_t maxErrors = 0;            // 0: no limit
  bool progress = false;
  bool allowNul = false;
};
// Answers the exit code: 0 when every row was added, 1 when some were rejected, 130 when
// interrupted.
int LoadCsv(const LoadArgs& args);

struct DumpArgs {
  DictionaryArgs dictionary;
  std::string key;     // label or number; empty for file order
  std::string format;  // csv, json or jsonl (any case)
  ValueArgs values;
  std::string delimiter = ",";
  std::string output;  // -o: a file instead of standard output
  std::string where;
  int64_t limit = -1;
  std::vector<std::string> columns;
  std::string from, to;
  bool hasFrom = false, hasTo = false;
  bool progress = false;
};
void DumpData(const DumpArgs& args);

// Prints the number of records of the data file.
void CountRecords(const DictionaryArgs& args);

// Reports what the dictionary reader passes over without a word; answers 0 when there is
// nothing to report, 1 otherwise.
int CheckDictionary(const DictionaryArgs& args);

struct ImportArgs {
  std::string data;
  std::string driver = "SPANDREX";
  std::string owner;
};
void ImportData(const ImportArgs& args);

struct ConvertArgs {
  DictionaryArgs dictionary;  // the new structure; its dataName is the new data file
  std::string oldData;
  std::vector<std::string> assignments;
  bool replace = false;
  std::string owner;
  std::string options;
  bool quiet = false;
  bool lossy = false;  // accept values that their new field changes (clamped numbers, cut texts)
};
void ConvertData(const ConvertArgs& args);

struct ProtectArgs {
  std::string input;   // a plain dictionary
  std::string output;  // the protected report library to write
  std::string password;
};
void ProtectLibrary(const ProtectArgs& args);

}  // namespace dynfile_cli
