// GetField and SetField: values of fields and of array elements, moved through the run-time's
// value wrappers. An element number counts the elements of the whole array from 1, the last
// dimension varying fastest; it is turned into one index per dimension (at most four) by
// walking the wrappers of the array's levels.
#include <cstdint>

#include "dynfile/dyn_file.h"
#include "dynfile/field_wrappers.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"

namespace dynfile {

namespace {

constexpr uint32_t kMaxAddressedLevels = 4;

// The wrapper of element e of the array w, which is destroyed. Null (everything destroyed)
// when the element is out of range.
VarUfo* AddressElement(VarUfo* w, uint32_t e) {
  // The sizes of the levels: the element count of w, of its first element, and so on.
  uint32_t sizes[kMaxAddressedLevels];
  uint32_t levels = 0;
  const VarUfo* level = w;
  VarUfo* probe = nullptr;
  while (level != nullptr && levels < kMaxAddressedLevels) {
    uint32_t count = level->ElementCount();
    if (count == 0) break;
    sizes[levels++] = count;
    VarUfo* next = level->Element(1);
    delete probe;
    probe = next;
    level = next;
  }
  delete probe;

  VarUfo* current = w;
  for (uint32_t j = 0; j < levels; ++j) {
    uint64_t stride = 1;
    for (uint32_t k = j + 1; k < levels; ++k) stride *= sizes[k];
    uint32_t index = static_cast<uint32_t>((e - 1u) / stride) + 1u;
    uint32_t rest = static_cast<uint32_t>((e - 1u) % stride);
    VarUfo* next = index <= current->ElementCount() ? current->Element(index) : nullptr;
    delete current;
    if (next == nullptr) return nullptr;
    current = next;
    e = rest + 1u;
  }
  return current;
}

}  // namespace

void DynFile::GetField(int32_t n, int32_t element, int32_t* failed) {
  if (failed) *failed = 0;
  if (!NeedsPushing()) return;
  VarUfo* w = FieldWrapperOf(*file, *layout, n);
  if (w == nullptr) {
    Vrk$PushCString("");
    return;
  }
  if (w->ElementCount() != 0) {
    w = AddressElement(w, element == 0 ? 1u : static_cast<uint32_t>(element));
    if (w == nullptr) {
      if (failed) *failed = 1;
      Vrk$PushCString("");
      return;
    }
  }
  w->Push();
  delete w;
  DynStr value;
  value.PopString();
  value.PushString();
}

int32_t DynFile::SetField(int32_t n, int32_t element) {
  DynStr value;
  value.PopString();
  if (!Needs()) return 0;
  VarUfo* w = FieldWrapperOf(*file, *layout, n);
  if (w == nullptr) return 0;
  if (element != 0 && w->ElementCount() != 0) {
    w = AddressElement(w, static_cast<uint32_t>(element));
    if (w == nullptr) return 1;
  }
  value.PushString();
  w->Assign();
  delete w;
  return 0;
}

}  // namespace dynfile
