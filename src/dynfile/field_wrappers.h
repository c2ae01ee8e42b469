// The value wrappers of the fields of a definition, as GetField, SetField and the binding
// methods use them. A field is only ever wrapped when every byte of it (all elements of an
// array) lies inside the record buffer, so that no assignment can write past the buffer even
// when a program's own block declares a shorter record than its layout.
#pragma once

#include <cstdint>

#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"
#include "runtime/value_wrappers.h"

namespace dynfile {

// True when the field (offset, size times the product of its dimensions) lies within the
// first recordSize bytes.
bool FieldFitsRecord(const field_descriptor& field, uint32_t recordSize);

// The run-time's wrapper of field n (0 is the whole record) inside the block's record buffer,
// from the layout's Field2Ufo; null when there is no such field, no record buffer, or the field
// does not fit the record. The caller destroys it.
VarUfo* FieldWrapperOf(const FileBlock& block, ClassDesc& layout, int32_t n);

// The wrapper that a field is bound through: a picture wrapper when the field has a picture
// (and its width fits the field's size), raw storage of its type otherwise, then one ArrayUfo
// per dimension from the last to the first. Null when it cannot be made or the field does not
// fit the record. The caller destroys it.
VarUfo* BindingWrapperOf(const field_descriptor& field, const FileBlock& block);

}  // namespace dynfile
