// The VARNAK driver's header, description and records: the input is the .DAT file's bytes.
#include "fuzz/driver_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  fuzzsupport::ReadThroughDriver(std::string_view(reinterpret_cast<const char*>(data), size),
                                 "input.dat", "VARNAK");
  return 0;
}
