// Reads a data file made by another program through a driver, the way a program that imports
// it does: the driver describes the file (the import), and every record is read through the
// definition it gave, each field and memo turned into text.
#pragma once

#include <string>
#include <string_view>

#include "dynfile/dyn_file.h"
#include "fuzz/fuzz_support.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tools/dynfile/session.h"

namespace fuzzsupport {

inline void ReadThroughDriver(std::string_view bytes, const std::string& fileName,
                              const std::string& driver) {
  using dynfile_cli::PopResult;
  RemoveScratch(fileName);
  std::string path = WriteScratch(fileName, bytes);
  dynfile_cli::DynFileHandle f;
  bool described = false;
  Refusable([&] {
    dynfile_cli::ImportDefinition(f, path, driver, "", "");
    described = true;
  });
  if (described && f->Ready() && f->RecordSize() <= static_cast<int32_t>(1u << 20)) {
    f->DefinitionText();
    PopResult();
    FileBlock* block = f->FileBlockOf();
    Vrk$clearerror();
    Vrk$FILE_OPEN(block, kAccessRead | kShareDenyNone);
    if (Vrk$ERRORCODE() == 0) {
      Vrk$FILE_SET(block);
      int32_t fields = f->FieldCount(0);
      uint8_t memos = f->MemoCount();
      for (int records = 0; records < 100 && Vrk$ERRORCODE() == 0; ++records) {
        Vrk$FILE_NEXT(block);
        if (Vrk$ERRORCODE() != 0) break;
        for (int32_t n = 1; n <= fields; ++n) {
          f->GetField(n, 0, nullptr);
          PopResult();
        }
        for (uint8_t m = 1; m <= memos && m != 0; ++m) {
          f->GetMemo(m);
          PopResult();
        }
      }
      Vrk$clearerror();
      Vrk$FILE_CLOSE(block);
    }
  }
  Vrk$clearerror();
  dynfile_cli::TakeMessages();
}

}  // namespace fuzzsupport
