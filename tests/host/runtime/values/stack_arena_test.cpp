// The value stack keeps its strings' bytes in one arena: values of every kind interleave, the
// arena grows under pushes of any size, and bytes of a popped value can be pushed again.
#include <gtest/gtest.h>

#include <string>

#include "host/runtime/value_stack.h"
#include "runtime/value_stack.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Pop;
using testsupport::Push;

class StackArenaTest : public testsupport::RuntimeTest {};

TEST_F(StackArenaTest, ValuesOfEveryKindComeBackInOrderAcrossGrowth) {
  std::string big(100000, 'b');
  big[0] = '\0';
  Push("first");
  Vrk$PushLong(-7);
  Push(big);
  Vrk$PushReal(2.5);
  Push("");
  Push(big + big);
  EXPECT_EQ(host::StackDepth(), 6u);
  EXPECT_EQ(Pop(), big + big);
  EXPECT_EQ(Pop(), "");
  EXPECT_EQ(Vrk$PopReal(), 2.5);
  EXPECT_EQ(Pop(), big);
  EXPECT_EQ(Vrk$PopLong(), -7);
  EXPECT_EQ(Pop(), "first");
}

TEST_F(StackArenaTest, APoppedViewCanBePushedAgainEvenWhenTheArenaGrows) {
  std::string text(5000, 'x');
  Push(text);
  std::string_view popped = host::PopView();
  Push(std::string(1 << 20, 'y'));  // takes the popped bytes' place and grows the arena
  EXPECT_EQ(Pop().size(), 1u << 20);

  Push(text);
  popped = host::PopView();
  host::PushBytes(popped);  // the source lies inside the arena itself
  Push(std::string(200000, 'z'));
  EXPECT_EQ(Pop().size(), 200000u);
  EXPECT_EQ(Pop(), text);

  DynStr copy;
  Push("abc");
  Push("defgh");
  copy.PopString();
  copy.PushString();
  EXPECT_EQ(Pop(), "defgh");
  EXPECT_EQ(Pop(), "abc");
}

}  // namespace
