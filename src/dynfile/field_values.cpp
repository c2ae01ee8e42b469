// GetField and SetField: values of fields and array elements through the run-time's value
// wrappers. NOT YET BUILT: they need the host's value wrappers; until then they honour the
// calling convention and answer error 80 (not supported) when ready.
#include "dynfile/dyn_file.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace dynfile {

void DynFile::GetField(int32_t, int32_t, int32_t* failed) {
  if (failed) *failed = 0;
  if (!NeedsPushing()) return;
  Vrk$seterror(kErrNotSupported);
  Vrk$PushCString("");
}

int32_t DynFile::SetField(int32_t, int32_t) {
  Vrk$STACKpop();
  if (!Needs()) return 0;
  Vrk$seterror(kErrNotSupported);
  return 0;
}

}  // namespace dynfile
