// The .DBF driver libraries' exports and registration.
#include "host/drivers/dbf/dbf_module.h"

#include <cstring>
#include <string>

#include "host/drivers/dbf/dbf_description.h"
#include "host/drivers/dbf/dbf_driver.h"
#include "host/runtime/library_loading.h"

namespace host::dbf {

namespace {

constexpr Flavour kFlavours[] = {Flavour::kDbase3, Flavour::kDbase4, Flavour::kClipper,
                                 Flavour::kFoxPro};

std::string Upper(const char* text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

const std::string& RegisteredName(Flavour flavour) {
  static auto* names = [] {
    auto* n = new std::string[4];
    for (Flavour f : kFlavours) n[static_cast<int>(f)] = Upper(TraitsOf(f).libraryName);
    return n;
  }();
  return names[static_cast<int>(flavour)];
}

}  // namespace

DriverRecord* DbfDriverRecord(Flavour flavour) {
  static DriverRecord* records = [] {
    auto* r = new DriverRecord[4]();
    for (Flavour f : kFlavours) {
      DriverRecord& record = r[static_cast<int>(f)];
      // The driver's own part of the record starts with its name.
      std::strncpy(reinterpret_cast<char*>(record.driverOwn0), TraitsOf(f).driverName,
                   sizeof record.driverOwn0 - 1);
      record.entry = static_cast<FileDriver*>(&DriverFor(f));
      record.fieldInfoSize = sizeof(FieldRecord);
      record.keyInfoSize = sizeof(KeyRecord);
      record.memoInfoSize = sizeof(MemoRecord);
    }
    return r;
  }();
  return &records[static_cast<int>(flavour)];
}

void StartDbfModules() {
  for (Flavour f : kFlavours) {
    RegisterLibraryModule({RegisteredName(f).c_str(), DbfDriverRecord(f), nullptr, nullptr});
  }
}

void StopDbfModules() {
  for (Flavour f : kFlavours) {
    DriverFor(f).CloseAll();
    UnregisterLibraryModule(RegisteredName(f).c_str());
  }
}

}  // namespace host::dbf
