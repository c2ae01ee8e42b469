// The dynamic-file object's life cycle: creation, setting and releasing the definition, Kill.
#include "dynfile/dyn_file.h"

#include <cstdlib>
#include <new>

#include "dynfile/built_block_list.h"
#include "dynfile/definition_model.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace dynfile {

DynFile::DynFile()
    : file(nullptr),
      view(nullptr),
      layout(nullptr),
      prefix(nullptr),
      dictionary(nullptr),
      dead(0) {}

bool DynFile::Needs() {
  if (Ready()) return true;
  Vrk$seterror(kErrFileNotOpen);
  return false;
}

bool DynFile::NeedsPushing() {
  if (Ready()) return true;
  Vrk$seterror(kErrFileNotOpen);
  Vrk$PushCString("");
  return false;
}

void DynFile::SetDefinition(FileBlock* block) {
  if (block != nullptr && block == file) return;
  ReleaseDefinition();
  if (block == nullptr) return;
  // The descriptor is the run-time's object: made in malloc'd storage, destroyed with its
  // destructor and free.
  void* storage = std::malloc(sizeof(ClassDesc));
  if (storage == nullptr) return;
  layout = new (storage) ClassDesc(block->typeBlock, 1);
  file = block;
  prefix = CopyText(ComputePrefix(*file, *layout).c_str());
}

void DynFile::ReleaseDefinition() {
  wrappers.Clear();  // before the layout it was made from goes
  if (layout != nullptr) {
    layout->~ClassDesc();
    std::free(layout);
  }
  if (file != nullptr) DestroyBuiltBlock(file);  // leaves a program's own block alone
  std::free(view);
  std::free(prefix);
  file = nullptr;
  layout = nullptr;
  view = nullptr;
  prefix = nullptr;
}

void DynFile::Release() {
  ReleaseDefinition();
  CloseDictionary();
}

void DynFile::Kill() {
  if (dead) return;
  ReleaseDefinition();
  CloseDictionary();
  dead = 1;
}

void DynFile::Destroy() { Kill(); }

FileBlock* DynFile::FileBlockOf() { return file; }

}  // namespace dynfile

extern "C" DYNFILE_EXPORT dynfile::DynFile* CREATEDYNFILE() {
  return new (std::nothrow) dynfile::DynFile();
}
