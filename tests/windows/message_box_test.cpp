// Message boxes on Windows: with the setting on, the run-time's message box is the system's
// own (MessageBoxA), shown on the desktop and answered by the button pressed there; the box is
// recorded as well. The runner gives Wine a virtual display (Xvfb) for it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/runtime/messages.h"
#include "host/runtime/value_stack.h"
#include "runtime/messages.h"

namespace {

// Waits for the box with this caption, reads its text and presses OK. Empty when none came.
std::string PressOkOnTheBox(const char* caption) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    HWND box = ::FindWindowA(nullptr, caption);
    if (box != nullptr) {
      char text[256] = {};
      ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's message
      ::PostMessageA(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    ::Sleep(10);
  }
  return "";
}

TEST(SystemMessageBoxTest, TheSystemShowsTheBoxAndItsAnswerIsTheButtonPressed) {
  host::ClearMessageLog();
  host::SetMessagesQuiet(true);
  host::SetSystemMessageBoxes(true);
  std::string seen;
  std::thread presser([&seen] { seen = PressOkOnTheBox("Varnak Report Writer"); });
  host::PushBytes("1");
  host::PushBytes(std::string("\xFF\x01\x04\x7F", 4));
  host::PushBytes("Varnak Report Writer");
  host::PushBytes("Disk Full");
  int32_t answer = Vrk$MessageBox(1, 0, 0, 0);
  presser.join();
  host::SetSystemMessageBoxes(false);

  EXPECT_EQ(seen, "Disk Full");
  EXPECT_EQ(answer, IDOK);
  ASSERT_EQ(host::MessageLog().size(), 1u);
  EXPECT_TRUE(host::MessageLog()[0].shownBySystem);
  EXPECT_EQ(host::MessageLog()[0].text, "Disk Full");
  EXPECT_EQ(host::StackDepth(), 0u);
}

TEST(SystemMessageBoxTest, WithoutTheSettingTheBoxIsOnlyRecorded) {
  host::ClearMessageLog();
  host::SetMessagesQuiet(true);
  host::SetSystemMessageBoxes(false);
  host::PushBytes("1");
  host::PushBytes(std::string("\xFF\x01\x04\x7F", 4));
  host::PushBytes("Varnak Report Writer");
  host::PushBytes("Recorded only");
  EXPECT_EQ(Vrk$MessageBox(1, 0, 0, 0), 1);
  EXPECT_EQ(::FindWindowA(nullptr, "Varnak Report Writer"), nullptr);
  ASSERT_EQ(host::MessageLog().size(), 1u);
  EXPECT_FALSE(host::MessageLog()[0].shownBySystem);
}

}  // namespace
