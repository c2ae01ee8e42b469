// The host's mapping between run-time paths ("C:\DATA\CUST.DAT") and the paths of this
// machine ("/DATA/CUST.DAT"): "\" becomes "/" and a drive is dropped. Programs use
// ToRuntimePath to hand a user's path to the library.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string ToHostPath(std::string_view runtimePath);
std::string ToRuntimePath(std::string_view hostPath);

}  // namespace host
