// The wrapper of one field of a layout inside a record buffer, as ClassDesc::Field2Ufo builds
// it: a picture string when the field has a picture that fits its size, raw storage of its type
// otherwise, wrapped in one ArrayUfo per dimension (the first dimension outermost).
#pragma once

#include <memory>
#include <vector>

#include "runtime/class_descriptor.h"
#include "runtime/value_wrappers.h"

namespace host {

// A new wrapper (the caller destroys it), or null when record is null or the type is unknown.
// members: for a GROUP, its direct members placed relative to the group's first byte; the
// wrapper then assigns from another group member by member (AssignValue).
VarUfo* WrapperOfField(const field_descriptor& field, char* record,
                       std::shared_ptr<const std::vector<field_descriptor>> members = nullptr);

// Assigns what source stands for to target as the run-time assigns one variable to another: an
// array to an array element by element over the elements both have (the rest of a wider target
// cleared), a group to a group member by member where labels match (without prefix, any case;
// members without a match cleared; groups without a single match as bytes), anything else as
// the value source pushes.
void AssignValue(VarUfo& target, const VarUfo& source);
// Clears what target stands for: numbers 0, texts blank, every element and member.
void ClearValue(VarUfo& target);

}  // namespace host
