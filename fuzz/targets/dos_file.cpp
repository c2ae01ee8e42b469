// The DOS driver's record reading: the input is the file's bytes, read as records back to back
// of a definition with one field of each kind, each value turned into text from raw bytes.
#include "fuzz/driver_file.h"
#include "fuzz/text_definitions.h"

namespace {
std::string g_definition;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  g_definition = fuzztext::Definition("DOS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  fuzzsupport::ReadWithDefinition(std::string_view(reinterpret_cast<const char*>(data), size),
                                  "input.bin", g_definition);
  return 0;
}
