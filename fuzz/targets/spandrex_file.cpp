// The SPANDREX driver's catalog and record decoding: the input is the file's bytes. The driver
// describes the file (the import), and every record is read through the definition it gave,
// each field and memo turned into text the way a program reads them.
#include "dynfile/dyn_file.h"
#include "fuzz/fuzz_support.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tools/dynfile/session.h"

using dynfile_cli::PopResult;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::RemoveScratch("input.spx");
  std::string path = fuzzsupport::WriteScratch(
      "input.spx", std::string_view(reinterpret_cast<const char*>(data), size));
  dynfile_cli::DynFileHandle f;
  bool described = false;
  fuzzsupport::Refusable([&] {
    dynfile_cli::ImportDefinition(f, path, "SPANDREX", "", "");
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
  return 0;
}
