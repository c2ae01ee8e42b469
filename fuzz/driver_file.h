// Reads a data file made by another program through a driver, the way a program that imports
// it does: the driver describes the file (the import), and every record is read through the
// definition it gave, each field and memo turned into text. Drivers that cannot describe a
// file (the text drivers) are given a definition instead.
#pragma once

#include <string>
#include <string_view>

#include "dynfile/dyn_file.h"
#include "fuzz/fuzz_support.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tools/dynfile/session.h"

namespace fuzzsupport {

// Opens the file of a ready definition and reads its records: forward from the start, each
// field and memo as text, then backward from the end, then in the order of each key, and
// the record count.
inline void ReadRecords(dynfile_cli::DynFileHandle& f) {
  using dynfile_cli::PopResult;
  // Records and memos larger than this are not read: they would make each input slow, and the
  // program that reads them takes them through the value stack as a whole.
  constexpr uint32_t kLargestRead = 1u << 20;
  if (!f->Ready() || static_cast<uint32_t>(f->RecordSize()) > kLargestRead) return;
  // OPEN gives each memo a buffer of its declared size, filled: a file that declares memos of
  // hundreds of megabytes makes every input that slow. The command-line program refuses such
  // definitions before it opens (CheckValueSizes); this refuses them at a lower size.
  for (uint8_t m = 1; m <= f->MemoCount() && m != 0; ++m) {
    if (static_cast<uint32_t>(f->MemoSize(m)) > kLargestRead) return;
  }
  f->DefinitionText();
  PopResult();
  FileBlock* block = f->FileBlockOf();
  Vrk$clearerror();
  Vrk$FILE_OPEN(block, kAccessRead | kShareDenyNone);
  if (Vrk$ERRORCODE() != 0) return;
  int32_t fields = f->FieldCount(0);
  uint8_t memos = f->MemoCount();
  auto readValues = [&] {
    for (int32_t n = 1; n <= fields; ++n) {
      f->GetField(n, 0, nullptr);
      PopResult();
    }
    for (uint8_t m = 1; m <= memos && m != 0; ++m) {
      f->GetMemo(m);
      PopResult();
    }
  };
  // A damaged record is an error for that record only: reading goes on past it, up to a
  // bound, so that the records after it are read too.
  Vrk$FILE_SET(block);
  for (int records = 0, errors = 0; records < 100 && errors < 8; ++records) {
    Vrk$clearerror();
    Vrk$FILE_NEXT(block);
    int32_t error = Vrk$ERRORCODE();
    if (error == kErrRecordNotAvailable) break;
    if (error != 0) {
      ++errors;
      continue;
    }
    readValues();
  }
  Vrk$clearerror();
  Vrk$FILE_SET(block);
  for (int records = 0; records < 20; ++records) {
    Vrk$clearerror();
    Vrk$FILE_PREVIOUS(block);
    if (Vrk$ERRORCODE() != 0) break;
    readValues();
  }
  // In the order of each key: the driver's key structures (built from the records or read
  // from a file of its own) decide which record comes next.
  uint8_t keys = f->KeyCount();
  for (uint8_t k = 1; k <= keys && k <= 4; ++k) {
    KeyBlock* key = f->KeyBlockOf(k);
    if (key == nullptr) continue;
    Vrk$clearerror();
    Vrk$FILE_SETk(key);
    for (int records = 0; records < 50; ++records) {
      Vrk$clearerror();
      Vrk$FILE_NEXT(block);
      if (Vrk$ERRORCODE() != 0) break;
      readValues();
    }
  }
  Vrk$clearerror();
  Vrk$FILE_RECORDS(block);
  Vrk$clearerror();
  Vrk$FILE_CLOSE(block);
}

// Has the driver describe the file at path (a host path) and reads it through that description.
inline void ReadFileThroughDriver(const std::string& path, const std::string& driver) {
  dynfile_cli::DynFileHandle f;
  bool described = false;
  Refusable([&] {
    dynfile_cli::ImportDefinition(f, path, driver, "", "");
    described = true;
  });
  if (described) ReadRecords(f);
  Vrk$clearerror();
  dynfile_cli::TakeMessages();
}

inline void ReadThroughDriver(std::string_view bytes, const std::string& fileName,
                              const std::string& driver) {
  RemoveScratch(fileName);
  ReadFileThroughDriver(WriteScratch(fileName, bytes), driver);
}

// Writes bytes as the named scratch file and reads it through definitionText, the text of one
// FILE whose NAME the scratch file's path replaces.
inline void ReadWithDefinition(std::string_view bytes, const std::string& fileName,
                               const std::string& definitionText) {
  RemoveScratch(fileName);
  std::string path = WriteScratch(fileName, bytes);
  dynfile_cli::DynFileHandle f;
  dynfile_cli::PushArgs({definitionText, dynfile_cli::RuntimePath(path), "", ""});
  f->LoadDefinitionText(0, 0, 0);
  ReadRecords(f);
  Vrk$clearerror();
  dynfile_cli::TakeMessages();
}

}  // namespace fuzzsupport
