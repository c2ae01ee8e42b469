// Key values taken from records, and their SQL columns.
#include "host/drivers/spandrex/key_columns.h"

#include <cmath>
#include <cstring>

namespace host::spandrex {

namespace {

// Built by shifts, so neither the host's byte order nor alignment matters: bytes 34 12 give
// 0x1234. n may be at most 8. Both the record fields and the stored form in DecodeKeyValues are
// read through it.
uint64_t LittleEndian(const uint8_t* p, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// The 4GL's own binary floating point: exponent (excess 128, 0 = zero) in the top byte, then
// the sign bit, then the fraction below an implied leading 1.
double DecodeBfloat(uint64_t word, uint32_t bits) {
  // What is left after eight exponent bits and the sign: 23 bits of a 32-bit word, 55 of a 64-bit
  // one.
  uint32_t fractionBits = bits - 9;
  uint32_t exponent = static_cast<uint32_t>(word >> (bits - 8)) & 0xFF;
  // Tested before sign and fraction are looked at, so a zero exponent gives plain 0.0 whatever the
  // other bits hold.
  if (exponent == 0) return 0.0;
  bool negative = ((word >> fractionBits) & 1) != 0;
  uint64_t fraction = word & ((uint64_t{1} << fractionBits) - 1);
  // Excess 128 and a value of the form 1.f make the power exponent - 129. 0x81000000 is 1.0;
  // 0x82C00000 has exponent 130, the sign bit and fraction 0.5, so it is -(1.5 * 2) = -3.0.
  double value =
      std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -static_cast<int>(fractionBits)),
                 static_cast<int>(exponent) - 129);
  return negative ? -value : value;
}

// The digits and sign of packed decimal storage: DECIMAL has its sign nibble first (non-zero:
// negative), PDECIMAL last (0xB or 0xD: negative).
void UnpackDecimal(const uint8_t* p, uint32_t size, bool trailingSign, std::string* digits,
                   bool* negative) {
  digits->clear();
  *negative = false;
  // A field of no bytes gives no digits and no sign, which ReadKeyValue turns into a blank integer
  // 0.
  if (size == 0) return;
  uint32_t nibbles = size * 2;
  // One nibble is the sign, so size bytes give 2 * size - 1 digits, leading zeros kept. Bytes 12
  // 3D with the sign last are -123; 10 12 with the sign first are -012.
  for (uint32_t i = 0; i < nibbles; ++i) {
    uint8_t nibble = (i % 2 == 0) ? p[i / 2] >> 4 : p[i / 2] & 0x0F;
    bool isSign = trailingSign ? i == nibbles - 1 : i == 0;
    if (isSign) {
      *negative = trailingSign ? (nibble == 0xB || nibble == 0xD) : nibble != 0;
    } else {
      // A nibble above 9 counts as 9, so the string holds digits alone; the arithmetic and the
      // complement in ReadKeyValue rely on that.
      digits->push_back(static_cast<char>('0' + (nibble > 9 ? 9 : nibble)));
    }
  }
  // Minus zero becomes zero. Otherwise the long form in ReadKeyValue would give the two different
  // sign bytes and they would sort as different keys.
  if (digits->find_first_not_of('0') == std::string::npos) *negative = false;
}

std::string_view ClipBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The text a string field holds, without trailing blanks.
std::string_view StringText(uint8_t type, const char* p, uint32_t length) {
  std::string_view s(p, length);
  if (type == kTypeCstring) {
    // Text that fills the field has no NUL and is taken whole.
    const void* nul = std::memchr(p, 0, length);
    if (nul) s = std::string_view(p, static_cast<const char*>(nul) - p);
  } else if (type == kTypePstring && length > 0) {
    uint32_t n = static_cast<uint8_t>(p[0]);
    // The length byte comes from the record and may claim more than the field holds; it is cut to
    // the bytes that follow it.
    if (n > length - 1) n = length - 1;
    s = std::string_view(p + 1, n);
  }
  return ClipBlanks(s);
}

// One component's value; *blank tells whether it counts as blank or zero for OPT.
void ReadKeyValue(const KeyColumn& c, const char* record, KeyValue* v, bool* blank) {
  // The record must reach past the field's end. Numeric types other than the decimals read their
  // own fixed width and ignore c.length.
  const char* at = record + c.offset;
  const uint8_t* u = reinterpret_cast<const uint8_t*>(at);
  v->bytes.clear();
  v->integer = 0;
  v->real = 0;
  // An array is one opaque value of raw bytes, whatever its element type, and is blank when it
  // holds nothing but NULs and spaces. The set of the two is given with its length because it
  // begins with a NUL.
  if (c.array) {
    v->kind = KeyValue::kBytes;
    v->bytes.assign(at, c.length);
    *blank = v->bytes.find_first_not_of(std::string_view("\0 ", 2)) == std::string::npos;
    return;
  }
  // Cases that break share the zero test after the switch; cases that return have set *blank
  // themselves.
  switch (c.type) {
    case kTypeByte:
      v->kind = KeyValue::kInteger;
      v->integer = u[0];
      break;
    case kTypeShort:
      v->kind = KeyValue::kInteger;
      // The cast to the signed width carries the sign into 64 bits: FF FF becomes -1, where
      // kTypeUshort gives 65535.
      v->integer = static_cast<int16_t>(LittleEndian(u, 2));
      break;
    case kTypeUshort:
      v->kind = KeyValue::kInteger;
      v->integer = static_cast<uint16_t>(LittleEndian(u, 2));
      break;
    case kTypeLong:
    case kTypeTime:
      v->kind = KeyValue::kInteger;
      v->integer = static_cast<int32_t>(LittleEndian(u, 4));
      break;
    case kTypeUlong:
      v->kind = KeyValue::kInteger;
      v->integer = static_cast<uint32_t>(LittleEndian(u, 4));
      break;
    case kTypeDate:
      v->kind = KeyValue::kInteger;
      // Day, month and a two-byte year become one number that sorts by date: 0F 03 E8 07 gives
      // 20240315. Four zero bytes give 0, which is blank.
      v->integer = static_cast<int64_t>(LittleEndian(u + 2, 2)) * 10000 + u[1] * 100 + u[0];
      break;
    case kTypeSreal: {
      float f;
      // Copied rather than read through a pointer, since a field may stand at any offset in the
      // record.
      std::memcpy(&f, at, 4);
      v->kind = KeyValue::kReal;
      v->real = f;
      break;
    }
    case kTypeReal:
      v->kind = KeyValue::kReal;
      std::memcpy(&v->real, at, 8);
      break;
    case kTypeBfloat4:
      v->kind = KeyValue::kReal;
      v->real = DecodeBfloat(LittleEndian(u, 4), 32);
      break;
    case kTypeBfloat8:
      v->kind = KeyValue::kReal;
      v->real = DecodeBfloat(LittleEndian(u, 8), 64);
      break;
    case kTypeDecimal:
    case kTypePdecimal: {
      std::string digits;
      bool negative;
      UnpackDecimal(u, c.length, c.type == kTypePdecimal, &digits, &negative);
      // Eighteen digits always fit in an int64_t. The digit count follows from c.length alone, so
      // the values of one column all take the same form and never mix integers with bytes. The
      // number is unscaled; c.places plays no part here.
      if (digits.size() <= 18) {
        int64_t n = 0;
        for (char d : digits) n = n * 10 + (d - '0');
        v->kind = KeyValue::kInteger;
        v->integer = negative ? -n : n;
      } else {
        // Ordered bytes: a sign byte, then the digits, complemented for a negative value.
        v->kind = KeyValue::kBytes;
        v->bytes.push_back(negative ? '\0' : '\1');
        // Complementing makes a larger negative sort lower: a last digit 2 is stored as 7 and 1 as
        // 8, so -2 comes before -1. The sign byte puts every negative before every positive.
        for (char d : digits) v->bytes.push_back(negative ? static_cast<char>('9' - d + '0') : d);
      }
      *blank = digits.find_first_not_of('0') == std::string::npos;
      return;
    }
    case kTypeString:
    case kTypeCstring:
    case kTypePstring:
      v->kind = KeyValue::kText;
      v->bytes.assign(StringText(c.type, at, c.length));
      *blank = v->bytes.empty();
      return;
    default:
      v->kind = KeyValue::kBytes;
      v->bytes.assign(at, c.length);
      *blank = v->bytes.find_first_not_of(std::string_view("\0 ", 2)) == std::string::npos;
      return;
  }
  *blank = v->kind == KeyValue::kInteger ? v->integer == 0 : v->real == 0;
}

}  // namespace

// True for a key without columns too: the loop body, and with it front(), is then not reached.
bool KeyLayout::uniformDirection() const {
  for (const KeyColumn& c : columns) {
    if (c.descending != columns.front().descending) return false;
  }
  return true;
}

// k counts from 1. Each component is a field number, also from 1, negated for descending: -3 is
// the third field, descending. An entry of 0 is not allowed, as number - 1 indexes the fields.
KeyLayout MakeKeyLayout(const TableDefinition& definition, uint32_t k,
                        const std::vector<int32_t>& components, const std::string& dataTable) {
  const KeyDefinition& key = definition.keys[k - 1];
  KeyLayout layout;
  layout.number = k;
  layout.unique =
      (key.flags & kKeyDup) == 0 && (key.flags & (kKeyIndex | kKeyIndexWithoutComponents)) == 0;
  layout.optional = (key.flags & kKeyOpt) != 0;
  layout.nocase = (key.flags & kKeyNocase) != 0;
  // Key 2 of table t gets the index t_k2, and its columns are k2_1, k2_2 and so on.
  layout.index = dataTable + "_k" + std::to_string(k);
  for (size_t i = 0; i < components.size(); ++i) {
    int32_t entry = components[i];
    // Negated in 64 bits, so that the lowest int32_t does not overflow.
    uint32_t number = static_cast<uint32_t>(entry < 0 ? -static_cast<int64_t>(entry) : entry);
    const FieldLayout& f = definition.fields[number - 1];
    KeyColumn c;
    c.name = "k" + std::to_string(k) + "_" + std::to_string(i + 1);
    c.type = f.type;
    c.offset = f.offset;
    c.length = static_cast<uint32_t>(FieldExtent(f));
    c.places = f.places;
    c.array = f.count > 1;
    c.descending = entry < 0;
    layout.columns.push_back(std::move(c));
  }
  return layout;
}

// Returns false when an optional key has nothing but blank components, with every value then set
// to NULL; otherwise true. The vector has one value per key column in either case, and the
// elements of a reused vector are overwritten.
bool ExtractKey(const KeyLayout& key, const char* record, std::vector<KeyValue>* values) {
  values->resize(key.columns.size());
  bool allBlank = true;
  for (size_t i = 0; i < key.columns.size(); ++i) {
    bool blank = false;
    ReadKeyValue(key.columns[i], record, &(*values)[i], &blank);
    allBlank = allBlank && blank;
  }
  if (key.optional && allBlank) {
    for (KeyValue& v : *values) {
      v.kind = KeyValue::kNull;
      v.bytes.clear();
    }
    return false;
  }
  return true;
}

namespace {

// SQLite's order of storage classes: NULL, numbers, text, blobs.
int StorageClass(KeyValue::Kind kind) {
  // Integers and reals share a class so that CompareValue goes on to compare them as numbers
  // instead of ranking one kind before the other.
  switch (kind) {
    case KeyValue::kNull:
      return 0;
    case KeyValue::kInteger:
    case KeyValue::kReal:
      return 1;
    case KeyValue::kText:
      return 2;
    default:
      return 3;
  }
}

int Sign(long double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Bytes as BINARY compares them, or NOCASE (which folds A to Z only).
int CompareBytes(const std::string& a, const std::string& b, bool nocase) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared unsigned, so bytes from 0x80 up sort after ASCII, as in SQLite.
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (nocase) {
      // Folding goes to lower case, as SQLite's NOCASE does, and the direction matters: '_' (0x5F)
      // sorts before 'a' (0x61) but would sort after 'A' (0x41).
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // With a common prefix the shorter value comes first: "AB" before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareValue(const KeyValue& a, const KeyValue& b, bool nocase) {
  int ca = StorageClass(a.kind), cb = StorageClass(b.kind);
  if (ca != cb) return ca < cb ? -1 : 1;
  switch (ca) {
    case 0:
      return 0;
    case 1:
      // Compared directly, not by difference, which could overflow for values far apart.
      if (a.kind == KeyValue::kInteger && b.kind == KeyValue::kInteger) {
        return a.integer == b.integer ? 0 : (a.integer < b.integer ? -1 : 1);
      } else {
        // long double holds every 64-bit integer exactly on the platforms built for.
        long double x = a.kind == KeyValue::kInteger ? a.integer : a.real;
        long double y = b.kind == KeyValue::kInteger ? b.integer : b.real;
        return Sign(x - y);
      }
    case 2:
      return CompareBytes(a.bytes, b.bytes, nocase);
    default:
      // Collations apply to text alone in SQLite, so blobs compare by plain bytes even in a NOCASE
      // key.
      return CompareBytes(a.bytes, b.bytes, false);
  }
}

}  // namespace

// Both lists need a value for each key column. The first difference decides, turned round for a
// descending column: there 5 against 7 gives 1, so 7 comes first and NULL comes last.
int CompareKeyValues(const KeyLayout& key, const std::vector<KeyValue>& a,
                     const std::vector<KeyValue>& b) {
  for (size_t i = 0; i < key.columns.size(); ++i) {
    int c = CompareValue(a[i], b[i], key.nocase);
    if (c != 0) return key.columns[i].descending ? -c : c;
  }
  return 0;
}

void BindKeyValue(Statement& statement, int index, const KeyValue& value) {
  switch (value.kind) {
    case KeyValue::kNull:
      statement.BindNull(index);
      break;
    case KeyValue::kInteger:
      statement.BindInt(index, value.integer);
      break;
    case KeyValue::kReal:
      statement.BindReal(index, value.real);
      break;
    case KeyValue::kText:
      statement.BindText(index, value.bytes);
      break;
    case KeyValue::kBytes:
      statement.BindBlob(index, value.bytes.data(), value.bytes.size());
      break;
  }
}

// REQUIRES: value was read from this column of this same record. The view that is bound points
// into the record, not into value. Arrays, numbers and the NULLs of a blank optional key go
// through BindKeyValue.
void BindKeyValueInPlace(Statement& statement, int index, const KeyColumn& column,
                         const char* record, const KeyValue& value) {
  if (value.kind == KeyValue::kText && !column.array) {
    // The text ReadKeyValue read, where it stands in the record: from the field's first byte
    // (a PSTRING's second), as long as the value.
    const char* text = record + column.offset + (column.type == kTypePstring ? 1 : 0);
    statement.BindTextStatic(index, std::string_view(text, value.bytes.size()));
    return;
  }
  BindKeyValue(statement, index, value);
}

// The kind follows the storage class SQLite reports for the value, not the field's type. Every
// field of *value is set, so one object can be reused from row to row.
void ColumnKeyValue(const Statement& statement, int column, KeyValue* value) {
  value->integer = 0;
  value->real = 0;
  switch (statement.ColumnType(column)) {
    case SQLITE_INTEGER:
      value->kind = KeyValue::kInteger;
      value->integer = statement.ColumnInt(column);
      value->bytes.clear();
      break;
    case SQLITE_FLOAT:
      value->kind = KeyValue::kReal;
      value->real = sqlite3_column_double(statement.get(), column);
      value->bytes.clear();
      break;
    case SQLITE_TEXT:
      value->kind = KeyValue::kText;
      value->bytes.assign(statement.ColumnBytes(column));
      break;
    case SQLITE_BLOB:
      value->kind = KeyValue::kBytes;
      value->bytes.assign(statement.ColumnBytes(column));
      break;
    default:
      value->kind = KeyValue::kNull;
      value->bytes.clear();
      break;
  }
}

// No type is declared, so the column has no affinity and SQLite keeps each value in the class it
// was bound with. A declared type could convert values and put the index's order at odds with
// CompareKeyValues.
std::string ColumnDeclaration(const KeyLayout& key, const KeyColumn& column) {
  std::string declaration = QuoteIdentifier(column.name);
  if (key.nocase) declaration += " COLLATE NOCASE";
  return declaration;
}

// Goes through a temporary KeyColumn so that fields are decoded by the same code as keys. Numbers
// come out as double, whatever their stored width.
FieldValue ReadFieldValue(const FieldLayout& field, const char* record) {
  FieldValue value;
  KeyColumn c;
  c.type = field.type;
  c.offset = field.offset;
  c.length = static_cast<uint32_t>(FieldExtent(field));
  c.places = field.places;
  c.array = field.count > 1;
  KeyValue v;
  bool blank;
  ReadKeyValue(c, record, &v, &blank);
  switch (v.kind) {
    case KeyValue::kInteger:
      value.number = static_cast<double>(v.integer);
      if (field.type == kTypeDecimal || field.type == kTypePdecimal) {
        // The key form is unscaled, so the decimal point is put back here: 12345 with 2 places is
        // 123.45.
        value.number /= std::pow(10.0, static_cast<double>(field.places));
      }
      break;
    case KeyValue::kReal:
      value.number = v.real;
      break;
    case KeyValue::kBytes:
      if (field.type == kTypeDecimal || field.type == kTypePdecimal) {
        bool negative = v.bytes[0] == '\0';
        double n = 0;
        for (size_t i = 1; i < v.bytes.size(); ++i) {
          int d = negative ? '9' - v.bytes[i] : v.bytes[i] - '0';
          n = n * 10 + d;
        }
        value.number = (negative ? -n : n) / std::pow(10.0, static_cast<double>(field.places));
        break;
      }
      value.isText = true;
      value.text = v.bytes;
      break;
    default:
      value.isText = true;
      value.text = v.bytes;
      break;
  }
  return value;
}

// Appends to *out, for each value, its kind byte and then nothing for NULL, a four-byte length and
// the bytes for text and blobs, or eight bytes for a number, all little endian. The number of
// values is not written, so the reader must know it.
void EncodeKeyValues(const std::vector<KeyValue>& values, std::string* out) {
  for (const KeyValue& v : values) {
    out->push_back(static_cast<char>(v.kind));
    uint64_t word = 0;
    switch (v.kind) {
      case KeyValue::kNull:
        // This continues the loop over the values, past the eight-byte word written at its end.
        continue;
      case KeyValue::kInteger:
        word = static_cast<uint64_t>(v.integer);
        break;
      case KeyValue::kReal:
        // The bits of the double are kept, so a real comes back exactly.
        std::memcpy(&word, &v.real, 8);
        break;
      case KeyValue::kText:
      case KeyValue::kBytes: {
        uint32_t n = static_cast<uint32_t>(v.bytes.size());
        for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(n >> (8 * i)));
        out->append(v.bytes);
        continue;
      }
    }
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(word >> (8 * i)));
  }
}

// Reads count values from *at. *at moves past them only on success, so lists written one after
// another can be read in turn; on failure it stays put and *values may be partly filled.
bool DecodeKeyValues(const std::string& bytes, size_t* at, size_t count,
                     std::vector<KeyValue>* values) {
  values->assign(count, KeyValue());
  size_t p = *at;
  for (size_t i = 0; i < count; ++i) {
    if (p >= bytes.size()) return false;
    KeyValue& v = (*values)[i];
    uint8_t kind = static_cast<uint8_t>(bytes[p++]);
    // Checked before the cast, so a byte that names no kind fails instead of becoming one.
    if (kind > KeyValue::kBytes) return false;
    v.kind = static_cast<KeyValue::Kind>(kind);
    if (v.kind == KeyValue::kNull) continue;
    if (v.kind == KeyValue::kText || v.kind == KeyValue::kBytes) {
      if (bytes.size() - p < 4) return false;
      uint32_t n = static_cast<uint32_t>(
          LittleEndian(reinterpret_cast<const uint8_t*>(bytes.data() + p), 4));
      p += 4;
      // The length is held against what is left by subtraction; p never exceeds the size, so this
      // cannot wrap, while p + n could where size_t is 32 bits.
      if (bytes.size() - p < n) return false;
      v.bytes.assign(bytes, p, n);
      p += n;
      continue;
    }
    if (bytes.size() - p < 8) return false;
    uint64_t word = LittleEndian(reinterpret_cast<const uint8_t*>(bytes.data() + p), 8);
    p += 8;
    if (v.kind == KeyValue::kInteger) {
      v.integer = static_cast<int64_t>(word);
    } else {
      std::memcpy(&v.real, &word, 8);
    }
  }
  *at = p;
  return true;
}

}  // namespace host::spandrex
