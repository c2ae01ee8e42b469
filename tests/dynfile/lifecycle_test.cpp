// The dynamic-file object's life cycle and its calling convention on a fresh object.
#include <gtest/gtest.h>

#include "dynfile/dyn_file.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

class LifecycleTest : public testsupport::RuntimeTest {};

TEST_F(LifecycleTest, TwoObjectsAreIndependent) {
  testsupport::DynFilePtr a = testsupport::NewDynFile();
  testsupport::DynFilePtr b = testsupport::NewDynFile();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->FileBlockOf(), nullptr);
  EXPECT_EQ(a->dead, 0);
  // Kill sets the object's dead flag and does not free it, so the flag can still be read through
  // the pointer.
  a->Kill();
  EXPECT_EQ(a->dead, 1);
  EXPECT_EQ(b->dead, 0);
}

TEST_F(LifecycleTest, NeedsSlotsOnAFreshObjectSetError37AndKeepTheStackBalanced) {
  testsupport::DynFilePtr f = testsupport::NewDynFile();
  // The name is FieldNumber's argument, taken from the stack.
  Push("Name");
  EXPECT_EQ(f->FieldNumber(), 0);
  EXPECT_EQ(Vrk$ERRORCODE(), 37);

  // Cleared so that the next check sees only the code set by FileName.
  Vrk$clearerror();
  f->FileName();
  EXPECT_EQ(Vrk$ERRORCODE(), 37);
  EXPECT_EQ(Pop(), "");

  Vrk$clearerror();
  // Asking for the block is allowed without a definition: the answer is null and no error is set.
  EXPECT_EQ(f->FileBlockOf(), nullptr);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
}

}  // namespace
