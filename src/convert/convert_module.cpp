#include "convert/convert_module.h"

#include "runtime/startup.h"

namespace dynfile {

void StartConversionModule() { Vrk$init(); }

void StopConversionModule() {}

}  // namespace dynfile
