// The report writer's vocabulary as far as the dictionary model knows it: the display names
// of control and band kinds. The properties that only report items carry are described with
// all other ids (property_ids.h) and printed by the statement writer (text_writer.h).
#pragma once

#include <cstdint>

namespace dynfile {

// "String", "Image", ... for the control kinds 10 to 22 and the band kinds 23 to 32; the
// empty text for every other code.
const char* ReportKindName(int32_t kind);

}  // namespace dynfile
