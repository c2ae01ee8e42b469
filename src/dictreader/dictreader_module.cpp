#include "dictreader/dictreader_module.h"

namespace dynfile {

// The reader's process-wide objects are created here when they exist.
void StartDictionaryReaderModule() {}

void StopDictionaryReaderModule() {}

}  // namespace dynfile
