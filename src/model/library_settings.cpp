// The process-wide report-library settings.
#include "model/library_settings.h"

namespace dynfile {

ReportLibrarySettings& LibrarySettings() {
  static ReportLibrarySettings settings;
  return settings;
}

void ResetLibrarySettings() { LibrarySettings() = ReportLibrarySettings(); }

}  // namespace dynfile
