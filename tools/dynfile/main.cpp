// dynfile: work with dictionaries and data files through the dynamic-file library, the way a
// 4GL program would. Data goes to standard output, messages and summaries to standard error
// as "dynfile: what: why". Exit codes: 0 success, 1 failure, 2 wrong usage, 130 an
// interrupted load.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <string>

#include "tools/dynfile/commands.h"
#include "tools/dynfile/progress.h"
#include "tools/dynfile/session.h"
#include "tools/dynfile/text_encoding.h"

using namespace dynfile_cli;

namespace {

const char kVersion[] = "dynfile 0.2";

// Names, paths and passwords given on the command line may not be empty texts.
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("must not be empty") : ""; }, "",
    "not empty");

// Looks at the text before it becomes a number, so "-5" is refused with this message. Text that is
// no number passes here and is left to the conversion. In CLI11 an empty return value means that
// the text is accepted.
const CLI::Validator kNotNegative(
    [](std::string& value) {
      return !value.empty() && value[0] == '-' ? std::string("must be 0 or more") : "";
    },
    "", "not negative");

// ParseEncoding decides what is a valid name, so the accepted spellings are kept in one place. The
// parsed encoding is thrown away here; the option itself keeps the text.
const CLI::Validator kEncoding(
    [](std::string& value) {
      TextEncoding encoding;
      return ParseEncoding(value, &encoding) ? std::string()
                                             : std::string("must be utf-8, latin1 or cp1252");
    },
    "", "encoding");

// Shared by AddDictionaryOptions and the convert command, which declares its options itself.
const char kPasswordHelp[] =
    "the password of a protected dictionary (else DYNFILE_PASSWORD, else asked for when "
    "standard input is a terminal)";
const char kDataDirHelp[] =
    "the folder of data file names that have no folder (default: the current folder)";

// CLI11 fills positional arguments in the order they were added. A command with more of them, such
// as load with its CSV, must therefore call this first. The options write through args during
// parsing, so the struct has to outlive app.parse.
void AddDictionaryOptions(CLI::App* command, DictionaryArgs* args, bool withFile, bool withName) {
  command->add_option("DICT", args->dictionary, "the dictionary file (TXD text or TXR library)")
      ->required()
      ->check(kNotEmpty)
      ->type_name("DICT");
  if (withFile) {
    command
        ->add_option("FILE", args->file,
                     "a file definition of the dictionary, by label (Customer) or number (1)")
        ->required()
        ->check(kNotEmpty)
        ->type_name("FILE");
  }
  command->add_option("--password", args->password, kPasswordHelp)->type_name("TEXT");
  // Commands that work on the dictionary alone leave these out, so giving --name to "files" is a
  // usage error instead of being ignored.
  if (withName) {
    command
        ->add_option("--name", args->dataName,
                     "the data file to use instead of the one the definition names")
        ->check(kNotEmpty)
        ->type_name("PATH");
    command->add_option("--data-dir", args->dataDir, kDataDirHelp)
        ->check(kNotEmpty)
        ->type_name("DIR");
  }
}

// load and dump share these options so that a file dumped with a set of them can be loaded with
// the same set.
void AddValueOptions(CLI::App* command, ValueArgs* values) {
  command->add_flag("--raw", values->raw,
                    "DATE and TIME as the run-time's day and time numbers instead of ISO text");
  command->add_flag("--pictures", values->pictures,
                    "write and read fields that have a display picture through it");
  command
      ->add_option(
          "--encoding", values->encoding,
          "the encoding of the data files' text and the CSV: utf-8 (default), latin1 or cp1252")
      ->type_name("NAME")
      ->check(kEncoding);
}

// A first word that names no command, with the nearest command when there is one.
std::string UnknownCommand(const CLI::App& app, const std::string& word) {
  std::vector<std::string> names;
  // The empty filter makes CLI11 return all declared subcommands. Without an argument the call
  // would return those found on the command line, and there are none yet when this runs.
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return "dynfile: " + word + ": no such command" + Suggestion(word, names) +
         " (dynfile --help lists them)\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dynfile: dictionaries and data files through the dynamic-file library"};
  // Exactly one command is required, which is why the code after parsing may take the front of the
  // list of subcommands without testing that it is empty.
  app.require_subcommand(1);
  app.set_version_flag("--version", kVersion, "print the program's version and exit");
  app.footer(
      "Examples:\n"
      "  dynfile files shop.txd\n"
      "  dynfile create shop.txd Customer\n"
      "  dynfile load shop.txd Customer customers.csv\n"
      "  dynfile dump shop.txd Customer --key ByName --format json\n"
      "Each command's --help tells more.");

  // Options hold references to these structs and fill them in during app.parse, so they live in
  // main until the command has run. Separate structs keep the defaults of one command away from
  // another.
  DictionaryArgs files, text, layout, deftext, count, check;
  CreateArgs create;
  LoadArgs load;
  DumpArgs dump;
  // The transform on --format runs on a given value, not on a missing one, so the default is set
  // here, in the lower-case spelling that the transform would produce.
  dump.format = "csv";

  CLI::App* filesCommand = app.add_subcommand("files", "list the file definitions of a dictionary");
  AddDictionaryOptions(filesCommand, &files, false, false);
  filesCommand->footer("Example:\n  dynfile files shop.txd");

  CLI::App* textCommand = app.add_subcommand("text", "a file definition as dictionary text");
  AddDictionaryOptions(textCommand, &text, true, false);
  textCommand->footer("Example:\n  dynfile text shop.txd Customer");

  CLI::App* layoutCommand =
      app.add_subcommand("layout", "the run-time layout the library makes from a definition");
  // --name and --data-dir matter here too, because the layout prints the data file's name.
  AddDictionaryOptions(layoutCommand, &layout, true, true);
  layoutCommand->footer("Example:\n  dynfile layout shop.txd Customer");

  CLI::App* deftextCommand =
      app.add_subcommand("deftext", "the definition written back from its run-time layout");
  AddDictionaryOptions(deftextCommand, &deftext, true, true);
  deftextCommand->footer("Example:\n  dynfile deftext shop.txd Orders --name orders2.spx");

  CLI::App* createCommand = app.add_subcommand("create", "create the data file of a definition");
  // The common options land in the nested dictionary part of the command's struct, which therefore
  // looks the same to the shared option code in create, load and dump.
  AddDictionaryOptions(createCommand, &create.dictionary, true, true);
  createCommand->add_flag("--replace", create.replace,
                          "recreate the data file (empty) even when it holds records");
  createCommand->footer(
      "A data file that holds records is left alone unless --replace is given.\n"
      "Example:\n  dynfile create shop.txd Customer --data-dir data");

  CLI::App* loadCommand = app.add_subcommand("load", "add the records of a CSV file");
  AddDictionaryOptions(loadCommand, &load.dictionary, true, true);
  // Third positional after DICT and FILE, so this has to stay below the call that adds those two.
  loadCommand
      ->add_option("CSV", load.csv,
                   "the CSV file (- for standard input); its header names fields and memos by "
                   "label, array elements as Label[2]")
      ->required()
      ->check(kNotEmpty)
      ->type_name("CSV");
  AddValueOptions(loadCommand, &load.values);
  loadCommand
      ->add_option("--delimiter", load.delimiter,
                   "the character between values (default ,; \\t for a tab)")
      ->type_name("C");
  loadCommand
      ->add_option("--batch", load.batch,
                   "rows per transaction (default 50000); an interrupt loses at most the "
                   "open batch")
      ->type_name("N");
  // IsMember is used as a transform and not as a check, so that "REPLACE" is accepted and also
  // rewritten to "replace". The code that reads the mode can then compare with the lower-case
  // words.
  loadCommand
      ->add_option("--on-duplicate", load.onDuplicate,
                   "a row whose unique key exists: fail (report and reject it, the default), "
                   "skip it, or replace the record")
      ->type_name("MODE")
      ->transform(CLI::IsMember({"fail", "skip", "replace"}, CLI::ignore_case));
  loadCommand->add_option("--max-errors", load.maxErrors, "stop after N rejected rows")
      ->type_name("N");
  loadCommand->add_flag("--progress", load.progress,
                        "show progress even when standard error is not a terminal");
  loadCommand->add_flag("--allow-nul", load.allowNul, "keep values that hold NUL bytes");
  loadCommand->footer(
      "Prints 'added N, rejected M' on standard error; exit 1 when a row was rejected, 130 when "
      "interrupted (what was read is committed).\n"
      "Example:\n  dynfile load shop.txd Customer customers.csv --on-duplicate replace");

  CLI::App* dumpCommand = app.add_subcommand("dump", "the records, in file or key order");
  AddDictionaryOptions(dumpCommand, &dump.dictionary, true, true);
  dumpCommand->add_option("--key", dump.key, "a key (label or number) for key order")
      ->type_name("KEY");
  // As with --on-duplicate, the transform rewrites the value to the listed spelling: "JSON"
  // arrives as "json".
  dumpCommand
      ->add_option("--format", dump.format,
                   "csv (default), json (one array) or jsonl (one object a line), in any case")
      ->type_name("FORMAT")
      ->transform(CLI::IsMember({"csv", "json", "jsonl"}, CLI::ignore_case));
  AddValueOptions(dumpCommand, &dump.values);
  dumpCommand->add_option("--delimiter", dump.delimiter, "the CSV delimiter (default ,)")
      ->type_name("C");
  dumpCommand->add_option("-o,--output", dump.output, "write to this file instead")
      ->type_name("FILE");
  dumpCommand
      ->add_option("--where", dump.where,
                   "only records for which this expression over the fields is true")
      ->type_name("EXPR");
  // A negative limit is refused as wrong usage before the library is started; 0 passes the check.
  dumpCommand->add_option("--limit", dump.limit, "at most N records")
      ->type_name("N")
      ->check(kNotNegative);
  // A NUL delimiter turns CLI11's splitting off, so "Id,Name" arrives as one piece of text and is
  // not cut at the comma here.
  dumpCommand
      ->add_option("--columns", dump.columns, "only these fields, groups and memos (A,B,...)")
      ->type_name("A,B")
      ->delimiter('\0');
  // The two option pointers are kept because the text alone cannot tell a missing --from from one
  // given as an empty text. Their counts are read after parsing.
  CLI::Option* fromOption =
      dumpCommand->add_option("--from", dump.from, "start at this value of --key's first field")
          ->type_name("VALUE");
  CLI::Option* toOption =
      dumpCommand->add_option("--to", dump.to, "end after this value of --key's first field")
          ->type_name("VALUE");
  dumpCommand->add_flag("--progress", dump.progress,
                        "show progress even when standard error is not a terminal");
  dumpCommand->footer(
      "Examples:\n"
      "  dynfile dump shop.txd Customer --key ByName --from A --to M\n"
      "  dynfile dump shop.txd Customer --where 'CUS:Balance > 100' --columns Id,Name\n"
      "  dynfile dump shop.txd Lines --format jsonl -o lines.jsonl");

  CLI::App* countCommand = app.add_subcommand("count", "the number of records of a data file");
  AddDictionaryOptions(countCommand, &count, true, true);
  countCommand->footer("Example:\n  dynfile count shop.txd Customer");

  CLI::App* checkCommand =
      app.add_subcommand("check", "report what the dictionary reader passes over without a word");
  // Takes no FILE, since the pass goes through the whole [FILES] section.
  AddDictionaryOptions(checkCommand, &check, false, false);
  checkCommand->footer(
      "Reports unknown attributes and types, keys that lose a component, unknown drivers and "
      "names that do not resolve, with their lines; exit 0 when there is nothing to report.\n"
      "Example:\n  dynfile check shop.txd");

  // The one command without any dictionary argument: it starts from a data file, so
  // AddDictionaryOptions is not used.
  ImportArgs import;
  CLI::App* importCommand =
      app.add_subcommand("import", "describe an existing data file through its driver");
  importCommand->add_option("DATA", import.data, "the data file")
      ->required()
      ->check(kNotEmpty)
      ->type_name("DATA");
  importCommand->add_option("--driver", import.driver, "the driver (default SPANDREX)")
      ->check(kNotEmpty)
      ->type_name("NAME");
  importCommand->add_option("--owner", import.owner,
                            "the data file's owner (password; else DYNFILE_OWNER)")
      ->type_name("TEXT");
  importCommand->footer("Example:\n  dynfile import customers.SPX");

  ConvertArgs convert;
  CLI::App* convertCommand =
      app.add_subcommand("convert", "copy a SPANDREX data file into a new record structure");
  // Declared by hand instead of through AddDictionaryOptions, because the positionals carry other
  // names here and --data-dir is not offered. The values still go into a DictionaryArgs, whose
  // dataDir keeps its default.
  convertCommand
      ->add_option("NEWDICT", convert.dictionary.dictionary, "the new structure's dictionary")
      ->required()
      ->check(kNotEmpty)
      ->type_name("DICT");
  convertCommand
      ->add_option("NEWFILE", convert.dictionary.file, "its file definition (label or number)")
      ->required()
      ->check(kNotEmpty)
      ->type_name("FILE");
  convertCommand->add_option("OLDDATA", convert.oldData, "the SPANDREX data file to convert")
      ->required()
      ->check(kNotEmpty)
      ->type_name("DATA");
  convertCommand->add_option("--name", convert.dictionary.dataName, "the new data file")
      ->check(kNotEmpty)
      ->type_name("PATH");
  convertCommand->add_option("--password", convert.dictionary.password, kPasswordHelp)
      ->type_name("TEXT");
  convertCommand
      ->add_option("--assign", convert.assignments,
                   "TARGET = EXPRESSION over OLD:label, for a new field (repeatable)")
      ->type_name("ASSIGNMENT");
  convertCommand->add_flag("--replace", convert.replace, "put the new file in the old one's place");
  convertCommand->add_option("--owner", convert.owner, "the old file's owner (else DYNFILE_OWNER)")->type_name("TEXT");
  convertCommand->add_option("--options", convert.options, "the old file's driver options")
      ->type_name("TEXT");
  convertCommand->add_flag("--quiet", convert.quiet,
                           "the conversion's quiet flag: no message boxes (this program "
                           "reports a failure either way)");
  // Kept apart from ConvertArgs because main itself uses it, for the progress display around
  // ConvertData.
  bool convertProgress = false;
  convertCommand->add_flag("--progress", convertProgress,
                           "show progress even when standard error is not a terminal");
  convertCommand->add_flag("--lossy", convert.lossy,
                           "store values that do not fit their new field as the run-time does "
                           "(numbers clamped, texts cut) instead of stopping");
  convertCommand->footer(
      "A new definition without OWNER keeps the old file's owner and encryption.\n"
      "Example:\n  dynfile convert shop_v2.txd Customer customers.SPX --assign 'FullName = "
      "UPPER(OLD:Name)'");

  ProtectArgs protectArgs;
  CLI::App* protectCommand =
      app.add_subcommand("protect", "write a password-protected report library from a plain one");
  protectCommand->add_option("IN", protectArgs.input, "the plain dictionary")
      ->required()
      ->check(kNotEmpty)
      ->type_name("DICT");
  protectCommand->add_option("OUT", protectArgs.output, "the protected library to write")
      ->required()
      ->check(kNotEmpty)
      ->type_name("TXR");
  // Required here, unlike the optional --password of the other commands, so protect does not fall
  // back on the environment or a prompt.
  protectCommand->add_option("--password", protectArgs.password, "the password that will open it")
      ->required()
      ->check(kNotEmpty)
      ->type_name("TEXT");
  protectCommand->footer("Example:\n  dynfile protect shop.txd shop.txr --password s3cret");

  // Runs before the parser so that a mistyped command gets a suggestion: "dynfile dmp" can be
  // answered with the nearest name. A first argument with a dash is an option such as --help and
  // is left to CLI11. An empty first word counts as unknown.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == argv[1];
    if (!known) {
      std::cerr << UnknownCommand(app, argv[1]);
      return kExitUsage;
    }
  }

  try {
    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must stand before that one, or --help would end as a usage error. app.exit prints
    // the text and returns 0 for them.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError& e) {
    std::string what = "usage";
    std::string help = "dynfile --help";
    // Without a filter the list holds the commands recognised before the error, so "dynfile dump"
    // without a dictionary is reported under "dump" and points to "dynfile dump --help". If none
    // was recognised, the general texts stay.
    for (const CLI::App* sub : app.get_subcommands()) {
      what = sub->get_name();
      help = "dynfile " + what + " --help";
    }
    std::cerr << "dynfile: " << what << ": " << e.what() << " (" << help << " shows the usage)\n";
    // Returned directly rather than through app.exit, whose own error codes differ from the 2 that
    // this program promises for wrong usage.
    return kExitUsage;
  }
  // Valid after a successful parse, so these lines cannot move up to where the options are
  // declared.
  dump.hasFrom = fromOption->count() > 0;
  dump.hasTo = toOption->count() > 0;

  // Created after parsing, so help and usage errors end without it. It stands outside the try
  // block and so outlives the commands and the handlers below.
  LibrarySession session;
  const std::string command = app.get_subcommands().front()->get_name();
  // Changed by load and check alone, which have results short of an exception, such as rejected
  // rows or warnings. The other commands return nothing and report failure by throwing.
  int code = kExitOk;
  try {
    if (command == "files") ListFiles(files);
    if (command == "text") ShowText(text);
    if (command == "layout") ShowLayout(layout);
    if (command == "deftext") ShowDefinitionText(deftext);
    if (command == "create") CreateDataFile(create);
    if (command == "load") code = LoadCsv(load);
    if (command == "dump") DumpData(dump);
    if (command == "count") CountRecords(count);
    if (command == "check") code = CheckDictionary(check);
    if (command == "import") ImportData(import);
    if (command == "convert") {
      // The progress display exists for the length of this block. If ConvertData throws, it is
      // destroyed before a handler below prints its message.
      WatchedProgress progress("convert:", convertProgress);
      ConvertData(convert);
    }
    if (command == "protect") ProtectLibrary(protectArgs);
  } catch (const CliError& e) {
    // Records already printed are pushed out before the message, so the two appear in the right
    // order when both streams go to the same terminal.
    std::cout.flush();
    std::cerr << "dynfile: " << e.what_part() << ": " << e.why_part() << "\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    // Other exceptions carry no subject of their own, so the command's name takes that place in
    // the "dynfile: what: why" form.
    std::cout.flush();
    std::cerr << "dynfile: " << command << ": " << e.what() << "\n";
    return kExitFailure;
  }
  // Output that did not arrive (a full disk, a closed pipe) is a failure, not a success.
  std::cout.flush();
  // The stream state tells of writes that failed earlier, while fflush pushes out what stdio still
  // holds, which is where a full disk may first show. Such a failure replaces the command's own
  // exit code.
  if (!std::cout || std::fflush(stdout) != 0) {
    std::cerr << "dynfile: " << command << ": standard output could not be written\n";
    return kExitFailure;
  }
  return code;
}
