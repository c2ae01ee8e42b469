/*
 * Converts the values of a record to text and back. ShapeOf walks a file's layout and yields a
 * flat list of columns plus a tree whose leaves point into that list by index; FormatValue and
 * ParseValue then take one such column at a time. Fields are read and written in the record buffer
 * at the column's offset, while memos and blobs go through the file handle. Common types are
 * converted directly, others through the run-time's value stack. Parsing reports success as an
 * empty string and failure as a message.
 */
#include "tools/dynfile/record_values.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "dynfile/definition_model.h"
#include "host/runtime/pictures.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/values/binary_float.h"
#include "host/runtime/values/day_numbers.h"
#include "host/runtime/values/packed_decimal.h"
#include "host/runtime/values/storage_types.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "runtime/class_descriptor.h"
#include "tools/dynfile/field_names.h"

namespace dynfile_cli {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- The shape ----

struct ShapeBuilder {
  DynFileHandle& f;
  ClassDesc layout;
  // Columns are appended in walking order. A leaf node keeps the column's index and not a pointer,
  // so it stays valid while the vector grows.
  RecordShape* shape;
  ValueOptions utf8;

  ShapeBuilder(DynFileHandle& handle, RecordShape* out)
      : f(handle), layout(handle->FileBlockOf()->typeBlock, 0), shape(out) {}

  std::string Label(int32_t n) {
    f->FieldName(n);
    return PopResult();
  }

  // The indexes in at count from 0 and the printed ones from 1: {0, 2} becomes "[1,3]".
  static std::string Subscript(const std::vector<uint32_t>& at) {
    std::string s = "[";
    for (size_t i = 0; i < at.size(); ++i) {
      if (i) s += ",";
      s += std::to_string(at[i] + 1);
    }
    return s + "]";
  }

  // Fields first..last (numbers), shifted by shift bytes (the element of an enclosing array
  // group), their CSV names ending in suffix; added to the object node.
  void Fields(uint32_t first, uint32_t last, uint32_t shift, const std::string& suffix,
              ShapeNode* object) {
    // The step is taken from next at the bottom of the loop, because a group's members are handled
    // by the recursion in Element and must not come up again here.
    for (uint32_t n = first; n <= last;) {
      const field_descriptor* d = layout.FieldDesc(n);
      // A missing descriptor ends this list; what was collected before it stays.
      if (d == nullptr) return;
      field_descriptor desc = *d;  // the layout's own copy may move
      std::string label = Label(static_cast<int32_t>(n));
      std::vector<uint32_t> dims;
      for (int i = 0; i < desc.dimensionCount; ++i) {
        uint32_t size = desc.dimensions[i];  // a copy: the descriptor is packed
        dims.push_back(size);
      }
      // memberCount has to include the members of nested groups. A group at field 5 with 3 members
      // covers fields 6 to 8, so the walk goes on at 9.
      uint32_t next = n + 1 + (desc.type == kTypeGroup ? desc.memberCount : 0);
      ShapeNode node;
      AppendUtf8(&node.name, label, TextEncoding::kUtf8);
      std::vector<uint32_t> at;
      Element(desc, n, label, dims, 0, &at, shift, suffix, &node);
      object->children.push_back(std::move(node));
      n = next;
    }
  }

  // One element (or, while dimensions remain, an array of them) of field n into node.
  void Element(const field_descriptor& d, uint32_t n, const std::string& label,
               const std::vector<uint32_t>& dims, size_t depth, std::vector<uint32_t>* at,
               uint32_t shift, const std::string& suffix, ShapeNode* node) {
    // One recursion level per dimension, with at holding the indexes chosen so far. Dimensions {2,
    // 3} give an array of 2 arrays of 3 elements, and 6 columns if the field is not a group.
    if (depth < dims.size()) {
      node->kind = ShapeNode::kArray;
      for (uint32_t i = 0; i < dims[depth]; ++i) {
        at->push_back(i);
        ShapeNode child;
        Element(d, n, label, dims, depth + 1, at, shift, suffix, &child);
        node->children.push_back(std::move(child));
        at->pop_back();
      }
      return;
    }
    uint32_t linear = 0;
    // Row-major order, the last index running fastest. With dimensions {2, 3} and indexes {1, 2},
    // linear goes 0, 1, then 1 * 3 + 2 = 5, so the element starts 5 sizes after the first.
    for (size_t i = 0; i < at->size(); ++i) linear = linear * dims[i] + (*at)[i];
    uint32_t offset = shift + linear * d.size;
    std::string subscript = at->empty() ? std::string() : Subscript(*at);
    if (d.type == kTypeGroup) {
      node->kind = ShapeNode::kObject;
      // The group's own offset is not handed down, just the array shift: a member's descriptor
      // already counts from the start of the record. With 20-byte elements, a member at offset 8
      // lies at 28 in the second one. This subscript goes in front of the outer suffix, so the
      // innermost index is printed first.
      Fields(n + 1, n + d.memberCount, offset, subscript + suffix, node);
      return;
    }
    Column c;
    c.kind = Column::kField;
    c.name = label + subscript + suffix;
    c.field = static_cast<int32_t>(n);
    c.type = d.type;
    c.offset = d.offset + offset;
    c.size = d.size;
    c.places = d.places;
    c.picture = d.picture;
    node->kind = ShapeNode::kValue;
    // The index must be taken before the push, while the size is still the new column's position.
    node->column = shape->columns.size();
    shape->columns.push_back(std::move(c));
  }
};

// ---- Formatting ----

template <typename T>
T LoadAs(const char* p) {
  // Copied and not read through a cast pointer, because a field may start at an odd address.
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void AppendInteger(std::string* out, int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign. to_chars writes no terminator, so
  // the end pointer gives the length.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, end);
}

// The shortest text that reads back as the same value; false for infinities and NaN.
template <typename T>
bool AppendReal(std::string* out, T value) {
  if (!std::isfinite(value)) return false;
  // Plain digits for the usual magnitudes, an exponent only for the very large and small.
  char digits[400];
  // Zero is tested by itself, as it lies below the lower bound but should print as "0". 1e-7 still
  // comes out as 0.0000001, while 1e21 is the first power of ten printed with an exponent. The
  // bounds also keep the fixed form short enough for the buffer.
  T magnitude = std::fabs(value);
  bool plain =
      magnitude == 0 || (magnitude >= static_cast<T>(1e-7) && magnitude < static_cast<T>(1e21));
  auto end = std::to_chars(digits, digits + sizeof digits, value,
                           plain ? std::chars_format::fixed : std::chars_format::scientific)
                 .ptr;
  out->append(digits, end);
  return true;
}

// Packed decimal straight from its nibbles, with every place; false for storage that holds
// other nibbles than digits and sign.
bool AppendPacked(std::string* out, const uint8_t* bytes, uint32_t size, uint32_t places,
                  bool trailingSign) {
  // 64 bytes are 128 nibbles, one of them the sign, so at most 127 digits reach the array below.
  if (size == 0 || size > 64) return false;
  uint32_t nibbles = 2 * size;
  // Nibble 0 is the high half of the first byte. The bytes 12 34 5C with a trailing sign and 2
  // places therefore read as the digits 12345 and the sign C, and print as 123.45.
  auto nibble = [&](uint32_t i) { return (bytes[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F; };
  uint32_t sign = trailingSign ? nibble(nibbles - 1) : nibble(0);
  bool negative;
  // A trailing sign takes C or F as plus and D as minus; a leading one takes 0 as plus and F as
  // minus. F thus means opposite things in the two layouts, so the flag must match the field's
  // type.
  if (trailingSign) {
    if (sign != 0xC && sign != 0xD && sign != 0xF) return false;
    negative = sign == 0xD;
  } else {
    if (sign != 0x0 && sign != 0xF) return false;
    negative = sign == 0xF;
  }
  char digits[128];
  uint32_t count = 0;
  for (uint32_t i = trailingSign ? 0 : 1; i < (trailingSign ? nibbles - 1 : nibbles); ++i) {
    uint32_t v = nibble(i);
    if (v > 9) return false;
    digits[count++] = static_cast<char>('0' + v);
  }
  // Leading zeros go, but the units digit and the places stay.
  uint32_t first = 0;
  while (first + places + 1 < count && digits[first] == '0') ++first;
  // A zero with a minus sign prints without it, so that no "-0.00" appears. StorePlainPacked
  // likewise stores such a value as plus.
  bool zero = true;
  for (uint32_t i = first; i < count; ++i) zero = zero && digits[i] == '0';
  if (negative && !zero) out->push_back('-');
  if (places >= count) {
    // More places than digits: the storage cannot hold this, but show it soundly.
    out->append("0.");
    out->append(places - count, '0');
    out->append(digits, count);
    return true;
  }
  out->append(digits + first, count - places - first);
  if (places) {
    out->push_back('.');
    out->append(digits + count - places, places);
  }
  return true;
}

// Appends the last two decimal digits, zero-filled. A four-digit year is written as two such
// pairs: 2024 as 20 and 24.
void AppendTwo(std::string* out, int32_t v) {
  out->push_back(static_cast<char>('0' + v / 10 % 10));
  out->push_back(static_cast<char>('0' + v % 10));
}

void AppendDate(std::string* out, int32_t day) {
  host::CivilDate date;
  // Nothing is appended for a day without a calendar date, so the caller's text stays empty.
  if (!host::DateOfDay(day, &date)) return;
  AppendTwo(out, date.year / 100);
  AppendTwo(out, date.year % 100);
  out->push_back('-');
  AppendTwo(out, date.month);
  out->push_back('-');
  AppendTwo(out, date.day);
}

void AppendTime(std::string* out, int32_t number) {
  host::ClockTime t;
  if (!host::TimeOfNumber(number, &t)) return;
  AppendTwo(out, t.hours);
  out->push_back(':');
  AppendTwo(out, t.minutes);
  out->push_back(':');
  AppendTwo(out, t.seconds);
  // Hundredths are shown when there are some: 08:30:00, but 08:30:00.05.
  if (t.hundredths) {
    out->push_back('.');
    AppendTwo(out, t.hundredths);
  }
}

// The field's plain value through the run-time's own conversion (for the types formatted
// nowhere else, and for pictures).
std::string RuntimeText(const Column& c, const char* record) {
  // The push and the pop belong together: the value passes over the run-time's stack, and leaving
  // it there would hand it to the next call that pops.
  host::PushStorage(record + c.offset, c.type, c.places, c.size);
  return host::PopBytes();
}

// Decides in ParseValue whether a field goes to ParseNumber or is stored as text. Dates and times
// count as numeric here because they are stored as numbers, even though FormatValue usually shows
// them as strings.
bool IsNumeric(uint8_t type) {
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
    case kTypeDecimal:
    case kTypePdecimal:
    case kTypeBfloat4:
    case kTypeBfloat8:
      return true;
    default:
      return false;
  }
}

// ---- Parsing ----

std::string_view Trimmed(std::string_view s) {
  // The result is a view into the caller's text, which has to outlive it. Blanks are dropped, tabs
  // and line ends are not.
  size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string Quoted(std::string_view text) { return "\"" + Printable(std::string(text)) + "\""; }

// A whole number: an optional sign and digits only.
bool ReadWhole(std::string_view text, int64_t* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts a minus but no plus, so the plus is stepped over first.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, *value);
  // Too many digits still make a whole number. The value is set to the nearest 64-bit limit and
  // the read succeeds, so that 99999999999999999999 fails the caller's range check and is reported
  // as not fitting, and not as malformed.
  if (ec == std::errc::result_out_of_range) {
    *value =
        text[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return ptr == end;
  }
  return ec == std::errc() && ptr == end && begin != end;
}

// A plain decimal number: sign, digits with at most one point, an optional exponent. No
// hexadecimal, no "inf" or "nan".
bool ReadReal(std::string_view text, double* value) {
  // The form is checked by hand before strtod, which would also take hexadecimal, "inf" and "nan".
  // "5." and ".5" pass; "." and "1e" do not. The value may still be infinite, as for 1e999, so a
  // caller that uses it must test for that.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0, points = 0;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++digits;
    } else if (text[i] == '.' && points == 0) {
      ++points;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++expDigits;
    if (expDigits == 0) return false;
    i = j;
  }
  if (i != text.size()) return false;
  // strtod wants a terminated text: a copy on the stack for the usual lengths.
  char local[64];
  std::string longer;
  const char* terminated = local;
  // Strictly shorter than the array, which leaves a byte for the terminator: up to 63 characters
  // are copied here.
  if (text.size() < sizeof local) {
    std::memcpy(local, text.data(), text.size());
    local[text.size()] = '\0';
  } else {
    longer.assign(text);
    terminated = longer.c_str();
  }
  *value = std::strtod(terminated, nullptr);
  return true;
}

// Digits at text[at, at + n) as a number; false when they are not all digits.
bool Digits(std::string_view text, size_t at, size_t n, int32_t* value) {
  // The length is checked here, so ReadTime can ask for digits past the end of a short text such
  // as "12:30:4" and just get false.
  if (at + n > text.size()) return false;
  int32_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// YYYY-MM-DD.
bool ReadDate(std::string_view text, int32_t* day) {
  host::CivilDate d;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!Digits(text, 0, 4, &d.year) || !Digits(text, 5, 2, &d.month) ||
      !Digits(text, 8, 2, &d.day)) {
    return false;
  }
  *day = host::DayNumber(d);
  // Day 0 means no date and counts as a failed read. A blank text is no error, but ParseValue
  // deals with it before this is reached.
  return *day != 0;
}

// HH:MM, HH:MM:SS or HH:MM:SS.cc (one or two digits of hundredths).
bool ReadTime(std::string_view text, int32_t* number) {
  host::ClockTime t{0, 0, 0, 0};
  if (text.size() < 5 || text[2] != ':') return false;
  if (!Digits(text, 0, 2, &t.hours) || !Digits(text, 3, 2, &t.minutes)) return false;
  size_t at = 5;
  if (at < text.size()) {
    if (text[at] != ':' || !Digits(text, at + 1, 2, &t.seconds)) return false;
    at += 3;
    if (at < text.size()) {
      if (text[at] != '.') return false;
      size_t n = text.size() - at - 1;
      if (n < 1 || n > 2 || !Digits(text, at + 1, n, &t.hundredths)) return false;
      // A single digit is tenths: ".5" is 50 hundredths, while ".05" is 5.
      if (n == 1) t.hundredths *= 10;
      at = text.size();
    }
  }
  // Digits lets two digits through up to 99, so the clock ranges are enforced here, before the
  // conversion to a time number.
  if (t.hours > 23 || t.minutes > 59 || t.seconds > 59) return false;
  *number = host::TimeNumber(t);
  return *number != 0;
}

template <typename T>
void StoreAs(char* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

std::string DoesNotFit(std::string_view text, const Column& c) {
  return std::string(text) + " does not fit in " + TypeText(c);
}

// Plain decimal text (sign, digits, at most one point, no more places than the field's)
// straight into packed storage. False when the text takes another form, which the general
// path reads; *fits says whether the digits fit the storage.
bool StorePlainPacked(std::string_view text, const Column& c, char* at, bool* fits) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  size_t intEnd = i, fracStart = i, fracEnd = i;
  if (i < text.size() && text[i] == '.') {
    fracStart = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    fracEnd = i;
  }
  // Something left over, such as an exponent, or no digit at all: the general path decides whether
  // it is a number.
  if (i != text.size() || (intEnd == intStart && fracEnd == fracStart)) return false;
  if (fracEnd - fracStart > c.places) return false;  // rounding: the general path
  while (intStart < intEnd && text[intStart] == '0') ++intStart;
  uint32_t capacity = host::PackedDigits(c.size);
  // All of the field's places count, whether or not the text gives them. With 5 digits and 2
  // places, "1234" needs 4 + 2 = 6 and does not fit, while "0123" loses its zero and needs 5.
  uint32_t digits = static_cast<uint32_t>(intEnd - intStart) + c.places;
  *fits = digits <= capacity;
  // True with *fits false means that the text was understood but is too large; the storage has not
  // been touched.
  if (!*fits) return true;
  // The digits right-aligned: the integer part, the places (zero-filled), leading zeros.
  char scaled[130];
  uint32_t n = 0;
  // These are digit values, not characters. "-12.5" for 5 digits and 2 places becomes 0 1 2 5 0:
  // one leading zero, the integer part, then the places filled up with a zero.
  for (uint32_t k = digits; k < capacity; ++k) scaled[n++] = 0;
  for (size_t k = intStart; k < intEnd; ++k) scaled[n++] = static_cast<char>(text[k] - '0');
  for (uint32_t k = 0; k < c.places; ++k) {
    size_t from = fracStart + k;
    scaled[n++] = static_cast<char>(from < fracEnd ? text[from] - '0' : 0);
  }
  bool zero = true;
  for (uint32_t k = 0; k < n; ++k) zero = zero && scaled[k] == 0;
  if (zero) negative = false;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(at);
  // put only sets bits, so the old contents must be cleared first.
  std::memset(bytes, 0, c.size);
  auto put = [&](uint32_t nibble, uint32_t value) {
    bytes[nibble / 2] |= static_cast<uint8_t>(nibble % 2 ? value : value << 4);
  };
  // The sign takes the first nibble or the last. The digits 0 1 2 5 0 with a minus are stored as
  // F0 12 50 in a DECIMAL and as 01 25 0D in a PDECIMAL.
  if (c.type == kTypeDecimal) {
    put(0, negative ? 0xF : 0x0);
    for (uint32_t k = 0; k < n; ++k) put(k + 1, static_cast<uint32_t>(scaled[k]));
  } else {
    for (uint32_t k = 0; k < n; ++k) put(k, static_cast<uint32_t>(scaled[k]));
    put(n, negative ? 0xD : 0xC);
  }
  return true;
}

// A number for a numeric field (text is trimmed and not empty).
std::string ParseNumber(const Column& c, std::string_view text, char* at,
                        const ValueOptions& options) {
  int64_t whole = 0;
  // Leaves the number in whole and returns the problem, empty when there is none. The cases below
  // store after an empty answer, so the narrowing casts there cannot lose digits and a refused
  // value leaves the field as it was.
  auto wholeNumber = [&](int64_t low, int64_t high) -> std::string {
    if (!ReadWhole(text, &whole)) return Quoted(text) + " is not a whole number";
    if (whole < low || whole > high) return DoesNotFit(text, c);
    return "";
  };
  std::string problem;
  switch (c.type) {
    case kTypeByte:
      if ((problem = wholeNumber(0, 255)).empty()) StoreAs(at, static_cast<uint8_t>(whole));
      return problem;
    case kTypeShort:
      if ((problem = wholeNumber(-32768, 32767)).empty()) StoreAs(at, static_cast<int16_t>(whole));
      return problem;
    case kTypeUshort:
      if ((problem = wholeNumber(0, 65535)).empty()) StoreAs(at, static_cast<uint16_t>(whole));
      return problem;
    case kTypeLong:
      if ((problem = wholeNumber(INT32_MIN, INT32_MAX)).empty()) {
        StoreAs(at, static_cast<int32_t>(whole));
      }
      return problem;
    case kTypeUlong:
      if ((problem = wholeNumber(0, UINT32_MAX)).empty()) StoreAs(at, static_cast<uint32_t>(whole));
      return problem;
    case kTypeDate: {
      int32_t day = 0;
      // Raw takes the stored day number itself, 0 included. ParseValue also sets it after undoing
      // a picture, since the text is then a number and no longer YYYY-MM-DD.
      if (options.raw) {
        if (!ReadWhole(text, &whole)) return Quoted(text) + " is not a day number";
        if (whole < 0 || whole > host::kLastDayNumber) return DoesNotFit(text, c);
        day = static_cast<int32_t>(whole);
      } else if (!ReadDate(text, &day)) {
        return Quoted(text) + " is not a date (YYYY-MM-DD, 1800-01-01 to 9999-12-31)";
      }
      host::StoreDate(reinterpret_cast<uint8_t*>(at), day);
      return "";
    }
    case kTypeTime: {
      int32_t number = 0;
      if (options.raw) {
        if (!ReadWhole(text, &whole)) return Quoted(text) + " is not a time number";
        if (whole < 0 || whole > host::kLastTimeNumber) return DoesNotFit(text, c);
        number = static_cast<int32_t>(whole);
      } else if (!ReadTime(text, &number)) {
        return Quoted(text) + " is not a time (HH:MM:SS or HH:MM:SS.cc)";
      }
      host::StoreTime(reinterpret_cast<uint8_t*>(at), number);
      return "";
    }
    case kTypeDecimal:
    case kTypePdecimal: {
      bool fits = false;
      // The size limit protects the fixed digit buffer in StorePlainPacked. Texts with an exponent
      // or with more places than the field has go on to the run-time's decimal code below.
      if (c.size <= 64 && StorePlainPacked(text, c, at, &fits)) {
        return fits ? "" : DoesNotFit(text, c);
      }
      host::DecimalNumber number;
      double ignored = 0;
      // ReadReal serves as a check of the form here; its value is dropped, because a double could
      // not carry all the digits of a long decimal.
      if (!ReadReal(text, &ignored) || !host::ParseDecimal(text, &number)) {
        return Quoted(text) + " is not a number";
      }
      bool overflow = false;
      // Called for its overflow flag, which has to be known before StorePacked writes to the
      // field.
      host::ScaledDigits(number, c.places, host::PackedDigits(c.size), &overflow);
      if (overflow) return DoesNotFit(text, c);
      host::StorePacked(reinterpret_cast<uint8_t*>(at), c.size, c.places,
                        c.type == kTypeDecimal ? host::PackedLayout::kLeadingSign
                                               : host::PackedLayout::kTrailingSign,
                        text);
      return "";
    }
    default:
      break;
  }
  double value = 0;
  if (!ReadReal(text, &value)) return Quoted(text) + " is not a number";
  // A text like 1e999 has a valid form but becomes infinite in strtod.
  if (!std::isfinite(value)) return DoesNotFit(text, c);
  switch (c.type) {
    case kTypeSreal:
      // Tested before the cast, as a double beyond the range of float has no defined conversion.
      if (std::fabs(value) > std::numeric_limits<float>::max()) return DoesNotFit(text, c);
      StoreAs(at, static_cast<float>(value));
      return "";
    case kTypeReal:
      StoreAs(at, value);
      return "";
    default: {
      // The run-time's own assignment, read back to see that the value arrived.
      host::PushBytes(text);
      host::AssignStorage(at, c.type, c.places, c.size);
      double stored = 0;
      host::StorageNumber(at, c.type, c.places, c.size, &stored);
      // The stored value may differ by one part in a million, which allows for the rounding of a
      // shorter float: 0.001 for 1000. For 0 the allowance is 0, so it must come back exactly. The
      // field has already been assigned at this point, unlike in the other cases, which test
      // before they store.
      if (std::fabs(stored - value) > std::fabs(value) * 1e-6) return DoesNotFit(text, c);
      return "";
    }
  }
}

}  // namespace

RecordShape ShapeOf(DynFileHandle& f, int32_t dictionaryFile) {
  RecordShape shape;
  shape.root.kind = ShapeNode::kObject;
  ShapeBuilder builder(f, &shape);
  uint32_t count = builder.layout.NFields();
  // Field numbers start at 1, so an empty layout has no valid range to walk.
  if (count > 0) builder.Fields(1, count, 0, "", &shape.root);
  dynfile::DictionaryRoot* root = f->dictionary;
  dynfile::FileNode* node = nullptr;
  // dictionaryFile counts from 1. With no dictionary, or a number outside its files, node stays
  // null and pictures come from the layout alone.
  if (root != nullptr && dictionaryFile >= 1 &&
      static_cast<uint32_t>(dictionaryFile) <= root->files().Count()) {
    node = static_cast<dynfile::FileNode*>(
        root->files().At(static_cast<uint32_t>(dictionaryFile - 1)));
  }
  for (Column& c : shape.columns) {
    // A picture in the layout wins, then the dictionary picture property, then the plain picture
    // property. This loop runs before memos and blobs are added, so it sees fields and nothing
    // else.
    if (c.picture.empty() && node != nullptr) {
      if (dynfile::FieldType* field = node->FindField(c.name)) {
        c.picture = field->GetText(dynfile::kPropDictionaryPicture);
        if (c.picture.empty()) c.picture = field->GetText(dynfile::kPropPicture);
      }
    }
    // Whatever the source, a picture that is present starts with "@" from here on.
    if (!c.picture.empty() && c.picture[0] != '@') c.picture.insert(0, "@");
  }

  f->Prefix();
  std::string prefix = Lower(PopResult());
  // Memo and blob names lose the file's prefix, compared without regard to case: with the prefix
  // "inv", "INV:Notes" becomes "Notes". The colon is part of the comparison, so "Inventory" stays
  // whole.
  auto unprefixed = [&](std::string label) {
    if (!prefix.empty() && Lower(label).rfind(prefix + ":", 0) == 0) {
      label = label.substr(prefix.size() + 1);
    }
    return label;
  };
  auto add = [&](Column c) {
    ShapeNode node;
    AppendUtf8(&node.name, c.name, TextEncoding::kUtf8);
    // As in Element, the index is read before the column is pushed, and the name is copied into
    // the node before the column is moved away.
    node.column = shape.columns.size();
    shape.root.children.push_back(std::move(node));
    shape.columns.push_back(std::move(c));
  };
  int32_t memos = f->MemoCount();
  for (int32_t m = 1; m <= memos; ++m) {
    Column c;
    c.kind = Column::kMemo;
    c.number = static_cast<uint8_t>(m);
    f->MemoName(c.number);
    c.name = unprefixed(PopResult());
    c.binary = f->MemoIsBinary(c.number) != 0;
    c.size = static_cast<uint32_t>(f->MemoSize(c.number));
    add(std::move(c));
  }
  int32_t blobs = f->BlobCount();
  for (int32_t b = 1; b <= blobs; ++b) {
    Column c;
    c.kind = Column::kBlob;
    c.number = static_cast<uint8_t>(b);
    f->BlobName(c.number);
    c.name = unprefixed(PopResult());
    c.binary = true;
    add(std::move(c));
  }
  return shape;
}

std::string TypeText(const Column& c) {
  if (c.kind == Column::kMemo) return "MEMO(" + std::to_string(c.size) + ")";
  if (c.kind == Column::kBlob) return "BLOB";
  std::string name = TypeName(c.type);
  switch (c.type) {
    case kTypeString:
    case kTypeCstring:
    case kTypePstring:
      return name + "(" + std::to_string(c.size) + ")";
    // Packed types show digits and places, not bytes: 3 bytes with 2 places give (5,2).
    case kTypeDecimal:
    case kTypePdecimal:
      return name + "(" + std::to_string(host::PackedDigits(c.size)) + "," +
             std::to_string(c.places) + ")";
    default:
      return name;
  }
}

JsonKind FormatValue(DynFileHandle& f, const Column& c, const char* record,
                     const ValueOptions& options, std::string* text) {
  // The text is replaced, not extended, so a caller can reuse one string for many values. The
  // returned kind tells whether the text is to stand as a JSON number, a string or null.
  text->clear();
  if (c.kind == Column::kMemo) {
    // Straight from the memo's buffer, which the run-time supplies at OPEN.
    const MemoBlock* memo = dynfile::MemoAt(*f->FileBlockOf(), c.number);
    // Without a buffer the memo is fetched through the file handle further down, with the same
    // trimming.
    if (memo != nullptr && memo->buffer != nullptr) {
      std::string_view value(memo->buffer, memo->size);
      // The padding matches what ParseValue fills in: zeros for a binary memo, blanks for text.
      // Padding that belonged to the value itself cannot be told apart and goes too.
      char pad = c.binary ? '\0' : ' ';
      while (!value.empty() && value.back() == pad) value.remove_suffix(1);
      if (c.binary) {
        AppendBase64(text, value);
      } else {
        text->append(value);
      }
      return JsonKind::kString;
    }
  }
  if (c.kind != Column::kField) {
    if (c.kind == Column::kMemo) {
      f->GetMemo(c.number);
    } else {
      f->GetBlob(c.number);
    }
    std::string value = PopResult();
    if (c.binary) {
      // A blob keeps its trailing zeros; just memos are padded to a fixed size.
      if (c.kind == Column::kMemo) {
        while (!value.empty() && value.back() == '\0') value.pop_back();
      }
      AppendBase64(text, value);
    } else {
      size_t end = value.find_last_not_of(' ');
      text->assign(value, 0, end == std::string::npos ? 0 : end + 1);
    }
    return JsonKind::kString;
  }
  const char* at = record + c.offset;
  // A picture can add separators or symbols, so the result is a string even for a numeric field.
  // If nothing but blanks comes out, the text stays empty.
  if (options.pictures && !c.picture.empty()) {
    std::string plain = RuntimeText(c, record);
    std::string shown = host::FormatPicture(c.picture, plain);
    size_t first = shown.find_first_not_of(' ');
    if (first != std::string::npos) {
      text->assign(shown, first, shown.find_last_not_of(' ') - first + 1);
    }
    return JsonKind::kString;
  }
  switch (c.type) {
    case kTypeByte:
      AppendInteger(text, LoadAs<uint8_t>(at));
      return JsonKind::kNumber;
    case kTypeShort:
      AppendInteger(text, LoadAs<int16_t>(at));
      return JsonKind::kNumber;
    case kTypeUshort:
      AppendInteger(text, LoadAs<uint16_t>(at));
      return JsonKind::kNumber;
    case kTypeLong:
      AppendInteger(text, LoadAs<int32_t>(at));
      return JsonKind::kNumber;
    case kTypeUlong:
      AppendInteger(text, LoadAs<uint32_t>(at));
      return JsonKind::kNumber;
    case kTypeDate: {
      int32_t day = host::LoadDate(reinterpret_cast<const uint8_t*>(at));
      if (options.raw) {
        AppendInteger(text, day);
        return JsonKind::kNumber;
      }
      AppendDate(text, day);
      // Null is for day 0. Another day number that has no calendar date gives an empty string.
      return day ? JsonKind::kString : JsonKind::kNull;
    }
    case kTypeTime: {
      int32_t number = host::LoadTime(reinterpret_cast<const uint8_t*>(at));
      if (options.raw) {
        AppendInteger(text, number);
        return JsonKind::kNumber;
      }
      AppendTime(text, number);
      return number ? JsonKind::kString : JsonKind::kNull;
    }
    case kTypeSreal:
      // Formatted as a float and not widened to double: 0.1 then prints as 0.1 and not as
      // 0.10000000149011612.
      return AppendReal(text, LoadAs<float>(at)) ? JsonKind::kNumber : JsonKind::kNull;
    case kTypeReal:
      return AppendReal(text, LoadAs<double>(at)) ? JsonKind::kNumber : JsonKind::kNull;
    case kTypeBfloat4:
      return AppendReal(text, host::DecodeBfloat4(LoadAs<uint32_t>(at))) ? JsonKind::kNumber
                                                                         : JsonKind::kNull;
    case kTypeBfloat8:
      return AppendReal(text, host::DecodeBfloat8(LoadAs<uint64_t>(at))) ? JsonKind::kNumber
                                                                         : JsonKind::kNull;
    case kTypeDecimal:
    case kTypePdecimal:
      // Storage with bad nibbles, or more than 64 bytes long, is left to the run-time's
      // conversion.
      if (!AppendPacked(text, reinterpret_cast<const uint8_t*>(at), c.size, c.places,
                        c.type == kTypePdecimal)) {
        text->clear();
        text->append(RuntimeText(c, record));
      }
      return JsonKind::kNumber;
    case kTypeString: {
      size_t n = c.size;
      while (n > 0 && at[n - 1] == ' ') --n;
      text->append(at, n);
      return JsonKind::kString;
    }
    case kTypeCstring: {
      // The text ends at the first zero byte or, when there is none, at the end of the field.
      size_t n = 0;
      while (n < c.size && at[n] != '\0') ++n;
      while (n > 0 && at[n - 1] == ' ') --n;
      text->append(at, n);
      return JsonKind::kString;
    }
    case kTypePstring: {
      size_t n = c.size ? static_cast<uint8_t>(at[0]) : 0;
      // The length byte may claim more than the field holds: 200 in a 10-byte field is cut to the
      // 9 characters after it. Because that byte comes first, at[n] is the last character.
      if (c.size && n > c.size - 1) n = c.size - 1;
      while (n > 0 && at[n] == ' ') --n;
      if (n) text->append(at + 1, n);
      return JsonKind::kString;
    }
    default:
      text->append(RuntimeText(c, record));
      return IsNumeric(c.type) ? JsonKind::kNumber : JsonKind::kString;
  }
}

void AppendJsonString(std::string* out, std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char ch : utf8) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 15]);
        } else {
          out->push_back(ch);
        }
    }
  }
  out->push_back('"');
}

std::string ParseValue(DynFileHandle& f, const Column& c, std::string_view given, char* record,
                       const ValueOptions& options, std::string* bytes) {
  // Memos and blobs do not touch record. The bytes argument is working space for the decoded value
  // and is overwritten.
  if (c.kind != Column::kField) {
    if (c.binary) {
      if (!DecodeBase64(given, bytes)) return Quoted(given) + " is not base64";
    } else {
      std::string bad;
      if (!DecodeText(given, options.encoding, bytes, &bad)) return bad;
    }
    // Measured after decoding, in the bytes that would be stored and not in the characters given.
    if (c.kind == Column::kMemo && bytes->size() > c.size) {
      return "longer than the memo's " + std::to_string(c.size) + " bytes";
    }
    if (c.kind == Column::kMemo) {
      // Straight into the memo's buffer: a binary memo is filled up with zeros, text with
      // blanks.
      MemoBlock* memo = dynfile::MemoAt(*f->FileBlockOf(), c.number);
      // The whole buffer is rewritten, so nothing of a longer earlier value remains. A missing or
      // too small buffer sends the value through SetMemo instead.
      if (memo != nullptr && memo->buffer != nullptr && memo->size >= bytes->size()) {
        std::memcpy(memo->buffer, bytes->data(), bytes->size());
        std::memset(memo->buffer + bytes->size(), c.binary ? 0 : ' ', memo->size - bytes->size());
        return "";
      }
      // This can only lengthen the value, since a longer one was refused above.
      if (c.binary) bytes->resize(c.size, '\0');
    }
    // SetMemo and SetBlob take the value from the run-time's stack, so the push comes first.
    host::PushBytes(*bytes);
    if (c.kind == Column::kMemo) {
      f->SetMemo(c.number);
    } else {
      f->SetBlob(c.number);
    }
    return "";
  }
  char* at = record + c.offset;
  if (IsNumeric(c.type)) {
    std::string_view text = Trimmed(given);
    // Declared outside the branch because text may become a view into it.
    std::string plain;
    if (options.pictures && !c.picture.empty()) {
      if (!host::DeformatPicture(c.picture, given, &plain)) {
        return Quoted(given) + " does not read as " + c.picture;
      }
      text = Trimmed(plain);
      ValueOptions raw = options;
      raw.raw = true;
      return text.empty() ? "" : ParseNumber(c, text, at, raw);
    }
    // Nothing is stored for a blank, so the caller has to pass in a record whose field is cleared
    // already.
    if (text.empty()) return "";  // the cleared value: 0, no date, no time
    return ParseNumber(c, text, at, options);
  }
  std::string bad;
  std::string_view value = given;
  std::string deformatted;
  // For a text field a picture is undone when it is neither numeric nor a string picture; with
  // those two kinds the given text is stored unchanged.
  if (options.pictures && !c.picture.empty() && host::IsNumericPicture(c.picture) == false &&
      host::KindOfPicture(c.picture) != host::PictureKind::kString) {
    if (!host::DeformatPicture(c.picture, given, &deformatted)) {
      return Quoted(given) + " does not read as " + c.picture;
    }
    value = deformatted;
  }
  // The lengths compared below are those of the text in the file's encoding, which can differ from
  // those of the text given.
  if (!DecodeText(value, options.encoding, bytes, &bad)) return bad;
  size_t n = bytes->size();
  switch (c.type) {
    case kTypeString:
      if (n > c.size) return "does not fit in " + TypeText(c);
      std::memcpy(at, bytes->data(), n);
      std::memset(at + n, ' ', c.size - n);
      return "";
    case kTypeCstring:
      // One byte is kept for the terminator: a field of 20 bytes takes at most 19.
      if (c.size == 0 || n > c.size - 1) return "does not fit in " + TypeText(c);
      std::memcpy(at, bytes->data(), n);
      std::memset(at + n, 0, c.size - n);
      return "";
    case kTypePstring:
      // One byte goes to the length, which cannot count beyond 255 however large the field is.
      if (c.size == 0 || n > c.size - 1 || n > 255) return "does not fit in " + TypeText(c);
      at[0] = static_cast<char>(n);
      std::memcpy(at + 1, bytes->data(), n);
      std::memset(at + 1 + n, ' ', c.size - 1 - n);
      return "";
    default:
      if (n > c.size) return "does not fit in " + TypeText(c);
      std::memcpy(at, bytes->data(), n);
      std::memset(at + n, ' ', c.size - n);
      return "";
  }
}

void AppendBase64(std::string* out, std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Appends without clearing, three bytes becoming four characters: "Man" gives "TWFu". A rest of
  // two bytes gives "TWE=" for "Ma", a rest of one "TQ==" for "M".
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out->push_back(kAlphabet[v >> 18]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(kAlphabet[(v >> 6) & 63]);
    out->push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out->push_back(kAlphabet[v >> 18]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out->push_back('=');
  }
}

bool DecodeBase64(std::string_view text, std::string* bytes) {
  bytes->clear();
  // v collects 6 bits per character and bits counts those not yet written out. Older bits stay in
  // v above them and are masked off, so v needs no clearing.
  uint32_t v = 0;
  int bits = 0;
  size_t padding = 0;
  for (char ch : text) {
    int d;
    if (ch >= 'A' && ch <= 'Z') {
      d = ch - 'A';
    } else if (ch >= 'a' && ch <= 'z') {
      d = ch - 'a' + 26;
    } else if (ch >= '0' && ch <= '9') {
      d = ch - '0' + 52;
    } else if (ch == '+') {
      d = 62;
    } else if (ch == '/') {
      d = 63;
    } else if (ch == '=') {
      ++padding;
      continue;
    } else {
      return false;
    }
    if (padding) return false;  // data after the padding
    v = (v << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((v >> bits) & 0xFF));
    }
  }
  // Padding may be left out altogether, but where it is given the length must be a multiple of 4.
  // Six bits left over mean a lone last character, as in "TWFuT", which cannot make up a byte.
  return padding <= 2 && (text.size() % 4 == 0 || padding == 0) && bits < 6;
}

}  // namespace dynfile_cli
