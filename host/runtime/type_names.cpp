/*
 * Turns a one-byte type code into its upper-case name through a single switch over string
 * literals, so the result lives as long as the program and callers neither copy nor free it.
 */
#include "host/runtime/type_names.h"

#include "runtime/file_blocks.h"

namespace host {

const char* TypeName(uint8_t type) {
  switch (type) {
    case kTypeByte:
      return "BYTE";
    case kTypeShort:
      return "SHORT";
    case kTypeUshort:
      return "USHORT";
    case kTypeDate:
      return "DATE";
    case kTypeTime:
      return "TIME";
    case kTypeLong:
      return "LONG";
    case kTypeUlong:
      return "ULONG";
    case kTypeSreal:
      return "SREAL";
    case kTypeReal:
      return "REAL";
    case kTypeDecimal:
      return "DECIMAL";
    case kTypePdecimal:
      return "PDECIMAL";
    case kTypeBfloat4:
      return "BFLOAT4";
    case kTypeBfloat8:
      return "BFLOAT8";
    case kTypeString:
      return "STRING";
    case kTypeCstring:
      return "CSTRING";
    case kTypePstring:
      return "PSTRING";
    case kTypeGroup:
      return "GROUP";
    // Empty rather than null, so callers can read the result without a check.
    default:
      return "";
  }
}

}  // namespace host
