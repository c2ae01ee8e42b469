// GetField and SetField: values of fields and of array elements, moved through the run-time's
// value wrappers. An element number counts the elements of the whole array from 1, the last
// dimension varying fastest; it is turned into one index per dimension (at most four) by
// walking the wrappers of the array's levels.
//
// The field's own wrapper comes from the object's cache and is never destroyed here; only
// the wrappers of array elements are made per access.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dynfile/dyn_file.h"
#include "dynfile/field_wrappers.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"

namespace dynfile {

namespace {

constexpr uint32_t kMaxAddressedLevels = 4;

// A new wrapper of element e of the array w (w itself is left alone). Null when the element is
// out of range.
VarUfo* AddressElement(const VarUfo* w, uint32_t e) {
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

  const VarUfo* current = w;
  VarUfo* made = nullptr;  // current, when it is a wrapper made here
  for (uint32_t j = 0; j < levels; ++j) {
    uint64_t stride = 1;
    for (uint32_t k = j + 1; k < levels; ++k) stride *= sizes[k];
    uint32_t index = static_cast<uint32_t>((e - 1u) / stride) + 1u;
    uint32_t rest = static_cast<uint32_t>((e - 1u) % stride);
    VarUfo* next = index <= current->ElementCount() ? current->Element(index) : nullptr;
    delete made;
    if (next == nullptr) return nullptr;
    current = made = next;
    e = rest + 1u;
  }
  return made;
}

// Whether value is a whole number in the range of a long, which *whole then gets. Read from
// the number's bits: on x87 a conversion to an integer switches the rounding mode twice, and
// the store and reload that follow it stall often enough to cost more than the whole call.
bool WholeLong(double value, int32_t* whole) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bool negative = (bits >> 63) != 0;
  int32_t exponent = static_cast<int32_t>((bits >> 52) & 0x7FF) - 1023;
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (exponent == -1023 && fraction == 0) {  // zero, of either sign
    *whole = 0;
    return true;
  }
  if (exponent < 0 || exponent > 31) return false;  // below one in size, or too large
  uint64_t mantissa = fraction | (uint64_t{1} << 52);
  if ((mantissa & ((uint64_t{1} << (52 - exponent)) - 1)) != 0) return false;  // a fraction
  uint64_t magnitude = mantissa >> (52 - exponent);
  if (magnitude > (negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1)) return false;
  *whole = negative ? static_cast<int32_t>(0 - static_cast<uint32_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
  return true;
}

// Stores whole as the bytes of an integer of the given type when it is in that type's range:
// exactly what assigning the number gives (the number itself, nothing cut or changed). False,
// with nothing stored, when it is out of range.
bool StoreWhole(char* storage, uint8_t type, int32_t whole) {
  switch (type) {
    case kTypeByte: {
      if (whole < 0 || whole > UINT8_MAX) return false;
      uint8_t b = static_cast<uint8_t>(whole);
      std::memcpy(storage, &b, sizeof b);
      return true;
    }
    case kTypeShort: {
      if (whole < INT16_MIN || whole > INT16_MAX) return false;
      int16_t s = static_cast<int16_t>(whole);
      std::memcpy(storage, &s, sizeof s);
      return true;
    }
    case kTypeUshort: {
      if (whole < 0 || whole > UINT16_MAX) return false;
      uint16_t u = static_cast<uint16_t>(whole);
      std::memcpy(storage, &u, sizeof u);
      return true;
    }
    case kTypeLong:
      std::memcpy(storage, &whole, sizeof whole);
      return true;
    case kTypeUlong: {
      if (whole < 0) return false;
      uint32_t u = static_cast<uint32_t>(whole);
      std::memcpy(storage, &u, sizeof u);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void DynFile::GetField(int32_t n, int32_t element, int32_t* failed) {
  if (failed) *failed = 0;
  if (!Ready()) {  // checked here first: a program reads fields in its record loop
    NeedsPushing();
    return;
  }
  FieldForms forms;
  VarUfo* w = wrappers.Get(*file, *layout, n, &forms);
  if (w == nullptr) {
    Vrk$PushCString("");
    return;
  }
  if (forms.pushesAsText) {
    w->Push();  // pops as the string the round trip below would make
    return;
  }
  if (w->ElementCount() != 0) {
    VarUfo* e = AddressElement(w, element == 0 ? 1u : static_cast<uint32_t>(element));
    if (e == nullptr) {
      if (failed) *failed = 1;
      Vrk$PushCString("");
      return;
    }
    e->Push();
    delete e;
  } else {
    w->Push();
  }
  DynStr value;
  value.PopString();
  value.PushString();
}

int32_t DynFile::SetField(int32_t n, int32_t element) {
  // The value is popped first on every path; on the plain-text path it is left on the stack
  // and assigned as it stands, which is what popping it into a string and pushing it again
  // would give a text field.
  if (!Ready()) {
    Vrk$STACKpop();
    Vrk$seterror(kErrFileNotOpen);
    return 0;
  }
  FieldForms forms;
  VarUfo* w = wrappers.Get(*file, *layout, n, &forms);
  if (w == nullptr) {
    Vrk$STACKpop();
    return 0;
  }
  if (forms.assignsFromText) {
    w->Assign();
    return 0;
  }
  if (forms.assignsLong) {
    // The text round trip, without the text or a real: popped as a long, a text gives what it
    // reads as cut toward zero, and a real what its text does; assigning that long stores the
    // date or time the text would.
    Vrk$PushLong(Vrk$PopLong());
    w->Assign();
    return 0;
  }
  if (forms.assignsInteger) {
    // The text round trip, without the text: popped as a real, a text gives what it reads as,
    // and a long or a finite real what its own text reads back as once cut to an integer (the
    // shortest text of a real reads back as that real; the only texts that do not are those
    // of reals below one in size, which cut to 0 either way). An infinite or undefined real,
    // whose text is "0", is the one value whose text reads as another number; no text reads
    // as an infinite or undefined number, so such a real came as a real.
    // A whole number in a plain integer field's range is stored as its bytes; any other whole
    // number goes back as a long: the same number, popped again more cheaply.
    double value = Vrk$PopReal();
    int32_t whole = 0;
    if (WholeLong(value, &whole)) {
      if (forms.wholeType != 0 && StoreWhole(forms.storage, forms.wholeType, whole)) return 0;
      Vrk$PushLong(whole);
    } else {
      Vrk$PushReal(std::isfinite(value) ? value : 0);
    }
    w->Assign();
    return 0;
  }
  DynStr value;
  value.PopString();
  if (element != 0 && w->ElementCount() != 0) {
    VarUfo* e = AddressElement(w, static_cast<uint32_t>(element));
    if (e == nullptr) return 1;
    value.PushString();
    e->Assign();
    delete e;
    return 0;
  }
  value.PushString();
  w->Assign();
  return 0;
}

}  // namespace dynfile
