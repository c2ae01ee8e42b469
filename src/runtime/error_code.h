// The run-time's error code, and the codes used on this machine with their texts. 0 is no
// error. A driver or file-system failure is code 90 with the driver's own code and text, read
// through Vrk$FILEERRORCODE and Vrk$FILEERRORMSG.
//
// Implemented by the run-time (the host on this machine); declarations only.
#pragma once

#include <cstdint>

enum ErrorCode : int32_t {
  kErrNone = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrNoMemory = 8,
  kErrFileLocked = 32,          // another process holds the file; waited the busy timeout
  kErrRecordNotAvailable = 33,  // no next or previous record: the end or start of the file
  kErrRecordNotFound = 35,      // GET found no record with that key value
  kErrFileNotOpen = 37,         // also: a DynFile method that needs a definition has none
  kErrDuplicateKey = 40,
  kErrInvalidFileName = 45,
  kErrInvalidRecordDeclaration = 47,
  kErrFileAlreadyOpen = 52,
  kErrDefinitionCannotBeMade = 53,
  kErrTransactionActive = 56,  // a transaction frame is already open
  kErrNoTransaction = 57,      // COMMIT or ROLLBACK without an open frame
  kErrNoSuchField = 75,
  kErrInvalidPassword = 86,  // the file's owner (its password or key) is wrong or missing
  kErrNotSupported = 80,
  kErrFileSystem = 90,  // driver or file-system error; see Vrk$FILEERRORCODE
  kErrBadExpression = 800,
  kErrUnknownName = 801,
  kErrValueChanged = 802,  // an assignment changed the value (only while lossless assignment is on)
};

// The text of a code ("File Not Open" for 37); "Unknown Error" for a code not listed.
const char* ErrorCodeText(int32_t code);

extern "C" {
void Vrk$seterror(int32_t code);
void Vrk$clearerror();
int32_t Vrk$ERRORCODE();
// Push the text of the current error code, the driver's error code (as text) and the driver's
// error message.
void Vrk$ERROR();
void Vrk$FILEERRORCODE();
void Vrk$FILEERRORMSG();
}
