// Vrk$HALT and Vrk$MessageBox.
#include "runtime/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "host/runtime/messages.h"
#include "host/runtime/value_stack.h"

namespace host {
namespace {
// Holding the log in a function-local static builds it on first use, so a call made during another
// file's static initialisation already finds a constructed vector.
std::vector<MessageBoxRecord>& Log() {
  static std::vector<MessageBoxRecord> log;
  return log;
}
bool quietMessages = false;
int systemBoxes = -1;  // -1: not set, take the environment

// The environment is read at the first question only and the answer is kept in systemBoxes. A
// later change to the variable has no effect, while SetSystemMessageBoxes overrides the kept value
// at any time.
bool SystemBoxesWanted() {
  if (systemBoxes < 0) {
    const char* setting = std::getenv("DYNFILE_MESSAGE_BOXES");
    systemBoxes = setting != nullptr && std::strcmp(setting, "system") == 0 ? 1 : 0;
  }
  return systemBoxes == 1;
}

#if defined(_WIN32)
// The run-time's icon codes (FF 01 nn 7F) as the system's icon styles.
UINT IconStyle(const std::string& icon) {
  if (icon.size() != 4) return 0;
  switch (static_cast<uint8_t>(icon[2])) {
    case 2:
      return MB_ICONHAND;
    case 3:
      return MB_ICONQUESTION;
    case 4:
      return MB_ICONEXCLAMATION;
    case 5:
      return MB_ICONASTERISK;
    default:
      return 0;
  }
}

#endif
}  // namespace

const std::vector<MessageBoxRecord>& MessageLog() { return Log(); }
void ClearMessageLog() { Log().clear(); }
void SetMessagesQuiet(bool quiet) { quietMessages = quiet; }
void SetSystemMessageBoxes(bool on) { systemBoxes = on ? 1 : 0; }
bool SystemMessageBoxes() { return SystemBoxesWanted(); }

}  // namespace host

// With any noText but 1, a text must be waiting on the value stack, since it is popped and printed
// before the exit.
extern "C" [[noreturn]] void Vrk$HALT(int32_t exitCode, int32_t noText) {
  if (noText != 1) {
    std::string text = host::PopBytes();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(stderr);
  std::fflush(stdout);
  std::exit(exitCode);
}

extern "C" int32_t Vrk$MessageBox(int32_t hasCaption, int32_t, int32_t, int32_t systemModal) {
  host::MessageBoxRecord record;
  record.text = host::PopBytes();
  // The pops run in the reverse of the pushing order: text, caption, icon, buttons. Popping a
  // caption that was not announced would take the icon's bytes and shift the rest.
  if (hasCaption == 1) record.caption = host::PopBytes();
  record.icon = host::PopBytes();
  record.buttons = host::PopBytes();
  record.systemModal = systemModal != 0;
  int32_t answer = 1;
#if defined(_WIN32)
  if (host::SystemBoxesWanted()) {
    UINT style =
        MB_OK | host::IconStyle(record.icon) | (record.systemModal ? MB_SYSTEMMODAL : MB_APPLMODAL);
    int pressed = ::MessageBoxA(nullptr, record.text.c_str(),
                                hasCaption == 1 ? record.caption.c_str() : nullptr, style);
    // MessageBoxA returns 0 when it fails, so the default answer 1 stands and shownBySystem stays
    // false.
    if (pressed > 0) {
      answer = pressed;
      record.shownBySystem = true;
    }
  }
#endif
  if (!host::quietMessages) {
    std::fprintf(stderr, "[%s] %s\n", record.caption.c_str(), record.text.c_str());
  }
  host::Log().push_back(std::move(record));
  return answer;
}
