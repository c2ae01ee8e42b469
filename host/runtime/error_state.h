// The host's error state beyond the run-time's calls: drivers report their own failures here
// (which sets error 90 with the driver's code and message).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Sets error 90 and keeps the driver's code and message for Vrk$FILEERRORCODE/MSG.
void SetFileError(int32_t driverCode, const std::string& message);
int32_t FileErrorCode();
const std::string& FileErrorMessage();

}  // namespace host
