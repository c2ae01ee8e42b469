// Binding fields and memos for the run-time's expressions, and views over the file.
// NOT YET BUILT: they need the host's value wrappers, bindings and views; until then they
// honour the calling convention and answer error 80 (not supported) when ready.
#include "dynfile/dyn_file.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace dynfile {

void DynFile::BindField(int32_t) {
  Vrk$STACKpop();
  if (Needs()) Vrk$seterror(kErrNotSupported);
}

void DynFile::BindMemo(uint8_t) {
  Vrk$STACKpop();
  if (Needs()) Vrk$seterror(kErrNotSupported);
}

void DynFile::BindFields(int32_t) {
  Vrk$STACKpop();
  if (Needs()) Vrk$seterror(kErrNotSupported);
}

void DynFile::BindMemos(int32_t) {
  Vrk$STACKpop();
  if (Needs()) Vrk$seterror(kErrNotSupported);
}

void DynFile::CreateView() {
  Vrk$STACKpop();
  Vrk$STACKpop();
  if (Needs()) Vrk$seterror(kErrNotSupported);
}

ViewBlock* DynFile::ViewBlockOf() { return view; }

}  // namespace dynfile
