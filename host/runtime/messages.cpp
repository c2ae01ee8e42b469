// Vrk$HALT and Vrk$MessageBox.
#include "runtime/messages.h"

#include <cstdio>
#include <cstdlib>

#include "host/runtime/messages.h"
#include "host/runtime/value_stack.h"

namespace host {
namespace {
std::vector<MessageBoxRecord>& Log() {
  static std::vector<MessageBoxRecord> log;
  return log;
}
bool quietMessages = false;
}  // namespace

const std::vector<MessageBoxRecord>& MessageLog() { return Log(); }
void ClearMessageLog() { Log().clear(); }
void SetMessagesQuiet(bool quiet) { quietMessages = quiet; }

}  // namespace host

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
  if (hasCaption == 1) record.caption = host::PopBytes();
  record.icon = host::PopBytes();
  record.buttons = host::PopBytes();
  record.systemModal = systemModal != 0;
  if (!host::quietMessages) {
    std::fprintf(stderr, "[%s] %s\n", record.caption.c_str(), record.text.c_str());
  }
  host::Log().push_back(std::move(record));
  return 1;
}
