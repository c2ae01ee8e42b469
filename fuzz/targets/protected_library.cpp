// The protected-library reader (TXR). The first byte chooses the password of the load: even
// the one the seeds were written with, odd a wrong one, so both the decoding and the refusal
// are fuzzed. The rest is the library's bytes.
#include "fuzz/dictionary_walk.h"

namespace {
constexpr const char* kSeedPassword = "fuzz-key";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  if (size == 0) return 0;
  std::string password = (data[0] & 1) == 0 ? kSeedPassword : "not-the-key";
  std::string path = fuzzsupport::WriteScratch(
      "input.txr", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  fuzzsupport::WalkDictionary(path, password);
  return 0;
}
