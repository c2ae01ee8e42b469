// The definition the text driver targets read their input through: one field of each kind the
// drivers store, an array and a group, so that every value is turned between text (or raw
// bytes) and its field's storage. DRIVER is put in by each target.
#pragma once

#include <string>

namespace fuzztext {

inline std::string Definition(const std::string& driver) {
  return "Item FILE,PRE(ITM),DRIVER('" + driver + "'),NAME('input'),CREATE\r\n"
         "__Record  RECORD\r\n"
         "Id          LONG\r\n"
         "Name        STRING(12)\r\n"
         "CName       CSTRING(8)\r\n"
         "PName       PSTRING(8)\r\n"
         "Small       BYTE\r\n"
         "Count       SHORT\r\n"
         "Wide        ULONG\r\n"
         "Price       DECIMAL(7,2)\r\n"
         "Packed      PDECIMAL(5,1)\r\n"
         "Ratio       REAL\r\n"
         "Single      SREAL\r\n"
         "Day         DATE\r\n"
         "Hour        TIME\r\n"
         "Tags        STRING(3),DIM(2)\r\n"
         "Place       GROUP\r\n"
         "City          STRING(6)\r\n"
         "Zip           DECIMAL(5)\r\n"
         "            END\r\n"
         "          END\r\n"
         "        END\r\n";
}

// ASCII keeps a record of text as a line: its fields are strings only.
inline std::string TextDefinition() {
  return "Line FILE,PRE(LIN),DRIVER('ASCII'),NAME('input'),CREATE\r\n"
         "__Record  RECORD\r\n"
         "Code        STRING(4)\r\n"
         "Name        STRING(20)\r\n"
         "Rest        STRING(8),DIM(2)\r\n"
         "          END\r\n"
         "        END\r\n";
}

}  // namespace fuzztext
