// CONVERTFILESTRUCTURE: copies every record of an existing SPANDREX file (the old file) into a
// file declared with a new record structure (the new file). New fields take the old fields of
// the same label and the values of the caller's assignments ("TARGET = expression" over the old
// fields, bound as OLD:label); the new file's keys are built; and when asked, or when the new
// file has the old file's own name, the new file takes the old one's place and the old file is
// kept under a backup name ($0..., $1..., ...).
//
// Failures stop the procedure after a message box titled with what failed (none when quiet);
// the run-time's error code keeps the failed operation's error. The old file is never changed:
// it stays under its own name, or under its backup name once the new file has taken its place.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/file_blocks.h"
#include "runtime/platform.h"
#include "runtime/queues.h"

// newFile: the new file's FileBlock (its structure and name). assignments: a queue whose entries
// begin with a 256-character "target = expression". oldName: the old file's name (pointer and
// length). owner, options: the old file's owner and driver options; null when omitted. replace:
// non-zero puts the new file in the old one's place when the names differ. quiet: non-zero shows
// no message boxes.
extern "C" DYNFILE_EXPORT void CONVERTFILESTRUCTURE(FileBlock* newFile, QueueBlock* assignments,
                                                    const char* oldName, uint32_t oldNameLength,
                                                    const char* owner, uint32_t ownerLength,
                                                    const char* options, uint32_t optionsLength,
                                                    int32_t replace, int32_t quiet);

namespace dynfile {

// What the last CONVERTFILESTRUCTURE of the process left, for a program that shows the user
// where the data is (the procedure itself reports only through its message boxes and the error
// code). Names are in the run-time's form; empty when they do not apply.
struct ConversionReport {
  std::string phase;    // the title of the check that failed ("Cannot Rename File")
  std::string message;  // the text of its message box (also made when quiet)
  std::string backup;   // the name the old file was kept under, once renamed
  std::string newData;  // the new data, when it was left under a name other than the result's
};

const ConversionReport& LastConversionReport();

}  // namespace dynfile
