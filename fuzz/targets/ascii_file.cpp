// The ASCII driver's record reading: the input is the file's bytes, read as lines of a record of
// text fields (long lines, CR LF and LF ends, a Ctrl-Z at the end).
#include "fuzz/driver_file.h"
#include "fuzz/text_definitions.h"

namespace {
std::string g_definition;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  g_definition = fuzztext::TextDefinition();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  fuzzsupport::ReadWithDefinition(std::string_view(reinterpret_cast<const char*>(data), size),
                                  "input.txt", g_definition);
  return 0;
}
