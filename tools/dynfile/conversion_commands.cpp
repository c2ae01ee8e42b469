// import and convert: a data file described by its own driver, and a data file copied into a
// new record structure.
#include <cstring>
#include <iostream>
#include <string>

#include "convert/convert_file_structure.h"
#include "runtime/error_code.h"
#include "runtime/queues.h"
#include "tools/dynfile/commands.h"
#include "tools/dynfile/session.h"

namespace dynfile_cli {

void ImportData(const ImportArgs& args) {
  DynFileHandle f;
  TakeMessages();
  PushArgs({RuntimePath(args.data), args.driver, args.owner, ""});
  f->ImportDefinition(0);
  if (!f->Ready()) throw CliError(args.data, FailureReason());
  f->DefinitionText();
  std::string text = PopResult();
  std::cout << text;
  if (!text.empty() && text.back() != '\n') std::cout << "\r\n";
}

void ConvertData(const ConvertArgs& args) {
  const DictionaryArgs& d = args.dictionary;
  DynFileHandle f;
  OpenDictionary(f, d.dictionary, d.password);
  int32_t n = FindFile(f, d.file, d.dictionary);
  LoadDefinition(f, n, d.dataName, d.file);

  // The assignments as a 4GL program queues them: a 256-character text per entry.
  QueueBlock* queue = Vrk$NEWqueue(kAssignTextSize);
  if (queue == nullptr) throw CliError("convert", "out of memory");
  for (const std::string& assignment : args.assignments) {
    if (assignment.size() > kAssignTextSize) {
      Vrk$DISPOSEqueue(queue);
      throw CliError("--assign", "longer than " + std::to_string(kAssignTextSize) +
                                     " characters: " + assignment);
    }
    char entry[kAssignTextSize];
    std::memset(entry, ' ', sizeof entry);
    std::memcpy(entry, assignment.data(), assignment.size());
    Vrk$ADDqueue(queue, entry);
  }

  std::string old = RuntimePath(args.oldData);
  TakeMessages();
  Vrk$clearerror();
  CONVERTFILESTRUCTURE(
      f->FileBlockOf(), queue, old.data(), static_cast<uint32_t>(old.size()),
      args.owner.empty() ? nullptr : args.owner.data(), static_cast<uint32_t>(args.owner.size()),
      args.options.empty() ? nullptr : args.options.data(),
      static_cast<uint32_t>(args.options.size()), args.replace ? 1 : 0, args.quiet ? 1 : 0);
  Vrk$DISPOSEqueue(queue);
  if (Vrk$ERRORCODE() != 0) throw CliError("convert " + args.oldData, FailureReason());
  std::cout << "converted " << old << " into the structure of " << d.file << "\n";
}

}  // namespace dynfile_cli
