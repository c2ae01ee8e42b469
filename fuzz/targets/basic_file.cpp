// The BASIC driver's record reading and value parsing: the input is the file's bytes, read as
// comma-separated records of a definition with one field of each kind (quotes, doubled quotes,
// values that span lines, numbers the fields cannot hold, too few or too many values).
#include "fuzz/driver_file.h"
#include "fuzz/text_definitions.h"

namespace {
std::string g_definition;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  g_definition = fuzztext::Definition("BASIC");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  fuzzsupport::ReadWithDefinition(std::string_view(reinterpret_cast<const char*>(data), size),
                                  "input.csv", g_definition);
  return 0;
}
