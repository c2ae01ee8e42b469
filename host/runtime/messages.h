// The host's message boxes: every box shown is recorded in a log that programs and tests can
// read and clear, written to standard error unless the host is told to be quiet, and answered
// with the default button (1).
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
};

const std::vector<MessageBoxRecord>& MessageLog();
void ClearMessageLog();
void SetMessagesQuiet(bool quiet);

}  // namespace host
