// The Windows calls that the library makes and that have no meaning off Windows: the error
// mode and the cursors. (GetProcAddress belongs with library loading.) On Windows the system's
// own functions serve.
#include "runtime/windows_api.h"

#if !defined(_WIN32)

namespace {
unsigned int errorMode = 0;
HCURSOR currentCursor = nullptr;
}  // namespace

extern "C" UINT SetErrorMode(UINT mode) {
  UINT previous = errorMode;
  errorMode = mode;
  return previous;
}

extern "C" HCURSOR LoadCursorA(HINSTANCE, const char* name) {
  return const_cast<char*>(name);  // the cursor's identity is its resource id
}

extern "C" HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = currentCursor;
  currentCursor = cursor;
  return previous;
}

#endif  // !_WIN32
