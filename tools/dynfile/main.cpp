// dynfile: work with dictionaries and data files through the dynamic-file library, the way a
// 4GL program would. Data goes to standard output, messages to standard error as
// "dynfile: what: why". Exit codes: 0 success, 1 failure, 2 wrong usage.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "tools/dynfile/commands.h"
#include "tools/dynfile/session.h"

using namespace dynfile_cli;

namespace {

// Names, paths and passwords given on the command line may not be empty texts.
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("must not be empty") : ""; },
    "TEXT", "not empty");

void AddDictionaryOptions(CLI::App* command, DictionaryArgs* args, bool withFile, bool withName) {
  command->add_option("DICT", args->dictionary, "the dictionary (TXD or TXR file)")
      ->required()
      ->check(kNotEmpty);
  if (withFile) {
    command
        ->add_option("FILE", args->file, "a file definition of the dictionary, by label or number")
        ->required()
        ->check(kNotEmpty);
  }
  command->add_option("--password", args->password, "the password of a protected dictionary");
  if (withName) {
    command->add_option("--name", args->dataName, "the data file (default: its NAME)")
        ->check(kNotEmpty);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dynfile: dictionaries and data files through the dynamic-file library"};
  app.require_subcommand(1);

  DictionaryArgs files, text, layout, deftext, create;
  LoadArgs load;
  DumpArgs dump;
  dump.format = "csv";

  AddDictionaryOptions(app.add_subcommand("files", "list the file definitions of a dictionary"),
                       &files, false, false);
  AddDictionaryOptions(app.add_subcommand("text", "a file definition as dictionary text"), &text,
                       true, false);
  AddDictionaryOptions(
      app.add_subcommand("layout", "the run-time layout the library makes from a definition"),
      &layout, true, true);
  AddDictionaryOptions(
      app.add_subcommand("deftext", "the definition written back from its run-time layout"),
      &deftext, true, true);
  AddDictionaryOptions(app.add_subcommand("create", "create the data file of a definition"),
                       &create, true, true);
  CLI::App* loadCommand = app.add_subcommand("load", "add the records of a CSV file");
  AddDictionaryOptions(loadCommand, &load.dictionary, true, true);
  loadCommand->add_option("CSV", load.csv, "a CSV file whose header names fields by label")
      ->required()
      ->check(kNotEmpty);
  CLI::App* dumpCommand = app.add_subcommand("dump", "every record, in file or key order");
  AddDictionaryOptions(dumpCommand, &dump.dictionary, true, true);
  dumpCommand->add_option("--key", dump.key, "a key (label or number) for key order");
  dumpCommand->add_option("--format", dump.format, "csv or json")
      ->check(CLI::IsMember({"csv", "json"}));

  ImportArgs import;
  CLI::App* importCommand =
      app.add_subcommand("import", "describe an existing data file through its driver");
  importCommand->add_option("DATA", import.data, "the data file")->required()->check(kNotEmpty);
  importCommand->add_option("--driver", import.driver, "the driver (default SPANDREX)")
      ->check(kNotEmpty);
  importCommand->add_option("--owner", import.owner, "the data file's owner (password)");

  ConvertArgs convert;
  CLI::App* convertCommand =
      app.add_subcommand("convert", "copy a data file into a new record structure");
  convertCommand
      ->add_option("NEWDICT", convert.dictionary.dictionary, "the new structure's dictionary")
      ->required()
      ->check(kNotEmpty);
  convertCommand
      ->add_option("NEWFILE", convert.dictionary.file, "its file definition (label or number)")
      ->required()
      ->check(kNotEmpty);
  convertCommand->add_option("OLDDATA", convert.oldData, "the data file to convert")
      ->required()
      ->check(kNotEmpty);
  convertCommand->add_option("--name", convert.dictionary.dataName, "the new data file")
      ->check(kNotEmpty);
  convertCommand->add_option("--password", convert.dictionary.password,
                             "the dictionary's password");
  convertCommand->add_option("--assign", convert.assignments, "TARGET = EXPRESSION over OLD:label");
  convertCommand->add_flag("--replace", convert.replace, "put the new file in the old one's place");
  convertCommand->add_option("--owner", convert.owner, "the old file's owner");
  convertCommand->add_option("--options", convert.options, "the old file's driver options");
  convertCommand->add_flag("--quiet", convert.quiet, "show no message boxes");

  ProtectArgs protectArgs;
  CLI::App* protectCommand =
      app.add_subcommand("protect", "write a password-protected report library from a plain one");
  protectCommand->add_option("IN", protectArgs.input, "the plain dictionary")
      ->required()
      ->check(kNotEmpty);
  protectCommand->add_option("OUT", protectArgs.output, "the protected library to write")
      ->required()
      ->check(kNotEmpty);
  protectCommand->add_option("--password", protectArgs.password, "the password that will open it")
      ->required()
      ->check(kNotEmpty);

  // A first word that names no command is a usage error of its own (CLI11 would only say that
  // a command is missing).
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == argv[1];
    if (!known) {
      std::cerr << "dynfile: " << argv[1] << ": no such command (dynfile --help lists them)\n";
      return kExitUsage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError& e) {
    std::string what = "usage";
    std::string help = "dynfile --help";
    for (const CLI::App* sub : app.get_subcommands()) {
      what = sub->get_name();
      help = "dynfile " + what + " --help";
    }
    std::cerr << "dynfile: " << what << ": " << e.what() << " (" << help << " shows the usage)\n";
    return kExitUsage;
  }

  LibrarySession session;
  const std::string command = app.get_subcommands().front()->get_name();
  int code = kExitOk;
  try {
    if (command == "files") ListFiles(files);
    if (command == "text") ShowText(text);
    if (command == "layout") ShowLayout(layout);
    if (command == "deftext") ShowDefinitionText(deftext);
    if (command == "create") CreateDataFile(create);
    if (command == "load") code = LoadCsv(load);
    if (command == "dump") DumpData(dump);
    if (command == "import") ImportData(import);
    if (command == "convert") ConvertData(convert);
    if (command == "protect") ProtectLibrary(protectArgs);
  } catch (const CliError& e) {
    std::cout.flush();
    std::cerr << "dynfile: " << e.what_part() << ": " << e.why_part() << "\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "dynfile: " << command << ": " << e.what() << "\n";
    return kExitFailure;
  }
  // Output that did not arrive (a full disk, a closed pipe) is a failure, not a success.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "dynfile: " << command << ": standard output could not be written\n";
    return kExitFailure;
  }
  return code;
}
