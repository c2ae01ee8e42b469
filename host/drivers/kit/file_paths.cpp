// The data file a block names, as a path of this machine.
#include "host/drivers/kit/file_paths.h"

#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"

namespace host::kit {

int32_t HostPathOf(const FileBlock* file, std::string* path) {
  if (file->name.text == nullptr || file->name.length == 0) return kErrInvalidFileName;
  std::string name(file->name.text, file->name.length);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  if (name.empty() || name.find('\0') != std::string::npos) return kErrInvalidFileName;
  *path = ToHostPath(name);
  return path->empty() ? kErrInvalidFileName : kErrNone;
}

}  // namespace host::kit
