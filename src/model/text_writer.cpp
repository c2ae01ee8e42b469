// The statement writer: a node's line (label, keyword, arguments, attributes, description)
// and the helpers shared by the writers of nodes with structure.
#include "model/text_writer.h"

#include <cstring>
#include <string>

#include "dictreader/keywords.h"
#include "dictreader/password_blocks.h"
#include "drivers/driver_registry.h"
#include "model/dict_node.h"
#include "model/file_node.h"
#include "model/model_text.h"
#include "model/property_ids.h"

namespace dynfile {
namespace {

void AppendNumberInParens(DynStr& out, int32_t value) {
  out.catc('(');
  out.catn(value);
  out.catc(')');
}

// The keyword of a value from a list of keywords by value (1-based), 0 when out of range.
uint32_t KeywordOfValue(int32_t value, const uint32_t* keywords, int32_t count, int32_t first) {
  // With first 1, the value 2 gives index 1, which is AVE among the total types. With first 0, the
  // value 2 gives index 2, which is POINTS among the units.
  int32_t index = value - first;
  return (index >= 0 && index < count) ? keywords[index] : 0;
}

// The position in each of these lists is the stored value, so reordering a list changes what
// existing values mean. The lengths are repeated as plain numbers in ValueKeyword and must be
// changed along with the lists.
constexpr uint32_t kTotalTypeKeywords[] = {kKwSum, kKwAve, kKwMax, kKwMin, kKwCnt, kKwPageno};
constexpr uint32_t kJoinSideKeywords[] = {kKwRight, kKwLeft};
constexpr uint32_t kJustificationKeywords[] = {kKwLeft, kKwRight, kKwCenter, kKwDecimal};
constexpr uint32_t kUnitsKeywords[] = {kKwThous, kKwMm, kKwPoints};

// The keyword that stands for a property's value (total type, join side, justification,
// units), 0 when the value has none.
uint32_t ValueKeyword(uint32_t form, int32_t value) {
  switch (form) {
    case kPrintTotalType:
      return KeywordOfValue(value, kTotalTypeKeywords, 6, 1);
    case kPrintJoinSide:
      return KeywordOfValue(value, kJoinSideKeywords, 2, 1);
    case kPrintJustification:
      return KeywordOfValue(value, kJustificationKeywords, 4, 1);
    case kPrintUnits:
      return KeywordOfValue(value, kUnitsKeywords, 3, 0);
    default:
      return 0;
  }
}

// Used for attributes that print several properties at once: one value that is not default is
// enough to have the whole attribute written.
bool AllDefault(const DictNode& node, std::initializer_list<uint32_t> ids) {
  for (uint32_t id : ids) {
    if (!node.IsDefault(id)) return false;
  }
  return true;
}

// A single leading "!" marks a variable, as in "!Glo:Owner". A text starting with "!!" is an
// ordinary password, and so is the empty text.
bool NamesVariable(std::string_view owner) {
  return owner.size() >= 1 && owner[0] == '!' && (owner.size() < 2 || owner[1] != '!');
}

// Whether the attribute is left out of the statement line.
bool SkipAttribute(DictNode& node, uint32_t id, const PropertyInfo& info, uint32_t flags) {
  switch (info.printForm) {
    case kPrintNone:
      return true;
    case kPrintFlag:
      // A flag without a keyword would print as a lone comma.
      return node.GetNumber(id) == 0 || info.keywordId == 0;
    case kPrintInverseFlag:
      // The reverse of a plain flag: the keyword is written when the number is zero.
      return node.GetNumber(id) != 0;
    case kPrintJoinSide:
    case kPrintTotalType:
    case kPrintJustification:
      // A join side is left out when it is zero, the other two when they are at their default.
      // What remains is also left out if its value has no keyword, so WriteAttribute can rely on
      // getting one.
      if (info.printForm == kPrintJoinSide ? node.GetNumber(id) == 0 : node.IsDefault(id)) {
        return true;
      }
      return ValueKeyword(info.printForm, node.GetNumber(id)) == 0;
    case kPrintUnits:
      return ValueKeyword(info.printForm, node.GetNumber(id)) == 0;
    case kPrintDimensions:
      // The first dimension decides for the whole attribute; later dimensions are not looked at
      // without it.
      return node.IsDefault(kPropDim) || node.GetNumber(kPropDim) < 1;
    case kPrintUse:
      return node.IsDefault(kPropUse) && node.IsDefault(kPropField);
    case kPrintPicture:
      // The run-time form leaves the picture out even when one is set.
      return (flags & kWriteRunTimeForm) != 0 || node.IsDefault(id);
    case kPrintFont:
      return AllDefault(
          node, {kPropFontFace, kPropFontSize, kPropFontColor, kPropFontCharset, kPropFontStyle});
    case kPrintMargins:
      return AllDefault(node,
                        {kPropMargins, kPropMarginFourth, kPropMarginFirst, kPropMarginThird});
    case kPrintPosition:
    case kPrintDriver:
      return false;
    default:  // quoted, number, raw, paper, number minus one
      return node.IsDefault(id);
  }
}

// Writes the variable, or the USE text when there is no variable. Both appear only if they differ
// after the first character of the USE text is dropped, ignoring case: QTY with ?Qty gives (QTY),
// and QTY with ?Total gives (QTY,,?Total).
void WriteUse(DictNode& node, DynStr& out) {
  std::string use = node.GetText(kPropUse);
  std::string field = node.GetText(kPropField);
  out.catc('(');
  out.cat(!field.empty() ? field.c_str() : use.c_str());
  if (!use.empty() && !field.empty() && !SameTextNoCase(field, std::string_view(use).substr(1))) {
    out.cat(",,");
    out.cat(use.c_str());
  }
  out.catc(')');
}

void WriteDimensions(DictNode& node, DynStr& out) {
  out.catc('(');
  out.catn(node.GetNumber(kPropDim));
  for (uint32_t id : {kPropDim2, kPropDim3, kPropDim4}) {
    int32_t value = node.GetNumber(id);
    // The first dimension below 1 ends the list, so stored dimensions 3, 0 and 5 are written as
    // (3).
    if (value < 1) break;
    out.catc(',');
    out.catn(value);
  }
  out.catc(')');
}

// Trailing parts that hold their plain value are dropped, while a gap before a written part keeps
// its comma. For Arial at size 10, a style of 700 alone gives ('Arial',10,,700), and a character
// set of 0 alone gives ('Arial',10,,,0). The plain values are colour -1, style 0 and character set
// 1.
void WriteFont(DictNode& node, DynStr& out) {
  int32_t color = node.GetNumber(kPropFontColor);
  int32_t style = node.GetNumber(kPropFontStyle);
  // Only the low byte is compared, so 257 also counts as the plain character set, but a set that
  // is not plain is printed with its full number.
  bool plainCharset = static_cast<uint8_t>(node.GetNumber(kPropFontCharset)) == 1;
  out.catc('(');
  QuoteText(out, node.GetText(kPropFontFace));
  out.catc(',');
  if (node.GetNumber(kPropFontSize) != 0) out.catn(node.GetNumber(kPropFontSize));
  if (!(color == -1 && style == 0 && plainCharset)) {
    out.catc(',');
    if (color != -1) out.catn(color);
    if (!(style == 0 && plainCharset)) {
      out.catc(',');
      if (style != 0) out.catn(style);
      if (!plainCharset) {
        out.catc(',');
        out.catn(node.GetNumber(kPropFontCharset));
      }
    }
  }
  out.catc(')');
}

// Writes a comma between all ids whatever their values, so the places stay fixed. With skipZeros,
// the values 9, 0 and 0 give (9,,); without it, they give (9,0,0). PAPER uses the first form and
// MARGINS the second.
void WriteNonZeroList(DictNode& node, DynStr& out, std::initializer_list<uint32_t> ids,
                      bool skipZeros) {
  out.catc('(');
  bool first = true;
  for (uint32_t id : ids) {
    if (!first) out.catc(',');
    first = false;
    int32_t value = node.GetNumber(id);
    if (!skipZeros || value != 0) out.catn(value);
  }
  out.catc(')');
}

// The comma between x and y is always there, and an unset coordinate leaves its place blank. Width
// and height are added only when not default. With x 5, y unset, default width and height 12, the
// result is (5,,,12).
void WritePosition(DictNode& node, DynStr& out) {
  out.catc('(');
  if (node.GetNumber(kPropXPosition) != kUnset) out.catn(node.GetNumber(kPropXPosition));
  out.catc(',');
  if (node.GetNumber(kPropYPosition) != kUnset) out.catn(node.GetNumber(kPropYPosition));
  bool width = !node.IsDefault(kPropWidth);
  bool height = !node.IsDefault(kPropHeight);
  if (width || height) {
    out.catc(',');
    if (width) out.catn(node.GetNumber(kPropWidth));
    if (height) {
      out.catc(',');
      out.catn(node.GetNumber(kPropHeight));
    }
  }
  out.catc(')');
}

void WriteDriver(DictNode& node, DynStr& out, uint32_t flags) {
  std::string driver = node.GetText(kPropDriver);
  std::string options = node.GetText(kPropDriverOptions);
  out.catc('(');
  QuoteText(out, driver);
  // The run-time form holds only the driver and any options. The other form always has four
  // places, and an empty text leaves its place blank between the commas.
  if (flags & kWriteRunTimeForm) {
    if (!options.empty()) {
      out.catc(',');
      QuoteText(out, options);
    }
  } else {
    // A registered driver's library and extension come from the registry (an extension of
    // "!" standing for none); an unregistered driver's from the file itself.
    out.catc(',');
    QuoteText(out, options);
    out.catc(',');
    int32_t index = FindDriver(driver.c_str());
    if (index >= 0) {
      QuoteText(out, TextView(DriverLibraryName(index)));
      out.catc(',');
      const char* extension = DriverExtension(index);
      QuoteText(out, extension && *extension ? extension : "!");
    } else {
      QuoteText(out, node.GetText(kPropDriverLibrary));
      out.catc(',');
      QuoteText(out, node.GetText(kPropFileExtension));
    }
  }
  out.catc(')');
}

// A variable reference is written as it stands; any other owner password only sealed, under
// the file's label as key, never in the clear.
void WriteOwner(DictNode& node, DynStr& out) {
  std::string owner = node.GetText(kPropOwner);
  out.catc('(');
  if (NamesVariable(owner)) {
    QuoteText(out, owner);
  } else {
    QuoteText(out, SealText(owner, TextView(node.Label())));
  }
  out.catc(')');
}

// Expects that SkipAttribute has already let the attribute through. The comma comes first because
// the attribute follows the keyword and arguments or another attribute. An attribute without its
// own keyword goes straight on to its value.
void WriteAttribute(DictNode& node, DynStr& out, uint32_t id, const PropertyInfo& info,
                    uint32_t flags) {
  out.catc(',');
  if (info.keywordId != 0) WriteKeyword(out, info.keywordId);
  switch (info.printForm) {
    case kPrintFlag:
    case kPrintInverseFlag:
      break;
    case kPrintJoinSide:
    case kPrintTotalType:
    case kPrintJustification:
    case kPrintUnits:
      WriteKeyword(out, ValueKeyword(info.printForm, node.GetNumber(id)));
      break;
    case kPrintPicture: {
      const char* picture = node.GetText(id);
      out.catc('(');
      // The written picture must start with "@", so one is added unless the stored text already
      // has it: "n9" and "@n9" both give (@n9).
      if (*picture != '@') out.catc('@');
      out.cat(picture);
      out.catc(')');
      break;
    }
    case kPrintNumber:
      AppendNumberInParens(out, node.GetNumber(id));
      break;
    case kPrintNumberMinusOne:
      // The written number is one less than the stored one, so a stored 5 appears as (4).
      AppendNumberInParens(out, node.GetNumber(id) - 1);
      break;
    case kPrintRaw:
      out.catc('(');
      out.cat(node.GetText(id));
      out.catc(')');
      break;
    case kPrintQuoted:
      out.catc('(');
      QuoteText(out, node.GetText(id));
      out.catc(')');
      break;
    case kPrintUse:
      WriteUse(node, out);
      break;
    case kPrintDimensions:
      WriteDimensions(node, out);
      break;
    case kPrintDriver:
      WriteDriver(node, out, flags);
      break;
    case kPrintOwner:
      WriteOwner(node, out);
      break;
    case kPrintFont:
      WriteFont(node, out);
      break;
    case kPrintPaper:
      WriteNonZeroList(node, out, {kPropPaper, kPropPaperSecond, kPropPaperThird}, true);
      break;
    case kPrintPosition:
      WritePosition(node, out);
      break;
    case kPrintMargins:
      WriteNonZeroList(
          node, out, {kPropMarginFirst, kPropMargins, kPropMarginThird, kPropMarginFourth}, false);
      break;
    default:
      break;
  }
}

}  // namespace

// The column is an offset into the whole buffer, not into the line, which is why callers pass the
// line's start. A line starting at 100 with labels, four-column indent and depth 2 is padded to
// 100 + 8 + 8 = 116.
void PadLine(DynStr& out, uint32_t lineStart, uint32_t flags) {
  uint32_t depth = WriterDepth(flags);
  uint32_t column = lineStart;
  if (flags & kWriteLabels) column += 8;
  if (flags & kWriteIndent2) column += 2 * depth;
  if (flags & kWriteIndent4) column += 4 * depth;
  out.PadTo(column);
}

void QuoteText(DynStr& out, std::string_view text) {
  // Writing no quotes for an empty text lets callers leave an argument blank just by writing its
  // commas.
  if (text.empty()) return;
  out.catc('\'');
  out.BinaryToText(text.data(), static_cast<uint32_t>(text.size()));
  out.catc('\'');
}

void EndLine(DynStr& out, uint32_t flags) {
  out.cat("\r\n");
  // The length is read after the CR LF was added, so the padding is counted from the start of the
  // new line.
  PadLine(out, out.len(), flags);
  WriteKeyword(out, kKwEnd);
}

void WriteKeyword(DynStr& out, uint32_t keywordId) { out.cat(KeywordWrittenForm(keywordId)); }

// Works for any node through its virtual parts: the label, keyword, arguments and property ids
// come from the node, and this function fixes their order.
void WriteStatement(DictNode& node, DynStr& out, uint32_t flags) {
  if ((flags & kWriteAttributesOnly) == 0) {
    uint32_t lineStart = out.len();
    if (flags & kWriteLabels) {
      out.cat(node.Label());
      // This blank keeps the label and keyword apart when the label already reaches the statement
      // column and PadLine has nothing to add.
      out.catc(' ');
    }
    PadLine(out, lineStart, flags);
    if (node.KeywordId() != 0) WriteKeyword(out, node.KeywordId());
    // The arguments are collected in their own buffer first, so that no empty parentheses are
    // written for a node that has none.
    DynStr arguments;
    node.WriteArguments(arguments);
    if (arguments.len() != 0) {
      out.catc('(');
      out.cat(arguments.str(), arguments.len());
      out.catc(')');
    }
  }
  for (uint32_t i = 0;; ++i) {
    uint32_t id = node.PropertyIdAt(i);
    // The id 0 ends the node's list and so can never be a property.
    if (id == 0) break;
    PropertyInfo info;
    node.PropertyInfoOf(id, &info);
    if (SkipAttribute(node, id, info, flags)) continue;
    WriteAttribute(node, out, id, info, flags);
  }
  // Written even with kWriteAttributesOnly. It must come after the attributes, since it is a
  // comment that takes up the rest of the line, and before the children, which follow the
  // statement line.
  const char* description = node.GetText(kPropDescription);
  if (*description != '\0') {
    out.cat(" !");
    out.cat(description);
  }
  if ((flags & kWriteChildren) && !(flags & kWriteAttributesOnly)) node.WriteChildren(out, flags);
}

void DictNode::WriteText(DynStr& out, uint32_t flags) { WriteStatement(*this, out, flags); }

}  // namespace dynfile
