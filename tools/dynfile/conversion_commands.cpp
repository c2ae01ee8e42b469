// import and convert: a data file described by its own driver, and a data file copied into a
// new record structure.
#include <cctype>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "convert/convert_file_structure.h"
#include "runtime/binding.h"
#include "runtime/error_code.h"
#include "runtime/file_blocks.h"
#include "runtime/queues.h"
#include "runtime/value_wrappers.h"
#include "tools/dynfile/commands.h"
#include "tools/dynfile/session.h"

namespace dynfile_cli {

namespace {

std::string Clipped(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

struct Assignment {
  std::string text;
  std::string target;
  std::string expression;
};

// An assignment split the way the conversion reads it: the target runs to the first "=" (from
// after a colon that stands before it), the expression is the rest.
Assignment SplitAssignment(const std::string& text) {
  Assignment a{text, "", ""};
  size_t equals = text.find('=');
  if (equals == std::string::npos) throw CliError("--assign", text + ": has no \"=\"");
  size_t colon = text.find(':');
  size_t start = colon != std::string::npos && colon < equals ? colon + 1 : 0;
  a.target = Clipped(text.substr(start, equals - start));
  size_t first = text.find_first_not_of(' ', equals + 1);
  a.expression = first == std::string::npos ? "" : Clipped(text.substr(first));
  return a;
}

// The conversion passes over an assignment whose target is no field of the new structure, and
// stops at an expression that the evaluator refuses. Both are mistakes of the command line, so
// they are reported in its terms before the conversion starts: the targets against the new
// definition, the expressions over the old file's fields bound as OLD.
void CheckAssignments(DynFileHandle& newFile, DynFileHandle& oldFile,
                      const std::vector<Assignment>& assignments, const std::string& newLabel) {
  int32_t count = newFile->FieldCount(0);
  for (const Assignment& a : assignments) {
    bool found = false;
    for (int32_t j = 1; j <= count && !found; ++j) {
      newFile->FieldName(j);
      std::string label = PopResult();
      size_t colon = label.find(':');
      if (colon != std::string::npos) label.erase(0, colon + 1);
      found = EqualsIgnoreCase(label, a.target);
    }
    if (!found) {
      throw CliError("--assign",
                     Printable(a.text) + ": " + newLabel + " has no field " + Printable(a.target));
    }
    if (a.expression.empty()) throw CliError("--assign", Printable(a.text) + ": no expression");
  }
  if (assignments.empty()) return;

  PushArgs({"OLD"});
  oldFile->BindFields(0);
  std::string failure;
  for (const Assignment& a : assignments) {
    PushArgs({a.expression});
    Vrk$CheckExpression();
    int32_t code = Vrk$ERRORCODE();
    Vrk$clearerror();
    if (code == kErrUnknownName) {
      failure = Printable(a.text) + ": names something that is not a field of OLD";
    } else if (code != 0) {
      failure = Printable(a.text) + ": not a valid expression";
    }
    if (!failure.empty()) break;
  }
  PushArgs({"OLD"});
  oldFile->BindFields(1);
  if (!failure.empty()) throw CliError("--assign", failure);
}

}  // namespace

void ImportData(const ImportArgs& args) {
  DynFileHandle f;
  ImportDefinition(f, args.data, args.driver, ResolveOwner(args.owner), "",
                   "a file of another driver needs --driver NAME");
  f->DefinitionText();
  std::string text = PopResult();
  if (text.empty()) throw CliError(args.data, FailureReason());
  std::cout << text;
  if (text.back() != '\n') std::cout << "\r\n";
}

void ConvertData(const ConvertArgs& args) {
  const DictionaryArgs& d = args.dictionary;
  const std::string owner = ResolveOwner(args.owner);
  std::vector<Assignment> assignments;
  for (const std::string& text : args.assignments) {
    if (text.size() > kAssignTextSize) {
      throw CliError("--assign", "longer than " + std::to_string(kAssignTextSize) +
                                     " characters: " + Printable(text));
    }
    assignments.push_back(SplitAssignment(text));
  }

  DynFileHandle f;
  OpenDictionary(f, d.dictionary, d.password);
  int32_t n = FindFile(f, d.file, d.dictionary);
  LoadDefinition(f, n, d.dataName, d.file);
  CheckValueSizes(f, d.file);

  // Where the result will be: in the new file, or in the old one's place.
  f->FileName();
  std::string result = PopResult();
  if (args.replace) result = RuntimePath(args.oldData);

  // The old file as the conversion will see it: described by its driver.
  {
    DynFileHandle old;
    ImportDefinition(old, args.oldData, "SPANDREX", owner, args.options,
                     "convert reads SPANDREX files; dump another driver's file and load it");
    CheckValueSizes(old, args.oldData);
    CheckAssignments(f, old, assignments, d.file);
  }

  // The assignments as a 4GL program queues them: a 256-character text per entry.
  QueueBlock* queue = Vrk$NEWqueue(kAssignTextSize);
  if (queue == nullptr) throw CliError("convert", "out of memory");
  for (const Assignment& assignment : assignments) {
    char entry[kAssignTextSize];
    std::memset(entry, ' ', sizeof entry);
    std::memcpy(entry, assignment.text.data(), assignment.text.size());
    Vrk$ADDqueue(queue, entry);
  }

  std::string old = RuntimePath(args.oldData);
  TakeMessages();
  Vrk$clearerror();
  // A value that does not fit its new field stops the conversion unless the user accepts the
  // run-time's rule (numbers clamped to the type's range, texts cut).
  Vrk$SetLosslessAssign(args.lossy ? 0 : 1);
  CONVERTFILESTRUCTURE(
      f->FileBlockOf(), queue, old.data(), static_cast<uint32_t>(old.size()),
      owner.empty() ? nullptr : owner.data(), static_cast<uint32_t>(owner.size()),
      args.options.empty() ? nullptr : args.options.data(),
      static_cast<uint32_t>(args.options.size()), args.replace ? 1 : 0, args.quiet ? 1 : 0);
  int32_t failed = Vrk$ERRORCODE();
  Vrk$SetLosslessAssign(0);
  Vrk$DISPOSEqueue(queue);
  const dynfile::ConversionReport& report = dynfile::LastConversionReport();
  if (failed != 0) {
    TakeMessages();
    // The phase that failed, its message, and where the data was left.
    std::string why = report.phase.empty() ? FailureReason() : report.phase + ": " + report.message;
    std::string where;
    if (!report.newData.empty()) where += "the new data is in " + HostPath(report.newData);
    if (!report.backup.empty()) {
      where += (where.empty() ? "" : "; ") + std::string("the old file is kept as ") +
               HostPath(report.backup);
    }
    if (!where.empty()) why += " (" + where + ")";
    throw CliError("convert " + args.oldData, why);
  }
  std::cerr << "converted " << args.oldData << " into " << HostPath(result) << ", the structure of "
            << d.file;
  if (!report.backup.empty()) std::cerr << "; the old file is kept as " << HostPath(report.backup);
  std::cerr << "\n";
}

}  // namespace dynfile_cli
