// Columns of a record and the conversions of their values.
#include "host/drivers/odbc/odbc_columns.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/runtime/reserved_words.h"
#include "host/runtime/values/binary_float.h"
#include "host/runtime/values/day_numbers.h"
#include "host/runtime/values/packed_decimal.h"
#include "host/runtime/values/storage_types.h"
#include "runtime/file_blocks.h"

namespace host::odbc {
namespace {

// The column of a label: without its prefix; a label that an import had to rename because
// its column's name is a reserved word ("FLD_code") names that column ("code") again.
std::string Unprefixed(const std::string& label) {
  // The prefix ends at the last colon, so "A:B:Name" gives "Name".
  size_t colon = label.rfind(':');
  std::string name = colon == std::string::npos ? label : label.substr(colon + 1);
  // The rest must be a reserved word: any other label that starts with "FLD_" keeps its whole
  // name, and so does a bare "FLD_", which would leave nothing.
  if (name.size() > 4 && name.compare(0, 4, "FLD_") == 0 && IsReservedWord(name.substr(4))) {
    return name.substr(4);
  }
  return name;
}

// The entries of the flat list that field i takes up. A group's members follow it directly, so one
// with memberCount 3 takes 4 entries and its next sibling is at i + 4; for that, memberCount has
// to include the members of nested groups.
uint32_t Span(const std::vector<kit::FieldLayout>& fields, size_t i) {
  return fields[i].type == kTypeGroup ? fields[i].memberCount + 1 : 1;
}

// Flattens the field list depth first, calling itself for each element of a group. Columns are
// added in the order met, and fieldColumns refers to them by index, so nothing may reorder the
// list afterwards.
struct Walker {
  const std::vector<kit::FieldLayout>& fields;
  std::vector<Column>* columns;
  std::vector<std::vector<size_t>>* fieldColumns;
  std::string* problem;

  // Fields [first, end) are siblings; their elements sit delta bytes past their offsets.
  bool Walk(size_t first, size_t end, uint64_t delta, const std::string& suffix,
            std::vector<size_t>* parents) {
    // The end of the bytes that kept siblings cover so far. After a field at 10 with extent 20 it
    // is 30: a later sibling at 10 or 25 is skipped with its members and its fieldColumns entry
    // stays empty, while one at 30 is kept.
    uint64_t reached = 0;
    bool any = false;
    for (size_t i = first; i < end && i < fields.size(); i += Span(fields, i)) {
      const kit::FieldLayout& f = fields[i];
      uint64_t extent = kit::FieldExtent(f);
      // A field that starts inside an earlier sibling overlays it: its bytes are already kept.
      if (any && f.offset < reached) continue;
      any = true;
      if (f.offset + extent > reached) reached = f.offset + extent;
      // The enclosing groups and then the field itself, so that a column is listed under each of
      // them.
      std::vector<size_t> chain = *parents;
      chain.push_back(i);
      for (uint32_t e = 0; e < f.count; ++e) {
        std::string name = Unprefixed(f.label) + suffix;
        if (f.count > 1) name += "_" + std::to_string(e + 1);
        // Members carry offsets from the start of the record, for the group's first element, so
        // only the distance between elements is added. With a group of size 20 and count 2, a
        // member at offset 14 gets columns at 14 and 34.
        uint64_t at = delta + static_cast<uint64_t>(e) * f.size;
        if (f.type == kTypeGroup) {
          // The group's own label is not part of its members' names; only its element number is
          // handed down. Element 3 of an array "Code" in element 2 of a group becomes "Code_2_3".
          if (!Walk(i + 1, i + Span(fields, i), at,
                    f.count > 1 ? suffix + "_" + std::to_string(e + 1) : suffix, &chain)) {
            return false;
          }
          continue;
        }
        Column c;
        c.name = name;
        c.type = f.type;
        c.offset = static_cast<uint32_t>(f.offset + at);
        c.size = f.size;
        c.places = f.places;
        // Used only to ask whether the type has a column at all: an unknown type gives an empty
        // text in every dialect.
        if (ColumnType(c, Dialect::kOther).empty()) {
          *problem = "field " + f.label + " has a type that no column can hold";
          return false;
        }
        // The size is the index the column is about to get, so this has to come before the
        // push_back.
        for (size_t owner : chain) (*fieldColumns)[owner].push_back(columns->size());
        columns->push_back(c);
      }
    }
    return true;
  }
};

std::string Number(int64_t n) { return std::to_string(n); }

template <typename T>
T Load(const char* record, uint32_t offset) {
  // Copied rather than read through a T pointer, because a field may sit at an offset that is not
  // aligned for T.
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

template <typename T>
void Put(char* record, uint32_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

// Turns text into a whole number within [low, high]. "300" with bounds 0 and 255 gives 255;
// "12.75" is no whole number, goes through the double and is cut to 12. Empty text, which is how
// StoreValue passes NULL, gives 0.
int64_t Clamp(const std::string& text, int64_t low, int64_t high) {
  // Whole numbers, the usual text of an integer column, without going through a double.
  int64_t whole = 0;
  const char* end = text.data() + text.size();
  auto [stop, problem] = std::from_chars(text.data(), end, whole);
  if (problem == std::errc() && stop == end) return std::clamp(whole, low, high);
  double d = std::strtod(text.c_str(), nullptr);
  // Both bounds are tested before the cast, since converting a double beyond the range of int64_t
  // is undefined.
  if (d <= static_cast<double>(low)) return low;
  if (d >= static_cast<double>(high)) return high;
  return static_cast<int64_t>(d);
}

uint32_t DecimalDigits(const Column& c) { return PackedDigits(c.size); }

// Reads up to count digits at *at as a number; false when there is no digit.
bool Digits(const std::string& text, size_t* at, int count, int32_t* value) {
  int32_t n = 0;
  int got = 0;
  while (got < count && *at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    // count must stay small enough for an int32_t; the callers here ask for 2 to 4 digits.
    n = n * 10 + (text[*at] - '0');
    ++*at;
    ++got;
  }
  *value = n;
  // Fewer digits than count are accepted, so the month in "2024-3-09" reads as 3.
  return got > 0;
}

// Moves *at only on a match, so a failed test can also serve to ask for an optional part, as the
// fraction of a time does.
bool Expect(const std::string& text, size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

}  // namespace

// Both lists are emptied first, but after a failure they may be partly filled and are not to be
// used. The columns made here keep memo at -1, which sends them to the record and not to a memo
// buffer.
bool ColumnsOf(const kit::FileDefinition& definition, std::vector<Column>* columns,
               std::vector<std::vector<size_t>>* fieldColumns, std::string* problem) {
  columns->clear();
  fieldColumns->assign(definition.fields.size(), {});
  Walker walker{definition.fields, columns, fieldColumns, problem};
  std::vector<size_t> none;
  if (!walker.Walk(0, definition.fields.size(), 0, "", &none)) return false;
  // Labels of arrays and groups may meet: a column name is given once.
  for (size_t i = 0; i < columns->size(); ++i) {
    if ((*columns)[i].name == kRowColumn) {
      *problem = std::string("the column name ") + kRowColumn + " is the driver's own";
      return false;
    }
    // For example, a field "Phone_1" beside an array "Phone" of two elements gives "Phone_1"
    // twice.
    for (size_t j = 0; j < i; ++j) {
      if ((*columns)[j].name == (*columns)[i].name) {
        *problem = "two fields give the column name " + (*columns)[i].name;
        return false;
      }
    }
  }
  return true;
}

std::string ColumnType(const Column& c, Dialect dialect) {
  bool pg = dialect == Dialect::kPostgres;
  switch (c.type) {
    case kMemoColumn:
      return pg ? "TEXT COLLATE \"C\"" : "TEXT";
    case kBinaryMemoColumn:
    case kBlobColumn:
      return pg ? "BYTEA" : "BLOB";
    case kTypeByte:
    case kTypeShort:
      return "SMALLINT";
    // Unsigned types need the next wider SQL type: 65535 does not fit a SMALLINT, which ends at
    // 32767, nor 4294967295 an INTEGER.
    case kTypeUshort:
    case kTypeLong:
      return "INTEGER";
    case kTypeUlong:
      return "BIGINT";
    case kTypeSreal:
    case kTypeBfloat4:
      return "REAL";
    case kTypeReal:
    case kTypeBfloat8:
      return "DOUBLE PRECISION";
    case kTypeDecimal:
    case kTypePdecimal: {
      uint32_t digits = DecimalDigits(c);
      // NUMERIC needs at least one digit, and the places are held to the digits: 5 digits with 7
      // places become NUMERIC(5,5).
      if (digits == 0) digits = 1;
      uint32_t places = c.places > digits ? digits : c.places;
      return "NUMERIC(" + std::to_string(digits) + "," + std::to_string(places) + ")";
    }
    case kTypeDate:
      return "DATE";
    case kTypeTime:
      return pg ? "TIME(2)" : "TIME";
    case kTypeString:
    case kTypeCstring:
    case kTypePstring: {
      // The terminator or the length byte takes one byte of the field, so size 21 gives
      // VARCHAR(20). A length byte cannot count past 255, so a PSTRING of size 300 gives
      // VARCHAR(255).
      uint32_t n = c.type == kTypeString ? c.size : (c.size > 1 ? c.size - 1 : 1);
      if (c.type == kTypePstring && n > 255) n = 255;
      return "VARCHAR(" + std::to_string(n) + ")" + (pg ? " COLLATE \"C\"" : "");
    }
    default:
      return std::string();
  }
}

// The SQL types here have to go with those ColumnType gives the table; a type added to one switch
// needs its case in the other.
ParamType ParamTypeOf(const Column& c) {
  ParamType t;
  switch (c.type) {
    case kMemoColumn:
      t.sqlType = SQL_LONGVARCHAR;
      // Never 0, because Statement::Bind takes a size of 0 to mean the length of the value at
      // hand, which is what the blob case asks for.
      t.size = c.size ? c.size : 1;
      break;
    case kBinaryMemoColumn:
      // VARBINARY, not LONGVARBINARY: the PostgreSQL driver takes a long binary parameter for
      // a large object's number rather than for a bytea value.
      t.sqlType = SQL_VARBINARY;
      t.cType = SQL_C_BINARY;
      t.size = c.size ? c.size : 1;
      break;
    case kBlobColumn:
      t.sqlType = SQL_VARBINARY;
      t.cType = SQL_C_BINARY;
      t.size = 0;  // each value's own length
      break;
    case kTypeByte:
    case kTypeShort:
      t.sqlType = SQL_SMALLINT;
      break;
    case kTypeUshort:
    case kTypeLong:
      t.sqlType = SQL_INTEGER;
      break;
    case kTypeUlong:
      t.sqlType = SQL_BIGINT;
      break;
    case kTypeSreal:
    case kTypeBfloat4:
      t.sqlType = SQL_REAL;
      break;
    case kTypeReal:
    case kTypeBfloat8:
      t.sqlType = SQL_DOUBLE;
      break;
    case kTypeDecimal:
    case kTypePdecimal:
      t.sqlType = SQL_NUMERIC;
      t.size = DecimalDigits(c) ? DecimalDigits(c) : 1;
      t.digits = static_cast<SQLSMALLINT>(c.places);
      break;
    case kTypeDate:
      t.sqlType = SQL_TYPE_DATE;
      t.size = 10;
      break;
    case kTypeTime:
      t.sqlType = SQL_TYPE_TIME;
      // The length of "hh:mm:ss.hh", the text ValueOf writes for a time, with its two digits of
      // fraction.
      t.size = 11;
      t.digits = 2;
      break;
    default:
      t.sqlType = SQL_VARCHAR;
      t.size = c.size ? c.size : 1;
      break;
  }
  return t;
}

// The texts made here are the forms StoreValue reads back, so a change of format has to be made in
// both. The record must reach to the end of the column's bytes; a type without a case gives NULL.
Cell ValueOf(const Column& c, const char* record) {
  switch (c.type) {
    case kTypeByte:
      return Number(Load<uint8_t>(record, c.offset));
    case kTypeShort:
      return Number(Load<int16_t>(record, c.offset));
    case kTypeUshort:
      return Number(Load<uint16_t>(record, c.offset));
    case kTypeLong:
      return Number(Load<int32_t>(record, c.offset));
    case kTypeUlong:
      return Number(Load<uint32_t>(record, c.offset));
    case kTypeSreal:
      return SingleToText(Load<float>(record, c.offset));
    case kTypeReal:
      return DoubleToText(Load<double>(record, c.offset));
    case kTypeBfloat4:
      return SingleToText(static_cast<float>(DecodeBfloat4(Load<uint32_t>(record, c.offset))));
    case kTypeBfloat8:
      return DoubleToText(DecodeBfloat8(Load<uint64_t>(record, c.offset)));
    // The two packed types differ only in the side that holds the sign, and StoreValue has to
    // choose the same layouts.
    case kTypeDecimal:
    case kTypePdecimal:
      return LoadPacked(
          reinterpret_cast<const uint8_t*>(record + c.offset), c.size, c.places,
          c.type == kTypeDecimal ? PackedLayout::kLeadingSign : PackedLayout::kTrailingSign);
    case kTypeDate: {
      CivilDate d;
      // A number that stands for no date becomes NULL instead of a date text the engine would
      // refuse.
      if (!DateOfDay(LoadDate(reinterpret_cast<const uint8_t*>(record + c.offset)), &d)) {
        return std::nullopt;
      }
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(d.year),
                    static_cast<int>(d.month), static_cast<int>(d.day));
      return std::string(text);
    }
    case kTypeTime: {
      ClockTime t;
      if (!TimeOfNumber(LoadTime(reinterpret_cast<const uint8_t*>(record + c.offset)), &t)) {
        return std::nullopt;
      }
      char text[24];
      std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", static_cast<int>(t.hours),
                    static_cast<int>(t.minutes), static_cast<int>(t.seconds),
                    static_cast<int>(t.hundredths));
      return std::string(text);
    }
    case kTypeString: {
      // "AB" in a field of 5 gives "AB" without its three blanks; a field of blanks gives an empty
      // text, not NULL.
      size_t n = c.size;
      while (n > 0 && record[c.offset + n - 1] == ' ') --n;
      return std::string(record + c.offset, n);
    }
    case kTypeCstring: {
      // The last byte is kept for the terminator and not taken as text: a field of 5 without a
      // zero byte gives 4 characters, and a size of 0 or 1 gives an empty text.
      size_t n = 0;
      while (n + 1 < c.size && record[c.offset + n] != '\0') ++n;
      return std::string(record + c.offset, n);
    }
    case kTypePstring: {
      // Read as unsigned, since a length such as 200 would be negative in a signed char and turn
      // into a huge size_t.
      size_t n = c.size ? static_cast<uint8_t>(record[c.offset]) : 0;
      if (c.size == 0) return std::string();
      // A length byte larger than the field is held to it: 30 in a field of 10 gives 9 characters.
      if (n > c.size - 1) n = c.size - 1;
      return std::string(record + c.offset + 1, n);
    }
    default:
      return std::nullopt;
  }
}

// NULL is handled as an empty text, which leaves zero in a number, blanks or zero bytes in a
// string, and the number 0 in a date or time.
void StoreValue(const Column& c, const Cell& value, char* record) {
  static const std::string kNoText, kZero = "0";
  const std::string& text = value ? *value : kNoText;
  switch (c.type) {
    case kTypeByte:
      // The bounds are those of the type, so the cast cannot wrap: 300 is stored as 255, not as
      // 44.
      Put<uint8_t>(record, c.offset, static_cast<uint8_t>(Clamp(text, 0, 255)));
      return;
    case kTypeShort:
      Put<int16_t>(record, c.offset, static_cast<int16_t>(Clamp(text, -32768, 32767)));
      return;
    case kTypeUshort:
      Put<uint16_t>(record, c.offset, static_cast<uint16_t>(Clamp(text, 0, 65535)));
      return;
    case kTypeLong:
      Put<int32_t>(record, c.offset, static_cast<int32_t>(Clamp(text, INT32_MIN, INT32_MAX)));
      return;
    case kTypeUlong:
      Put<uint32_t>(record, c.offset, static_cast<uint32_t>(Clamp(text, 0, UINT32_MAX)));
      return;
    case kTypeSreal:
      // Rounds the text to a float once; going through a double could round twice.
      Put<float>(record, c.offset, std::strtof(text.c_str(), nullptr));
      return;
    case kTypeReal:
      Put<double>(record, c.offset, std::strtod(text.c_str(), nullptr));
      return;
    case kTypeBfloat4:
      Put<uint32_t>(record, c.offset, EncodeBfloat4(std::strtod(text.c_str(), nullptr)));
      return;
    case kTypeBfloat8:
      Put<uint64_t>(record, c.offset, EncodeBfloat8(std::strtod(text.c_str(), nullptr)));
      return;
    case kTypeDecimal:
    case kTypePdecimal:
      StorePacked(reinterpret_cast<uint8_t*>(record + c.offset), c.size, c.places,
                  c.type == kTypeDecimal ? PackedLayout::kLeadingSign : PackedLayout::kTrailingSign,
                  value ? text : kZero);
      return;
    case kTypeDate: {
      CivilDate d{0, 0, 0};
      int32_t day = 0;
      size_t at = 0;
      // Text after the day is ignored. One that does not match, such as "infinity" or
      // "12024-03-09" (four digits, then no dash), leaves day at 0.
      if (value && Digits(text, &at, 4, &d.year) && Expect(text, &at, '-') &&
          Digits(text, &at, 2, &d.month) && Expect(text, &at, '-') &&
          Digits(text, &at, 2, &d.day)) {
        day = DayNumber(d);
      }
      StoreDate(reinterpret_cast<uint8_t*>(record + c.offset), day);
      return;
    }
    case kTypeTime: {
      ClockTime t{0, 0, 0, 0};
      int32_t number = 0;
      size_t at = 0;
      if (value && Digits(text, &at, 2, &t.hours) && Expect(text, &at, ':') &&
          Digits(text, &at, 2, &t.minutes) && Expect(text, &at, ':') &&
          Digits(text, &at, 2, &t.seconds)) {
        // A fraction is kept to the hundredth, rounded.
        int32_t fraction = 0, thousandths = 0;
        if (Expect(text, &at, '.')) {
          size_t start = at;
          Digits(text, &at, 3, &fraction);
          // Brings a short fraction to thousandths: ".5" is read as 5 and becomes 500. Digits
          // after the third are not read.
          for (size_t n = at - start; n < 3; ++n) fraction *= 10;
          thousandths = fraction;
        }
        // 236 thousandths become 24 hundredths and 234 become 23; from 995 on the result is 100,
        // which has no place in the field.
        int32_t hundredths = (thousandths + 5) / 10;
        if (hundredths == 100) {
          hundredths = 99;  // never rounds into the next second
        }
        t.hundredths = hundredths;
        number = TimeNumber(t);
      }
      StoreTime(reinterpret_cast<uint8_t*>(record + c.offset), number);
      return;
    }
    case kTypeString: {
      // A longer text is cut without notice, and one that fills the field has no terminator.
      size_t n = text.size() < c.size ? text.size() : c.size;
      std::memcpy(record + c.offset, text.data(), n);
      std::memset(record + c.offset + n, ' ', c.size - n);
      return;
    }
    case kTypeCstring: {
      // Without this, size - 1 would wrap around to the largest uint32_t.
      if (c.size == 0) return;
      size_t n = text.size() < c.size - 1 ? text.size() : c.size - 1;
      std::memcpy(record + c.offset, text.data(), n);
      // n is at most size - 1, so at least one zero is written and the text is always terminated.
      std::memset(record + c.offset + n, 0, c.size - n);
      return;
    }
    case kTypePstring: {
      if (c.size == 0) return;
      // The length byte limits the text to 255 even in a larger field; the rest of the field is
      // cleared.
      size_t room = c.size - 1 > 255 ? 255 : c.size - 1;
      size_t n = text.size() < room ? text.size() : room;
      record[c.offset] = static_cast<char>(n);
      std::memcpy(record + c.offset + 1, text.data(), n);
      std::memset(record + c.offset + 1 + n, 0, c.size - 1 - n);
      return;
    }
    default:
      return;
  }
}

Cell ValueOf(const Column& c, const FileBlock& file) {
  if (c.memo < 0) return ValueOf(c, file.record);
  const MemoBlock* memo = file.memos ? file.memos[c.memo] : nullptr;
  // A memo without a block or a buffer reads as an empty text, not as NULL.
  if (memo == nullptr || memo->buffer == nullptr) return std::string();
  uint32_t size;
  // The buffer's length, copied out by its offset so that the block need not be aligned for a
  // uint32_t.
  std::memcpy(&size, reinterpret_cast<const uint8_t*>(memo) + offsetof(MemoBlock, size), 4);
  size_t n = size;
  // In a binary memo only zeros at the end count as padding, as a blank may be data. Text below
  // loses blanks and zeros alike, so a buffer of zeros reads as empty.
  if (c.type == kBinaryMemoColumn) {
    while (n > 0 && memo->buffer[n - 1] == '\0') --n;
    return std::string(memo->buffer, n);
  }
  while (n > 0 && (memo->buffer[n - 1] == ' ' || memo->buffer[n - 1] == '\0')) --n;
  return std::string(memo->buffer, n);
}

void StoreValue(const Column& c, const Cell& value, FileBlock* file) {
  if (c.memo < 0) {
    StoreValue(c, value, file->record);
    return;
  }
  MemoBlock* memo = file->memos ? file->memos[c.memo] : nullptr;
  if (memo == nullptr || memo->buffer == nullptr) return;
  uint32_t size;
  std::memcpy(&size, reinterpret_cast<const uint8_t*>(memo) + offsetof(MemoBlock, size), 4);
  // Cut to the buffer's length; NULL gives 0, which also keeps the next line from reaching into a
  // value that is not there.
  size_t n = value ? std::min<size_t>(value->size(), size) : 0;
  if (n) std::memcpy(memo->buffer, value->data(), n);
  // Fills the whole rest, so that nothing of an earlier, longer memo stays behind: "abc" in a
  // buffer of 8 is followed by 5 blanks, which ValueOf takes off again.
  std::memset(memo->buffer + n, c.type == kBinaryMemoColumn ? 0 : ' ', size - n);
}

}  // namespace host::odbc
