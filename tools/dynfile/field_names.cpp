/*
 * Turns run-time type codes and key flag bits into words for listings, with a fallback text where
 * a code has no name or no flag is set.
 */
#include "tools/dynfile/field_names.h"

#include "host/runtime/type_names.h"
#include "runtime/file_blocks.h"

namespace dynfile_cli {

std::string TypeName(int32_t typeCode) {
  // The range is tested before the cast, because 256 would narrow to 0 and get another code's
  // name.
  const char* name =
      typeCode >= 0 && typeCode <= 255 ? host::TypeName(static_cast<uint8_t>(typeCode)) : "";
  return *name ? std::string(name) : "type " + std::to_string(typeCode);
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
