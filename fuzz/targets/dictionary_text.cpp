// The dictionary reader over a plain dictionary (TXD text).
#include "fuzz/dictionary_walk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  std::string path = fuzzsupport::WriteScratch(
      "input.txd", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzsupport::WalkDictionary(path, "");
  return 0;
}
