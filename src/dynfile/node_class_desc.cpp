/*
 * Sets seen on the layout-sound notice; a different code stops the program first.
 */
#include "dynfile/node_class_desc.h"

#include "errors/error_reporting.h"

namespace dynfile {

class_descriptor* NodeClassDesc::type_control(int32_t code) {
  if (code != kTypeControlSound) ReportInternalError("Invalid type control block");
  seen = 1;
  return this;
}

}  // namespace dynfile
