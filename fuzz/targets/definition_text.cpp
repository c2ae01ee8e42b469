// Definition text as LoadDefinitionText takes it from a program: the text of one FILE, then
// everything a program asks of the definition it gives (fields, keys, memos, the text back).
#include "dynfile/dyn_file.h"
#include "fuzz/fuzz_support.h"
#include "tools/dynfile/session.h"

using dynfile_cli::PopResult;
using dynfile_cli::PushArgs;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  std::string text(reinterpret_cast<const char*>(data), size);
  dynfile_cli::DynFileHandle f;
  PushArgs({text, "fuzz.spx", "", ""});
  f->LoadDefinitionText(0, 0, 0);
  dynfile_cli::TakeMessages();
  if (!f->Ready()) return 0;
  f->DefinitionText();
  PopResult();
  int32_t fields = f->FieldCount(0);
  for (int32_t n = 1; n <= fields; ++n) {
    int32_t fieldSize = 0, places = 0;
    f->GetFieldType(n, &fieldSize, &places);
    f->FieldName(n);
    PopResult();
    f->FieldDimension(n, 1);
  }
  uint8_t keys = f->KeyCount();
  for (uint8_t k = 1; k <= keys && k != 0; ++k) {
    f->KeyName(k);
    PopResult();
    uint8_t components = f->KeyComponentCount(k);
    for (uint8_t c = 1; c <= components && c != 0; ++c) f->KeyComponentField(k, c);
  }
  uint8_t memos = f->MemoCount();
  for (uint8_t m = 1; m <= memos && m != 0; ++m) {
    f->MemoName(m);
    PopResult();
  }
  dynfile_cli::TakeMessages();
  return 0;
}
