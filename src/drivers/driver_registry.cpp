// The driver library table and the driver registry with its row texts.
#include "drivers/driver_registry.h"

#include <cstdlib>
#include <cstring>

#include "dynfile/definition_model.h"
#include "errors/error_reporting.h"

namespace dynfile {

namespace {

// Answers two separate questions about a driver name: a constant table gives its library file, and
// a process-wide registry, parsed from constant row texts, gives its captions and extension.
// FindDriver, DriverLibraryName and DriverExtension reach the registry through LoadedRegistry,
// which parses the rows on first use, so the registry only has to have been created. The index
// FindDriver answers is what the other two take. The two lists differ: Oracle has a registry row
// but no library row, so ResolveDriverLibrary leaves the empty string for it.
struct DriverLibraryRow {
  const char* driverName;
  const char* libraryFileName;
};

// Searched in this order.
constexpr DriverLibraryRow kDriverLibraryTable[] = {
    {"ASCII", "V60ascX.dll"},  {"BASIC", "V60basX.dll"},    {"BTRIEVE", "V60btrX.dll"},
    {"VARNAK", "V60vnkX.dll"}, {"Clipper", "V60clpX.dll"},  {"dBase3", "V60db3X.dll"},
    {"dBase4", "V60db4X.dll"}, {"DOS", "V60dosX.dll"},      {"FoxPro", "V60foxX.dll"},
    {"ODBC", "V60odbX.dll"},   {"SPANDREX", "V60spxX.dll"},
};

// One row per driver, in registry order: name|stem|caption|display name[|extension]. Drivers
// that work on tables have no extension and no fourth separator.
constexpr const char* kRegistryRows[] = {
    "ASCII|V60asc|&ASCII File...|ASCII|TXT",
    "BASIC|V60bas|&BASIC File...|BASIC|TXT",
    "VARNAK|V60vnk|&Varnak File...|Varnak|DAT",
    "Clipper|V60clp|Cl&ipper File...|Clipper|DBF",
    "dBase3|V60db3|dBase&3 File...|dBase3|DBF",
    "dBase4|V60db4|dBase&4 File...|dBase4|DBF",
    "DOS|V60dos|DO&S File...|DOS|BIN",
    "FoxPro|V60fox|&FoxPro File...|FoxPro|DBF",
    "ODBC|V60odb|&ODBC Table...|ODBC",
    "Oracle|V60ora|Orac&le Table...|Oracle",
    "Scalable|V60sca|&Pervasive.SQL (SQL) Table...|Scalable",
    "BTRIEVE|V60btr|Pervasive.SQL (Btrie&ve) File...|Btrieve|DAT",
    "SQLAnywhere|V60sqa|&SQL Anywhere Table...|SQLAnywhere",
    "MSSQL|V60mss|S&QL Server Table...|MSSQL",
    "SPANDREX|V60spx|&Spandrex File...|Spandrex|SPX",
};

constexpr uint32_t kRowBufferSize = 1024;
constexpr uint32_t kRowFields = 5;

// The next token of text split at delimiter, as strtok finds it: delimiters before the token
// are skipped, the one after it is overwritten with 0 and *cursor moves past it. Null when only
// delimiters remain.
char* NextToken(char** cursor, char delimiter) {
  // An empty column cannot be expressed: "A||B" gives A and then B, so a row can only leave off
  // columns at its end.
  char* p = *cursor;
  while (*p == delimiter) ++p;
  // The cursor rests on the terminator, so further calls keep answering null; the fifth token of
  // the ODBC row is null this way.
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char* token = p;
  while (*p != '\0' && *p != delimiter) ++p;
  if (*p == delimiter) *p++ = '\0';
  *cursor = p;
  return token;
}

// A heap copy of text with suffix appended; null for a null text.
char* CopyWithSuffix(const char* text, const char* suffix) {
  if (text == nullptr) return nullptr;
  size_t a = std::strlen(text), b = std::strlen(suffix);
  char* copy = static_cast<char*>(std::malloc(a + b + 1));
  if (copy == nullptr) ReportInternalError("Insufficient Memory");
  std::memcpy(copy, text, a);
  std::memcpy(copy + a, suffix, b + 1);
  return copy;
}

DriverRegistry* registry = nullptr;

// Null when no registry has been created. Calling Load each time costs only a flag test once the
// rows are parsed.
DriverRegistry* LoadedRegistry() {
  if (registry != nullptr) registry->Load();
  return registry;
}

}  // namespace

void ResolveDriverLibrary(const char* driverName, char* out) {
  if (out == nullptr) return;
  // Cleared first, so a null or unknown name leaves an empty string rather than the caller's old
  // contents.
  out[0] = '\0';
  if (driverName == nullptr) return;
  for (const DriverLibraryRow& row : kDriverLibraryTable) {
    if (EqualsIgnoreCase(driverName, row.driverName)) {
      size_t n = std::strlen(row.libraryFileName);
      if (n >= kDriverLibraryNameCapacity) n = kDriverLibraryNameCapacity - 1;
      std::memcpy(out, row.libraryFileName, n);
      out[n] = '\0';
      return;
    }
  }
}

DriverRegistry::DriverRegistry() : entries_(sizeof(DriverEntry)), loaded_(0) {}

// The array holds plain DriverEntry structures, so their texts have to be freed here; freeing a
// null extension does nothing.
DriverRegistry::~DriverRegistry() {
  for (uint32_t i = 0; i < entries_.count(); ++i) {
    DriverEntry* e = static_cast<DriverEntry*>(entries_.Peek(i));
    std::free(e->name);
    std::free(e->libraryName);
    std::free(e->displayName);
    std::free(e->caption);
    std::free(e->extension);
  }
}

void DriverRegistry::Load() {
  if (loaded_) return;
  loaded_ = 1;  // set first: the rows are parsed once, whatever happens while they are
  for (const char* row : kRegistryRows) {
    // NextToken writes terminators into the text it splits, so each constant row is first copied
    // into a writable buffer.
    char buffer[kRowBufferSize];
    size_t n = std::strlen(row);
    if (n >= sizeof buffer) n = sizeof buffer - 1;
    std::memcpy(buffer, row, n);
    buffer[n] = '\0';

    char* fields[kRowFields] = {};
    char* cursor = buffer;
    for (uint32_t f = 0; f < kRowFields; ++f) fields[f] = NextToken(&cursor, '|');

    DriverEntry entry;
    entry.name = CopyWithSuffix(fields[0] ? fields[0] : "", "");
    entry.libraryName = CopyWithSuffix(fields[1] ? fields[1] : "", "X");
    entry.caption = CopyWithSuffix(fields[2] ? fields[2] : "", "");
    entry.displayName = CopyWithSuffix(fields[3] ? fields[3] : "", "");
    // There is no fallback to "" here, unlike the other columns: a missing fifth column has to
    // stay null, the mark of a table driver.
    entry.extension = CopyWithSuffix(fields[4], "");
    entries_.Append(&entry);
  }
}

// Searches only what is already loaded and does not call Load, so it answers -1 before that;
// FindDriver loads first. "varnak" gives 2.
int32_t DriverRegistry::Find(const char* name) {
  if (name == nullptr) return -1;
  for (uint32_t i = 0; i < entries_.count(); ++i) {
    const DriverEntry* e = static_cast<const DriverEntry*>(entries_.Peek(i));
    if (EqualsIgnoreCase(name, e->name)) return static_cast<int32_t>(i);
  }
  return -1;
}

const DriverEntry* DriverRegistry::EntryAt(uint32_t i) {
  return static_cast<const DriverEntry*>(entries_.Peek(i));
}

DriverRegistry* TheDriverRegistry() { return registry; }

void CreateDriverRegistry() {
  if (registry == nullptr) registry = new DriverRegistry;
}

void DestroyDriverRegistry() {
  delete registry;
  // Cleared so that later lookups find no registry and CreateDriverRegistry can make a new one.
  registry = nullptr;
}

int32_t FindDriver(const char* name) {
  DriverRegistry* r = LoadedRegistry();
  return r ? r->Find(name) : -1;
}

const char* DriverLibraryName(int32_t index) {
  DriverRegistry* r = LoadedRegistry();
  // A -1 from FindDriver becomes 4294967295 here, far above the entry count, so callers may pass
  // that result straight on.
  const DriverEntry* e = r ? r->EntryAt(static_cast<uint32_t>(index)) : nullptr;
  return e ? e->libraryName : nullptr;
}

const char* DriverExtension(int32_t index) {
  DriverRegistry* r = LoadedRegistry();
  const DriverEntry* e = r ? r->EntryAt(static_cast<uint32_t>(index)) : nullptr;
  return e ? e->extension : nullptr;
}

}  // namespace dynfile
