// The commands of the command-line program. Each writes its data to standard output and
// throws CliError on failure.
#pragma once

#include <string>
#include <vector>

namespace dynfile_cli {

struct DictionaryArgs {
  std::string dictionary;
  std::string password;
  std::string file;      // label or number
  std::string dataName;  // --name: the data file (user's path), empty for the dictionary's
};

void ListFiles(const DictionaryArgs& args);
void ShowText(const DictionaryArgs& args);
void ShowLayout(const DictionaryArgs& args);
void ShowDefinitionText(const DictionaryArgs& args);

void CreateDataFile(const DictionaryArgs& args);

struct LoadArgs {
  DictionaryArgs dictionary;
  std::string csv;
};
// Answers the exit code: 0 when every row was added, 1 when some were rejected.
int LoadCsv(const LoadArgs& args);

struct DumpArgs {
  DictionaryArgs dictionary;
  std::string key;     // label or number; empty for file order
  std::string format;  // "csv" or "json"
};
void DumpData(const DumpArgs& args);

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
};
void ConvertData(const ConvertArgs& args);

struct ProtectArgs {
  std::string input;   // a plain dictionary
  std::string output;  // the protected report library to write
  std::string password;
};
void ProtectLibrary(const ProtectArgs& args);

}  // namespace dynfile_cli
