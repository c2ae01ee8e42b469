// The program's text conversions: UTF-8 for JSON from each encoding, the check of UTF-8 on
// load, and base64 both ways.
#include <gtest/gtest.h>

#include <string>

#include "tools/dynfile/record_values.h"
#include "tools/dynfile/text_encoding.h"

namespace {

using dynfile_cli::TextEncoding;

// The same byte gives different text by encoding: 0x80 is the euro sign in Windows-1252 but the
// control character U+0080 in Latin-1. Byte 0x81, which Windows-1252 leaves undefined, is expected
// as U+0081.
TEST(TextEncoding, JsonTextIsValidUtf8FromEveryEncoding) {
  struct Case {
    TextEncoding encoding;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {TextEncoding::kUtf8, "Z\xC3\xBCrich \xE2\x82\xAC", "Z\xC3\xBCrich \xE2\x82\xAC"},
      // Bytes that are no UTF-8 are taken one by one as Windows-1252.
      {TextEncoding::kUtf8, "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {TextEncoding::kUtf8, "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // a surrogate
      {TextEncoding::kLatin1, "Caf\xE9 \x80", "Caf\xC3\xA9 \xC2\x80"},
      {TextEncoding::kCp1252, "\x93quoted\x94 \x81", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xC2\x81"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because AppendUtf8 adds to what the string holds.
    std::string out;
    dynfile_cli::AppendUtf8(&out, c.bytes, c.encoding);
    EXPECT_EQ(out, c.utf8) << c.bytes;
  }
}

TEST(TextEncoding, LoadChecksUtf8Only) {
  std::string bytes, bad;
  EXPECT_TRUE(dynfile_cli::DecodeText("Z\xC3\xBCrich", TextEncoding::kUtf8, &bytes, &bad));
  EXPECT_EQ(bytes, "Z\xC3\xBCrich");
  // In order: a sequence cut short, two overlong forms, a code point above U+10FFFF, and a byte
  // that UTF-8 never uses.
  for (const char* text : {"\xC3", "\xC0\x80", "\xE0\x80\x80", "\xF5\x80\x80\x80", "a\xFF"}) {
    EXPECT_FALSE(dynfile_cli::DecodeText(text, TextEncoding::kUtf8, &bytes, &bad)) << text;
    EXPECT_NE(bad.find("is not UTF-8"), std::string::npos);
  }
  // In Latin-1 every byte is a character, so bytes that are refused as UTF-8 pass unchanged.
  EXPECT_TRUE(dynfile_cli::DecodeText("\xFF\xC3", TextEncoding::kLatin1, &bytes, &bad));
  EXPECT_EQ(bytes, "\xFF\xC3");
  TextEncoding e;
  EXPECT_TRUE(dynfile_cli::ParseEncoding("UTF8", &e));
  EXPECT_TRUE(dynfile_cli::ParseEncoding("Windows-1252", &e));
  EXPECT_EQ(e, TextEncoding::kCp1252);
  EXPECT_FALSE(dynfile_cli::ParseEncoding("ebcdic", &e));
}

TEST(Base64, RoundTripsAndRefusesNonsense) {
  // Lengths 0 to 4 cover every remainder by three, and so no padding, two signs and one. The last
  // string is given its length to keep its leading NUL.
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xFF\x10\x80", 4)}) {
    std::string text, back;
    dynfile_cli::AppendBase64(&text, bytes);
    ASSERT_TRUE(dynfile_cli::DecodeBase64(text, &back)) << text;
    EXPECT_EQ(back, bytes);
  }
  std::string out;
  dynfile_cli::AppendBase64(&out, "Hello");
  EXPECT_EQ(out, "SGVsbG8=");
  // Seven characters carry 42 bits, enough for five bytes with two bits over. out still held the
  // encoded text, so the next check also shows that decoding replaces it.
  EXPECT_TRUE(dynfile_cli::DecodeBase64("SGVsbG8", &out));  // padding may be left out
  EXPECT_EQ(out, "Hello");
  // Padding in the middle, too much padding, a blank, and a lone character, whose 6 bits do not
  // make a byte.
  for (const char* bad : {"SGV=sbG8", "SGVsbG8===", "SG Vs", "S"}) {
    EXPECT_FALSE(dynfile_cli::DecodeBase64(bad, &out)) << bad;
  }
}

}  // namespace
