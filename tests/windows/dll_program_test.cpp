// The DLLs as a Windows program uses them: the library attached with LoadLibraryA, its exports
// taken with GetProcAddress, the example shop's customers created, filled, dumped and converted
// through the method table, and the driver DLL loaded by the library freed when it detaches.
#include "tests/windows/dll_program.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/runtime/values/day_numbers.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/queues.h"

namespace {

using namespace wintest;

// The DLLs that the library may import from: the run-time and Windows itself. Anything else
// (a compiler's run-time DLL) would have to be shipped with it.
const std::set<std::string> kAllowedImports = {"V60RUNX.DLL", "KERNEL32.DLL", "MSVCRT.DLL",
                                               "USER32.DLL"};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The DLL names in a loaded module's import directory.
std::vector<std::string> ImportedDlls(HMODULE module) {
  std::vector<std::string> names;
  auto* base = reinterpret_cast<const uint8_t*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return names;
  auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
  for (; d->Name != 0; ++d) names.emplace_back(reinterpret_cast<const char*>(base + d->Name));
  return names;
}

// One DynFile of the attached library, killed and disposed at the end of its scope.
class Object {
 public:
  explicit Object(const AttachedLibrary& library) : p_(library.create()()) {}
  ~Object() {
    if (p_ != nullptr) {
      CallSlot<void>(p_, kKill);
      ::operator delete(p_);
    }
  }
  void* get() const { return p_; }

  // Opens the dictionary and makes its file `label` the definition, over the data file `data`.
  bool Load(const std::string& dictionary, const std::string& label, const std::string& data) {
    Push("");
    Push(dictionary);
    CallSlot<void>(p_, kOpenDictionary);
    if (Vrk$ERRORCODE() != 0) return false;
    Push(label);
    int32_t n = CallSlot<int32_t>(p_, kFindDictionaryFile);
    if (n == 0) return false;
    Push("");
    Push("");
    Push(data);
    CallSlot<void, int32_t, uint8_t, int32_t>(p_, kLoadDictionaryFile, n, 0, 0);
    return Vrk$ERRORCODE() == 0 && block() != nullptr;
  }

  FileBlock* block() const { return CallSlot<FileBlock*>(p_, kFileBlockOf); }

  std::string Prefix() {
    CallSlot<void>(p_, kPrefix);
    return Pop();
  }

  int32_t Field(const std::string& name) {
    Push(name);
    return CallSlot<int32_t>(p_, kFieldNumber);
  }
  // Memos and keys are named with the file's prefix ("CUS:Notes").
  uint8_t Memo(const std::string& name) {
    Push(Prefix() + ":" + name);
    return CallSlot<uint8_t>(p_, kMemoNumber);
  }
  KeyBlock* Key(const std::string& name) {
    Push(Prefix() + ":" + name);
    int32_t k = CallSlot<int32_t>(p_, kKeyNumber);
    return k > 0 ? CallSlot<KeyBlock*, uint8_t>(p_, kKeyBlockOf, static_cast<uint8_t>(k)) : nullptr;
  }

  std::string Get(const std::string& name, int32_t element = 0) {
    int32_t failed = 0;
    CallSlot<void, int32_t, int32_t, int32_t*>(p_, kGetField, Field(name), element, &failed);
    std::string value = Pop();
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }
  std::string GetMemo(const std::string& name) {
    CallSlot<void, uint8_t>(p_, kGetMemo, Memo(name));
    std::string value = Pop();
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
    return value;
  }
  bool Set(const std::string& name, int32_t element, const std::string& value) {
    int32_t n = Field(name);
    if (n == 0) return false;
    Push(value);
    CallSlot<int32_t, int32_t, int32_t>(p_, kSetField, n, element);
    return Vrk$ERRORCODE() == 0;
  }
  bool SetMemo(const std::string& name, const std::string& value) {
    uint8_t m = Memo(name);
    if (m == 0) return false;
    Push(value);
    CallSlot<void, uint8_t>(p_, kSetMemo, m);
    return Vrk$ERRORCODE() == 0;
  }

 private:
  void* p_;
};

Csv Customers() {
  Csv csv;
  EXPECT_TRUE(ReadCsv(DYNFILE_EXAMPLES "/customers.csv", &csv));
  EXPECT_GT(csv.rows.size(), 2u);
  return csv;
}

std::string Column(const Csv& csv, const std::vector<std::string>& row, const std::string& name) {
  for (size_t i = 0; i < csv.header.size(); ++i) {
    if (csv.header[i] == name) return i < row.size() ? row[i] : "";
  }
  ADD_FAILURE() << "no column " << name;
  return "";
}

// A date column ("2002-08-09") goes into a DATE field as its day number, as a program assigns a
// date; every other value as it stands.
std::string FieldValue(const std::string& text) {
  host::CivilDate date{};
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' &&
      std::sscanf(text.c_str(), "%d-%d-%d", &date.year, &date.month, &date.day) == 3) {
    return std::to_string(host::DayNumber(date));
  }
  return text;
}

// Creates the data file `data` of the dictionary's file `label` and adds every row of a CSV
// file, each column into the field of its label ("Phones[2]": element 2), a memo's column into
// the memo.
void CreateFromCsv(const AttachedLibrary& library, const std::string& dictionary,
                   const std::string& label, const std::string& data, const Csv& csv) {
  Object f(library);
  ASSERT_TRUE(f.Load(dictionary, label, data)) << Vrk$ERRORCODE();
  FileBlock* block = f.block();
  Vrk$FILE_CREATE(block);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$FILE_OPEN(block, kAccessReadWriteShared);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  for (const std::vector<std::string>& row : csv.rows) {
    for (size_t i = 0; i < csv.header.size(); ++i) {
      std::string column = csv.header[i];
      std::string value = i < row.size() ? row[i] : "";
      int32_t element = 0;
      size_t bracket = column.find('[');
      if (bracket != std::string::npos) {
        element = std::atoi(column.c_str() + bracket + 1);
        column.erase(bracket);
      }
      if (f.Memo(column) != 0) {
        ASSERT_TRUE(f.SetMemo(column, value)) << column;
      } else {
        ASSERT_TRUE(f.Set(column, element, FieldValue(value))) << column << " = " << value;
      }
    }
    Vrk$FILE_ADD(block);
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << "adding " << label << " " << row[0];
  }
  Vrk$FILE_CLOSE(block);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
}

struct Customer {
  std::string name, city, notes;
  double balance = 0;
};

// Every record of the customers file `data` by key ByName, as (Id, values) in key order.
std::vector<std::pair<int, Customer>> DumpByName(const AttachedLibrary& library,
                                                 const std::string& dictionary,
                                                 const std::string& data) {
  std::vector<std::pair<int, Customer>> out;
  Object f(library);
  EXPECT_TRUE(f.Load(dictionary, "Customer", data));
  FileBlock* block = f.block();
  if (block == nullptr) return out;
  Vrk$FILE_OPEN(block, kAccessRead | kShareDenyNone);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  KeyBlock* key = f.Key("ByName");
  EXPECT_NE(key, nullptr);
  if (key == nullptr) return out;
  Vrk$FILE_SETk(key);
  for (;;) {
    Vrk$FILE_NEXT(block);
    if (Vrk$ERRORCODE() == kErrRecordNotAvailable) break;
    EXPECT_EQ(Vrk$ERRORCODE(), 0);
    if (Vrk$ERRORCODE() != 0 || out.size() > 1000) break;
    Customer c;
    c.name = f.Get("Name");
    c.city = f.Get("City");
    c.notes = f.GetMemo("Notes");
    c.balance = std::strtod(f.Get("Balance").c_str(), nullptr);
    out.emplace_back(std::atoi(f.Get("Id").c_str()), c);
  }
  Vrk$FILE_CLOSE(block);
  Vrk$clearerror();
  return out;
}

// What the dump must hold: the CSV's customers, ordered by name without regard to case.
void ExpectCustomersOfCsv(const std::vector<std::pair<int, Customer>>& dump, const Csv& csv) {
  ASSERT_EQ(dump.size(), csv.rows.size());
  std::map<int, const std::vector<std::string>*> byId;
  for (const auto& row : csv.rows) byId[std::atoi(row[0].c_str())] = &row;
  for (size_t i = 0; i < dump.size(); ++i) {
    const auto& [id, c] = dump[i];
    SCOPED_TRACE("customer " + std::to_string(id));
    ASSERT_EQ(byId.count(id), 1u);
    const std::vector<std::string>& row = *byId[id];
    EXPECT_EQ(c.name, Column(csv, row, "Name"));
    EXPECT_EQ(c.city, Column(csv, row, "City"));
    EXPECT_EQ(c.notes, Column(csv, row, "Notes"));
    EXPECT_NEAR(c.balance, std::strtod(Column(csv, row, "Balance").c_str(), nullptr), 0.001);
    if (i > 0) {
      EXPECT_LE(Upper(dump[i - 1].second.name), Upper(c.name));
    }
  }
}

class DllProgramTest : public testing::Test {
 protected:
  void SetUp() override { Vrk$clearerror(); }
};

TEST_F(DllProgramTest, LibraryExportsItsEntriesUndecoratedAndImportsTheRuntime) {
  AttachedLibrary library("dynfile.dll");
  ASSERT_NE(library.module(), nullptr) << "LoadLibraryA: error " << ::GetLastError();
  EXPECT_NE(library.create(), nullptr);
  EXPECT_NE(library.convert(), nullptr);
  EXPECT_EQ(::GetProcAddress(library.module(), "DynFileLibraryEntry"), nullptr);
  EXPECT_EQ(::GetProcAddress(library.module(), "_CREATEDYNFILE"), nullptr);

  std::vector<std::string> imports = ImportedDlls(library.module());
  std::set<std::string> seen;
  for (const std::string& name : imports) {
    seen.insert(Upper(name));
    EXPECT_EQ(kAllowedImports.count(Upper(name)), 1u) << "imports from " << name;
  }
  EXPECT_EQ(seen.count("V60RUNX.DLL"), 1u);
  // The run-time is one module in the process: the program's and the library's are the same.
  EXPECT_NE(::GetModuleHandleA("v60runx.dll"), nullptr);
}

TEST_F(DllProgramTest, ShopCustomersAreCreatedFilledDumpedAndConverted) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  AttachedLibrary library("dynfile.dll");
  ASSERT_NE(library.create(), nullptr);
  Csv csv = Customers();
  std::string data = scratch.path() + "customers.SPX";
  CreateFromCsv(library, ExamplesFolder() + "shop.txd", "Customer", data, csv);
  ASSERT_FALSE(HasFailure());
  ExpectCustomersOfCsv(DumpByName(library, ExamplesFolder() + "shop.txd", data), csv);

  // The second structure: Name becomes FullName, a Rank is computed from the balance.
  std::string converted = scratch.path() + "converted.SPX";
  {
    Object target(library);
    ASSERT_TRUE(target.Load(ExamplesFolder() + "shop_v2.txd", "Customer", converted));
    QueueBlock* queue = Vrk$NEWqueue(kAssignTextSize);
    ASSERT_NE(queue, nullptr);
    for (const char* text : {"FullName = UPPER(OLD:Name)", "Rank = INT(OLD:Balance / 1000)"}) {
      char entry[kAssignTextSize];
      std::memset(entry, ' ', sizeof entry);
      std::memcpy(entry, text, std::strlen(text));
      ASSERT_EQ(Vrk$ADDqueue(queue, entry), 0);
    }
    Vrk$clearerror();
    library.convert()(target.block(), queue, data.data(), static_cast<uint32_t>(data.size()),
                      nullptr, 0, nullptr, 0, 0, 1);
    Vrk$DISPOSEqueue(queue);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
  }

  std::map<int, const std::vector<std::string>*> byId;
  for (const auto& row : csv.rows) byId[std::atoi(row[0].c_str())] = &row;
  size_t records = 0;
  {
    Object f(library);
    ASSERT_TRUE(f.Load(ExamplesFolder() + "shop_v2.txd", "Customer", converted));
    Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_SET(f.block());
    for (;; ++records) {
      Vrk$FILE_NEXT(f.block());
      if (Vrk$ERRORCODE() == kErrRecordNotAvailable) break;
      ASSERT_EQ(Vrk$ERRORCODE(), 0);
      int id = std::atoi(f.Get("Id").c_str());
      SCOPED_TRACE("converted customer " + std::to_string(id));
      ASSERT_EQ(byId.count(id), 1u);
      const std::vector<std::string>& row = *byId[id];
      EXPECT_EQ(f.Get("FullName"), Upper(Column(csv, row, "Name")));
      double balance = std::strtod(Column(csv, row, "Balance").c_str(), nullptr);
      EXPECT_EQ(std::atoi(f.Get("Rank").c_str()), static_cast<int>(std::floor(balance / 1000)));
      EXPECT_EQ(f.Get("City"), Column(csv, row, "City"));
      EXPECT_EQ(f.GetMemo("Notes"), Column(csv, row, "Notes"));
    }
    Vrk$FILE_CLOSE(f.block());
  }
  EXPECT_EQ(records, csv.rows.size());
  // The old file is as it was.
  ExpectCustomersOfCsv(DumpByName(library, ExamplesFolder() + "shop.txd", data), csv);
}

TEST_F(DllProgramTest, DriverLibraryIsLoadedOnDemandAndFreedWhenTheLibraryDetaches) {
  ScratchFolder scratch;
  AttachedLibrary library("dynfile.dll");
  ASSERT_NE(library.create(), nullptr);
  EXPECT_EQ(::GetModuleHandleA("V60spxX.dll"), nullptr);
  {
    Object f(library);
    ASSERT_TRUE(f.Load(ExamplesFolder() + "shop.txd", "Customer", scratch.path() + "c.SPX"));
    EXPECT_NE(::GetModuleHandleA("V60spxX.dll"), nullptr);
    EXPECT_NE(::GetModuleHandleA("V60SPXX"), nullptr);
  }
  library.Detach();
  EXPECT_EQ(::GetModuleHandleA("V60spxX.dll"), nullptr);
  EXPECT_EQ(::GetModuleHandleA("dynfile.dll"), nullptr);
}

// Files are one format on both systems: the runner makes DYNFILE_CROSS_DIR\linux.SPX with the
// Linux build from the example's customers; this test reads it and writes wine.SPX from the
// same rows, which the runner then dumps with the Linux build and compares.
TEST_F(DllProgramTest, FileOfTheLinuxBuildIsReadAndOneForItIsWritten) {
  const char* dir = std::getenv("DYNFILE_CROSS_DIR");
  ASSERT_NE(dir, nullptr) << "DYNFILE_CROSS_DIR is not set (tests/windows/run-wine-tests.sh "
                             "sets it)";
  std::string folder = RuntimePath(dir) + "\\";
  AttachedLibrary library("dynfile.dll");
  ASSERT_NE(library.create(), nullptr);
  Csv csv = Customers();
  ExpectCustomersOfCsv(DumpByName(library, ExamplesFolder() + "shop.txd", folder + "linux.SPX"),
                       csv);
  ::DeleteFileA((folder + "wine.SPX").c_str());
  CreateFromCsv(library, ExamplesFolder() + "shop.txd", "Customer", folder + "wine.SPX", csv);
}

// The records of the data file `data` of the dictionary's file `label`, counted in file order;
// -1 when it cannot be opened.
int CountRecords(const AttachedLibrary& library, const std::string& dictionary,
                 const std::string& label, const std::string& data) {
  Object f(library);
  if (!f.Load(dictionary, label, data)) return -1;
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  if (Vrk$ERRORCODE() != 0) return -1;
  Vrk$FILE_SET(f.block());
  int records = 0;
  for (; records < 100000; ++records) {
    Vrk$FILE_NEXT(f.block());
    if (Vrk$ERRORCODE() != 0) break;
  }
  bool atEnd = Vrk$ERRORCODE() == kErrRecordNotAvailable;
  Vrk$FILE_CLOSE(f.block());
  Vrk$clearerror();
  return atEnd ? records : -1;
}

// Files with an owner: DYNFILE_CROSS_DIR\owned.txd gives the customers an owner and ENCRYPT and
// the products an owner alone; the runner makes linux-owned.SPX and linux-products.SPX with the
// Linux build. They open here only with the owner, and the copies written here are compared by
// the runner on Linux.
TEST_F(DllProgramTest, OwnedFilesOfTheLinuxBuildOpenWithTheirOwnerAndOnesForItAreWritten) {
  const char* dir = std::getenv("DYNFILE_CROSS_DIR");
  ASSERT_NE(dir, nullptr) << "DYNFILE_CROSS_DIR is not set";
  std::string folder = RuntimePath(dir) + "\\";
  std::string owned = folder + "owned.txd";
  AttachedLibrary library("dynfile.dll");
  ASSERT_NE(library.create(), nullptr);
  Csv customers = Customers();
  Csv products;
  ASSERT_TRUE(ReadCsv(DYNFILE_EXAMPLES "/products.csv", &products));

  ExpectCustomersOfCsv(DumpByName(library, owned, folder + "linux-owned.SPX"), customers);
  EXPECT_EQ(CountRecords(library, owned, "Product", folder + "linux-products.SPX"),
            static_cast<int>(products.rows.size()));
  // Without the owner neither opens.
  EXPECT_EQ(
      CountRecords(library, ExamplesFolder() + "shop.txd", "Customer", folder + "linux-owned.SPX"),
      -1);
  EXPECT_EQ(CountRecords(library, ExamplesFolder() + "shop.txd", "Product",
                         folder + "linux-products.SPX"),
            -1);

  ::DeleteFileA((folder + "wine-owned.SPX").c_str());
  ::DeleteFileA((folder + "wine-products.SPX").c_str());
  CreateFromCsv(library, owned, "Customer", folder + "wine-owned.SPX", customers);
  CreateFromCsv(library, owned, "Product", folder + "wine-products.SPX", products);
}

// .DBF files too: DYNFILE_CROSS_DIR\dbf.txd makes the customers a dBase4 file (without the
// phone numbers) and dbf-customers.csv holds their rows; the runner makes linux.dbf with the
// Linux build. This test reads it, and writes wine.dbf, which the runner dumps on Linux.
TEST_F(DllProgramTest, DbfFileOfTheLinuxBuildIsReadAndOneForItIsWritten) {
  const char* dir = std::getenv("DYNFILE_CROSS_DIR");
  ASSERT_NE(dir, nullptr) << "DYNFILE_CROSS_DIR is not set";
  std::string folder = RuntimePath(dir) + "\\";
  AttachedLibrary library("dynfile.dll");
  ASSERT_NE(library.create(), nullptr);
  Csv csv;
  ASSERT_TRUE(ReadCsv(std::string(dir) + "/dbf-customers.csv", &csv));
  ASSERT_GT(csv.rows.size(), 2u);
  ExpectCustomersOfCsv(DumpByName(library, folder + "dbf.txd", folder + "linux.dbf"), csv);
  ::DeleteFileA((folder + "wine.dbf").c_str());
  ::DeleteFileA((folder + "wine.dbt").c_str());
  CreateFromCsv(library, folder + "dbf.txd", "Customer", folder + "wine.dbf", csv);
}

// The keyed drivers' files too: DYNFILE_CROSS_DIR\vnk.txd makes the customers a VARNAK file with
// an owner and ENCRYPT, vnk-no-owner.txd one without them (with its key file), btr.txd a BTRIEVE
// file; the runner makes linux.vnk, linux-plain.vnk and linux.btr with the Linux build. This test
// reads them and writes wine.vnk, wine-plain.vnk and wine.btr, which the runner dumps on Linux.
TEST_F(DllProgramTest, KeyedFilesOfTheLinuxBuildAreReadAndOnesForItAreWritten) {
  const char* dir = std::getenv("DYNFILE_CROSS_DIR");
  ASSERT_NE(dir, nullptr) << "DYNFILE_CROSS_DIR is not set";
  std::string folder = RuntimePath(dir) + "\\";
  AttachedLibrary library("dynfile.dll");
  ASSERT_NE(library.create(), nullptr);
  Csv csv = Customers();
  struct Exchange {
    const char* dictionary;
    const char* fromLinux;
    const char* fromWine;
    std::vector<const char*> files;  // what the Windows file is made of
  };
  for (const Exchange& x :
       {Exchange{"vnk.txd", "linux.vnk", "wine.vnk", {"wine.vnk", "wine.vmo"}},
        Exchange{"vnk-no-owner.txd",
                 "linux-plain.vnk",
                 "wine-plain.vnk",
                 {"wine-plain.vnk", "wine-plain.vmo", "wine-plain.vky"}},
        Exchange{"btr.txd", "linux.btr", "wine.btr", {"wine.btr", "wine.btr-lock"}}}) {
    SCOPED_TRACE(x.dictionary);
    ExpectCustomersOfCsv(DumpByName(library, folder + x.dictionary, folder + x.fromLinux), csv);
    for (const char* f : x.files) ::DeleteFileA((folder + f).c_str());
    CreateFromCsv(library, folder + x.dictionary, "Customer", folder + x.fromWine, csv);
    ExpectCustomersOfCsv(DumpByName(library, folder + x.dictionary, folder + x.fromWine), csv);
  }
  // Closed, the BTRIEVE file is cut back to its pages (while open it is as long as its map).
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(::GetFileAttributesExA((folder + "wine.btr").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_LT(data.nFileSizeLow, 1u << 20);
  // Without its owner the VARNAK file does not open.
  EXPECT_EQ(CountRecords(library, folder + "vnk-no-owner.txd", "Customer", folder + "linux.vnk"),
            -1);
}

}  // namespace
