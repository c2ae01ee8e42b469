// The report-library settings: process-wide values that a LIBRARY section sets when a report
// library is read, and that the model's end-user tests read (which fields and keys are hidden,
// how items are named for an end user). They start off at library start and keep the values
// that the last LIBRARY section left.
#pragma once

#include <cstdint>
#include <string>

namespace dynfile {

struct ReportLibrarySettings {
  bool endUserMode = false;
  std::string developerPassword;
  bool option1 = false;  // bit 0 of OPTION: name files by their description
  bool option2 = false;  // bit 1: name items by their description, hide undescribed ones
  bool option4 = false;  // bit 2: no file qualifier in display names
  int32_t version = 0;
};

// The one process-wide instance.
ReportLibrarySettings& LibrarySettings();
// Back to the values at library start.
void ResetLibrarySettings();

}  // namespace dynfile
