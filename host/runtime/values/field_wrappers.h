// The wrapper of one field of a layout inside a record buffer, as ClassDesc::Field2Ufo builds
// it: a picture string when the field has a picture that fits its size, raw storage of its type
// otherwise, wrapped in one ArrayUfo per dimension (the first dimension outermost).
#pragma once

#include "runtime/class_descriptor.h"
#include "runtime/value_wrappers.h"

namespace host {

// A new wrapper (the caller destroys it), or null when record is null or the type is unknown.
VarUfo* WrapperOfField(const field_descriptor& field, char* record);

}  // namespace host
