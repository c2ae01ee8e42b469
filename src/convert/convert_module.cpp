#include "convert/convert_module.h"

#include "runtime/startup.h"

namespace dynfile {

namespace {
// Entries of three 4-byte members: OLDFIELD, NEWFIELD, OLDCONST.
constexpr uint32_t kFieldsEntrySize = 12;
QueueBlock* fieldsQueue = nullptr;
}  // namespace

void StartConversionModule() {
  Vrk$init();
  if (fieldsQueue == nullptr) fieldsQueue = Vrk$NEWqueue(kFieldsEntrySize);
}

void StopConversionModule() {
  Vrk$DISPOSEqueue(fieldsQueue);
  fieldsQueue = nullptr;
}

QueueBlock* ConversionFieldsQueue() { return fieldsQueue; }

}  // namespace dynfile
