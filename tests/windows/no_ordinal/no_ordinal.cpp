// A DLL in the driver folder that exports one function, under ordinal 2 (no_ordinal.def), and
// nothing under ordinal 1: the library must refuse it as a driver library.
extern "C" int NotADriver() { return 1; }
