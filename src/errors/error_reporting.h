// The library's routines for trouble outside the run-time's error code: internal errors and
// exhausted limits (fatal: the program ends with exit code 99), failures of the operating
// system's file functions (shown to the user), and the dictionary reader's messages. Every
// message box shown here has the caption "Varnak Report Writer".
#pragma once

#include <cstdint>

namespace dynfile {

inline constexpr const char* kMessageCaption = "Varnak Report Writer";
inline constexpr int32_t kFatalExitCode = 99;

// Message box styles (the icon is chosen by style & 0xF0).
enum MessageStyle : uint32_t {
  kStyleIconStop = 0x10,
  kStyleIconQuestion = 0x20,
  kStyleIconExclamation = 0x30,
  kStyleIconInformation = 0x40,
  kStyleSystemModal = 0x1000,
};

// Clears the error code, shows the text (none when null) and ends the program with code 99.
[[noreturn]] void StopWithMessage(const char* text);
// "Internal Error: " and the text, then StopWithMessage.
[[noreturn]] void ReportInternalError(const char* text);
// "System Error #" and the number, then StopWithMessage.
[[noreturn]] void ReportSystemError(int32_t number);

// Shows the text in a message box with the arrow cursor, then puts the old cursor back.
void ShowMessage(const char* text);
// The run-time's message box: text, caption (null: none), buttons number and style.
int32_t ShowMessageBox(const char* text, const char* caption, int32_t number, uint32_t style);

// Shows the failure of an operating-system file function: code is an errno value; nothing
// happens for 0. prefix and fileName may be null.
void ReportOsError(int32_t code, const char* prefix, const char* fileName);
// The text ReportOsError shows (empty for code 0).
void FormatOsError(int32_t code, const char* prefix, const char* fileName, char* out,
                   uint32_t capacity);

// Removes a file. Success, or a file that does not exist, gives 1; any other failure is shown
// with ReportOsError and gives 0.
int32_t DeleteFileReporting(const char* fileName);

}  // namespace dynfile
