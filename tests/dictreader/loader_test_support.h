// Helpers of the loader's tests: the fixture dictionaries, loading into a fresh root, the
// messages shown, and a count of live heap blocks made with new (to show that a failed load
// leaves nothing behind).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictreader/dict_loader.h"
#include "dictreader/password_blocks.h"
#include "host/runtime/messages.h"
#include "host/runtime/os_paths.h"
#include "model/dictionary_root.h"
#include "model/library_settings.h"

namespace readertest {

inline std::string FixturePath(const std::string& name) {
  return host::ToRuntimePath(std::string(DYNFILE_FIXTURES) + "/dictionaries/" + name);
}

struct Loaded {
  std::unique_ptr<dynfile::DictionaryRoot> root = std::make_unique<dynfile::DictionaryRoot>();
  bool ok = false;
};

inline Loaded LoadPath(const std::string& runtimePath, const char* password = nullptr) {
  Loaded l;
  l.ok = dynfile::LoadFile(l.root.get(), runtimePath.c_str(), password);
  return l;
}

inline Loaded LoadText(const std::string& text) {
  Loaded l;
  l.ok = dynfile::ReadFileText(l.root.get(), text.data(), uint32_t(text.size()));
  return l;
}

inline std::vector<std::string> Messages() {
  std::vector<std::string> texts;
  for (const host::MessageBoxRecord& r : host::MessageLog()) texts.push_back(r.text);
  return texts;
}

// Live blocks made by operator new in this test program (allocation_counter.cpp), or -1
// when the count is not kept (under AddressSanitizer, whose leak check stands in for it).
long LiveAllocations();

// Every test of the loader starts with no messages, the library settings as at start and no
// password slots set, and puts them back so at the end.
class LoaderTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    host::ClearMessageLog();
    dynfile::ResetLibrarySettings();
    dynfile::SetCallerPassword(nullptr);
    dynfile::SetDefaultLibraryPassword("");
  }
};

}  // namespace readertest
