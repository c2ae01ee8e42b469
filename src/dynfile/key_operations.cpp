// File operations: file flags, keys and their components, the run-time's key operations on a
// key found through the method table, and the blob operations by the blob's position in the
// whole memo array.
#include <cstdlib>
#include <string>

#include "dynfile/definition_model.h"
#include "dynfile/dyn_file.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/value_stack.h"

namespace dynfile {

namespace {

// Pushes by pointer and length, so the text needs no terminator and an empty one still goes on the
// stack as an entry.
void PushText(const std::string& text) {
  Vrk$PushString(text.data(), static_cast<uint32_t>(text.size()));
}

// The entry of component c (1-based) of key, or null.
const int32_t* Component(const KeyBlock* key, uint8_t c) {
  // Component numbers start at 1, so 0 has to be refused: c - 1 would index in front of the array.
  // With a componentCount of 3, c from 1 to 3 reaches entries 0 to 2 and 4 gives null.
  if (key == nullptr || c == 0 || c > key->componentCount || key->components == nullptr) {
    return nullptr;
  }
  return &key->components[c - 1];
}

}  // namespace

uint8_t DynFile::GetFileFlags() {
  if (!Needs()) return 0;
  return file->flags;
}

void DynFile::SetFileFlags(uint8_t flags) {
  if (!Needs()) return;
  file->flags = flags;
}

uint8_t DynFile::KeyCount() {
  if (!Needs()) return 0;
  return file->keyCount;
}

int32_t DynFile::KeyNumber() {
  // The name is taken off the stack before the check, so the argument is consumed even when the
  // method gives up early.
  DynStr name;
  name.PopString();
  name.clip();
  if (!Needs()) return 0;
  if (name.len() == 0) return 0;  // an empty name would match every entry without a NAME
  return static_cast<int32_t>(KeyNumberByName(*file, std::string_view(name.str(), name.len())));
}

KeyBlock* DynFile::KeyBlockOf(uint8_t k) {
  if (!Needs()) return nullptr;
  return KeyAt(*file, k);
}

void DynFile::KeyName(uint8_t k) {
  if (!NeedsPushing()) return;
  const KeyBlock* key = KeyBlockThroughTable(k);
  // A missing key still pushes an empty string: the caller expects one string as the result,
  // whatever k was.
  PushText(key ? ClippedText(key->label) : std::string());
}

int32_t DynFile::KeyFlags(uint8_t k) {
  if (!Needs()) return 0;
  const KeyBlock* key = KeyBlockThroughTable(k);
  return key ? static_cast<int32_t>(key->flags) : 0;
}

uint8_t DynFile::KeyComponentCount(uint8_t k) {
  if (!Needs()) return 0;
  const KeyBlock* key = KeyBlockThroughTable(k);
  return key ? key->componentCount : 0;
}

int32_t DynFile::KeyComponentField(uint8_t k, uint8_t c) {
  if (!Needs()) return 0;
  const int32_t* entry = Component(KeyBlockThroughTable(k), c);
  // A missing component answers 0. Otherwise the sign is stripped, as it carries only the
  // direction: an entry of -7 answers 7 here and 1 from KeyComponentDescending.
  if (entry == nullptr) return 0;
  // Negated in unsigned arithmetic: a corrupt entry of INT32_MIN must not overflow.
  return *entry < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(*entry)) : *entry;
}

int32_t DynFile::KeyComponentDescending(uint8_t k, uint8_t c) {
  if (!Needs()) return 0;
  const int32_t* entry = Component(KeyBlockThroughTable(k), c);
  // A missing component also answers 0, so 0 alone does not prove that an ascending component
  // exists; KeyComponentCount gives the valid range.
  return entry != nullptr && *entry < 0 ? 1 : 0;
}

// ---- Key operations: the run-time does the work on the key found ----

void DynFile::BuildKey(uint8_t k) {
  if (!Needs()) return;
  if (KeyBlock* key = KeyBlockThroughTable(k)) Vrk$FILE_BUILDk(key);
}

void DynFile::GetByKey(uint8_t k) {
  if (!Needs()) return;
  if (KeyBlock* key = KeyBlockThroughTable(k)) Vrk$FILE_GETfk(file, key);
}

void DynFile::KeyPosition(uint8_t k) {
  if (!NeedsPushing()) return;
  if (KeyBlock* key = KeyBlockThroughTable(k)) {
    Vrk$FILE_POSITIONk(key);  // pushes the position, the method's result
  } else {
    Vrk$PushCString("");
  }
}

void DynFile::RegetByKey(uint8_t k) {
  DynStr position;
  // The position is popped at once and pushed back only when a key was found and the run-time call
  // follows. Leaving it in place would strand it on the stack on the early returns.
  position.PopString();
  if (!Needs()) return;
  if (KeyBlock* key = KeyBlockThroughTable(k)) {
    position.PushString();
    Vrk$FILE_REGETk(key);
  }
}

void DynFile::ResetByKey(uint8_t k) {
  DynStr position;
  position.PopString();
  if (!Needs()) return;
  if (KeyBlock* key = KeyBlockThroughTable(k)) {
    position.PushString();
    Vrk$FILE_RESETk(key);
  }
}

void DynFile::SetByKey(uint8_t k) {
  if (!Needs()) return;
  if (KeyBlock* key = KeyBlockThroughTable(k)) Vrk$FILE_SETk(key);
}

void DynFile::SetByKeyValue(uint8_t k) {
  if (!Needs()) return;
  // The one key found serves as both arguments.
  if (KeyBlock* key = KeyBlockThroughTable(k)) Vrk$FILE_SETkk(key, key);
}

void DynFile::BuildIndex(uint8_t k) {
  DynStr components;
  DynStr filter;
  // The components lie on top of the filter when the method is entered, so they must be popped
  // first. Both come off before any check, which keeps the stack level on each return.
  components.PopString();
  filter.PopString();
  if (!Needs()) return;
  KeyBlock* key = KeyBlockThroughTable(k);
  if (key == nullptr) return;
  // The components decide first: without them the plain build runs, whatever the filter holds.
  // Only when both texts are present are both pushed back, in the reverse of the order they were
  // popped.
  if (components.len() == 0) {
    Vrk$FILE_BUILDk(key);
  } else if (filter.len() == 0) {
    components.PushString();
    Vrk$FILE_BUILDks(key);
  } else {
    filter.PushString();
    components.PushString();  // the components lie on top
    Vrk$FILE_BUILDksf(key, 1);
  }
}

// ---- Blobs ----

uint8_t DynFile::BlobCount() {
  if (!Needs()) return 0;
  return static_cast<uint8_t>(BlobCountOf(*file));
}

uint8_t DynFile::BlobNumber() {
  DynStr name;
  name.PopString();
  name.clip();
  if (!Needs()) return 0;
  if (name.len() == 0) return 0;  // an empty name would match every entry without a NAME
  return static_cast<uint8_t>(BlobNumberByName(*file, std::string_view(name.str(), name.len())));
}

void DynFile::BlobName(uint8_t b) {
  if (!NeedsPushing()) return;
  const MemoBlock* blob = BlobAt(*file, b);
  PushText(blob ? ClippedText(blob->label) : std::string());
}

void DynFile::GetBlob(uint8_t b) {
  if (!NeedsPushing()) return;
  // b counts blobs, while the run-time calls take p, the place among all memos. A p of 0 means
  // that there is no such blob, so it must not reach the run-time.
  uint32_t p = BlobPosition(*file, b);
  if (p == 0) {
    Vrk$PushCString("");
    return;
  }
  Vrk$BLOB_YIELD(file, p);  // pushes the contents, the method's result
}

void DynFile::SetBlob(uint8_t b) {
  DynStr value;
  // Popped before the checks for the same reason as in RegetByKey: an unknown blob must not leave
  // the value on the stack.
  value.PopString();
  if (!Needs()) return;
  uint32_t p = BlobPosition(*file, b);
  if (p == 0) return;
  value.PushString();
  Vrk$BLOB_TAKE(file, p);
}

int32_t DynFile::BlobSize(uint8_t b) {
  if (!Needs()) return 0;
  uint32_t p = BlobPosition(*file, b);
  return p == 0 ? 0 : Vrk$BLOB_SIZE(file, p);
}

void DynFile::SetBlobProperty7CB9(uint8_t b, int32_t value) {
  if (!Needs()) return;
  uint32_t p = BlobPosition(*file, b);
  if (p == 0) return;
  // The property number goes below its value on the stack; swapping the two pushes would hand the
  // run-time the value as the property.
  Vrk$PushLong(0x7CB9);
  Vrk$PushLong(value);
  Vrk$BLOB_SET_PROPERTY(file, p);
}

uint32_t DynFile::GetBlobProperty7C96(uint8_t b) {
  if (!Needs()) return 0;
  uint32_t p = BlobPosition(*file, b);
  if (p == 0) return 0;
  Vrk$PushLong(0x7C96);
  Vrk$BLOB_GET_PROPERTY(file, p);
  DynStr value;
  value.PopString();
  // The property comes back as text and is read as decimal, so "4096" gives 4096 and text that
  // does not begin with a number gives 0.
  return static_cast<uint32_t>(std::strtoul(value.str(), nullptr, 10));
}

void DynFile::SetBlobProperty7C96(uint8_t b, int32_t value) {
  if (!Needs()) return;
  uint32_t p = BlobPosition(*file, b);
  if (p == 0) return;
  Vrk$PushLong(0x7C96);
  Vrk$PushLong(value);
  Vrk$BLOB_SET_PROPERTY(file, p);
}

}  // namespace dynfile
