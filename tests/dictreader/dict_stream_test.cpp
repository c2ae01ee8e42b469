// DictStream on plain and protected files, and the two line sources.
#include "dictreader/dict_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictreader/line_source.h"
#include "tests/dictreader/reader_test_support.h"
#include "tools/protect/protected_library.h"

namespace {

using namespace dynfile;
using readertest::TempFile;

// Every character up to the first Ctrl-Z, and whether reading on gives Ctrl-Z again.
std::string ReadAll(DictStream& stream, bool* endRepeats = nullptr) {
  // On an empty file the first ReadChar already returns false, so the check below relies on
  // ReadChar storing the end character in c even when it fails.
  std::string out;
  char c;
  while (stream.ReadChar(&c)) out += c;
  EXPECT_EQ(c, kEndOfText);
  if (endRepeats) {
    *endRepeats = true;
    for (int i = 0; i < 3; ++i)
      *endRepeats = *endRepeats && !stream.ReadChar(&c) && c == kEndOfText;
  }
  return out;
}

// The letters a to w repeat every 23 characters, which does not divide 16384, so a buffer
// delivered twice or out of order shifts the letters and breaks the comparison. The pattern holds
// no line feed or Ctrl-Z.
std::string Pattern(size_t n) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 23);
  return s;
}

class StreamTest : public testing::Test {
 protected:
  void TearDown() override {
    // Both passwords stay set beyond the test that sets them, so they are put back here; otherwise
    // a later test could open a file with a password left by an earlier one.
    SetCallerPassword(nullptr);
    SetDefaultLibraryPassword("");
  }
};

TEST_F(StreamTest, PlainFilesAroundTheBufferSizeEndExactlyAtTheirLastByte) {
  // 16384 is the buffer size: one byte less, exactly one buffer and one byte more test the step to
  // the next buffer, and exact multiples must end without delivering old bytes again. The last
  // size, 32775, stops 7 bytes into a third buffer.
  for (size_t size : {size_t(0), size_t(1), size_t(79), size_t(80), size_t(16383), size_t(16384),
                      size_t(16385), size_t(2 * 16384), size_t(2 * 16384 + 7)}) {
    std::string text = Pattern(size);
    TempFile file("plain.txd", text);
    DictStream stream;
    ASSERT_TRUE(stream.Open(file.runtimePath().c_str(), PasswordCallback)) << size;
    EXPECT_FALSE(stream.protectedFile());
    bool repeats = false;
    EXPECT_EQ(ReadAll(stream, &repeats), text) << size;
    EXPECT_TRUE(repeats) << size;
  }
}

TEST_F(StreamTest, CtrlZInsideAPlainFileEndsTheTextButReadingGoesOn) {
  // The literal is split because \x takes as many hex digits as follow, and c and d are hex
  // digits. The length 5 counts a, b, Ctrl-Z, c and d.
  TempFile file("ctrlz.txd", std::string("ab\x1a"
                                         "cd",
                                         5));
  DictStream stream;
  ASSERT_TRUE(stream.Open(file.runtimePath().c_str(), PasswordCallback));
  EXPECT_EQ(ReadAll(stream), "ab");
  // The first call consumed the Ctrl-Z at offset 2, so this one starts at offset 3 and stops at
  // the real end of the file.
  EXPECT_EQ(ReadAll(stream), "cd");
}

TEST_F(StreamTest, MissingOrEmptyNameFailsAndAClosedStreamDeliversTheEnd) {
  DictStream stream;
  EXPECT_FALSE(stream.Open("", PasswordCallback));
  EXPECT_FALSE(stream.Open(nullptr, PasswordCallback));
  EXPECT_FALSE(stream.Open("\\no\\such\\dir\\file.txr", PasswordCallback));
  // The stream is still closed after three failed opens. Starting from x proves that ReadChar
  // itself stores the end character.
  char c = 'x';
  EXPECT_FALSE(stream.ReadChar(&c));
  EXPECT_EQ(c, kEndOfText);
}

TEST_F(StreamTest, ProtectedLibraryOpensOnlyWithItsPassword) {
  std::string text = Pattern(40000) + "\r\nEND\r\n";
  TempFile file("locked.txr", protect::ProtectLibraryText(text, "Sesame"));
  struct Case {
    const char* password;
    bool opens;
  } cases[] = {{"Sesame", true}, {"sesame", false}, {"Sesame!", false},
               {nullptr, false}, {"", false},       {"\x01", false}};
  for (const Case& c : cases) {
    SetCallerPassword(c.password);
    DictStream stream;
    EXPECT_EQ(stream.Open(file.runtimePath().c_str(), PasswordCallback), c.opens)
        << (c.password ? c.password : "(none)");
    if (c.opens) {
      EXPECT_TRUE(stream.protectedFile());
      bool repeats = false;
      EXPECT_EQ(ReadAll(stream, &repeats), text);  // the Ctrl-Z padding ends the text
      EXPECT_TRUE(repeats);
    }
  }
}

uint32_t gRealCalls = 0;
bool CountingCallback(uint32_t n, std::string* password) {
  ++gRealCalls;
  return PasswordCallback(n, password);
}

TEST_F(StreamTest, NoPasswordTriesTheDefaultPasswordOnly) {
  SetDefaultLibraryPassword("#");
  TempFile byDefault("default.txr", protect::ProtectLibraryText("[FILES]\n", "#"));
  TempFile other("other.txr", protect::ProtectLibraryText("[FILES]\n", "other"));
  DictStream stream;
  gRealCalls = 0;
  ASSERT_TRUE(stream.Open(byDefault.runtimePath().c_str(), CountingCallback));
  EXPECT_EQ(ReadAll(stream), "[FILES]\n");
  EXPECT_EQ(gRealCalls, 1u);
  gRealCalls = 0;
  EXPECT_FALSE(stream.Open(other.runtimePath().c_str(), CountingCallback));
  EXPECT_EQ(gRealCalls, 2u);  // the default password, then the prompt that cancels
}

// Counts the callback's calls, answering with a fixed list of passwords.
std::vector<std::string> gOffered;
uint32_t gCalls = 0;
// The try number n counts from 0 and is the index into gOffered. A number past the end of the list
// returns false, which makes Open give up.
bool ScriptedCallback(uint32_t n, std::string* password) {
  ++gCalls;
  if (n >= gOffered.size()) return false;
  *password = gOffered[n];
  return true;
}

TEST_F(StreamTest, AWrongPasswordAsksAgainWithTheNextTryNumber) {
  TempFile file("retry.txr", protect::ProtectLibraryText("body", "third"));
  gOffered = {"first", "second", "third"};
  gCalls = 0;
  DictStream stream;
  ASSERT_TRUE(stream.Open(file.runtimePath().c_str(), ScriptedCallback));
  EXPECT_EQ(gCalls, 3u);
  EXPECT_EQ(ReadAll(stream), "body");
  gOffered = {"first"};
  gCalls = 0;
  EXPECT_FALSE(stream.Open(file.runtimePath().c_str(), ScriptedCallback));
  // Try 0 offers the wrong password and try 1 finds the list used up, which makes two calls before
  // Open fails.
  EXPECT_EQ(gCalls, 2u);
}

TEST_F(StreamTest, DamagedOrShortHeadersAreReadAsPlainText) {
  std::string full = protect::ProtectLibraryText("text", "pw");
  std::string noZero = full;
  // The signature text fills offsets 0 to 11 and its Ctrl-Z offset 12, so the 0 byte sits at
  // offset 13. Changing this one byte is enough to have the whole file read as plain text.
  noZero[13] = ' ';
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated header", full.substr(0, 50)},
      {"79 bytes", full.substr(0, 79)},
      {"signature without its 0 byte", noZero},
  };
  for (const Case& c : cases) {
    TempFile file("damaged.txr", c.bytes);
    DictStream stream;
    // Opening succeeds although this test sets no password, because an unrecognised header makes
    // the file plain text and is not an error.
    ASSERT_TRUE(stream.Open(file.runtimePath().c_str(), PasswordCallback)) << c.what;
    EXPECT_FALSE(stream.protectedFile()) << c.what;
    // Plain from offset 0: the signature's own Ctrl-Z ends the text.
    EXPECT_EQ(ReadAll(stream), "*VKRW Report") << c.what;
  }
}

TEST_F(StreamTest, HeaderOnlyLibraryHasAnEmptyText) {
  TempFile file("empty.txr", protect::ProtectLibraryText("", "pw"));
  SetCallerPassword("pw");
  DictStream stream;
  ASSERT_TRUE(stream.Open(file.runtimePath().c_str(), PasswordCallback));
  EXPECT_EQ(ReadAll(stream), "");
}

// ---- Line sources ----

std::vector<std::string> Lines(LineSource& source, size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    // Refilling before the read skips the line feed that a new source holds, so the first entry is
    // the first real line. Past the end a refill gives Ctrl-Z again, so count may exceed the
    // number of lines.
    source.Refill();
    lines.emplace_back(source.rest());
  }
  return lines;
}

TEST(LineSourceTest, NewSourceHoldsOneLineFeed) {
  TextLineSource source("ABC\n", 4);
  EXPECT_EQ(source.rest(), "\n");
  source.Advance();  // consuming the line feed loads the first line
  EXPECT_EQ(source.rest(), "ABC\n");
}

TEST(LineSourceTest, LongLinesArriveAsBuffersOf7999Characters) {
  std::string line = Pattern(8000);
  std::string text = line + "\nnext\n";
  TextLineSource source(text.data(), uint32_t(text.size()));
  std::vector<std::string> lines = Lines(source, 4);
  EXPECT_EQ(lines[0], line.substr(0, 7999));
  EXPECT_EQ(lines[1], line.substr(7999) + "\n");
  EXPECT_EQ(lines[2], "next\n");
  EXPECT_EQ(lines[3], "\x1a");
}

TEST(LineSourceTest, StreamSourceGivesTheSameLinesAsTheTextSource) {
  std::string text = Pattern(8000) + "\r\nshort\n\nlast";
  TempFile file("lines.txd", text);
  StreamLineSource stream;
  ASSERT_TRUE(stream.stream().Open(file.runtimePath().c_str(), PasswordCallback));
  TextLineSource memory(text.data(), uint32_t(text.size()));
  EXPECT_EQ(Lines(stream, 7), Lines(memory, 7));
}

// Short lines read in place, a run at a time, across two buffers, with a long line between
// them; then a buffer that holds a 0 byte, whose lines are copied.
std::string ManyLinesText() {
  std::string text;
  for (int i = 0; text.size() < 12000; ++i) text += "L" + std::to_string(i) + " a\tb\r\n";
  // The first loop stops at 12002 characters, so the long line starts at offset 12025 and runs
  // across the buffer boundary at 16384. With 9000 characters it also exceeds the 7999 of one line
  // buffer.
  text += "\n\rlone carriage return\n" + Pattern(9000) + "\n";
  for (int i = 0; text.size() < 40000; ++i) text += "M" + std::to_string(i) + "\n";
  // The explicit length carries the text past its inner 0 byte, where a plain literal would stop;
  // 15 also takes in the 0 that ends the literal.
  text += std::string("zero\0byte\nlast", 15);
  return text;
}

TEST(LineSourceTest, LinesReadInPlaceAreTheLinesOfTheTextSource) {
  std::string text = ManyLinesText();
  TempFile file("many.txd", text);
  StreamLineSource stream;
  ASSERT_TRUE(stream.stream().Open(file.runtimePath().c_str(), PasswordCallback));
  TextLineSource memory(text.data(), uint32_t(text.size()));
  EXPECT_EQ(Lines(stream, 4000), Lines(memory, 4000));
}

// Character by character: each character with whether it starts a line, and after every line
// feed (and in the middle of some lines) a rewind must find the start of the same line.
std::string Walk(LineSource& source) {
  std::string out;
  source.Advance();
  for (size_t i = 0; source.Current() != kEndOfText && i < 100000; ++i) {
    if (source.AtLineStart()) out += '^';
    out += source.Current();
    if (i % 13 == 5 && !source.AtLineStart()) {
      const char* at = source.position();
      char previous = source.Previous();
      // Rewind must leave the line in the same memory, because the way back compares pointers and
      // would miss its stop if the line had moved. The three characters written next make sources
      // that rewind to different places give different output.
      source.Rewind();
      out += "<" + std::string(source.rest()).substr(0, 3) + ">";
      while (source.position() != at) source.Advance();
      EXPECT_EQ(source.Previous(), previous);
    }
    source.Advance();
  }
  return out;
}

TEST(LineSourceTest, AdvancingPastALineFeedStartsTheNextLineOfARun) {
  std::string text = ManyLinesText();
  TempFile file("walk.txd", text);
  StreamLineSource stream;
  ASSERT_TRUE(stream.stream().Open(file.runtimePath().c_str(), PasswordCallback));
  TextLineSource memory(text.data(), uint32_t(text.size()));
  std::string walked = Walk(stream);
  EXPECT_EQ(walked, Walk(memory));
  // The text holds no ^ of its own, and its 1192 L lines and 3348 M lines alone give more than
  // 4000 starts. The bound catches a walk that ends early in both sources alike.
  EXPECT_GT(std::count(walked.begin(), walked.end(), '^'), 4000);
}

TEST(LineSourceTest, EndOfInputIsCtrlZOnEveryRefill) {
  TextLineSource source("x", 1);
  EXPECT_EQ(Lines(source, 3), (std::vector<std::string>{"x\x1a", "\x1a", "\x1a"}));
}

}  // namespace
