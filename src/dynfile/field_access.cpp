// Record and field access: the definition, fields and memos of the current definition, and
// values moved in and out of the record buffer and the memo buffers as strings.
#include <cstring>
#include <string>

#include "dynfile/definition_model.h"
#include "dynfile/dyn_file.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace dynfile {

namespace {

void PushText(const std::string& text) {
  Vrk$PushString(text.data(), static_cast<uint32_t>(text.size()));
}

// Field n of the layout; 0 is the whole record. Null for a number with no field.
const field_descriptor* FieldOf(ClassDesc& layout, int32_t n) {
  return n >= 0 ? layout.FieldDesc(static_cast<uint32_t>(n)) : nullptr;
}

}  // namespace

void DynFile::FileName() {
  // Nothing is pushed here when the guard fails, so the caller's string then rests on
  // NeedsPushing; methods that return a number use Needs instead.
  if (!NeedsPushing()) return;
  PushText(ClippedText(file->name));
}

void DynFile::Prefix() {
  if (!NeedsPushing()) return;
  Vrk$PushCString(prefix);
}

int32_t DynFile::RecordSize() {
  if (!Needs()) return 0;
  return static_cast<int32_t>(file->recordSize);
}

void DynFile::GetRecord() {
  if (!NeedsPushing()) return;
  // Without a buffer the length is forced to 0, so recordSize is not applied to a null pointer.
  Vrk$PushString(file->record, file->record ? file->recordSize : 0);
}

void DynFile::SetRecord() {
  // The value already waits on the stack, so each early return must drop it; left there, it would
  // be taken by the next pop.
  if (!Ready()) {
    Vrk$STACKpop();
    Vrk$seterror(kErrFileNotOpen);
    return;
  }
  if (file->record == nullptr) {
    Vrk$STACKpop();
    return;
  }
  Vrk$PopString(file->record, file->recordSize);
}

// Group 0 gives the layout's own field count, a positive number the member count of that group. A
// negative number, an unknown one or a field that is not a group gives 0.
int32_t DynFile::FieldCount(int32_t group) {
  if (!Needs()) return 0;
  if (group == 0) return static_cast<int32_t>(layout->NFields());
  const field_descriptor* f = group > 0 ? layout->FieldDesc(static_cast<uint32_t>(group)) : nullptr;
  if (f == nullptr || f->type != kTypeGroup) return 0;
  return static_cast<int32_t>(f->memberCount);
}

int32_t DynFile::FieldNumber() {
  DynStr name;
  // The name comes off the stack before the guard, so it is gone even when the method returns 0
  // early.
  name.PopString();
  name.clip();
  if (!Needs()) return 0;
  std::string qualified = WithPrefix(std::string_view(name.str(), name.len()), prefix);
  if (qualified.empty()) return 0;
  return static_cast<int32_t>(layout->FieldNum(qualified.c_str()));
}

// The size is that of one element, not of the whole array. On failure neither output is written,
// so the caller must not read them.
int32_t DynFile::GetFieldType(int32_t n, int32_t* size, int32_t* places) {
  if (!Needs()) return 0;
  const field_descriptor* f = FieldOf(*layout, n);
  if (f == nullptr) {
    Vrk$seterror(kErrNoSuchField);
    return 0;
  }
  if (size) *size = static_cast<int32_t>(f->size);
  if (places) *places = static_cast<int32_t>(f->places);
  return f->type;
}

void DynFile::FieldName(int32_t n) {
  if (!NeedsPushing()) return;
  const field_descriptor* f = FieldOf(*layout, n);
  if (f == nullptr) {
    Vrk$seterror(kErrNoSuchField);
    // The empty string keeps the number of pushed values at one on the error path too.
    Vrk$PushCString("");
    return;
  }
  PushText(WithoutPrefix(f->label, prefix));
}

int32_t DynFile::FieldDimension(int32_t n, int32_t d) {
  if (!Needs()) return 0;
  const field_descriptor* f = FieldOf(*layout, n);
  if (f == nullptr) {
    Vrk$seterror(kErrNoSuchField);
    return 0;
  }
  // Below 1 asks for the element count: dimensions 3 and 4 give 12 for d = 0, 3 for d = 1, 4 for d
  // = 2 and 0 for d = 3. A field without dimensions gives 1 for d = 0.
  if (d < 1) {
    uint32_t product = 1;
    for (int i = 0; i < f->dimensionCount; ++i) product *= f->dimensions[i];
    return static_cast<int32_t>(product);
  }
  if (d > f->dimensionCount) return 0;
  return static_cast<int32_t>(f->dimensions[d - 1]);
}

uint8_t DynFile::MemoCount() {
  if (!Needs()) return 0;
  return static_cast<uint8_t>(MemoCountOf(*file));
}

uint8_t DynFile::MemoNumber() {
  DynStr name;
  name.PopString();
  name.clip();
  if (!Needs()) return 0;
  if (name.len() == 0) return 0;  // an empty name would match every entry without a NAME
  return static_cast<uint8_t>(MemoNumberByName(*file, std::string_view(name.str(), name.len())));
}

int32_t DynFile::MemoIsBinary(uint8_t m) {
  if (!Needs()) return 0;
  const MemoBlock* memo = MemoAt(*file, m);
  return memo != nullptr && (memo->flags & kMemoBinary) ? 1 : 0;
}

int32_t DynFile::MemoSize(uint8_t m) {
  if (!Needs()) return 0;
  const MemoBlock* memo = MemoAt(*file, m);
  return memo ? static_cast<int32_t>(memo->size) : 0;
}

void DynFile::MemoName(uint8_t m) {
  if (!NeedsPushing()) return;
  const MemoBlock* memo = MemoAt(*file, m);
  // An unknown memo number pushes an empty string and sets no error here, unlike FieldName.
  PushText(memo ? ClippedText(memo->label) : std::string());
}

void DynFile::GetMemo(uint8_t m) {
  if (!NeedsPushing()) return;
  const MemoBlock* memo = MemoAt(*file, m);
  if (memo == nullptr || memo->buffer == nullptr) {
    Vrk$PushCString("");
    return;
  }
  Vrk$PushString(memo->buffer, memo->size);
}

void DynFile::SetMemo(uint8_t m) {
  DynStr value;
  value.PopString();
  if (!Needs()) return;
  MemoBlock* memo = MemoAt(*file, m);
  if (memo == nullptr || memo->buffer == nullptr) return;
  // Vrk$PopString takes its source from the stack, so the value goes back on only once a buffer is
  // known to exist; the early returns leave nothing behind.
  value.PushString();
  Vrk$PopString(memo->buffer, memo->size);
}

}  // namespace dynfile
