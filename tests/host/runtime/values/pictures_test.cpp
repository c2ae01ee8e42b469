// Pictures: formatting plain values, reading formatted text back, and picture strings in a
// record through their wrapper.
#include "host/runtime/pictures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"

namespace {

using host::DeformatPicture;
using host::FormatPicture;

// The two value fields swap meaning between the tests. When formatting, value is the plain input
// and text the padded result; when reading back, value is the formatted text and text the plain
// value expected.
struct Formatted {
  const char* picture;
  const char* value;
  const char* text;
};

TEST(PicturesTest, FormatsEachKindAtItsWidth) {
  // Comma, point and sign count toward the width, so @n10.2 fills ten characters in all. @n(10.2)
  // leaves a blank after a positive 5 where the closing parenthesis would stand, which keeps the
  // digits lined up. A number too wide for its picture turns into # signs, and 0.004 under @n6.2B
  // rounds to zero and so comes out blank.
  const Formatted cases[] = {
      {"@n10.2", "1234.5", "  1,234.50"},
      {"@n10.2", "-1234.5", " -1,234.50"},
      {"@n-10.2", "-5", "     -5.00"},
      {"@n_10.2", "1234.5", "   1234.50"},
      {"@n(10.2)", "-5", "    (5.00)"},
      {"@n(10.2)", "5", "     5.00 "},
      {"@n10.2-", "-5", "     5.00-"},
      {"@n010.2", "5", "0000005.00"},
      {"@n$10.2", "-5", "    -$5.00"},
      {"@n*10.2", "5", "******5.00"},
      {"@n5", "123456", "#####"},
      {"@n6.2B", "0", "      "},
      {"@n6.2B", "0.004", "      "},
      {"@n12.2", "2.675", "        2.68"},  // exact: no binary rounding on the way
      {"@n12.2", "-0.005", "       -0.01"},
      {"@n10.2", "1,234.5", "  1,234.50"},  // text in the picture's own form
      {"@n10.2", "abc", "      0.00"},
      {"n10.2", "7", "      7.00"},  // without the leading @
      {"@N10.2", "7", "      7.00"},
      {"@e12.3", "1234.56", "   1.235e+03"},
      {"@s5", "abcdefg", "abcde"},
      {"@s5", "ab", "ab   "},
      {"@p(###)###-####p", "5551234567", "(555)123-4567"},
      {"@p<<#p", "7", "  7"},
      {"@d1", "80355", "01/02/20"},
      {"@d2", "80355", "01/02/2020"},
      {"@d3", "80355", "JAN 02,2020"},
      {"@d4", "80355", "January 2, 2020   "},
      {"@d6", "80355", "02/01/2020"},
      {"@d6.", "80355", "02.01.2020"},
      {"@d6-", "80355", "02-01-2020"},
      {"@d12", "80355", "20200102"},
      {"@d17", "80355", "2020-01-02"},
      {"@d2", "01/02/2020", "01/02/2020"},
      {"@d2", "0", "          "},
      {"@d2", "nonsense", "          "},
      {"@t1", "4953001", "13:45"},
      {"@t3", "4953001", "01:45PM"},
      {"@t4", "4953001", "13:45:30"},
      {"@t6", "1", "12:00:00AM"},
      {"@t7", "3270001", " 9:05"},
      {"@t2", "0", "    "},
  };
  for (const Formatted& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " '" + c.value + "'");
    EXPECT_EQ(FormatPicture(c.picture, c.value), c.text);
    // The expected text doubles as the expected width, so a row must keep its padding: @d4 is 18
    // wide, and the 15 characters of January 2, 2020 need three trailing blanks.
    EXPECT_EQ(host::PictureWidth(c.picture), std::string(c.text).size());
  }
}

TEST(PicturesTest, ReadsFormattedTextBack) {
  // Two-digit years split between 49 and 50: 01/02/49 is in 2049, day 90948, and 01/02/50 in 1950,
  // day 54788. Times count hundredths of a second from 1, so 13:45 is 49500 * 100 + 1 = 4950001.
  // An empty date is accepted and gives 0.
  const Formatted cases[] = {
      {"@n10.2", "  1,234.50", "1234.5"},
      {"@n(10.2)", "    (5.00)", "-5"},
      {"@n10.2-", "     5.00-", "-5"},
      {"@n$10.2", "    -$5.00", "-5"},
      {"@n6.2B", "      ", "0"},
      {"@d2", "01/02/2020", "80355"},
      {"@d2", "1/2/2020", "80355"},
      {"@d1", "01/02/49", "90948"},
      {"@d1", "01/02/50", "54788"},
      {"@d3", "jan 02,2020", "80355"},
      {"@d4", "January 2, 2020", "80355"},
      {"@d12", "20200102", "80355"},
      {"@d2", "", "0"},
      {"@t1", "13:45", "4950001"},
      {"@t3", "01:45PM", "4950001"},
      {"@t3", "12:00AM", "1"},
      {"@t4", "13:45:30", "4953001"},
      {"@s5", "ab   ", "ab"},
      {"@p(###)###-####p", "(555)123-4567", "5551234567"},
  };
  for (const Formatted& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " '" + c.value + "'");
    std::string value;
    ASSERT_TRUE(DeformatPicture(c.picture, c.value, &value));
    EXPECT_EQ(value, c.text);
  }
  std::string value;
  // Refused in turn for having no digits, month 13, a 30th of February, and a character left over
  // after a full date.
  for (const char* bad : {"xx", "13/01/2020", "02/30/2020", "01/02/2020x"}) {
    EXPECT_FALSE(DeformatPicture("@d2", bad, &value)) << bad;
  }
  EXPECT_FALSE(DeformatPicture("@t1", "25:00", &value));
  EXPECT_FALSE(DeformatPicture("@n10.2", "1.2.3", &value));
}

class PictureStorageTest : public testsupport::RuntimeTest {};

TEST_F(PictureStorageTest, PictureStringsStoreTheValueFormattedAndReadAsNumbers) {
  char storage[12] = "ZZZZZZZZZZZ";  // a 10-wide date, then guard bytes
  // No size is passed: the wrapper takes its ten bytes from the picture.
  std::unique_ptr<VarUfo> date(Vrk$Picture2Ufo(storage, "@d2", 0));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->ByteSize(), 10u);
  Vrk$PushLong(80355);
  date->Assign();
  date->Push();
  EXPECT_EQ(host::PopBytes(), "01/02/2020");
  EXPECT_EQ(storage[10], 'Z');
  double day = 0;
  // Number turns the stored date text back into its day number.
  ASSERT_TRUE(date->Number(&day));
  EXPECT_EQ(day, 80355);

  testsupport::Push("1/3/2020");  // text in the picture's own form
  date->Assign();
  date->Push();
  EXPECT_EQ(host::PopBytes(), "01/03/2020");

  // This wrapper covers the first four bytes, now 01/0, and Number must report failure for them.
  std::unique_ptr<VarUfo> text(Vrk$Picture2Ufo(storage, "s4", 0));
  EXPECT_FALSE(text->Number(&day));
}

}  // namespace
