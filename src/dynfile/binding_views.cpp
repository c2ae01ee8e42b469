// Binding fields and memos for the run-time's expressions, and views over the file.
//
// Bound names: BindField and BindMemo take the name as given; BindFields and BindMemos make it
// from the label without the definition's prefix (dropped only when the label goes on after
// the prefix and its colon), behind the program's bind prefix and a colon when that is not
// empty. The run-time keeps what each wrapper stands for, so every wrapper is destroyed right
// after binding.
//
// A view block is one allocation holding the block, its file array and its two strings, so
// that freeing the block (all that releasing a definition does) frees everything it points to
// but the view descriptor, which belongs to the run-time.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dynfile/definition_model.h"
#include "dynfile/dyn_file.h"
#include "dynfile/field_wrappers.h"
#include "runtime/binding.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"
#include "runtime/views.h"

namespace dynfile {

namespace {

// The label without the prefix and its colon, when the label is longer than both and starts
// with them; otherwise the whole label.
std::string_view BindableLabel(std::string_view label, std::string_view prefix) {
  if (!prefix.empty() && label.size() > prefix.size() + 1 && StartsWithIgnoreCase(label, prefix) &&
      label[prefix.size()] == ':') {
    return label.substr(prefix.size() + 1);
  }
  return label;
}

std::string BoundName(const DynStr& bindPrefix, std::string_view label) {
  std::string name;
  if (bindPrefix.len() != 0) {
    name.assign(bindPrefix.str(), bindPrefix.len());
    name += ':';
  }
  name += label;
  return name;
}

}  // namespace

void DynFile::BindField(int32_t n) {
  DynStr name;
  name.PopString();
  if (!Needs()) return;
  const field_descriptor* f = n >= 0 ? layout->FieldDesc(static_cast<uint32_t>(n)) : nullptr;
  if (f == nullptr) return;
  VarUfo* w = BindingWrapperOf(*f, *file);
  if (w == nullptr) return;
  name.PushString();
  Vrk$BindV(w);
  delete w;
}

void DynFile::BindMemo(uint8_t m) {
  DynStr name;
  name.PopString();
  if (!Needs()) return;
  MemoBlock* memo = MemoAt(*file, m);
  if (memo == nullptr || memo->buffer == nullptr) return;
  name.PushString();
  VarUfo* w = new StringUfo(memo->buffer, memo->size, 0);
  Vrk$BindV(w);
  delete w;
}

void DynFile::BindFields(int32_t unbind) {
  DynStr bindPrefix;
  bindPrefix.PopString();
  if (!Needs()) return;
  GroupUfo* record = new GroupUfo(file->record, file->typeBlock, 0);
  uint32_t count = record->NFields();
  for (uint32_t i = 1; i <= count; ++i) {
    const field_descriptor* f = record->FieldDesc(i);
    if (f == nullptr) continue;
    std::string_view label = BindableLabel(f->label, prefix);
    if (label.empty()) continue;
    std::string name = BoundName(bindPrefix, label);
    if (unbind != 0) {
      Vrk$PushCString(name.c_str());
      Vrk$UnbindV();
      continue;
    }
    VarUfo* w = BindingWrapperOf(*f, *file);
    if (w == nullptr) continue;  // a field that cannot be wrapped is passed over
    Vrk$PushCString(name.c_str());
    Vrk$BindV(w);
    delete w;
  }
  delete record;
}

void DynFile::BindMemos(int32_t unbind) {
  DynStr bindPrefix;
  bindPrefix.PopString();
  if (!Needs()) return;
  for (uint32_t i = 0; file->memos != nullptr && i < file->memoCount; ++i) {
    MemoBlock* memo = file->memos[i];
    if (memo == nullptr || memo->flags != kMemoMemo) continue;
    if (unbind == 0 && memo->buffer == nullptr) continue;
    std::string label = ClippedText(memo->label);
    DynStr name;
    std::string bound = BoundName(bindPrefix, BindableLabel(label, prefix));
    name.cat(bound.data(), static_cast<uint32_t>(bound.size()));
    name.PushString();
    if (unbind != 0) {
      Vrk$UnbindV();
      continue;
    }
    VarUfo* w = new StringUfo(memo->buffer, memo->size, 0);
    Vrk$BindV(w);
    delete w;
  }
}

void DynFile::CreateView() {
  DynStr first;
  DynStr second;
  first.PopString();
  second.PopString();
  if (!Needs()) return;

  std::free(view);
  view = nullptr;

  size_t filesBytes = kViewFileSlots * sizeof(FileBlock*);
  size_t size = sizeof(ViewBlock) + filesBytes + second.len() + 1 + first.len() + 1;
  char* storage = static_cast<char*>(std::calloc(1, size));
  if (storage == nullptr) return;
  ViewBlock* block = reinterpret_cast<ViewBlock*>(storage);
  block->files = reinterpret_cast<FileBlock**>(storage + sizeof(ViewBlock));
  block->secondString = storage + sizeof(ViewBlock) + filesBytes;
  block->firstString = block->secondString + second.len() + 1;
  std::memcpy(block->secondString, second.str(), second.len());
  std::memcpy(block->firstString, first.str(), first.len());
  block->files[0] = file;
  block->driver = reinterpret_cast<void*>(&VIEWDRIVER);
  block->runtime8 = 0;
  block->runtime12 = 0;

  ViewDesc* descriptor = new ViewDesc(nullptr);
  descriptor->file(file);
  descriptor->project_all();
  block->descriptor = descriptor->YieldBlock();
  delete descriptor;

  view = block;
}

ViewBlock* DynFile::ViewBlockOf() { return view; }

}  // namespace dynfile
