// Names of run-time type codes and key flags, as the listings print them.
#pragma once

#include <cstdint>
#include <string>

namespace dynfile_cli {

std::string TypeName(int32_t typeCode);
std::string KeyFlagNames(int32_t flags);

}  // namespace dynfile_cli
