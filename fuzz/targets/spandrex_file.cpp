// The SPANDREX driver's catalog and record decoding: the input is the file's bytes.
#include "fuzz/driver_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  fuzzsupport::ReadThroughDriver(std::string_view(reinterpret_cast<const char*>(data), size),
                                 "input.spx", "SPANDREX");
  return 0;
}
