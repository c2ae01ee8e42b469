// The property ids of the dictionary model and their static description. Every scalar
// attribute of a node lives in its PropertyBag under one of these small ids; which ids hold
// text is fixed per id, and each id has one description (how the writer prints it, its
// attribute keyword, and the values a host's property sheet shows), the same for every kind.
#pragma once

#include <cstdint>

namespace dynfile {

// The number meaning "no value" for numeric properties that need one.
inline constexpr int32_t kUnset = static_cast<int32_t>(0x80000001u);

enum PropertyId : uint32_t {
  // Report items: controls and bands.
  kPropAlone = 1,
  kPropBoxed = 2,
  kPropColor = 3,
  kPropFill = 4,
  kPropFixed = 5,
  kPropFontColor = 6,
  kPropFontFace = 7,
  kPropFontSize = 8,
  kPropFontStyle = 9,
  kPropFontCharset = 10,
  kPropFormat = 11,
  kPropFrom = 12,  // FROM of the dictionary root
  kPropFull = 13,
  kPropHeight = 14,
  kPropHide = 15,  // HIDE of fields, files, keys
  kPropJustification = 16,
  kPropIndent = 17,
  kPropLabel = 18,  // the node's label (name)
  kPropLandscape = 19,
  kPropLineWidth = 20,
  kPropPage = 21,  // PAGE of a TOTAL
  kPropPageAfter = 22,
  kPropPageBefore = 23,
  kPropPaperThird = 24,  // third value of PAPER
  kPropPaper = 25,
  kPropPaperSecond = 26,  // second value of PAPER
  kPropArguments = 27,    // a VIEW's argument text, written as it stands
  kPropPicture = 28,      // display picture (storage picture of text fields)
  kPropText = 29,         // a control's text, written quoted as its argument
  kPropPrefix = 30,       // PRE
  kPropPreview = 31,
  kPropAbsolute = 32,
  kPropReset = 33,  // RESET of a TOTAL
  kPropResize = 34,
  kPropRound = 35,
  kPropRtf = 36,
  kPropSkip = 37,
  kPropTotalType = 38,  // 1 SUM, 2 AVE, 3 MAX, 4 MIN, 5 CNT, 6 PAGENO
  kPropTrn = 39,
  kPropUnits = 40,
  kPropUse = 41,         // USE of a TOTAL
  kPropItemNumber = 42,  // fields 1..., memos and blobs 10001..., keys and indexes 20001...
  kPropField = 43,       // the variable a TOTAL uses
  kPropWidth = 44,
  kPropWithNext = 45,
  kPropWithPrior = 46,
  kPropXPosition = 47,
  kPropYPosition = 48,
  kPropVersion = 49,
  kPropDescription = 50,  // written as a trailing comment
  kPropLongDescription = 51,
  kPropPassword = 52,
  kPropDate = 53,
  kPropTime = 54,
  kPropDriver = 55,
  kPropDriverOptions = 56,
  kPropCreate = 57,
  kPropReclaim = 58,
  kPropEncrypt = 59,
  kPropOem = 60,
  kPropOwner = 61,
  kPropName = 62,  // external name
  kPropBinary = 63,
  kPropSize = 64,  // characters, bytes or digits
  kPropPlaces = 65,
  kPropOver = 66,
  kPropDup = 67,
  kPropNocase = 68,
  kPropOpt = 69,
  kPropDim = 70,
  kPropDim2 = 71,
  kPropDim3 = 72,
  kPropDim4 = 73,
  kPropPrimary = 74,
  kPropDescending = 75,
  kPropEffectiveFilter = 76,
  kPropFilter = 77,
  kPropRange = 78,
  kPropValue = 79,
  kPropTally = 80,
  kPropOrder = 81,
  kPropChild = 82,
  kPropDictionaryPicture = 84,  // PICTURE attribute of a field
  kPropLine = 85,
  kPropIf = 86,
  kPropThen = 87,
  kPropElse = 88,
  kPropPrompt = 89,
  kPropValid = 90,
  kPropError = 91,
  kPropDriverLibrary = 92,
  kPropFileExtension = 93,  // "!" or empty: the driver has none
  kPropMarginFirst = 94,    // first value of MARGINS
  kPropMargins = 95,        // second value of MARGINS
  kPropMarginThird = 96,
  kPropMarginFourth = 97,
  kPropJoinSide = 98,  // 1 RIGHT, 2 LEFT
  kPropLineSecond = 99,
  kPropKey = 100,
  kPropHeader = 101,
  kPropLink = 102,
  kPropRuntimeFlag = 103,
  kPropDll = 104,
};

// How the statement writer prints a property after its attribute keyword.
enum PrintForm : uint32_t {
  kPrintNone = 0,  // not written as an attribute
  kPrintFlag = 1,
  kPrintQuoted = 2,
  kPrintNumber = 3,
  kPrintInverseFlag = 4,
  kPrintFont = 5,
  kPrintPaper = 6,
  kPrintRaw = 7,
  kPrintPosition = 8,
  kPrintJustification = 9,
  kPrintUnits = 10,
  kPrintUse = 11,
  kPrintTotalType = 12,
  kPrintDimensions = 13,
  kPrintDriver = 14,
  kPrintJoinSide = 15,
  kPrintMargins = 16,
  kPrintPicture = 18,
  kPrintOwner = 19,
  kPrintNumberMinusOne = 20,
};

enum PropertyValueType : uint32_t {
  kValueNumber = 1,
  kValueText = 2,
};

// The static description of one property id. Editor kind, display name, choices, minimum,
// maximum and extra are offered to a host's property sheet; the library itself reads only the
// value type, the print form and the keyword.
struct PropertyInfo {
  uint32_t valueType;
  uint32_t printForm;
  uint32_t keywordId;  // attribute keyword (keyword list id), 0 for none
  uint32_t editorKind;
  const char* displayName;  // never null; empty when none
  const char* choices;      // items separated by "|", or null
  int32_t minimum;
  int32_t maximum;
  uint32_t extra;
};

// Whether the id holds text (otherwise a number). Fixed per id, for every kind.
constexpr bool IsTextProperty(uint32_t id) {
  switch (id) {
    case 7:
    case 11:
    case 12:
    case 18:
    case 33:
    case 41:
    case 43:
    case 55:
    case 56:
    case 61:
    case 62:
    case 66:
    case 84:
    case 104:
      return true;
    default:
      return (id >= 27 && id <= 31) || (id >= 49 && id <= 52) || (id >= 76 && id <= 81) ||
             (id >= 86 && id <= 93) || (id >= 100 && id <= 102);
  }
}

// Fills the description of any id; ids without a row are numbers or texts by the rule above,
// not written, without keyword or display name.
void DescribeProperty(uint32_t id, PropertyInfo* info);

}  // namespace dynfile
