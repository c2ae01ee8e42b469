// Display pictures of the 4GL: @n (numbers), @e (scientific), @s (strings), @d (dates), @t
// (times), @p and @k (patterns). A picture is given with or without its leading @; its type
// letter may be upper or lower case. A formatted value is always exactly as wide as the
// picture.
//
// @n: @n [flags] width [.places] [trailing], width counting every character shown.
//   flags: - a leading minus for negative values (also the default); ( parentheses around
//   negative values; $ a currency sign before the number; * fill with asterisks; 0 (directly
//   before the width) fill with zeros; _ no thousands separators (commas by default).
//   trailing: - a trailing minus; ) closes the parentheses; B blank when zero.
//   Values are rounded to the places half away from zero, exactly (no binary floating point);
//   a value too wide for the picture shows as #####.
// @e: @e width [.places]: scientific notation, e.g. 1.235e+03, right-justified.
// @s: @s width: the text, cut or blank-padded.
// @p, @k: a pattern up to the closing p or k. In @p each # and < is a digit position (< shows a
//   blank for a leading zero) and every other character stands for itself; the value's digits
//   fill the positions from the right. @k takes the text as @s does.
// @d: @d form [separator] [B]; the separator (. - _ for a blank) replaces the / of the form.
//    1 mm/dd/yy        2 mm/dd/yyyy      3 MON dd,yyyy     4 Month d, yyyy (18 wide)
//    5 dd/mm/yy        6 dd/mm/yyyy      7 yy/mm/dd        8 yyyy/mm/dd
//    9 dd-mm-yy       10 dd-mm-yyyy     11 yymmdd         12 yyyymmdd
//   13 mm/yy          14 mm/yyyy        15 yy/mm          16 ddmmyyyy
//   17 yyyy-mm-dd     18 mm-dd-yyyy
//   Two-digit years read as 2000-2049 for 00-49 and 1950-1999 for 50-99. No date shows blank.
// @t: @t form [B], from a time number (hundredths of a second since midnight, plus one):
//   1 hh:mm   2 hhmm   3 hh:mmAM (12-hour)   4 hh:mm:ss   5 hhmmss   6 hh:mm:ssAM
//   7 hh:mm with a blank for a leading zero   8 hh:mm:ss the same way. No time shows blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class PictureKind { kInvalid, kNumber, kScientific, kString, kPattern, kDate, kTime };

// The number of characters a value formatted with the picture takes; 0 for a picture that
// cannot be read.
uint32_t PictureWidth(std::string_view picture);

PictureKind KindOfPicture(std::string_view picture);
// True for the pictures whose plain value is a number (@n, @e, @d, @t, @p).
bool IsNumericPicture(std::string_view picture);

// Formats a value through the picture. The value is text: for the numeric pictures a plain
// number (a day number for @d, a time number for @t) or text already in the picture's own form;
// text that is neither formats as 0. Answers exactly PictureWidth characters.
std::string FormatPicture(std::string_view picture, std::string_view value);

// Reads text written in the picture's form back to its plain value: a decimal number for @n,
// @e and @p, a day number for @d, a time number for @t, the text without trailing blanks for
// @s and @k. Blank text reads as 0 for the numeric pictures. False when the text cannot be
// read.
bool DeformatPicture(std::string_view picture, std::string_view text, std::string* value);

}  // namespace host
