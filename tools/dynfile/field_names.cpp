#include "tools/dynfile/field_names.h"

#include "runtime/file_blocks.h"

namespace dynfile_cli {

std::string TypeName(int32_t typeCode) {
  switch (typeCode) {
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
    default:
      return "type " + std::to_string(typeCode);
  }
}

std::string KeyFlagNames(int32_t flags) {
  struct Name {
    int32_t bit;
    const char* name;
  };
  const Name names[] = {{kKeyIndex, "INDEX"},    {kKeyPrimary, "PRIMARY"},
                        {kKeyDup, "DUP"},        {kKeyNocase, "NOCASE"},
                        {kKeyOpt, "OPT"},        {kKeyIndexWithoutComponents, "DYNAMIC"},
                        {kKeyBuilderOnly, "0x8"}};
  std::string out;
  for (const Name& n : names) {
    if (flags & n.bit) {
      if (!out.empty()) out += ",";
      out += n.name;
    }
  }
  return out.empty() ? "-" : out;
}

}  // namespace dynfile_cli
