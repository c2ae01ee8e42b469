// Picture widths, formatting and reading back. Each picture type has a small reader for its
// body; dates and times are driven by form patterns made of tokens (yyyy, mm, dd, ...) and
// literal characters, used both to write a value and to read it back.
#include "host/runtime/pictures.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/runtime/values/day_numbers.h"
#include "host/runtime/values/packed_decimal.h"

namespace host {
namespace {

// The C character functions are undefined for negative values, so the byte goes through unsigned
// char first; otherwise characters above 127 could break them where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The leading "@" is optional, so "@n8.2" and "n8.2" name the same picture.
std::string_view Body(std::string_view picture) {
  if (!picture.empty() && picture[0] == '@') picture.remove_prefix(1);
  return picture;
}

// The first run of digits at or after position i, or 0.
uint32_t LeadingNumber(std::string_view text, size_t i) {
  while (i < text.size() && !IsDigit(text[i])) ++i;
  uint32_t value = 0;
  while (i < text.size() && IsDigit(text[i])) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    // Testing after each digit keeps value far from overflow. A number above 65535 gives 0, which
    // PictureWidth passes on as an invalid picture.
    if (value > 65535) return 0;
    ++i;
  }
  return value;
}

// Reads digits at text[*i]; false when there are none.
bool ReadDigits(std::string_view text, size_t* i, uint32_t* value, uint32_t maxDigits = 9) {
  // The default of nine digits keeps v within 32 bits. Smaller limits also separate fields that
  // run together: "20240315" read with limits 4, 2 and 2 gives 2024, 3 and 15. *i is left at the
  // first character not read.
  size_t start = *i;
  uint32_t v = 0;
  while (*i < text.size() && IsDigit(text[*i]) && *i - start < maxDigits) {
    v = v * 10 + static_cast<uint32_t>(text[*i] - '0');
    ++*i;
  }
  *value = v;
  return *i > start;
}

// Text that is too long becomes a full field of "#" instead of being cut, so a shortened number
// cannot pass for a real one. "123" right-justified in 5 gives two blanks and "123".
std::string FitTo(std::string text, uint32_t width, bool rightJustify) {
  if (text.size() > width) return std::string(width, '#');
  if (rightJustify) return std::string(width - text.size(), ' ') + text;
  return text + std::string(width - text.size(), ' ');
}

std::string Clipped(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// Empty text counts as blank too. The number, date and time readers turn blank text into zero and
// report success.
bool IsBlankText(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\0') return false;
  }
  return true;
}

// Widths of the date forms @d1 .. @d18 and the time forms @t1 .. @t8.
constexpr uint32_t kDateWidths[] = {0,  8, 10, 11, 18, 8, 10, 8,  10, 8,
                                    10, 6, 8,  5,  7,  5, 8,  10, 10};
// The index is the form number, so the order must match kTimeForms. Widths count the characters
// written, not the form's letters: "h:mm" is 5 wide because its hour takes two positions.
constexpr uint32_t kTimeWidths[] = {0, 5, 4, 7, 8, 6, 10, 5, 8};

// ---- Numbers ----

struct NumberPicture {
  // Set by "(" before the width or ")" after it. FormatNumber tests it before trailingMinus, so
  // parentheses win when both are given.
  bool parentheses = false;
  bool trailingMinus = false;
  bool currency = false;
  bool grouping = true;
  bool blankWhenZero = false;
  char fill = ' ';
  // The whole field, counting sign, currency sign, commas and decimal point along with the digits.
  uint32_t width = 0;
  uint32_t places = 0;
};

// Reads flags, width, an optional "." with places, then closing flags. For "$10.2b" that gives
// currency, width 10, two places and blankWhenZero. Unknown characters after the width are passed
// over.
NumberPicture ReadNumberPicture(std::string_view body) {
  NumberPicture p;
  size_t i = 0;
  for (; i < body.size(); ++i) {
    char c = body[i];
    if (c == '-') {
      // a leading minus is the default
    } else if (c == '(') {
      p.parentheses = true;
    } else if (c == '$') {
      p.currency = true;
    } else if (c == '*') {
      p.fill = '*';
    } else if (c == '_') {
      // A "0" is the zero-fill flag only when another digit follows: "010.2" means zero fill with
      // width 10, while a lone "0" is left to be read as the width.
      p.grouping = false;
    } else if (c == '0' && i + 1 < body.size() && IsDigit(body[i + 1])) {
      p.fill = '0';
    } else {
      break;
    }
  }
  uint32_t value = 0;
  if (ReadDigits(body, &i, &value, 5)) p.width = value;
  if (i < body.size() && body[i] == '.') {
    ++i;
    if (ReadDigits(body, &i, &value, 2)) p.places = value;
  }
  for (; i < body.size(); ++i) {
    char c = Lower(body[i]);
    if (c == '-') p.trailingMinus = true;
    if (c == ')') p.parentheses = true;
    if (c == 'b') p.blankWhenZero = true;
  }
  return p;
}

// A comma goes in wherever the digits still to come are a multiple of three. For "1234567" that is
// before i = 1 (six left) and i = 4 (three left), giving "1,234,567"; the i > 0 test keeps "123"
// from starting with a comma.
std::string Group(const std::string& digits) {
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string FormatNumber(const NumberPicture& p, const DecimalNumber& value) {
  bool overflow = false;
  std::string digits = ScaledDigits(value, p.places, 400, &overflow);
  if (overflow) return std::string(p.width, '#');
  if (digits.empty() && p.blankWhenZero) return std::string(p.width, ' ');
  // No digits means zero at this number of places, and zero is shown without a sign.
  bool negative = value.negative && !digits.empty();
  // Pads so that at least one digit stands before the point. Digits "5" with two places become
  // "005", which splits into "0" and "05".
  if (digits.size() <= p.places) digits.insert(0, p.places - digits.size() + 1, '0');
  std::string whole = digits.substr(0, digits.size() - p.places);
  std::string fraction = digits.substr(digits.size() - p.places);

  std::string lead;
  std::string trail;
  if (p.parentheses) {
    lead = negative ? "(" : "";
    // A value that isn't negative keeps a blank where the closing sign would stand, so its digits
    // line up with those of negative values in a column.
    trail = negative ? ")" : " ";
  } else if (p.trailingMinus) {
    trail = negative ? "-" : " ";
  } else if (negative) {
    lead = "-";
  }
  if (p.currency) lead += '$';
  std::string number = p.grouping ? Group(whole) : whole;
  if (p.places > 0) number += '.' + fraction;

  size_t used = lead.size() + number.size() + trail.size();
  // The sign and its reserved blank count against the width as well, so a number whose digits
  // alone would fit can still turn into "#".
  if (used > p.width) return std::string(p.width, '#');
  size_t room = p.width - used;
  // Zeros go between the sign and the digits, other fill characters before the sign. In width 8,
  // -12 becomes "-0000012" with zero fill but five blanks and "-12" with blank fill. The filling
  // zeros get no commas.
  if (p.fill == '0') return lead + std::string(room, '0') + number + trail;
  return std::string(room, p.fill) + lead + number + trail;
}

// Strips the decoration wherever it stands and leaves the rest to ParseDecimal. "$(1,234.50)"
// becomes "1234.50" with the negative mark set; letters or other leftovers are for ParseDecimal to
// refuse.
bool ReadNumber(std::string_view text, std::string* value) {
  if (IsBlankText(text)) {
    *value = "0";
    return true;
  }
  std::string plain;
  bool negative = false;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '$' || c == '*' || c == '\t') continue;
    if (c == '-' || c == '(') {
      negative = true;
      continue;
    }
    if (c == ')') continue;
    plain += c;
  }
  DecimalNumber number;
  if (!ParseDecimal(plain, &number)) return false;
  // Empty digits stand for zero, which must not carry a minus sign.
  if (negative && !number.negative) number.negative = !number.digits.empty();
  return DecimalToText(number, value);
}

// ---- Scientific ----

std::string FormatScientific(std::string_view body, const DecimalNumber& value) {
  size_t i = 0;
  uint32_t width = 0;
  uint32_t places = 0;
  ReadDigits(body, &i, &width, 5);
  if (i < body.size() && body[i] == '.') {
    ++i;
    ReadDigits(body, &i, &places, 2);
  }
  std::string text;
  DecimalToText(value, &text, 400);
  // The value passes through a double here, so digits beyond a double's precision (about 15 to 17)
  // are not kept. 1234.5 with two places prints as "1.23e+03".
  double v = std::strtod(text.c_str(), nullptr);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", static_cast<int>(places), v);
  return FitTo(buffer, width, true);
}

// ---- Patterns ----

std::string_view PatternOf(std::string_view body, char type) {
  // The pattern ends at the first type letter in either case: "###-##p" gives "###-##". Without a
  // closing letter the whole body is the pattern.
  for (size_t i = 0; i < body.size(); ++i) {
    if (Lower(body[i]) == type) return body.substr(0, i);
  }
  return body;
}

// Only the value's digits are used; signs and points are dropped. With pattern "<#:##", the value
// 905 first fills to "09:05" and then shows as " 9:05". Digits beyond the number of positions are
// lost from the left.
std::string FormatDigitPattern(std::string_view pattern, std::string_view value) {
  std::string digits;
  for (char c : value) {
    if (IsDigit(c)) digits += c;
  }
  std::string out(pattern);
  std::vector<size_t> positions;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '#' || out[i] == '<') positions.push_back(i);
  }
  // Digits fill from the right; positions left over hold zeros.
  size_t next = digits.size();
  for (size_t k = positions.size(); k-- > 0;) out[positions[k]] = next > 0 ? digits[--next] : '0';
  // A < position that holds a leading zero shows a blank.
  for (size_t at : positions) {
    // Stops at the first position that isn't a "<" holding zero, so zeros further in stay visible.
    // The test reads pattern because the marks in out have already been overwritten.
    if (pattern[at] != '<' || out[at] != '0') break;
    out[at] = ' ';
  }
  return out;
}

// Compares by position, so the text must be aligned with the pattern. Literal positions are not
// checked and blanks in digit positions are skipped: " 9:05" under "<#:##" gives 905. Any other
// character in a digit position fails the read.
bool ReadDigitPattern(std::string_view pattern, std::string_view text, std::string* value) {
  std::string digits;
  for (size_t i = 0; i < pattern.size() && i < text.size(); ++i) {
    if (pattern[i] == '#' || pattern[i] == '<') {
      if (IsDigit(text[i])) {
        digits += text[i];
      } else if (text[i] != ' ') {
        return false;
      }
    }
  }
  DecimalNumber number;
  // Blank or empty input reads as zero, and ParseDecimal gets at least one digit.
  if (digits.empty()) digits = "0";
  ParseDecimal(digits, &number);
  return DecimalToText(number, value);
}

// ---- Dates and times: form patterns ----

enum Token {
  kLiteral,
  kYear4,
  kYear2,
  kMonth2,
  kMonthName3,
  kMonthNameFull,
  kDay2,
  // Written without padding, unlike kDay2; both are read the same way, as one or two digits.
  kDay1,
  kHour24,
  kHour12,
  // The 24-hour value like kHour24, but with a blank in place of a leading zero.
  kHourBlank,
  kMinute,
  kSecond,
  kMeridiem,
};

struct TokenText {
  const char* text;
  Token token;
};

// Longest first, so that a token is never taken for the start of a longer one.
constexpr TokenText kDateTokens[] = {
    {"month", kMonthNameFull}, {"yyyy", kYear4}, {"mon", kMonthName3}, {"yy", kYear2},
    {"mm", kMonth2},           {"dd", kDay2},    {"d", kDay1}};
// Case matters, because Tokenize compares exactly: "hh" is the 24-hour hour and "HH" the 12-hour
// one.
constexpr TokenText kTimeTokens[] = {{"hh", kHour24}, {"HH", kHour12}, {"h", kHourBlank},
                                     {"mm", kMinute}, {"ss", kSecond}, {"XM", kMeridiem}};

// The index is the number in the picture, with entry 0 as a filler. Keep the order and count equal
// to kDateWidths: PictureWidth checks its range against that table, ReadDateTimePicture against
// this one.
const char* const kDateForms[] = {
    "",           "mm/dd/yy",   "mm/dd/yyyy", "mon dd,yyyy", "month d, yyyy",
    "dd/mm/yy",   "dd/mm/yyyy", "yy/mm/dd",   "yyyy/mm/dd",  "dd-mm-yy",
    "dd-mm-yyyy", "yymmdd",     "yyyymmdd",   "mm/yy",       "mm/yyyy",
    "yy/mm",      "ddmmyyyy",   "yyyy-mm-dd", "mm-dd-yyyy"};
const char* const kTimeForms[] = {"",       "hh:mm",      "hhmm", "HH:mmXM", "hh:mm:ss",
                                  "hhmmss", "HH:mm:ssXM", "h:mm", "h:mm:ss"};

// The first three letters double as the short month names, and ReadMonthName accepts longer
// beginnings of these names too.
const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// The literal field has meaning only with kLiteral; for the other tokens it is 0.
struct FormItem {
  Token token;
  char literal;
};

// At each position the first table entry that fits wins, and a character that fits none becomes a
// literal. "mm/yy" gives month, literal "/" and two-digit year.
std::vector<FormItem> Tokenize(std::string_view form, const TokenText* tokens, size_t count) {
  std::vector<FormItem> items;
  size_t i = 0;
  while (i < form.size()) {
    bool matched = false;
    for (size_t t = 0; t < count; ++t) {
      std::string_view text(tokens[t].text);
      if (form.substr(i, text.size()) == text) {
        items.push_back({tokens[t].token, 0});
        i += text.size();
        matched = true;
        break;
      }
    }
    if (!matched) items.push_back({kLiteral, form[i++]});
  }
  return items;
}

struct DateTimePicture {
  std::vector<FormItem> items;
  uint32_t width = 0;
  // While this is false, items is empty and width is 0, so formatting gives an empty string.
  // DeformatPicture tests it before reading, because an empty item list would otherwise accept
  // blank text.
  bool valid = false;
};

DateTimePicture ReadDateTimePicture(std::string_view body, bool date) {
  DateTimePicture p;
  size_t i = 0;
  uint32_t form = 0;
  if (!ReadDigits(body, &i, &form, 2)) return p;
  size_t forms =
      date ? sizeof kDateForms / sizeof kDateForms[0] : sizeof kTimeForms / sizeof kTimeForms[0];
  if (form == 0 || form >= forms) return p;
  char separator = 0;
  // A date separator replaces only the "/" of a form, with "_" standing for a blank: form 6
  // followed by "-" becomes "dd-mm-yyyy". Forms already written with commas or dashes keep them.
  if (date && i < body.size() && (body[i] == '.' || body[i] == '-' || body[i] == '_')) {
    separator = body[i] == '_' ? ' ' : body[i];
  }
  std::string text = date ? kDateForms[form] : kTimeForms[form];
  if (separator) {
    for (char& c : text) {
      if (c == '/') c = separator;
    }
  }
  p.items = date ? Tokenize(text, kDateTokens, sizeof kDateTokens / sizeof kDateTokens[0])
                 : Tokenize(text, kTimeTokens, sizeof kTimeTokens / sizeof kTimeTokens[0]);
  p.width = date ? kDateWidths[form] : kTimeWidths[form];
  p.valid = true;
  return p;
}

void AppendNumber(std::string* out, int32_t value, int digits, char pad = '0') {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", digits, static_cast<int>(value));
  std::string text(buffer);
  // Keeps the low digits when the number is too long for the field.
  if (text.size() > static_cast<size_t>(digits)) text = text.substr(text.size() - digits);
  if (pad != '0') {
    // The last digit is left alone, so with blank padding 9 gives " 9" and 0 gives " 0", not an
    // empty field.
    for (size_t i = 0; i + 1 < text.size() && text[i] == '0'; ++i) text[i] = pad;
  }
  *out += text;
}

// A day number that DateOfDay refuses fills the field with blanks.
std::string FormatDate(const DateTimePicture& p, int32_t dayNumber) {
  CivilDate d{};
  if (!DateOfDay(dayNumber, &d)) return std::string(p.width, ' ');
  std::string out;
  for (const FormItem& item : p.items) {
    switch (item.token) {
      case kYear4:
        AppendNumber(&out, d.year, 4);
        break;
      case kYear2:
        AppendNumber(&out, d.year % 100, 2);
        break;
      case kMonth2:
        AppendNumber(&out, d.month, 2);
        break;
      case kDay2:
        AppendNumber(&out, d.day, 2);
        break;
      case kDay1:
        out += std::to_string(d.day);
        break;
      case kMonthName3:
        // Short names are written in capitals ("MAR"), full names as they stand in the table.
        for (int k = 0; k < 3; ++k) out += Upper(kMonthNames[d.month - 1][k]);
        break;
      case kMonthNameFull:
        out += kMonthNames[d.month - 1];
        break;
      default:
        out += item.literal;
        break;
    }
  }
  // Full month names and unpadded days vary in length, so the rest is filled on the right: "March
  // 5, 2024" has 13 characters and gets five blanks to reach 18.
  return FitTo(out, p.width, false);
}

std::string FormatTime(const DateTimePicture& p, int32_t timeNumber) {
  ClockTime t{};
  if (!TimeOfNumber(timeNumber, &t)) return std::string(p.width, ' ');
  std::string out;
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int32_t hour12 = t.hours % 12 == 0 ? 12 : t.hours % 12;
  for (const FormItem& item : p.items) {
    switch (item.token) {
      case kHour24:
        AppendNumber(&out, t.hours, 2);
        break;
      case kHour12:
        AppendNumber(&out, hour12, 2);
        break;
      case kHourBlank:
        AppendNumber(&out, t.hours, 2, ' ');
        break;
      case kMinute:
        AppendNumber(&out, t.minutes, 2);
        break;
      case kSecond:
        AppendNumber(&out, t.seconds, 2);
        break;
      case kMeridiem:
        out += t.hours < 12 ? "AM" : "PM";
        break;
      default:
        out += item.literal;
        break;
    }
  }
  return FitTo(out, p.width, false);
}

void SkipBlanks(std::string_view text, size_t* i) {
  while (*i < text.size() && text[*i] == ' ') ++*i;
}

// Matches a literal of the form: a blank matches any run of blanks; a separator matches any
// character that is not a letter or digit.
bool MatchLiteral(std::string_view text, size_t* i, char literal) {
  // No blank at all is accepted too, so "March 5,2024" reads under "month d, yyyy".
  if (literal == ' ') {
    SkipBlanks(text, i);
    return true;
  }
  // Because other separators pass, "3-5-24" reads under "mm/dd/yy". Letters and digits are refused
  // so that a field is not swallowed as a separator.
  if (*i < text.size() && (text[*i] == literal || !IsAlnum(text[*i]))) {
    ++*i;
    return true;
  }
  return false;
}

// Takes a whole run of letters and accepts it as the beginning of a month name in either case, so
// "sep", "Sept" and "SEPTEMBER" all give 9. Three letters are the minimum because they are enough
// to tell the twelve names apart.
bool ReadMonthName(std::string_view text, size_t* i, int32_t* month) {
  SkipBlanks(text, i);
  size_t start = *i;
  while (*i < text.size() && std::isalpha(static_cast<unsigned char>(text[*i]))) ++*i;
  std::string_view word = text.substr(start, *i - start);
  if (word.size() < 3) return false;
  for (int m = 0; m < 12; ++m) {
    std::string_view name(kMonthNames[m]);
    // A word longer than the name cannot match, and skipping it keeps name[k] within bounds below.
    if (word.size() > name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < word.size(); ++k) same = same && Lower(word[k]) == Lower(name[k]);
    if (same) {
      *month = m + 1;
      return true;
    }
  }
  return false;
}

// Leading blanks and fewer digits than the maximum are accepted, so blank-padded output can be
// read back.
bool ReadField(std::string_view text, size_t* i, uint32_t maxDigits, int32_t* value) {
  SkipBlanks(text, i);
  uint32_t v = 0;
  if (!ReadDigits(text, i, &v, maxDigits)) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// One position, i, moves through the text as each form item consumes its part; the first item that
// fails ends the read. Blank text succeeds with day number 0.
bool ReadDate(const DateTimePicture& p, std::string_view text, int32_t* dayNumber) {
  if (IsBlankText(text)) {
    *dayNumber = 0;
    return true;
  }
  // The day starts at 1 so that forms without one, such as "mm/yyyy", give the first of the month.
  CivilDate d{0, 0, 1};
  size_t i = 0;
  for (const FormItem& item : p.items) {
    bool ok = true;
    int32_t v = 0;
    switch (item.token) {
      case kYear4:
        ok = ReadField(text, &i, 4, &d.year);
        break;
      case kYear2:
        ok = ReadField(text, &i, 2, &v);
        // Two-digit years fall between 1950 and 2049: 49 becomes 2049 and 50 becomes 1950.
        d.year = v < 50 ? 2000 + v : 1900 + v;
        break;
      case kMonth2:
        ok = ReadField(text, &i, 2, &d.month);
        break;
      case kDay2:
      case kDay1:
        ok = ReadField(text, &i, 2, &d.day);
        break;
      case kMonthName3:
      case kMonthNameFull:
        ok = ReadMonthName(text, &i, &d.month);
        break;
      default:
        ok = MatchLiteral(text, &i, item.literal);
        break;
    }
    if (!ok) return false;
  }
  SkipBlanks(text, &i);
  // Anything left after the last item but blanks rejects the whole text.
  if (i != text.size()) return false;
  *dayNumber = DayNumber(d);
  // DayNumber's 0 is treated as a failure, so a successful 0 comes only from blank text.
  return *dayNumber != 0;
}

// Works like ReadDate, with blank text giving 0. Seconds and hundredths stay 0 when the form has
// no item for them.
bool ReadTime(const DateTimePicture& p, std::string_view text, int32_t* timeNumber) {
  if (IsBlankText(text)) {
    *timeNumber = 0;
    return true;
  }
  ClockTime t{0, 0, 0, 0};
  bool twelveHour = false;
  int meridiem = 0;  // 1 AM, 2 PM
  size_t i = 0;
  for (const FormItem& item : p.items) {
    bool ok = true;
    switch (item.token) {
      case kHour24:
      case kHourBlank:
        ok = ReadField(text, &i, 2, &t.hours);
        break;
      case kHour12:
        ok = ReadField(text, &i, 2, &t.hours);
        twelveHour = true;
        break;
      case kMinute:
        ok = ReadField(text, &i, 2, &t.minutes);
        break;
      case kSecond:
        ok = ReadField(text, &i, 2, &t.seconds);
        break;
      case kMeridiem:
        SkipBlanks(text, &i);
        // The letter "a" or "p" is enough and the "m" is optional, in either case; blanks may come
        // first. "3:15 p" reads like "03:15PM".
        if (i < text.size() && (Lower(text[i]) == 'a' || Lower(text[i]) == 'p')) {
          meridiem = Lower(text[i]) == 'a' ? 1 : 2;
          ++i;
          if (i < text.size() && Lower(text[i]) == 'm') ++i;
        } else {
          ok = false;
        }
        break;
      default:
        ok = MatchLiteral(text, &i, item.literal);
        break;
    }
    if (!ok) return false;
  }
  SkipBlanks(text, &i);
  if (i != text.size()) return false;
  if (twelveHour) {
    if (t.hours < 1 || t.hours > 12) return false;
    // Twelve is turned into 0 before the PM shift, so 12 AM gives 0, 12 PM gives 12 and 3 PM gives
    // 15.
    if (t.hours == 12) t.hours = 0;
    if (meridiem == 2) t.hours += 12;
  }
  *timeNumber = TimeNumber(t);
  return *timeNumber != 0;
}

// The plain value of a numeric picture's input: a plain number is taken as it is; anything
// else is read in the picture's own form; text that is neither gives 0.
DecimalNumber NumericInput(std::string_view picture, std::string_view value) {
  DecimalNumber number;
  // Plain numbers come first, so "20240315" under a yyyymmdd picture is taken as a day number, not
  // as a date. Only text that ParseDecimal refuses is read through the picture.
  if (ParseDecimal(value, &number)) return number;
  std::string plain;
  if (DeformatPicture(picture, value, &plain)) ParseDecimal(plain, &number);
  return number;
}

// A day or time number from a plain number: its whole part, 0 when out of the int32 range.
int32_t WholeNumber(const DecimalNumber& number) {
  bool overflow = false;
  std::string digits;
  if (number.scale > 0) {
    // The fraction is cut off, not rounded: digits "12345" with scale 2 give 123. When the scale
    // covers all the digits, the whole part is 0.
    if (static_cast<size_t>(number.scale) >= number.digits.size()) return 0;
    digits = number.digits.substr(0, number.digits.size() - number.scale);
  } else {
    digits = ScaledDigits(number, 0, 10, &overflow);
  }
  // Ten digits are enough for INT32_MAX and fit easily in a long long, so atoll cannot overflow
  // before the range test below.
  if (overflow || digits.size() > 10) return 0;
  long long v = digits.empty() ? 0 : std::atoll(digits.c_str());
  if (v > INT32_MAX) return 0;
  return number.negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

}  // namespace

// A result of 0 also means that the picture is invalid; KindOfPicture relies on this.
uint32_t PictureWidth(std::string_view picture) {
  picture = Body(picture);
  if (picture.empty()) return 0;
  char type = Lower(picture[0]);
  std::string_view body = picture.substr(1);
  switch (type) {
    case 's':
    case 'e':
      return LeadingNumber(body, 0);
    case 'n': {
      // @n[flags]width[.places][flags]: the width counts every character shown.
      size_t i = 0;
      while (i < body.size() && !IsDigit(body[i])) ++i;
      // A zero-fill flag needs no special care, since "010" still reads as 10.
      return LeadingNumber(body, i);
    }
    case 'd': {
      uint32_t form = LeadingNumber(body, 0);
      // Form 0, which also results when no number is found, has width 0 in the table and so counts
      // as invalid, like a form past its end.
      return form < sizeof kDateWidths / sizeof kDateWidths[0] ? kDateWidths[form] : 0;
    }
    case 't': {
      uint32_t form = LeadingNumber(body, 0);
      return form < sizeof kTimeWidths / sizeof kTimeWidths[0] ? kTimeWidths[form] : 0;
    }
    case 'p':
    case 'k':
      // The pattern runs up to the closing type letter; every character is one position.
      return static_cast<uint32_t>(PatternOf(body, type).size());
    default:
      return 0;
  }
}

PictureKind KindOfPicture(std::string_view picture) {
  if (PictureWidth(picture) == 0) return PictureKind::kInvalid;
  // A width above 0 shows that the body has at least one character, so index 0 exists.
  switch (Lower(Body(picture)[0])) {
    case 'n':
      return PictureKind::kNumber;
    case 'e':
      return PictureKind::kScientific;
    case 's':
    case 'k':
      return PictureKind::kString;
    case 'p':
      return PictureKind::kPattern;
    case 'd':
      return PictureKind::kDate;
    case 't':
      return PictureKind::kTime;
    default:
      return PictureKind::kInvalid;
  }
}

// Patterns, dates and times count as numeric because their plain values are numbers; only the
// string kinds and invalid pictures do not.
bool IsNumericPicture(std::string_view picture) {
  PictureKind kind = KindOfPicture(picture);
  return kind == PictureKind::kNumber || kind == PictureKind::kScientific ||
         kind == PictureKind::kPattern || kind == PictureKind::kDate || kind == PictureKind::kTime;
}

std::string FormatPicture(std::string_view picture, std::string_view value) {
  uint32_t width = PictureWidth(picture);
  std::string_view body = Body(picture);
  switch (KindOfPicture(picture)) {
    case PictureKind::kNumber: {
      NumberPicture p = ReadNumberPicture(body.substr(1));
      // PictureWidth looks past flags that ReadNumberPicture stops at, so its width replaces the
      // one read there.
      p.width = width;
      return FormatNumber(p, NumericInput(picture, value));
    }
    case PictureKind::kScientific:
      return FormatScientific(body.substr(1), NumericInput(picture, value));
    case PictureKind::kString:
      // Cutting to the width first makes long strings lose their end; FitTo would otherwise turn
      // them into "#".
      return FitTo(std::string(value.substr(0, width)), width, false);
    case PictureKind::kPattern: {
      std::string plain;
      DecimalNumber number = NumericInput(picture, value);
      DecimalToText(number, &plain);
      return FormatDigitPattern(PatternOf(body.substr(1), 'p'), plain);
    }
    case PictureKind::kDate: {
      DateTimePicture p = ReadDateTimePicture(body.substr(1), true);
      // The value may be a day number or text already in the picture's form; NumericInput brings
      // both to a number.
      return FormatDate(p, WholeNumber(NumericInput(picture, value)));
    }
    case PictureKind::kTime: {
      DateTimePicture p = ReadDateTimePicture(body.substr(1), false);
      return FormatTime(p, WholeNumber(NumericInput(picture, value)));
    }
    default:
      return std::string();
  }
}

// The way back from FormatPicture: numbers, dates and times come out as plain decimal text, while
// strings lose only their trailing blanks. It does not call NumericInput, which calls it, so the
// two cannot loop.
bool DeformatPicture(std::string_view picture, std::string_view text, std::string* value) {
  std::string_view body = Body(picture);
  switch (KindOfPicture(picture)) {
    case PictureKind::kNumber:
    case PictureKind::kScientific:
      return ReadNumber(text, value);
    case PictureKind::kString:
      *value = Clipped(text);
      return true;
    case PictureKind::kPattern:
      return ReadDigitPattern(PatternOf(body.substr(1), 'p'), text, value);
    case PictureKind::kDate: {
      DateTimePicture p = ReadDateTimePicture(body.substr(1), true);
      int32_t day = 0;
      if (!p.valid || !ReadDate(p, text, &day)) return false;
      *value = std::to_string(day);
      return true;
    }
    case PictureKind::kTime: {
      DateTimePicture p = ReadDateTimePicture(body.substr(1), false);
      int32_t time = 0;
      if (!p.valid || !ReadTime(p, text, &time)) return false;
      *value = std::to_string(time);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace host
