// How a driver library exports its DriverRecord as "ordinal 1".
//
// A driver defines its record once, at namespace scope of one source file:
//
//   DYNFILE_EXPORT_DRIVER_RECORD(MakeMyDriverRecord());
//
// On Linux the record is the default-visibility data symbol kOrdinalOneSymbol, which the
// host's GetProcAddress(handle, 1) looks up with dlsym. On Windows the same symbol is what the
// driver's module definition exports under ordinal 1 (NONAME DATA). The record is initialised
// when the library is loaded, before the loader hands out its address.
#pragma once

#include "runtime/driver_interface.h"

#define DYNFILE_ORDINAL_ONE_SYMBOL DynfileDriverRecordOrdinal1

namespace host {
inline constexpr char kOrdinalOneSymbol[] = "DynfileDriverRecordOrdinal1";
}  // namespace host

#if defined(_WIN32)
#define DYNFILE_DRIVER_EXPORT
#else
#define DYNFILE_DRIVER_EXPORT __attribute__((visibility("default")))
#endif

#define DYNFILE_EXPORT_DRIVER_RECORD(record_expression)                        \
  extern "C" DYNFILE_DRIVER_EXPORT DriverRecord DYNFILE_ORDINAL_ONE_SYMBOL; \
  DriverRecord DYNFILE_ORDINAL_ONE_SYMBOL = (record_expression)
