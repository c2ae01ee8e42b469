// Definitions from a dictionary, from definition text and through a driver's import, and the
// definition written back as text. NOT YET BUILT: they need the dictionary reader, the model
// and its writer; until then they honour the calling convention, leave the object without a
// definition where a load was asked, and answer error 80 (not supported).
#include "dynfile/dyn_file.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace dynfile {

namespace {
void DropStrings(int n) {
  for (int i = 0; i < n; ++i) Vrk$STACKpop();
}
}  // namespace

void DynFile::CloseDictionary() {
  // No dictionary can be opened yet, so there is never one to close.
  dictionary = nullptr;
}

void DynFile::OpenDictionary() {
  DropStrings(2);
  CloseDictionary();
  Vrk$seterror(kErrNotSupported);
}

int32_t DynFile::DictionaryFileCount() { return 0; }

int32_t DynFile::FindDictionaryFile() {
  DropStrings(1);
  return 0;
}

void DynFile::DictionaryFileName(int32_t) { Vrk$PushCString(""); }

void DynFile::DictionaryFileText(int32_t) { Vrk$PushCString(""); }

void DynFile::LoadDictionaryFile(int32_t, uint8_t, int32_t) {
  DropStrings(3);
  Vrk$seterror(kErrDefinitionCannotBeMade);  // no dictionary is open
  SetDefinition(nullptr);
}

void DynFile::ImportDefinition(uint8_t) {
  DropStrings(4);
  Vrk$seterror(kErrNotSupported);
  SetDefinition(nullptr);
}

void DynFile::LoadDefinitionText(uint8_t, uint8_t, uint8_t) {
  DropStrings(4);
  Vrk$seterror(kErrNotSupported);
  SetDefinition(nullptr);
}

void DynFile::DefinitionText() {
  if (!NeedsPushing()) return;
  Vrk$seterror(kErrNotSupported);
  Vrk$PushCString("");
}

}  // namespace dynfile
