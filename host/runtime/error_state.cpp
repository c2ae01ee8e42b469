// The run-time's error code and the table of the codes' texts.
#include "host/runtime/error_state.h"

#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace {

int32_t currentCode = 0;
// The driver's own code behind the current failure, 0 when there is none. Vrk$seterror leaves it
// alone, so it can outlive the error it came with until a setter below or Vrk$clearerror replaces
// it.
int32_t fileErrorCode = 0;
// The error code that FileMessage() was set with, while it is still the current one's text
// (0: the message belongs to no current error).
int32_t messageCode = 0;
// Built on first use, so a caller running during static initialization still finds a constructed
// string.
std::string& FileMessage() {
  static std::string message;
  return message;
}

struct CodeText {
  int32_t code;
  const char* text;
};

constexpr CodeText kCodeTexts[] = {
    {kErrNone, "No Error"},
    {kErrFileNotFound, "File Not Found"},
    {kErrPathNotFound, "Path Not Found"},
    {kErrTooManyOpenFiles, "Too Many Open Files"},
    {kErrAccessDenied, "Access Denied"},
    {kErrNoMemory, "Insufficient Memory"},
    {kErrFileLocked, "File Is Locked"},
    {kErrRecordNotAvailable, "Record Not Available"},
    {kErrRecordNotFound, "Record Not Found"},
    {kErrFileNotOpen, "File Not Open"},
    {kErrDuplicateKey, "Creates Duplicate Key"},
    {kErrInvalidFileName, "Invalid Filename"},
    {kErrInvalidRecordDeclaration, "Invalid Record Declaration"},
    {kErrFileAlreadyOpen, "File Already Open"},
    {kErrDefinitionCannotBeMade, "File Definition Cannot Be Made"},
    {kErrTransactionActive, "Transaction Already Active"},
    {kErrNoTransaction, "No Transaction Active"},
    {kErrNoSuchField, "No Such Field"},
    {kErrInvalidPassword, "Invalid Password"},
    {kErrNotSupported, "Function Not Supported"},
    {kErrFileSystem, "File System Error"},
    {kErrBadExpression, "Invalid Expression"},
    {kErrUnknownName, "Unknown Name In Expression"},
    {kErrValueChanged, "Value Does Not Fit Its Field"},
};

}  // namespace

const char* ErrorCodeText(int32_t code) {
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) return entry.text;
  }
  return "Unknown Error";
}

namespace host {

// Tying the text to kErrFileSystem lets CurrentErrorText return it for as long as that code stays
// current.
void SetFileError(int32_t driverCode, const std::string& message) {
  currentCode = kErrFileSystem;
  fileErrorCode = driverCode;
  FileMessage() = message;
  messageCode = kErrFileSystem;
}

// Zeroing the driver code makes Vrk$FILEERRORCODE push an empty string while Vrk$FILEERRORMSG
// still gives the text.
void SetErrorWithText(int32_t code, const std::string& message) {
  currentCode = code;
  fileErrorCode = 0;
  FileMessage() = message;
  messageCode = code;
}

std::string CurrentErrorText() {
  // The test against 0 matters: with no error current and no text tied, both codes are 0 and would
  // match, handing out a stale message.
  return messageCode != 0 && messageCode == currentCode ? FileMessage() : std::string();
}

// Drops only the tie. The text itself stays readable through FileErrorMessage and
// Vrk$FILEERRORMSG, and the current code is unchanged.
void ForgetErrorText() { messageCode = 0; }

int32_t FileErrorCode() { return fileErrorCode; }
const std::string& FileErrorMessage() { return FileMessage(); }

}  // namespace host

extern "C" void Vrk$seterror(int32_t code) {
  currentCode = code;
  // Raising the same code again keeps its text; a different code unties it for good. After
  // SetErrorWithText(kErrNotSupported, ...), setting kErrAccessDenied and then kErrNotSupported
  // again leaves CurrentErrorText empty.
  if (code != messageCode) messageCode = 0;
}

extern "C" void Vrk$clearerror() {
  currentCode = 0;
  fileErrorCode = 0;
  FileMessage().clear();
  messageCode = 0;
}

extern "C" int32_t Vrk$ERRORCODE() { return currentCode; }

extern "C" void Vrk$ERROR() { Vrk$PushCString(ErrorCodeText(currentCode)); }

extern "C" void Vrk$FILEERRORCODE() {
  if (fileErrorCode == 0) {
    Vrk$PushCString("");
  } else {
    Vrk$PushLong(fileErrorCode);
  }
}

extern "C" void Vrk$FILEERRORMSG() { Vrk$PushCString(FileMessage().c_str()); }
