// Comma-separated values to and from a record.
#include "host/drivers/text/basic_values.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/runtime/type_names.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/values/storage_types.h"
#include "runtime/file_blocks.h"

namespace host::text {
namespace {

// Room for a number that another program wrote with many digits.
constexpr uint64_t kNumberRoom = 400;

struct Value {
  std::string text;
  bool quoted = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the text into values. false with *problem for a quoted value without its closing
// quote or with text after it.
bool SplitValues(std::string_view text, std::vector<Value>* values, std::string* problem) {
  values->clear();
  size_t i = 0, n = text.size();
  while (true) {
    Value v;
    size_t start = i;
    while (i < n && IsBlank(text[i])) ++i;
    if (i < n && text[i] == '"') {
      v.quoted = true;
      ++i;
      while (true) {
        if (i >= n) {
          *problem = "value " + std::to_string(values->size() + 1) +
                     ": a quoted value is not closed (a quote is missing)";
          return false;
        }
        char c = text[i++];
        if (c != '"') {
          v.text += c;
        } else if (i < n && text[i] == '"') {
          v.text += '"';
          ++i;
        } else {
          break;
        }
      }
      while (i < n && IsBlank(text[i])) ++i;
      if (i < n && text[i] != ',') {
        *problem = "value " + std::to_string(values->size() + 1) +
                   ": text after the closing quote (is a quote missing, or not doubled?)";
        return false;
      }
    } else {
      i = start;
      size_t comma = text.find(',', i);
      size_t end = comma == std::string_view::npos ? n : comma;
      v.text.assign(text.substr(i, end - i));
      i = end;
    }
    values->push_back(std::move(v));
    if (i >= n) return true;
    ++i;  // the comma
  }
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
    host::PushBytes(v.text);
    host::AssignStorage(at, c.type, c.places, c.size);
    return true;
  }
  std::string_view text = Trimmed(v.text);
  if (text.empty()) text = "0";
  if (!IsNumberText(text)) {
    std::string shown(text.substr(0, 40));
    *problem = "\"" + shown + (text.size() > 40 ? "..." : "") + "\" is not a number";
    return false;
  }
  double wanted = std::strtod(std::string(text).c_str(), nullptr);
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
  if (c.type == kTypeDecimal || c.type == kTypePdecimal) {
    // Rounding to the places is the field's own rule; digits beyond its size are not.
    tolerance = 0.5 * std::pow(10.0, -static_cast<double>(c.places)) * (1 + 1e-9) +
                std::fabs(wanted) * 1e-15;
  } else if (c.type == kTypeSreal || c.type == kTypeBfloat4) {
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
                       char* record, uint32_t recordSize, std::string* problem) {
  std::vector<Value> values;
  if (!SplitValues(text, &values, problem)) return false;
  if (values.size() != columns.size()) {
    *problem = std::to_string(values.size()) + (values.size() == 1 ? " value" : " values") +
               ", but a record has " + std::to_string(columns.size());
    return false;
  }
  // Into a copy first: a record that does not read leaves the buffer as it was.
  std::string scratch(record, recordSize);
  for (size_t i = 0; i < columns.size(); ++i) {
    std::string why;
    if (!AssignValue(columns[i], values[i], scratch.data(), &why)) {
      *problem = "field " + columns[i].name + ": " + why;
      return false;
    }
  }
  std::memcpy(record, scratch.data(), recordSize);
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
