// Importing a definition through a driver: the driver is asked to describe an existing data
// file ("IMPORTFILE"), the description is laid out as a record, the driver is asked for a
// fresh description of the block so laid out (its file-name request), the names travel from
// the first description to the second, and the second becomes a FILE node with its fields,
// memos, keys and indexes. The conversation runs on a process-wide scratch block: one import
// at a time.
#pragma once

#include <cstdint>

namespace dynfile {

class FileNode;

// Fills the new, empty FILE node from the driver's description of source. Answers 1 on
// success and 0 on failure (the run-time's error code then holds the driver's error).
int32_t ImportThroughDriver(FileNode* file, const char* driverLibrary, const char* source,
                            const char* owner, const char* driverString);

// A reserved word of the 4GL becomes "<kind>_<text>" (kind 0 FILE, 1 FLD, 2 KEY): answers the
// malloc'd text to keep, which is text itself unless it was replaced (then text is freed).
enum ReservedKind { kReservedFile = 0, kReservedField = 1, kReservedKey = 2 };
char* RenameReservedWord(char* text, ReservedKind kind);

}  // namespace dynfile
