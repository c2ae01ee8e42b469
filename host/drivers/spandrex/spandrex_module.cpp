// The SPANDREX driver library's export and registration.
#include "host/drivers/spandrex/spandrex_module.h"

#include <cstring>
#include <string>

#include "host/drivers/spandrex/file_description.h"
#include "host/drivers/spandrex/spandrex_driver.h"
#include "host/drivers/spandrex/spandrex_store.h"
#include "host/runtime/library_loading.h"

namespace host::spandrex {

namespace {

std::string Upper(const char* text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

const std::string& RegisteredName() {
  static auto* name = new std::string(Upper(kLibraryFileName));
  return *name;
}

}  // namespace

DriverRecord* SpandrexDriverRecord() {
  static DriverRecord* record = [] {
    auto* r = new DriverRecord();
    // The driver's own part of the record starts with its name.
    std::strncpy(reinterpret_cast<char*>(r->driverOwn0), DriverName(), sizeof r->driverOwn0 - 1);
    r->entry = static_cast<FileDriver*>(&TheSpandrexDriver());
    r->fieldInfoSize = sizeof(FieldRecord);
    r->keyInfoSize = sizeof(KeyRecord);
    r->memoInfoSize = sizeof(MemoRecord);
    return r;
  }();
  return record;
}

void StartSpandrexModule() {
  RegisterLibraryModule({RegisteredName().c_str(), SpandrexDriverRecord(), nullptr, nullptr});
}

void StopSpandrexModule() {
  TheSpandrexDriver().CloseAll();
  CloseAllDatabases();
  UnregisterLibraryModule(RegisteredName().c_str());
}

}  // namespace host::spandrex
