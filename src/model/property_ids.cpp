// The one table of property descriptions, by id.
#include "model/property_ids.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "dictreader/keywords.h"

namespace dynfile {
namespace {

// Entries of a choice list are separated by "|".
constexpr const char* kNoYes = "No|Yes";

// What is fixed about one property apart from its value type, which DescribeProperty takes from
// IsTextProperty. The form and the keyword are independent: row 50 has a keyword but kPrintNone,
// while row 16 has a print form and no keyword.
struct PropertyRow {
  uint32_t id;
  PrintForm form;
  // 0 when the property has no keyword of its own.
  uint32_t keyword;
  uint32_t editor;
  // Not null in any row: a property without a display name has "", so callers can use the text
  // without a null check.
  const char* display;
  // The choices as one text separated by "|", or null when the property offers none.
  const char* choices;
  // 0 except in rows 11, 28, 43 and 86; passed on unchanged by DescribeProperty.
  uint32_t extra;
};

// Ids in ascending order; ids missing from the table are described by the default row.
constexpr PropertyRow kRows[] = {
    {1, kPrintFlag, kKwAlone, 6, "Alone", kNoYes, 0},
    {2, kPrintFlag, kKwBoxed, 6, "Boxed", kNoYes, 0},
    {3, kPrintNumber, kKwColor, 8, "Background", nullptr, 0},
    {4, kPrintNumber, kKwFill, 8, "Fill Color", nullptr, 0},
    {5, kPrintFlag, kKwFixed, 6, "Fixed Height", kNoYes, 0},
    {6, kPrintNone, 0, 0, "Text Color", nullptr, 0},
    {7, kPrintFont, kKwFont, 0, "Typeface", nullptr, 0},
    {8, kPrintNone, 0, 0, "Size", "8|9|10|11|12|14|16|18|20|22|24|26|28|36|48|72", 0},
    {9, kPrintNone, 0, 0, "+Style",
     "Thin|Extra Light|Light|Normal|Medium|Semi Bold|Bold|Extra Bold|Heavy", 0},
    {10, kPrintNone, 0, 0, "Charset/Script", nullptr, 0},
    {11, kPrintQuoted, kKwFormat, 4, "Format", nullptr, 4},
    {12, kPrintQuoted, kKwFrom, 2, "From", nullptr, 0},
    {13, kPrintFlag, kKwFull, 6, "Full", kNoYes, 0},
    {14, kPrintNone, 0, 5, "Height", nullptr, 0},
    {15, kPrintFlag, kKwHide, 0, "Hide", nullptr, 0},
    {16, kPrintJustification, 0, 6, "Justification", "Default|Left|Right|Center|Decimal", 0},
    {17, kPrintNone, 0, 5, "Indent", nullptr, 0},
    {18, kPrintNone, 0, 0, "Label", nullptr, 0},
    {19, kPrintFlag, kKwLandscape, 6, "Landscape", kNoYes, 0},
    {20, kPrintNumber, kKwLinewidth, 5, "Line Width", nullptr, 0},
    {21, kPrintFlag, kKwPage, 0, "Page", kNoYes, 0},
    {22, kPrintNumber, kKwPageafter, 2, "Page After", nullptr, 0},
    {23, kPrintNumber, kKwPagebefore, 2, "Page Before", nullptr, 0},
    {24, kPrintNone, 0, 0, "", nullptr, 0},
    {25, kPrintPaper, kKwPaper, 0, "", nullptr, 0},
    {26, kPrintNone, 0, 0, "", nullptr, 0},
    {27, kPrintNone, 0, 2, "", nullptr, 0},
    {28, kPrintNone, 0, 3, "Picture", nullptr, 3},
    {29, kPrintNone, 0, 2, "Text", nullptr, 0},
    {30, kPrintRaw, kKwPre, 2, "Prefix", nullptr, 0},
    {31, kPrintRaw, kKwPreview, 2, "Preview", nullptr, 0},
    {32, kPrintInverseFlag, kKwAbsolute, 0, "Relative", kNoYes, 0},
    {33, kPrintRaw, kKwReset, 0, "Reset", nullptr, 0},
    {34, kPrintFlag, kKwResize, 6, "Auto Expand", kNoYes, 0},
    {35, kPrintFlag, kKwRound, 6, "Round", kNoYes, 0},
    {36, kPrintNumberMinusOne, kKwRtf, 6, "RTF", "Off|TEXT:Field|TEXT:File", 0},
    {37, kPrintFlag, kKwSkip, 6, "Skip if Empty", kNoYes, 0},
    {38, kPrintTotalType, 0, 0, "", "None|Average|Count|Maximum|Minimum|Page Number|Sum", 0},
    {39, kPrintFlag, kKwTrn, 6, "Transparent", kNoYes, 0},
    {40, kPrintUnits, 0, 6, "Units", "Thous|mm|Points", 0},
    {41, kPrintUse, kKwUse, 0, "", nullptr, 0},
    {42, kPrintNone, 0, 0, "", nullptr, 0},
    {43, kPrintNone, 0, 4, "Field", nullptr, 1},
    {44, kPrintNone, 0, 5, "Width", nullptr, 0},
    {45, kPrintNumber, kKwWithnext, 2, "With Next", nullptr, 0},
    {46, kPrintNumber, kKwWithprior, 2, "With Prior", nullptr, 0},
    {47, kPrintPosition, kKwAt, 5, "X Position", nullptr, 0},
    {48, kPrintNone, 0, 5, "Y Position", nullptr, 0},
    {49, kPrintQuoted, kKwVersion, 0, "", nullptr, 0},
    {50, kPrintNone, kKwDescription, 0, "", nullptr, 0},
    {51, kPrintNone, kKwLongdesc, 0, "", nullptr, 0},
    {52, kPrintQuoted, kKwPassword, 0, "", nullptr, 0},
    {53, kPrintNumber, kKwDate, 0, "", nullptr, 0},
    {54, kPrintNumber, kKwTime, 0, "", nullptr, 0},
    {55, kPrintDriver, kKwDriver, 0, "", nullptr, 0},
    {56, kPrintNone, 0, 0, "", nullptr, 0},
    {57, kPrintFlag, kKwCreate, 0, "", nullptr, 0},
    {58, kPrintFlag, kKwReclaim, 0, "", nullptr, 0},
    {59, kPrintFlag, kKwEncrypt, 0, "", nullptr, 0},
    {60, kPrintFlag, kKwOem, 0, "", nullptr, 0},
    {61, kPrintOwner, kKwOwner, 0, "", nullptr, 0},
    {62, kPrintQuoted, kKwName, 0, "", nullptr, 0},
    {63, kPrintFlag, kKwBinary, 0, "", nullptr, 0},
    {64, kPrintNone, 0, 0, "", nullptr, 0},
    {65, kPrintNone, 0, 0, "", nullptr, 0},
    {66, kPrintRaw, kKwOver, 0, "", nullptr, 0},
    {67, kPrintFlag, kKwDup, 0, "", nullptr, 0},
    {68, kPrintFlag, kKwNocase, 0, "", nullptr, 0},
    {69, kPrintFlag, kKwOpt, 0, "", nullptr, 0},
    {70, kPrintDimensions, kKwDim, 0, "", nullptr, 0},
    {71, kPrintNone, 0, 0, "", nullptr, 0},
    {72, kPrintNone, 0, 0, "", nullptr, 0},
    {73, kPrintNone, 0, 0, "", nullptr, 0},
    {74, kPrintFlag, kKwPrimary, 0, "", nullptr, 0},
    {75, kPrintNone, 0, 0, "", nullptr, 0},
    {76, kPrintNone, 0, 0, "", nullptr, 0},
    {77, kPrintQuoted, kKwFilter, 0, "", nullptr, 0},
    {78, kPrintQuoted, kKwRange, 0, "", nullptr, 0},
    {79, kPrintQuoted, kKwValue, 0, "", nullptr, 0},
    {80, kPrintRaw, kKwTally, 0, "", nullptr, 0},
    {81, kPrintQuoted, kKwOrder, 0, "", nullptr, 0},
    {82, kPrintFlag, kKwChild, 0, "", nullptr, 0},
    {84, kPrintPicture, kKwPicture, 0, "", nullptr, 0},
    {85, kPrintNumber, kKwLine, 0, "", nullptr, 0},
    {86, kPrintQuoted, kKwIf, 4, "Condition", nullptr, 5},
    {87, kPrintQuoted, kKwThen, 0, "", nullptr, 0},
    {88, kPrintQuoted, kKwElse, 0, "", nullptr, 0},
    {89, kPrintQuoted, kKwPrompt, 0, "", nullptr, 0},
    {90, kPrintQuoted, kKwValid, 0, "", nullptr, 0},
    {91, kPrintQuoted, kKwError, 0, "", nullptr, 0},
    {92, kPrintNone, 0, 0, "", nullptr, 0},
    {93, kPrintNone, 0, 0, "", nullptr, 0},
    {94, kPrintNone, 0, 0, "", nullptr, 0},
    {95, kPrintMargins, kKwMargins, 0, "", nullptr, 0},
    {96, kPrintNone, 0, 0, "", nullptr, 0},
    {97, kPrintNone, 0, 0, "", nullptr, 0},
    {98, kPrintJoinSide, 0, 0, "", nullptr, 0},
    {99, kPrintNumber, kKwLine, 0, "", nullptr, 0},
    {100, kPrintRaw, kKwKey, 0, "", nullptr, 0},
    {101, kPrintQuoted, kKwHeader, 0, "", nullptr, 0},
    {102, kPrintQuoted, kKwLink, 0, "", nullptr, 0},
    {103, kPrintFlag, 0, 0, "", nullptr, 0},
    {104, kPrintQuoted, kKwDll, 0, "", nullptr, 0},
};

// Checks for strictly rising ids, so a duplicate fails too, while gaps are allowed (82 is followed
// by 84). The order matters beyond tidiness: kLastId is read from the last row and sizes the
// position array, so a larger id placed earlier would fall outside it.
constexpr bool RowsAscending() {
  for (size_t i = 1; i < sizeof kRows / sizeof kRows[0]; ++i) {
    if (kRows[i - 1].id >= kRows[i].id) return false;
  }
  return true;
}
static_assert(RowsAscending(), "property rows must be sorted by id");

// The ids run from 1 to 104 without 83, which makes 103 rows.
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
// The greatest id, 104 here, but only because the rows are sorted.
constexpr uint32_t kLastId = kRows[kRowCount - 1].id;
// Positions are stored plus one, so the largest stored value is kRowCount itself; 255 rows still
// fit, and with 256 the last would wrap to 0 and read as having no row.
static_assert(kRowCount < 256, "row positions must fit a byte");

// The position + 1 of each id's row, 0 for an id without one: the writer describes every
// attribute of every node it writes, so a description is one look-up, not a search.
constexpr std::array<uint8_t, kLastId + 1> RowPositions() {
  // One element more than kLastId, so that the last id is itself a valid index. The braces zero
  // the array, and elements that no row fills, such as 0 and 83, keep the 0 that means no row.
  std::array<uint8_t, kLastId + 1> positions{};
  // Past the gap, position and id drift apart: id 82 is row 81 and stores 82, but id 84 is row 82
  // and stores 83.
  for (size_t i = 0; i < kRowCount; ++i) positions[kRows[i].id] = static_cast<uint8_t>(i + 1);
  return positions;
}
constexpr auto kRowPositions = RowPositions();

// Finds a row by id without a search, or gives null for an id that has none. Id 104 reads position
// 103 and yields kRows[102], the last row; id 83 reads 0 and yields null.
const PropertyRow* FindRow(uint32_t id) {
  // The range test must come first, since it keeps a larger id from reading past the end of the
  // position array. The id is unsigned, so no lower bound is needed.
  if (id > kLastId || kRowPositions[id] == 0) return nullptr;
  return &kRows[kRowPositions[id] - 1];
}

}  // namespace

// Fills info for any id, known or not, so callers need no check beforehand; info itself must not
// be null. The texts it hands out are string literals, which stay valid for the whole run and must
// not be freed.
void DescribeProperty(uint32_t id, PropertyInfo* info) {
  const PropertyRow* row = FindRow(id);
  // The type does not depend on the row, so an id without one, such as 83, is still given as text
  // or number. IsTextProperty also sets the text bit in the defaults tables, which keeps both in
  // agreement.
  info->valueType = IsTextProperty(id) ? kValueText : kValueNumber;
  info->printForm = row ? row->form : kPrintNone;
  info->keywordId = row ? row->keyword : 0;
  info->editorKind = row ? row->editor : 0;
  // An id without a row gets "" here but null for choices, the same values that a row without a
  // name or choices holds.
  info->displayName = row ? row->display : "";
  info->choices = row ? row->choices : nullptr;
  // The range is the same for each id; a property that needs its own limits would need new columns
  // in PropertyRow.
  info->minimum = 0;
  info->maximum = 32767;
  info->extra = row ? row->extra : 0;
}

}  // namespace dynfile
