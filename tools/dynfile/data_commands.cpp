// create, load and dump: the data file of a definition, made, filled from CSV and read back,
// through the file statements on the definition's FileBlock.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tools/dynfile/commands.h"
#include "tools/dynfile/csv.h"
#include "tools/dynfile/field_names.h"
#include "tools/dynfile/session.h"

namespace dynfile_cli {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ClipRight(std::string s, bool alsoZeros) {
  while (!s.empty() && (s.back() == ' ' || (alsoZeros && s.back() == '\0'))) s.pop_back();
  return s;
}

// One column of a record as the CSV shows it: a field (or one element of an array field), or
// a memo.
struct Column {
  std::string name;
  int32_t field = 0;    // field number, or 0 for a memo
  int32_t element = 0;  // 1-based element of an array field, 0 for the whole field
  uint8_t memo = 0;
  int32_t type = 0;
  bool binaryMemo = false;
};

bool IsIntegerType(int32_t type) {
  return type >= kTypeByte && type <= kTypeUlong && type != kTypeDate && type != kTypeTime;
}

// An integer field's value as a JSON number when it reads as one, else as text.
nlohmann::json IntegerOrText(const std::string& value) {
  char* end = nullptr;
  long long number = std::strtoll(value.c_str(), &end, 10);
  if (!value.empty() && end && *end == '\0') return number;
  return value;
}

// The record's columns in field order: fields that are not groups (array elements one by one),
// then the memos.
std::vector<Column> RecordColumns(DynFileHandle& f) {
  std::vector<Column> columns;
  int32_t count = f->FieldCount(0);
  for (int32_t n = 1; n <= count; ++n) {
    int32_t size = 0, places = 0;
    int32_t type = f->GetFieldType(n, &size, &places);
    if (type == kTypeGroup) continue;
    f->FieldName(n);
    std::string label = PopResult();
    int32_t elements = f->FieldDimension(n, 1) == 0 ? 0 : f->FieldDimension(n, 0);
    if (elements == 0) {
      columns.push_back({label, n, 0, 0, type, false});
    } else {
      for (int32_t e = 1; e <= elements; ++e) {
        columns.push_back({label + "[" + std::to_string(e) + "]", n, e, 0, type, false});
      }
    }
  }
  int32_t memos = f->MemoCount();
  std::string prefix;
  f->Prefix();
  prefix = PopResult();
  for (int32_t m = 1; m <= memos; ++m) {
    f->MemoName(static_cast<uint8_t>(m));
    std::string label = PopResult();
    if (!prefix.empty() && Lower(label).rfind(Lower(prefix) + ":", 0) == 0) {
      label = label.substr(prefix.size() + 1);
    }
    columns.push_back(
        {label, 0, 0, static_cast<uint8_t>(m), 0, f->MemoIsBinary(static_cast<uint8_t>(m)) != 0});
  }
  return columns;
}

void CheckStatement(const std::string& what) {
  if (Vrk$ERRORCODE() != 0) throw CliError(what, FailureReason());
}

// A record with every field cleared (numbers 0, strings blank), as the 4GL's CLEAR leaves it.
std::string ClearedRecord(DynFileHandle& f, const std::vector<Column>& columns) {
  PushArgs({std::string(static_cast<size_t>(f->RecordSize()), '\0')});
  f->SetRecord();
  for (const Column& c : columns) {
    if (c.field == 0) continue;
    PushArgs({""});
    f->SetField(c.field, c.element);
  }
  f->GetRecord();
  return PopResult();
}

bool IsNumericType(int32_t type) {
  return IsIntegerType(type) || type == kTypeDate || type == kTypeTime || type == kTypeSreal ||
         type == kTypeReal || type == kTypeDecimal || type == kTypePdecimal ||
         type == kTypeBfloat4 || type == kTypeBfloat8;
}

std::string Trimmed(const std::string& s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A number as a CSV value gives it: an optional sign, digits with at most one decimal point,
// and (unless only whole numbers are wanted) an exponent. No hexadecimal, no "inf" or "nan".
bool ReadNumber(const std::string& text, bool wholeOnly, double* value) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0, points = 0;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++digits;
    } else if (text[i] == '.' && !wholeOnly && points == 0) {
      ++points;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && !wholeOnly && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++expDigits;
    if (expDigits == 0) return false;
    i = j;
  }
  if (i != text.size()) return false;
  *value = std::strtod(text.c_str(), nullptr);  // out of range: infinite, which fits no field
  return true;
}

// The column's type for messages: STRING(30), LONG, DECIMAL.
std::string TypeText(DynFileHandle& f, const Column& c) {
  int32_t size = 0, places = 0;
  f->GetFieldType(c.field, &size, &places);
  std::string name = TypeName(c.type);
  if (c.type == kTypeString || c.type == kTypeCstring || c.type == kTypePstring) {
    return name + "(" + std::to_string(size) + ")";
  }
  return name;
}

// Why the value given for a column did not arrive in the record as it was given (text that is
// not a number for a number, a number out of the field's range, text longer than the field);
// empty when it did. The record is read back, so that every conversion of the run-time's
// assignment is covered.
std::string ValueProblem(DynFileHandle& f, const Column& c, const std::string& given) {
  std::string stored;
  if (c.field) {
    f->GetField(c.field, c.element, nullptr);
    stored = PopResult();
  } else {
    f->GetMemo(c.memo);
    stored = PopResult();
  }
  if (c.field == 0 || !IsNumericType(c.type)) {
    if (ClipRight(stored, c.field == 0 && !c.binaryMemo) == ClipRight(given, false)) return "";
    if (c.field == 0) {
      return "longer than the memo's " + std::to_string(f->MemoSize(c.memo)) + " characters";
    }
    return "does not fit in " + TypeText(f, c);
  }
  std::string text = Trimmed(given);
  if (text.empty()) return "";
  bool whole = IsIntegerType(c.type) || c.type == kTypeDate || c.type == kTypeTime;
  double wanted = 0, got = 0;
  if (!ReadNumber(text, whole, &wanted)) {
    return "\"" + Printable(text) + "\" is not " + (whole ? "a whole number" : "a number");
  }
  if (!ReadNumber(Trimmed(stored), false, &got)) got = 0;
  if (!std::isfinite(wanted)) return text + " does not fit in " + TypeText(f, c);
  int32_t size = 0, places = 0;
  f->GetFieldType(c.field, &size, &places);
  double tolerance = 0;
  if (c.type == kTypeDecimal || c.type == kTypePdecimal) {
    tolerance = 0.5 * std::pow(10.0, -places) * (1 + 1e-9);
  } else if (c.type == kTypeSreal || c.type == kTypeBfloat4) {
    tolerance = std::fabs(wanted) * 1e-6;
  } else if (!whole) {
    tolerance = std::fabs(wanted) * 1e-12;
  }
  if (std::fabs(got - wanted) <= tolerance) return "";
  return text + " does not fit in " + TypeText(f, c);
}

std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

void CreateDataFile(const DictionaryArgs& args) {
  DynFileHandle f;
  OpenDictionary(f, args.dictionary, args.password);
  int32_t n = FindFile(f, args.file, args.dictionary);
  LoadDefinition(f, n, args.dataName, args.file);
  FileBlock* block = f->FileBlockOf();
  Vrk$clearerror();
  Vrk$FILE_CREATE(block);
  f->FileName();
  std::string name = HostPath(PopResult());
  CheckStatement(name);
  std::cout << "created " << name << "\n";
}

int LoadCsv(const LoadArgs& args) {
  const DictionaryArgs& d = args.dictionary;
  std::string text = ReadWholeFile(args.csv);
  DynFileHandle f;
  OpenDictionary(f, d.dictionary, d.password);
  int32_t n = FindFile(f, d.file, d.dictionary);
  LoadDefinition(f, n, d.dataName, d.file);
  CheckValueSizes(f, d.file);
  FileBlock* block = f->FileBlockOf();
  f->FileName();
  std::string dataName = HostPath(PopResult());
  f->Prefix();
  std::string prefix = Lower(PopResult());

  std::vector<Column> all = RecordColumns(f);
  std::map<std::string, Column> byName;
  for (const Column& c : all) byName.emplace(Lower(c.name), c);

  CsvReader reader(text);
  CsvRow header;
  if (!reader.Next(&header)) throw CliError(args.csv, "no header line");
  std::vector<Column> columns;
  std::map<std::string, std::string> seen;
  for (std::string name : header) {
    std::string key = Lower(name);
    if (!prefix.empty() && key.rfind(prefix + ":", 0) == 0) key = key.substr(prefix.size() + 1);
    auto it = byName.find(key);
    if (it == byName.end()) {
      throw CliError(args.csv, d.file + " has no field or memo named \"" + Printable(name) + "\"");
    }
    if (!seen.emplace(key, name).second) {
      throw CliError(args.csv, "the header names " + Printable(name) + " twice");
    }
    columns.push_back(it->second);
  }

  Vrk$clearerror();
  Vrk$FILE_OPEN(block, kAccessReadWriteShared);
  CheckStatement(dataName);
  std::string cleared = ClearedRecord(f, all);

  const int32_t memos = f->MemoCount();
  bool progress = isatty(STDERR_FILENO) != 0;
  long added = 0, rejected = 0;
  CsvRow row;
  while (true) {
    bool ok = reader.Next(&row);
    if (!ok && reader.error().empty()) break;
    std::string where = args.csv + ": line " + std::to_string(reader.line());
    if (!ok) {
      std::cerr << "dynfile: " << where << ": " << reader.error() << "\n";
      ++rejected;
      continue;
    }
    if (row.size() == 1 && row[0].empty()) continue;  // a blank line
    if (row.size() != columns.size()) {
      std::cerr << "dynfile: " << where << ": " << row.size() << " values for " << columns.size()
                << " columns\n";
      ++rejected;
      continue;
    }
    PushArgs({cleared});
    f->SetRecord();
    for (int32_t m = 1; m <= memos; ++m) {  // up to 255: not a uint8_t counter
      PushArgs({""});
      f->SetMemo(static_cast<uint8_t>(m));
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      PushArgs({row[i]});
      if (columns[i].field) {
        f->SetField(columns[i].field, columns[i].element);
      } else {
        f->SetMemo(columns[i].memo);
      }
    }
    std::string problem;
    for (size_t i = 0; i < columns.size() && problem.empty(); ++i) {
      problem = ValueProblem(f, columns[i], row[i]);
      if (!problem.empty()) problem = columns[i].name + ": " + problem;
    }
    if (!problem.empty()) {
      std::cerr << "dynfile: " << where << ": " << problem << "\n";
      ++rejected;
      continue;
    }
    Vrk$clearerror();
    Vrk$FILE_ADD(block);
    if (Vrk$ERRORCODE() != 0) {
      std::cerr << "dynfile: " << where << ": " << FailureReason() << "\n";
      ++rejected;
    } else {
      ++added;
    }
    if (progress && (added + rejected) % 1000 == 0) {
      std::cerr << "\rloaded " << added << " records" << std::flush;
    }
  }
  if (progress) std::cerr << "\r";
  Vrk$clearerror();
  Vrk$FILE_CLOSE(block);
  CheckStatement(dataName);
  std::cout << "added " << added << ", rejected " << rejected << "\n";
  return rejected == 0 ? kExitOk : kExitFailure;
}

void DumpData(const DumpArgs& args) {
  const DictionaryArgs& d = args.dictionary;
  if (args.format != "csv" && args.format != "json") {
    throw CliError("--format", "must be csv or json");
  }
  DynFileHandle f;
  OpenDictionary(f, d.dictionary, d.password);
  int32_t n = FindFile(f, d.file, d.dictionary);
  LoadDefinition(f, n, d.dataName, d.file);
  CheckValueSizes(f, d.file);
  FileBlock* block = f->FileBlockOf();
  f->FileName();
  std::string dataName = HostPath(PopResult());
  std::vector<Column> columns = RecordColumns(f);

  uint8_t key = 0;
  if (!args.key.empty()) {
    char* end = nullptr;
    long number = std::strtol(args.key.c_str(), &end, 10);
    if (end && *end == '\0') {
      key = number >= 1 && number <= f->KeyCount() ? static_cast<uint8_t>(number) : 0;
    } else {
      f->Prefix();
      std::string prefix = PopResult();
      PushArgs({args.key});
      key = static_cast<uint8_t>(f->KeyNumber());
      if (key == 0 && !prefix.empty()) {
        PushArgs({prefix + ":" + args.key});
        key = static_cast<uint8_t>(f->KeyNumber());
      }
    }
    if (key == 0) throw CliError(d.file, "no key " + Printable(args.key));
  }

  Vrk$clearerror();
  Vrk$FILE_OPEN(block, kAccessRead | kShareDenyNone);
  CheckStatement(dataName);
  if (key) {
    f->SetByKey(key);
  } else {
    Vrk$FILE_SET(block);
  }
  CheckStatement(dataName);

  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  if (args.format == "csv") {
    CsvRow header;
    for (const Column& c : columns) header.push_back(c.name);
    std::cout << CsvLine(header) << "\n";
  }
  while (true) {
    Vrk$clearerror();
    Vrk$FILE_NEXT(block);
    if (Vrk$ERRORCODE() == kErrRecordNotAvailable) break;
    CheckStatement(dataName);
    CsvRow row;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    for (const Column& c : columns) {
      std::string value;
      if (c.field) {
        f->GetField(c.field, c.element, nullptr);
        value = ClipRight(PopResult(), false);
      } else {
        f->GetMemo(c.memo);
        value = ClipRight(PopResult(), !c.binaryMemo);
      }
      row.push_back(value);
      if (IsIntegerType(c.type)) {
        record[Latin1ToUtf8(c.name)] = IntegerOrText(value);
      } else {
        record[Latin1ToUtf8(c.name)] = Latin1ToUtf8(value);
      }
    }
    if (args.format == "csv") {
      std::cout << CsvLine(row) << "\n";
    } else {
      records.push_back(std::move(record));
    }
  }
  Vrk$clearerror();
  Vrk$FILE_CLOSE(block);
  if (args.format == "json") std::cout << records.dump(2) << "\n";
}

}  // namespace dynfile_cli
