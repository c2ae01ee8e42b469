// Helpers for tests that play the 4GL program: push string arguments, call a method, pop the
// result, and check that the value stack is balanced.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "dynfile/dyn_file.h"
#include "host/runtime/messages.h"
#include "host/runtime/value_stack.h"
#include "runtime/error_code.h"

namespace testsupport {

// A DynFile as a program holds one: killed and disposed at the end of its scope (the library
// never frees the object's own storage; the program disposes it).
struct KillAndDispose {
  void operator()(dynfile::DynFile* f) const {
    f->Kill();
    delete f;
  }
};
using DynFilePtr = std::unique_ptr<dynfile::DynFile, KillAndDispose>;
inline DynFilePtr NewDynFile() { return DynFilePtr(CREATEDYNFILE()); }

// A copy of a value. The run-time's blocks are packed, and binding a reference to a misaligned
// member (as EXPECT_EQ does) is undefined: compare Copy(block->member) instead.
template <typename T>
T Copy(T value) {
  return value;
}

inline void Push(std::string_view s) { host::PushBytes(s); }
inline std::string Pop() { return host::PopBytes(); }

// A fixture that starts every test with an empty stack, no error and no messages, and checks
// at the end that the stack is empty and was never popped past its bottom.
class RuntimeTest : public testing::Test {
 protected:
  void SetUp() override {
    host::ClearStack();
    host::ResetStackUnderflows();
    host::ClearMessageLog();
    Vrk$clearerror();
  }
  void TearDown() override {
    EXPECT_EQ(host::StackDepth(), 0u) << "value stack not balanced";
    EXPECT_EQ(host::StackUnderflows(), 0u) << "popped from an empty value stack";
  }
};

}  // namespace testsupport
