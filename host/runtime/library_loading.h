// The host's library loading: each driver is a shared object that Vrw$LoadLibrary opens with
// dlopen, and GetProcAddress with ordinal 1 gives the driver's DriverRecord.
//
// A library name as the run-time sees it ("V60SPXX.DLL", "v60spxX", "C:\DRV\V60ascX") maps to
// a file: the name's last part, less a ".DLL" extension (any case), between "lib" and ".so"
// ("libV60spxX.so"); a file that matches without regard to case is taken. A name with a
// directory is looked for in that directory only (the run-time path mapped to this machine's);
// a bare name in the driver folders, in this order:
//   1. the folders of the setting (SetDriverFolders), or else those of the environment
//      variable DYNFILE_DRIVER_PATH (separated by ":");
//   2. "drivers" next to the program;
//   3. "drivers" next to the run-time library itself (libv60runx.so), which is where the build
//      puts every driver, so that programs in the build tree need no setting.
//
// One load per library: a library already open answers with the same handle and one more
// reference; Vrw$FreeLibrary drops a reference and closes the library with the last one, and
// the host closes what is still open when it stops. Handles are the loader's own (never below
// 32); 0 means the library was not found or could not be opened.
//
// Ordinal 1 stands for the data symbol kOrdinalOneSymbol (host/drivers/kit/driver_export.h
// exports it); GetProcAddress answers it only when the library itself defines it, not one of
// the libraries it depends on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The setting: folders searched first for a bare library name. An empty list clears the
// setting (the environment variable counts again).
void SetDriverFolders(const std::vector<std::string>& folders);

// The folders searched for a bare library name, in order.
std::vector<std::string> DriverFolders();

// The file that Vrw$LoadLibrary would open for this library name, or "" when there is none.
std::string FindLibraryFile(const std::string& libraryName);

// The loader's reason for the last failed Vrw$LoadLibrary ("" after a success).
const std::string& LastLibraryLoadError();

// Times the library's file was opened in this process, and references held now; both by
// library name, resolved as Vrw$LoadLibrary resolves it (0 for a name that finds no file).
uint32_t LibraryLoadCount(const std::string& libraryName);
uint32_t LibraryReferenceCount(const std::string& libraryName);

// The names given to Vrw$LoadLibrary, in order, whether they were found or not (the latest
// thousand or so).
const std::vector<std::string>& LibraryLoadRequests();
void ClearLibraryLoadRequests();

// Host service hooks: start with nothing loaded; stop closes every library still open.
void StartLibraryLoading();
void StopLibraryLoading();

}  // namespace host
