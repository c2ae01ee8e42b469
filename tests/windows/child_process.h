// Runs this test program again as a second process, with only the tests that filter names
// (--gtest_filter; disabled tests run too), and waits for it. Its environment is this
// process's, so a caller passes what the child needs in environment variables set before.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace wintest {

// The child's exit code; -1 when it could not be started or was stopped after timeoutMs.
inline int RunSelf(const std::string& filter, DWORD timeoutMs = 60000) {
  char self[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n == sizeof self) return -1;
  std::string line =
      std::string("\"") + self + "\" --gtest_also_run_disabled_tests --gtest_filter=" + filter;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.hProcess, &code)) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 10000);
    code = static_cast<DWORD>(-1);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace wintest
