// Fatal stops, message boxes and operating-system error texts.
#include "errors/error_reporting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/error_code.h"
#include "runtime/messages.h"
#include "runtime/os_files.h"
#include "runtime/value_stack.h"
#include "runtime/windows_api.h"

namespace dynfile {
namespace {

constexpr const char* kOsErrorTexts[20] = {
    "DOS Error ",
    "Invalid Function",
    "File Not Found",
    "Path Not Found",
    "Too Many Open Files",
    "Access Denied",
    "Invalid Handle",
    "Memory Corrupted",
    "Insufficient Memory",
    "Invalid Memory Block",
    "Invalid Environment",
    "Invalid Format",
    "Invalid Access",
    "Invalid Data",
    "Disk Full",
    "Invalid Drive",
    "Invalid Operation For Current Directory",
    "Not Same Device",
    "No More Files",
    "Internal Error ",
};

// The icon codes of the run-time's message box, by style & 0xF0.
void PushIcon(uint32_t style) {
  // Only the third byte varies. A style of 0x1030 is masked to 0x30 and gives 0x04, while 0x40 or
  // no icon bits leave the 0x05 set here.
  char icon[4] = {'\xFF', '\x01', '\x05', '\x7F'};
  switch (style & 0xF0) {
    case 0x10:
      icon[2] = 0x02;
      break;
    case 0x20:
      icon[2] = 0x03;
      break;
    case 0x30:
      icon[2] = 0x04;
      break;
    default:
      break;
  }
  Vrk$PushString(icon, 4);
}

// Appends text to a bounded buffer; never writes past capacity - 1 and keeps it terminated.
void Append(char* out, uint32_t capacity, uint32_t* used, const char* text) {
  if (text == nullptr || capacity == 0) return;
  size_t n = std::strlen(text);
  // One byte is held back for the terminator: with a capacity of 64 and 60 used, 3 characters
  // still fit and a longer text is cut. *used must not exceed capacity - 1, or the unsigned
  // subtraction wraps; each call keeps that true for the next.
  if (n > capacity - 1 - *used) n = capacity - 1 - *used;
  std::memcpy(out + *used, text, n);
  *used += static_cast<uint32_t>(n);
  out[*used] = '\0';
}

}  // namespace

void StopWithMessage(const char* text) {
  Vrk$clearerror();
  Vrk$PushCString(text ? text : "");
  // An empty string is pushed even for a null text, so the stack holds one entry either way; the
  // last argument tells the two cases apart.
  Vrk$HALT(kFatalExitCode, text == nullptr ? 1 : 0);
}

void ReportInternalError(const char* text) {
  char message[512];
  std::snprintf(message, sizeof message, "Internal Error: %s", text ? text : "");
  StopWithMessage(message);
}

void ReportSystemError(int32_t number) {
  // The old cursor is not kept, unlike in ShowMessage, because StopWithMessage does not return.
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  char message[64];
  std::snprintf(message, sizeof message, "System Error #%ld", static_cast<long>(number));
  StopWithMessage(message);
}

int32_t ShowMessageBox(const char* text, const char* caption, int32_t number, uint32_t style) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(number));
  Vrk$PushCString(digits);
  PushIcon(style);
  // A null caption is not pushed at all. The first argument of Vrk$MessageBox reports whether it
  // is there, so both tests must stay alike or the stack and the call disagree.
  if (caption != nullptr) Vrk$PushCString(caption);
  Vrk$PushCString(text ? text : "");
  return Vrk$MessageBox(caption != nullptr ? 1 : 0, 0, 0, (style & kStyleSystemModal) ? 1 : 0);
}

void ShowMessage(const char* text) {
  HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  ShowMessageBox(text, kMessageCaption, 1, kStyleIconExclamation);
  SetCursor(previous);
}

void FormatOsError(int32_t code, const char* prefix, const char* fileName, char* out,
                   uint32_t capacity) {
  if (out == nullptr || capacity == 0) return;
  out[0] = '\0';
  if (code == 0) return;
  uint32_t entry;
  // Tested ahead of the range check, which would otherwise send 240 to entry 19. Codes from 19 to
  // 128 other than 99, and negative ones, end at entry 0.
  if (code == 99 || code == 240) {
    entry = 14;
  } else if (code > 128) {
    entry = 19;
  } else if (code >= 1 && code <= 18) {
    entry = static_cast<uint32_t>(code);
  } else {
    entry = 0;
  }
  uint32_t used = 0;
  Append(out, capacity, &used, prefix);
  Append(out, capacity, &used, kOsErrorTexts[entry]);
  // These two texts end in a blank that the number follows: 25 gives "DOS Error 25" and 200 gives
  // "Internal Error 200".
  if (entry == 0 || entry == 19) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(code));
    Append(out, capacity, &used, digits);
  }
  if (fileName != nullptr && fileName[0] != '\0') {
    Append(out, capacity, &used, "\nFile: ");
    Append(out, capacity, &used, fileName);
  }
}

void ReportOsError(int32_t code, const char* prefix, const char* fileName) {
  if (code == 0) return;
  char text[1024];
  FormatOsError(code, prefix, fileName, text, sizeof text);
  ShowMessage(text);
}

int32_t DeleteFileReporting(const char* fileName) {
  errno = 0;
  if (Vrk$remove(fileName ? fileName : "") == 0) return 1;
  // Copied before anything else runs, since the calls made while reporting may change errno.
  int32_t code = errno;
  if (code == ENOENT) return 1;
  ReportOsError(code, "Delete File: ", fileName);
  return 0;
}

}  // namespace dynfile
