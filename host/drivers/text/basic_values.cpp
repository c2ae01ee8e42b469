// Comma-separated values to and from a record.
#include "host/drivers/text/basic_values.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/runtime/type_names.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/values/packed_decimal.h"
#include "host/runtime/values/storage_types.h"
#include "runtime/file_blocks.h"

namespace host::text {
namespace {

// Room for a number that another program wrote with many digits.
constexpr uint64_t kNumberRoom = 400;

using Value = BasicScratch::Value;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the text into values. false with *problem for a quoted value without its closing
// quote or with text after it. A value is a view into the text, but for a quoted one with
// doubled quotes, which is copied without them into scratch->unquoted.
bool SplitValues(std::string_view text, BasicScratch* scratch, std::string* problem) {
  std::vector<Value>& values = scratch->values;
  std::string& unquoted = scratch->unquoted;
  values.clear();
  unquoted.clear();
  size_t i = 0, n = text.size();
  while (true) {
    Value v;
    size_t start = i;
    while (i < n && IsBlank(text[i])) ++i;
    if (i < n && text[i] == '"') {
      v.quoted = true;
      size_t first = ++i;
      while (true) {
        size_t quote = text.find('"', i);
        if (quote == std::string_view::npos) {
          *problem = "value " + std::to_string(values.size() + 1) +
                     ": a quoted value is not closed (a quote is missing)";
          return false;
        }
        bool doubled = quote + 1 < n && text[quote + 1] == '"';
        if (doubled && !v.rewritten) {
          v.rewritten = true;
          v.at = unquoted.size();
        }
        if (v.rewritten) unquoted.append(text.substr(i, quote + (doubled ? 1 : 0) - i));
        if (doubled) {
          i = quote + 2;
          continue;
        }
        if (v.rewritten) {
          v.length = unquoted.size() - v.at;
        } else {
          v.text = text.substr(first, quote - first);
        }
        i = quote + 1;
        break;
      }
      while (i < n && IsBlank(text[i])) ++i;
      if (i < n && text[i] != ',') {
        *problem = "value " + std::to_string(values.size() + 1) +
                   ": text after the closing quote (is a quote missing, or not doubled?)";
        return false;
      }
    } else {
      i = start;
      size_t comma = text.find(',', i);
      size_t end = comma == std::string_view::npos ? n : comma;
      v.text = text.substr(i, end - i);
      i = end;
    }
    values.push_back(v);
    if (i >= n) break;
    ++i;  // the comma
  }
  // unquoted has stopped growing: its views can be taken now.
  for (Value& v : values) {
    if (v.rewritten) v.text = std::string_view(unquoted).substr(v.at, v.length);
  }
  return true;
}

bool IsWholeType(uint8_t type) {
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

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// An optional sign, digits with at most one decimal point, an optional exponent.
bool IsNumberText(std::string_view s) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

std::string TypeText(const RecordColumn& c) {
  std::string name = host::TypeName(c.type);
  if (IsStringType(c.type)) return name + "(" + std::to_string(c.size) + ")";
  if (c.type == kTypeDecimal || c.type == kTypePdecimal) {
    return name + "(" + std::to_string(c.size * 2 - 1) + "," + std::to_string(c.places) + ")";
  }
  return name;
}

// The characters a string field holds at most.
uint32_t StringRoom(const RecordColumn& c) {
  if (c.type == kTypeString) return c.size;
  if (c.size == 0) return 0;
  if (c.type == kTypeCstring) return c.size - 1;
  return c.size - 1 < 255 ? c.size - 1 : 255;  // PSTRING
}

// A whole number without sign or with "-", digits only, as most numbers in a file are.
bool PlainInteger(std::string_view s, int64_t* value) {
  size_t i = 0;
  bool negative = !s.empty() && s[0] == '-';
  if (negative) i = 1;
  if (i == s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = negative ? -v : v;
  return true;
}

template <typename T>
bool StoreInRange(char* at, int64_t v) {
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  T t = static_cast<T>(v);
  std::memcpy(at, &t, sizeof t);
  return true;
}

// The integer types stored as plain little-endian numbers, assigned directly: the run-time's
// assignment gives the same bytes for a whole number in range. false when the value is not
// such a number (or the type not such a type): the general path decides.
bool AssignPlainInteger(const RecordColumn& c, std::string_view text, char* at, bool* fits) {
  int64_t v = 0;
  if (!PlainInteger(text, &v)) return false;
  switch (c.type) {
    case kTypeByte:
      *fits = StoreInRange<uint8_t>(at, v);
      return true;
    case kTypeShort:
      *fits = StoreInRange<int16_t>(at, v);
      return true;
    case kTypeUshort:
      *fits = StoreInRange<uint16_t>(at, v);
      return true;
    case kTypeLong:
      *fits = StoreInRange<int32_t>(at, v);
      return true;
    case kTypeUlong:
      *fits = StoreInRange<uint32_t>(at, v);
      return true;
    default:
      return false;
  }
}

// Assigns one value to its column in the record; false with *problem when it does not fit.
bool AssignValue(const RecordColumn& c, const Value& v, char* record, std::string* problem) {
  char* at = record + c.offset;
  if (IsStringType(c.type) || c.type == kTypeGroup) {
    std::string_view text = v.text;
    if (c.type == kTypeString) {
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    }
    if (text.size() > StringRoom(c)) {
      *problem = std::to_string(text.size()) + " characters do not fit in " + TypeText(c);
      return false;
    }
    if (c.type == kTypeString) {
      // A STRING takes its text blank-padded, as the run-time's assignment gives it.
      std::memcpy(at, text.data(), text.size());
      std::memset(at + text.size(), ' ', c.size - text.size());
      return true;
    }
    host::PushBytes(text);
    host::AssignStorage(at, c.type, c.places, c.size);
    return true;
  }
  std::string_view text = Trimmed(v.text);
  if (text.empty()) text = "0";
  bool fits = true;
  if (AssignPlainInteger(c, text, at, &fits)) {
    if (!fits) *problem = std::string(text) + " does not fit in " + TypeText(c);
    return fits;
  }
  if (c.type == kTypeDecimal || c.type == kTypePdecimal) {
    // Exact: the digits that the value needs at the field's places (rounded half away from
    // zero, the field's own rule) must fit the field's digits.
    host::DecimalNumber number;
    if (!host::ParseDecimal(text, &number)) {
      std::string shown(text.substr(0, 40));
      *problem = "\"" + shown + (text.size() > 40 ? "..." : "") + "\" is not a number";
      return false;
    }
    bool overflow = false;
    host::ScaledDigits(number, c.places, host::PackedDigits(c.size), &overflow);
    if (overflow) {
      *problem = std::string(text) + " does not fit in " + TypeText(c);
      return false;
    }
    host::StorePacked(reinterpret_cast<uint8_t*>(at), c.size, c.places,
                      c.type == kTypePdecimal ? host::PackedLayout::kTrailingSign
                                              : host::PackedLayout::kLeadingSign,
                      text);
    return true;
  }
  if (!IsNumberText(text)) {
    std::string shown(text.substr(0, 40));
    *problem = "\"" + shown + (text.size() > 40 ? "..." : "") + "\" is not a number";
    return false;
  }
  char number[64];
  std::string longNumber;
  const char* digits = number;
  if (text.size() < sizeof number) {
    std::memcpy(number, text.data(), text.size());
    number[text.size()] = '\0';
  } else {
    longNumber.assign(text);
    digits = longNumber.c_str();
  }
  double wanted = std::strtod(digits, nullptr);
  bool whole = IsWholeType(c.type);
  if (!std::isfinite(wanted) || (whole && wanted != std::trunc(wanted))) {
    *problem = std::string(text) + " does not fit in " + TypeText(c);
    return false;
  }
  host::PushBytes(text);
  host::AssignStorage(at, c.type, c.places, c.size);
  double got = 0;
  host::StorageNumber(at, c.type, c.places, c.size, &got);
  double tolerance = 0;
  if (c.type == kTypeSreal || c.type == kTypeBfloat4) {
    tolerance = std::fabs(wanted) * 1e-6;
  } else if (!whole) {
    tolerance = std::fabs(wanted) * 1e-12;
  }
  if (std::fabs(got - wanted) > tolerance) {
    *problem = std::string(text) + " does not fit in " + TypeText(c);
    return false;
  }
  return true;
}

}  // namespace

void EncodeBasicRecord(const std::vector<RecordColumn>& columns, const char* record,
                       std::string* line) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const RecordColumn& c = columns[i];
    if (i) line->push_back(',');
    host::PushStorage(record + c.offset, c.type, c.places, c.size);
    std::string_view value = host::PopView();
    if (!IsStringType(c.type)) {
      line->append(value);
      continue;
    }
    if (c.type == kTypeString) {
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    }
    line->push_back('"');
    for (char ch : value) {
      if (ch == '"') line->push_back('"');
      line->push_back(ch);
    }
    line->push_back('"');
  }
}

bool DecodeBasicRecord(const std::vector<RecordColumn>& columns, std::string_view text,
                       char* record, uint32_t recordSize, BasicScratch* scratch,
                       std::string* problem) {
  if (!SplitValues(text, scratch, problem)) return false;
  const std::vector<Value>& values = scratch->values;
  if (values.size() != columns.size()) {
    *problem = std::to_string(values.size()) + (values.size() == 1 ? " value" : " values") +
               ", but a record has " + std::to_string(columns.size());
    return false;
  }
  // Into a copy first: a record that does not read leaves the buffer as it was.
  scratch->record.assign(record, recordSize);
  for (size_t i = 0; i < columns.size(); ++i) {
    std::string why;
    if (!AssignValue(columns[i], values[i], scratch->record.data(), &why)) {
      *problem = "field " + columns[i].name + ": " + why;
      return false;
    }
  }
  std::memcpy(record, scratch->record.data(), recordSize);
  return true;
}

uint64_t LongestBasicRecord(const std::vector<RecordColumn>& columns) {
  uint64_t n = 16;
  for (const RecordColumn& c : columns) {
    n += 2 * static_cast<uint64_t>(c.size) + 3;
    if (!IsStringType(c.type)) n += kNumberRoom;
  }
  return n;
}

}  // namespace host::text
