// The run-time's untyped value slots (ANY): a 4-byte slot that holds either a reference to a
// field (assignments through it store into the field) or a value of its own (a string). A 4GL
// program keeps such slots in queues; the conversion procedure's FIELDS queue holds them.
//
// A slot starts zero-filled (empty). Whatever a slot holds is the run-time's and is released by
// Vrk$ANYclear.
//
// Declarations only; implemented by the run-time (the host on this machine).
#pragma once

#include <cstdint>

class VarUfo;

extern "C" {

// Makes the slot refer to the storage the wrapper stands for (the wrapper stays the caller's).
void Vrk$ANYsetref(void** slot, const VarUfo* target);
// Pops a string and makes it the slot's own value.
void Vrk$ANYsetstr(void** slot);
// Pushes the slot's value: the referenced field's value, its own string, or the empty string.
void Vrk$ANYpush(void** slot);
// Pops a value and assigns it through the slot's reference (converted to the field's type);
// a slot without a reference drops the value.
void Vrk$ANYassign(void** slot);
// Assigns the source slot's value through the target slot's reference, as one variable is
// assigned to another: when both refer to fields, an array goes element by element and a group
// member by member (see the run-time's assignment rules); otherwise as Vrk$ANYpush(source)
// followed by Vrk$ANYassign(target).
void Vrk$ANYcopy(void** target, void** source);
// Releases what the slot holds; the slot is empty afterwards.
void Vrk$ANYclear(void** slot);

}  // extern "C"
