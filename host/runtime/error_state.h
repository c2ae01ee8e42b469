// The host's error state beyond the run-time's calls: drivers report their own failures here
// (which sets error 90 with the driver's code and message).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Sets error 90 and keeps the driver's code and message for Vrk$FILEERRORCODE/MSG.
void SetFileError(int32_t driverCode, const std::string& message);
int32_t FileErrorCode();
const std::string& FileErrorMessage();

// Sets the error code with a driver's own text on what it refused or could not do (a
// definition it cannot take answers "function not supported", and the text says what and
// which driver). Vrk$FILEERRORMSG gives the text; Vrk$FILEERRORCODE gives no code.
void SetErrorWithText(int32_t code, const std::string& message);
// The driver's text that belongs to the current error code: the one set with it by
// SetErrorWithText or SetFileError in the last driver statement, else empty. A later error
// code, a cleared error or the next driver statement leaves it behind.
std::string CurrentErrorText();
// A driver statement begins: texts set before it no longer belong to the error it answers.
void ForgetErrorText();

}  // namespace host
