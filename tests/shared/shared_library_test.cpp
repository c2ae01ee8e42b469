// The shared library as a program uses it: loaded by name, CREATEDYNFILE found by name, the
// object driven through its method table. Nothing but the exports leaves the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "dynfile/dyn_file.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_blocks.h"

namespace {

using testsupport::Pop;

class SharedLibraryTest : public testsupport::RuntimeTest {};

TEST_F(SharedLibraryTest, LoadsAndHandsOutWorkingObjects) {
  void* library = dlopen(DYNFILE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Create = void* (*)();
  auto create = reinterpret_cast<Create>(dlsym(library, "CREATEDYNFILE"));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(dlsym(library, "DynFileLibraryEntry"), nullptr);
  EXPECT_EQ(dlsym(library, "_ZN7dynfile14ComputePrefixERK9FileBlockR16class_descriptor"), nullptr);

  testsupport::TestBlock block("C:\\DATA\\ORDERS.DAT", [](dynfile::FileBlockBuilder& w) {
    w.AddSimple(kTypeLong, "ORD:Id", nullptr);
  });
  void* object = create();
  ASSERT_NE(object, nullptr);
  void** table = *static_cast<void***>(object);
  reinterpret_cast<void (*)(void*, FileBlock*)>(table[8])(object, block.get());  // SetDefinition
  reinterpret_cast<void (*)(void*)>(table[12])(object);                          // Prefix
  EXPECT_EQ(Pop(), "ORD");
  reinterpret_cast<void (*)(void*)>(table[14])(object);  // Kill
  ::operator delete(object);
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
