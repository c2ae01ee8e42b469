// A driver's text for an error that is not a file-system error: it belongs to the error it was
// set with and to no later one, so that a program never shows a stale reason.
#include <gtest/gtest.h>

#include <string>

#include "host/runtime/error_state.h"
#include "runtime/error_code.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::Pop;

class ErrorTextTest : public testsupport::RuntimeTest {};

TEST_F(ErrorTextTest, TextBelongsToTheErrorItWasSetWith) {
  host::SetErrorWithText(kErrNotSupported, "the X driver does not support memos");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  EXPECT_EQ(host::CurrentErrorText(), "the X driver does not support memos");
  Vrk$FILEERRORMSG();
  EXPECT_EQ(Pop(), "the X driver does not support memos");
  Vrk$FILEERRORCODE();
  EXPECT_EQ(Pop(), "");
  // Setting the same code again (a caller that keeps the error) keeps the text.
  Vrk$seterror(kErrNotSupported);
  EXPECT_EQ(host::CurrentErrorText(), "the X driver does not support memos");

  // Another code leaves it behind, and the old code coming back does not revive it.
  Vrk$seterror(kErrNone);
  EXPECT_EQ(host::CurrentErrorText(), "");
  Vrk$seterror(kErrNotSupported);
  EXPECT_EQ(host::CurrentErrorText(), "");
}

TEST_F(ErrorTextTest, NextStatementAndClearingLeaveTheTextBehind) {
  host::SetErrorWithText(kErrNotSupported, "refused");
  host::ForgetErrorText();  // the next driver statement begins and answers the same code
  Vrk$seterror(kErrNotSupported);
  EXPECT_EQ(host::CurrentErrorText(), "");

  host::SetFileError(5, "disk on fire");
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
  EXPECT_EQ(host::CurrentErrorText(), "disk on fire");
  Vrk$clearerror();
  EXPECT_EQ(host::CurrentErrorText(), "");
  EXPECT_EQ(host::FileErrorMessage(), "");
}

}  // namespace
