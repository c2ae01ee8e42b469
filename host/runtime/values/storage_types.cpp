// Conversions between the value stack and typed storage, one case per run-time type code.
#include "host/runtime/values/storage_types.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/runtime/value_stack.h"
#include "host/runtime/values/binary_float.h"
#include "host/runtime/values/day_numbers.h"
#include "host/runtime/values/packed_decimal.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_blocks.h"
#include "runtime/value_stack.h"

namespace host {
namespace {

template <typename T>
T Load(const char* address) {
  T v;
  std::memcpy(&v, address, sizeof v);
  return v;
}

template <typename T>
void Store(char* address, T v) {
  std::memcpy(address, &v, sizeof v);
}

// Truncates toward zero and clamps to [low, high].
int64_t ToInteger(double v, int64_t low, int64_t high) {
  if (!(v == v)) return 0;
  v = std::trunc(v);
  if (v <= static_cast<double>(low)) return low;
  if (v >= static_cast<double>(high)) return high;
  return static_cast<int64_t>(v);
}

void PushInteger(int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) {
    Vrk$PushLong(static_cast<int32_t>(v));
  } else {
    std::string text = LongToText(v);
    Vrk$PushString(text.data(), static_cast<uint32_t>(text.size()));
  }
}

void PushText(const std::string& text) {
  Vrk$PushString(text.data(), static_cast<uint32_t>(text.size()));
}

uint32_t CstringLength(const char* address, uint32_t size) {
  const void* zero = std::memchr(address, 0, size);
  return zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - address) : size;
}

uint32_t PstringLength(const char* address, uint32_t size) {
  if (size == 0) return 0;
  uint32_t n = static_cast<uint8_t>(address[0]);
  return n < size ? n : size - 1;
}

// The text that string storage of the type pushes.
std::string_view StoredText(const char* a, uint8_t type, uint32_t size) {
  switch (type) {
    case kTypeCstring:
      return std::string_view(a, CstringLength(a, size));
    case kTypePstring:
      return std::string_view(size ? a + 1 : a, PstringLength(a, size));
    default:
      return std::string_view(a, size);
  }
}

PackedLayout LayoutOf(uint8_t type) {
  return type == kTypePdecimal ? PackedLayout::kTrailingSign : PackedLayout::kLeadingSign;
}

float ToSingle(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

}  // namespace

namespace {

// Plain decimal text (no exponent) of the shortest digits that read back as the same value.
template <typename T>
std::string ShortestPlainText(T value) {
  if (value == 0 || !std::isfinite(value)) return "0";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find('e') != std::string::npos) {
    DecimalNumber number;
    std::string plain;
    if (ParseDecimal(text, &number) && DecimalToText(number, &plain, 400)) return plain;
  }
  return text;
}

}  // namespace

std::string SingleToText(float value) { return ShortestPlainText(value); }
std::string DoubleToText(double value) { return ShortestPlainText(value); }

bool IsKnownStorageType(uint8_t type) {
  switch (type) {
    case kTypeByte:
    case kTypeShort:
    case kTypeUshort:
    case kTypeDate:
    case kTypeTime:
    case kTypeLong:
    case kTypeUlong:
    case kTypeSreal:
    case kTypeReal:
    case kTypeDecimal:
    case kTypePdecimal:
    case kTypeBfloat4:
    case kTypeBfloat8:
    case kTypeString:
    case kTypeCstring:
    case kTypePstring:
    case kTypeGroup:
      return true;
    default:
      return false;
  }
}

uint32_t StorageSize(uint8_t type, uint32_t declaredSize) {
  if (!IsKnownStorageType(type)) return 0;
  uint32_t fixed = Vrk$TypeSize(type);
  return fixed != 0 ? fixed : declaredSize;
}

void PushStorage(const char* a, uint8_t type, uint32_t places, uint32_t size) {
  switch (type) {
    case kTypeByte:
      Vrk$PushLong(Load<uint8_t>(a));
      return;
    case kTypeShort:
      Vrk$PushLong(Load<int16_t>(a));
      return;
    case kTypeUshort:
      Vrk$PushLong(Load<uint16_t>(a));
      return;
    case kTypeLong:
      Vrk$PushLong(Load<int32_t>(a));
      return;
    case kTypeUlong:
      PushInteger(Load<uint32_t>(a));
      return;
    case kTypeDate:
      Vrk$PushLong(LoadDate(reinterpret_cast<const uint8_t*>(a)));
      return;
    case kTypeTime:
      Vrk$PushLong(LoadTime(reinterpret_cast<const uint8_t*>(a)));
      return;
    case kTypeSreal:
      PushText(SingleToText(Load<float>(a)));
      return;
    case kTypeReal:
      PushText(DoubleToText(Load<double>(a)));
      return;
    case kTypeBfloat4:
      PushText(SingleToText(static_cast<float>(DecodeBfloat4(Load<uint32_t>(a)))));
      return;
    case kTypeBfloat8:
      Vrk$PushReal(DecodeBfloat8(Load<uint64_t>(a)));
      return;
    case kTypeDecimal:
    case kTypePdecimal:
      PushText(LoadPacked(reinterpret_cast<const uint8_t*>(a), size, places, LayoutOf(type)));
      return;
    case kTypeString:
    case kTypeCstring:
    case kTypePstring:
    case kTypeGroup:
    default: {
      std::string_view text = StoredText(a, type, size);
      Vrk$PushString(text.data(), static_cast<uint32_t>(text.size()));
      return;
    }
  }
}

namespace {

// The lossless-assignment setting (Vrk$SetLosslessAssign).
bool losslessAssign = false;

// Notes a value that the assignment changed, when the setting asks for it.
void Changed() {
  if (losslessAssign) Vrk$seterror(kErrValueChanged);
}

// An integer type's value, truncated toward zero and clamped; a value outside the range is a
// change. Inside (low - 1, high + 1) the truncation lands in the range (both bounds are exact
// doubles); NaN stores 0 and is no change.
int64_t ToRange(double v, int64_t low, int64_t high) {
  if (v > static_cast<double>(low) - 1 && v < static_cast<double>(high) + 1) {
    return static_cast<int64_t>(v);
  }
  if (!(v == v)) return 0;
  Changed();
  return v < static_cast<double>(low) ? low : high;
}

// The first n bytes of text stored; losing anything but blanks beyond them is a change.
uint32_t Kept(std::string_view text, uint32_t n) {
  if (text.size() <= n) return static_cast<uint32_t>(text.size());
  if (text.find_first_not_of(' ', n) != std::string_view::npos) Changed();
  return n;
}

// Stores a number into the storage of a type whose assignment pops a real (AssignsReal).
void StoreReal(char* a, uint8_t type, double v) {
  switch (type) {
    case kTypeByte:
      Store<uint8_t>(a, static_cast<uint8_t>(ToRange(v, 0, 255)));
      return;
    case kTypeShort:
      Store<int16_t>(a, static_cast<int16_t>(ToRange(v, INT16_MIN, INT16_MAX)));
      return;
    case kTypeUshort:
      Store<uint16_t>(a, static_cast<uint16_t>(ToRange(v, 0, UINT16_MAX)));
      return;
    case kTypeLong:
      Store<int32_t>(a, static_cast<int32_t>(ToRange(v, INT32_MIN, INT32_MAX)));
      return;
    case kTypeUlong:
      Store<uint32_t>(a, static_cast<uint32_t>(ToRange(v, 0, UINT32_MAX)));
      return;
    case kTypeDate:
      StoreDate(reinterpret_cast<uint8_t*>(a),
                static_cast<int32_t>(ToInteger(v, -1, kLastDayNumber + 1)));
      return;
    case kTypeTime:
      StoreTime(reinterpret_cast<uint8_t*>(a),
                static_cast<int32_t>(ToInteger(v, -1, kLastTimeNumber + 1)));
      return;
    case kTypeSreal:
      if (std::isfinite(v) && std::fabs(v) > FLT_MAX) Changed();
      Store<float>(a, ToSingle(v));
      return;
    case kTypeReal:
      Store<double>(a, v);
      return;
    case kTypeBfloat4:
      Store<uint32_t>(a, EncodeBfloat4(v));
      return;
    case kTypeBfloat8:
      Store<uint64_t>(a, EncodeBfloat8(v));
      return;
    default:
      return;
  }
}

// Stores text into string storage of the type (STRING and GROUP blank-padded, CSTRING
// zero-terminated, PSTRING length-prefixed).
void StoreText(char* a, uint8_t type, uint32_t size, std::string_view text) {
  switch (type) {
    case kTypeCstring: {
      if (size == 0) return;
      uint32_t n = Kept(text, size - 1);
      std::memcpy(a, text.data(), n);
      std::memset(a + n, 0, size - n);
      return;
    }
    case kTypePstring: {
      if (size == 0) return;
      uint32_t n = Kept(text, size - 1 < 255 ? size - 1 : 255);
      a[0] = static_cast<char>(n);
      std::memcpy(a + 1, text.data(), n);
      std::memset(a + 1 + n, 0, size - 1 - n);
      return;
    }
    default: {
      uint32_t n = Kept(text, size);
      std::memmove(a, text.data(), n);
      std::memset(a + n, ' ', size - n);
      return;
    }
  }
}

}  // namespace

void AssignStorage(char* a, uint8_t type, uint32_t places, uint32_t size) {
  switch (type) {
    case kTypeByte:
    case kTypeShort:
    case kTypeUshort:
    case kTypeLong:
    case kTypeUlong:
    case kTypeDate:
    case kTypeTime:
    case kTypeSreal:
    case kTypeReal:
    case kTypeBfloat4:
    case kTypeBfloat8:
      StoreReal(a, type, Vrk$PopReal());
      return;
    case kTypeDecimal:
    case kTypePdecimal: {
      auto* bytes = reinterpret_cast<uint8_t*>(a);
      double real = 0;
      if (PopRoundedReal(&real)) {
        // An expression's number: scaled in integers, without its digits as text.
        if (!StoreRoundedPacked(bytes, size, places, LayoutOf(type), real)) Changed();
        return;
      }
      DecimalNumber value;
      PopDecimal(&value);  // not a number: zero
      if (!StorePackedValue(bytes, size, places, LayoutOf(type), value)) Changed();
      return;
    }
    default:
      // The popped bytes stay readable until the next push, and storing pushes nothing.
      StoreText(a, type, size, PopView());
      return;
  }
}

bool StorageNumber(const char* a, uint8_t type, uint32_t places, uint32_t size, double* value) {
  switch (type) {
    case kTypeByte:
      *value = Load<uint8_t>(a);
      return true;
    case kTypeShort:
      *value = Load<int16_t>(a);
      return true;
    case kTypeUshort:
      *value = Load<uint16_t>(a);
      return true;
    case kTypeLong:
      *value = Load<int32_t>(a);
      return true;
    case kTypeUlong:
      *value = Load<uint32_t>(a);
      return true;
    case kTypeDate:
      *value = LoadDate(reinterpret_cast<const uint8_t*>(a));
      return true;
    case kTypeTime:
      *value = LoadTime(reinterpret_cast<const uint8_t*>(a));
      return true;
    case kTypeSreal:
      *value = Load<float>(a);
      break;
    case kTypeReal:
      *value = Load<double>(a);
      break;
    case kTypeBfloat4:
      *value = DecodeBfloat4(Load<uint32_t>(a));
      return true;
    case kTypeBfloat8:
      *value = DecodeBfloat8(Load<uint64_t>(a));
      return true;
    case kTypeDecimal:
    case kTypePdecimal: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(a);
      if (PackedToDouble(bytes, size, places, LayoutOf(type), value)) return true;
      std::string text = LoadPacked(bytes, size, places, LayoutOf(type));
      *value = std::strtod(text.c_str(), nullptr);
      return true;
    }
    default:
      return false;
  }
  if (!std::isfinite(*value)) *value = 0;
  return true;
}

namespace {

bool IsPacked(uint8_t type) { return type == kTypeDecimal || type == kTypePdecimal; }

bool IsText(uint8_t type) {
  return type == kTypeString || type == kTypeCstring || type == kTypePstring;
}

// The types whose storage pushes a long (or, for a ULONG past the long range, its digits).
bool PushesInteger(uint8_t type) {
  switch (type) {
    case kTypeByte:
    case kTypeShort:
    case kTypeUshort:
    case kTypeLong:
    case kTypeUlong:
    case kTypeDate:
    case kTypeTime:
      return true;
    default:
      return false;
  }
}

// The types whose assignment pops the value as a real.
bool AssignsReal(uint8_t type) {
  switch (type) {
    case kTypeSreal:
    case kTypeReal:
    case kTypeBfloat4:
    case kTypeBfloat8:
      return true;
    default:
      return PushesInteger(type);
  }
}

// An integer as the number ParseDecimal reads from its text.
DecimalNumber IntegerValue(int64_t v) {
  DecimalNumber value;
  if (v == 0) return value;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buffer[24] = {};
  auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
  int32_t scale = 0;
  while (end[-1] == '0') {
    --end;
    --scale;
  }
  value.negative = v < 0;
  value.digits.assign(buffer, end);
  value.scale = scale;
  return value;
}

}  // namespace

bool AssignNumberBetween(char* to, uint8_t toType, uint32_t toPlaces, uint32_t toSize,
                         const char* from, uint8_t fromType, uint32_t fromPlaces,
                         uint32_t fromSize) {
  const auto* source = reinterpret_cast<const uint8_t*>(from);
  auto* target = reinterpret_cast<uint8_t*>(to);
  if (IsPacked(toType) && (IsPacked(fromType) || PushesInteger(fromType))) {
    DecimalNumber value;
    if (IsPacked(fromType)) {
      value = PackedValue(source, fromSize, fromPlaces, LayoutOf(fromType));
    } else {
      double number = 0;
      StorageNumber(from, fromType, fromPlaces, fromSize, &number);  // exact for these types
      value = IntegerValue(static_cast<int64_t>(number));
    }
    if (!StorePackedValue(target, toSize, toPlaces, LayoutOf(toType), value)) Changed();
    return true;
  }
  if (IsPacked(fromType) && AssignsReal(toType)) {
    // The assignment pops a real: the packed value's nearest double is what its text reads as.
    double number = 0;
    if (!PackedToDouble(source, fromSize, fromPlaces, LayoutOf(fromType), &number)) return false;
    StoreReal(to, toType, number);
    return true;
  }
  if (IsText(fromType) && (IsPacked(toType) || AssignsReal(toType))) {
    // The text the source would push, read as the assignment would read it from the stack.
    std::string_view text = StoredText(from, fromType, fromSize);
    if (IsPacked(toType)) {
      DecimalNumber value;
      ParseDecimal(text, &value);  // not a number: zero
      if (!StorePackedValue(target, toSize, toPlaces, LayoutOf(toType), value)) Changed();
    } else {
      StoreReal(to, toType, TextToReal(text));
    }
    return true;
  }
  return false;
}

void SetLossless(bool on) { losslessAssign = on; }
bool Lossless() { return losslessAssign; }

uint32_t KeptLength(std::string_view text, uint32_t room) { return Kept(text, room); }

}  // namespace host

extern "C" void Vrk$SetLosslessAssign(int32_t on) { host::SetLossless(on != 0); }
extern "C" int32_t Vrk$LosslessAssign() { return host::Lossless() ? 1 : 0; }
