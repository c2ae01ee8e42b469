// The host's message boxes: every box shown is recorded in a log that programs and tests can
// read and clear, written to standard error unless the host is told to be quiet, and answered
// with the default button (1).
//
// On Windows a setting (SetSystemMessageBoxes, or the environment variable
// DYNFILE_MESSAGE_BOXES=system) has the box shown by the system's MessageBoxA instead; the box is
// still recorded, and the answer is the button pressed. Where the system can show no window (no
// desktop), the default button is answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  std::string icon;     // the icon code's bytes as pushed
  std::string buttons;  // the buttons number as pushed
  bool systemModal = false;
  bool shownBySystem = false;  // MessageBoxA showed it and answered
};

const std::vector<MessageBoxRecord>& MessageLog();
void ClearMessageLog();
void SetMessagesQuiet(bool quiet);
// Windows only (elsewhere the setting is kept and has no effect).
void SetSystemMessageBoxes(bool on);
bool SystemMessageBoxes();

}  // namespace host
