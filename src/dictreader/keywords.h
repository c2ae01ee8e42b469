// The 151 keywords of the dictionary language, by id. Readers compare a word with a keyword
// by comparing ids (the NameTable starts with these ids 1 to 151, in this order); writers print
// keywords by id. Id 0 stands for no keyword.
#pragma once

#include <cstdint>

namespace dynfile {

enum Keyword : uint16_t {
  kKwNone = 0,
  kKwAbsolute = 1,            // ABSOLUTE
  kKwAlias = 2,               // ALIAS
  kKwAliases = 3,             // ALIASES
  kKwAlone = 4,               // ALONE
  kKwAt = 5,                  // AT
  kKwAve = 6,                 // AVE
  kKwBackground = 7,          // BACKGROUND
  kKwBfloat4 = 8,             // BFLOAT4
  kKwBfloat8 = 9,             // BFLOAT8
  kKwBinary = 10,             // BINARY
  kKwBindable = 11,           // BINDABLE
  kKwBlob = 12,               // BLOB
  kKwBox = 13,                // BOX
  kKwBoxed = 14,              // BOXED
  kKwBreak = 15,              // BREAK
  kKwByte = 16,               // BYTE
  kKwCenter = 17,             // CENTER
  kKwCheck = 18,              // CHECK
  kKwChild = 19,              // CHILD
  kKwCnt = 20,                // CNT
  kKwColor = 21,              // COLOR
  kKwColumn = 22,             // COLUMN
  kKwCreate = 23,             // CREATE
  kKwCreated = 24,            // CREATED
  kKwCstring = 25,            // CSTRING
  kKwDate = 26,               // DATE
  kKwDecimal = 27,            // DECIMAL
  kKwDescription = 28,        // DESCRIPTION
  kKwDetail = 29,             // DETAIL
  kKwDictionary = 30,         // DICTIONARY
  kKwDim = 31,                // DIM
  kKwDll = 32,                // DLL
  kKwDriver = 33,             // DRIVER
  kKwDup = 34,                // DUP
  kKwEllipse = 35,            // ELLIPSE
  kKwElse = 36,               // ELSE
  kKwEncrypt = 37,            // ENCRYPT
  kKwEnd = 38,                // END
  kKwEnduser = 39,            // ENDUSER
  kKwError = 40,              // ERROR
  kKwExternal = 41,           // EXTERNAL
  kKwField = 42,              // FIELD
  kKwFile = 43,               // FILE
  kKwFiles = 44,              // FILES
  kKwFileToRelatedKey = 45,   // FILE_TO_RELATED_KEY
  kKwFill = 46,               // FILL
  kKwFilter = 47,             // FILTER
  kKwFixed = 48,              // FIXED
  kKwFont = 49,               // FONT
  kKwFooter = 50,             // FOOTER
  kKwForm = 51,               // FORM
  kKwFormat = 52,             // FORMAT
  kKwFormula = 53,            // FORMULA
  kKwFrom = 54,               // FROM
  kKwFull = 55,               // FULL
  kKwGroup = 56,              // GROUP
  kKwGuide = 57,              // GUIDE
  kKwHeader = 58,             // HEADER
  kKwHide = 59,               // HIDE
  kKwIf = 60,                 // IF
  kKwImage = 61,              // IMAGE
  kKwIndex = 62,              // INDEX
  kKwJoin = 63,               // JOIN
  kKwKey = 64,                // KEY
  kKwLandscape = 65,          // LANDSCAPE
  kKwLeft = 66,               // LEFT
  kKwLine = 67,               // LINE
  kKwLinewidth = 68,          // LINEWIDTH
  kKwLink = 69,               // LINK
  kKwList = 70,               // LIST
  kKwLong = 71,               // LONG
  kKwLongdesc = 72,           // LONGDESC
  kKwManyOne = 73,            // MANY:ONE
  kKwMargins = 74,            // MARGINS
  kKwMax = 75,                // MAX
  kKwMemo = 76,               // MEMO
  kKwMeta = 77,               // META
  kKwMin = 78,                // MIN
  kKwMm = 79,                 // MM
  kKwModified = 80,           // MODIFIED
  kKwName = 81,               // NAME
  kKwNocase = 82,             // NOCASE
  kKwNolink = 83,             // NOLINK
  kKwOem = 84,                // OEM
  kKwOneMany = 85,            // ONE:MANY
  kKwOpt = 86,                // OPT
  kKwOption = 87,             // OPTION
  kKwOrder = 88,              // ORDER
  kKwOver = 89,               // OVER
  kKwOwner = 90,              // OWNER
  kKwPage = 91,               // PAGE
  kKwPageafter = 92,          // PAGEAFTER
  kKwPagebefore = 93,         // PAGEBEFORE
  kKwPageno = 94,             // PAGENO
  kKwPaper = 95,              // PAPER
  kKwPassword = 96,           // PASSWORD
  kKwPath = 97,               // PATH
  kKwPdecimal = 98,           // PDECIMAL
  kKwPicture = 99,            // PICTURE
  kKwPoints = 100,            // POINTS
  kKwPre = 101,               // PRE
  kKwPreview = 102,           // PREVIEW
  kKwPrimary = 103,           // PRIMARY
  kKwPrompt = 104,            // PROMPT
  kKwPstring = 105,           // PSTRING
  kKwQuery = 106,             // QUERY
  kKwQuickcode = 107,         // QUICKCODE
  kKwRadio = 108,             // RADIO
  kKwRange = 109,             // RANGE
  kKwReal = 110,              // REAL
  kKwReclaim = 111,           // RECLAIM
  kKwRecord = 112,            // RECORD
  kKwRelatedFile = 113,       // RELATED_FILE
  kKwRelatedFileToKey = 114,  // RELATED_FILE_TO_KEY
  kKwRelation = 115,          // RELATION
  kKwRelations = 116,         // RELATIONS
  kKwReport = 117,            // REPORT
  kKwReportcontrols = 118,    // REPORTCONTROLS
  kKwReq = 119,               // REQ
  kKwReset = 120,             // RESET
  kKwResize = 121,            // RESIZE
  kKwRight = 122,             // RIGHT
  kKwRound = 123,             // ROUND
  kKwRtf = 124,               // RTF
  kKwRuntime = 125,           // RUNTIME
  kKwShort = 126,             // SHORT
  kKwSkip = 127,              // SKIP
  kKwSreal = 128,             // SREAL
  kKwString = 129,            // STRING
  kKwSum = 130,               // SUM
  kKwTally = 131,             // TALLY
  kKwText = 132,              // TEXT
  kKwThen = 133,              // THEN
  kKwThous = 134,             // THOUS
  kKwThread = 135,            // THREAD
  kKwTime = 136,              // TIME
  kKwTotal = 137,             // TOTAL
  kKwTrn = 138,               // TRN
  kKwUlong = 139,             // ULONG
  kKwUse = 140,               // USE
  kKwUseroption = 141,        // USEROPTION
  kKwUshort = 142,            // USHORT
  kKwValid = 143,             // VALID
  kKwValue = 144,             // VALUE
  kKwVersion = 145,           // VERSION
  kKwView = 146,              // VIEW
  kKwViews = 147,             // VIEWS
  kKwVline = 148,             // VLINE
  kKwWidth = 149,             // WIDTH
  kKwWithnext = 150,          // WITHNEXT
  kKwWithprior = 151,         // WITHPRIOR
};

inline constexpr uint16_t kKeywordCount = 151;

// The written form of keyword id (upper case); the empty text for 0 and for ids above 151.
const char* KeywordWrittenForm(uint32_t id);

}  // namespace dynfile
