// Untyped value slots: a slot points at a small object of the run-time's that holds a clone
// of the wrapper it refers to, or a string of its own.
#include "runtime/any_values.h"

#include <memory>
#include <new>
#include <string>

#include "host/runtime/value_stack.h"
#include "host/runtime/values/field_wrappers.h"
#include "runtime/value_wrappers.h"

namespace {

struct AnyValue {
  std::unique_ptr<VarUfo> reference;
  std::string value;
};

AnyValue* Holder(void** slot) {
  if (slot == nullptr) return nullptr;
  if (*slot == nullptr) *slot = new (std::nothrow) AnyValue;
  return static_cast<AnyValue*>(*slot);
}

}  // namespace

extern "C" {

void Vrk$ANYsetref(void** slot, const VarUfo* target) {
  AnyValue* any = Holder(slot);
  if (any == nullptr) return;
  any->reference.reset(target ? target->Clone() : nullptr);
  any->value.clear();
}

void Vrk$ANYsetstr(void** slot) {
  std::string value = host::PopBytes();
  AnyValue* any = Holder(slot);
  if (any == nullptr) return;
  any->reference.reset();
  any->value = std::move(value);
}

void Vrk$ANYpush(void** slot) {
  AnyValue* any = slot ? static_cast<AnyValue*>(*slot) : nullptr;
  if (any != nullptr && any->reference) {
    any->reference->Push();
  } else if (any != nullptr) {
    host::PushBytes(any->value);  // no copy of the text on the way
  } else {
    host::PushBytes(std::string_view());
  }
}

void Vrk$ANYassign(void** slot) {
  AnyValue* any = slot ? static_cast<AnyValue*>(*slot) : nullptr;
  if (any != nullptr && any->reference) {
    any->reference->Assign();
  } else {
    host::PopBytes();
  }
}

void Vrk$ANYcopy(void** target, void** source) {
  AnyValue* to = target ? static_cast<AnyValue*>(*target) : nullptr;
  AnyValue* from = source ? static_cast<AnyValue*>(*source) : nullptr;
  if (to != nullptr && to->reference && from != nullptr && from->reference) {
    host::AssignValue(*to->reference, *from->reference);
    return;
  }
  Vrk$ANYpush(source);
  Vrk$ANYassign(target);
}

void Vrk$ANYclear(void** slot) {
  if (slot == nullptr) return;
  delete static_cast<AnyValue*>(*slot);
  *slot = nullptr;
}

}  // extern "C"
