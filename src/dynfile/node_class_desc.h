// NodeClassDesc: the layout writer used when a FileBlock is built from a dictionary's FILE
// node. It is a ClassDesc with a buffer of its own and one extra member, the seen flag, set
// when the writer reports the layout sound. Any other type-control notice is an internal
// error: the layout of a dictionary file cannot be broken unless the library is.
#pragma once

#include <cstdint>

#include "runtime/class_descriptor.h"

namespace dynfile {

class NodeClassDesc : public ClassDesc {
 public:
  NodeClassDesc() : ClassDesc(1, 1), seen(0) {}

  class_descriptor* type_control(int32_t code) override;

  uint32_t seen;
};

}  // namespace dynfile
