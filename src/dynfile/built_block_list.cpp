// The list of blocks the library built.
#include "dynfile/built_block_list.h"

#include <cstdlib>
#include <cstring>

#include "dynfile/definition_model.h"
#include "dynfile/file_block_builder.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace dynfile {
namespace {

// Keeps a singly linked list that owns each built block together with a copy of its list name.
// Adding an entry pushes it at the head; destroying one unlinks it, has the driver release the
// block and only then frees the memory. AddBuiltBlock does not check for a taken name, so the
// caller first gets a free one from UniqueListName.
struct BuiltBlockEntry {
  FileBlock* block;
  char* name;
  BuiltBlockEntry* next;
};

BuiltBlockEntry* head = nullptr;

bool NameTaken(std::string_view name) {
  for (BuiltBlockEntry* e = head; e; e = e->next) {
    if (EqualsIgnoreCase(e->name, name)) return true;
  }
  return false;
}

}  // namespace

std::string UniqueListName(std::string_view prefix) {
  std::string name(prefix);
  // With "Cust" and "CUST2" taken, the loop tries "Cust", then "Cust2", and answers "Cust3".
  for (uint32_t n = 2; NameTaken(name); ++n) name = std::string(prefix) + std::to_string(n);
  return name;
}

FileBlock* AddBuiltBlock(std::string_view listName) {
  std::string name(listName);
  BuiltBlockEntry* entry = static_cast<BuiltBlockEntry*>(std::malloc(sizeof(BuiltBlockEntry)));
  FileBlock* block = static_cast<FileBlock*>(std::calloc(1, sizeof(FileBlock)));
  char* copy = CopyText(name.c_str());
  // free accepts null, so a partial failure gives back whatever was allocated and leaves the list
  // unchanged.
  if (entry == nullptr || block == nullptr || copy == nullptr) {
    std::free(entry);
    std::free(block);
    std::free(copy);
    return nullptr;
  }
  *entry = {block, copy, head};
  head = entry;
  return block;
}

bool IsBuiltBlock(const FileBlock* block) {
  for (BuiltBlockEntry* e = head; e; e = e->next) {
    if (e->block == block) return true;
  }
  return false;
}

bool DestroyBuiltBlock(FileBlock* block) {
  // link addresses the pointer that leads to the current entry, so unlinking the head needs no
  // special case.
  BuiltBlockEntry** link = &head;
  while (*link && (*link)->block != block) link = &(*link)->next;
  if (*link == nullptr || block == nullptr) return false;
  BuiltBlockEntry* entry = *link;
  *link = entry->next;
  std::free(entry->name);
  std::free(entry);

  // The driver lets go of the block; the program's error code survives that.
  int32_t kept = Vrk$ERRORCODE();
  Vrk$clearerror();
  VRK$FILE_DESTROY(block, 0);
  // An earlier error is put back over whatever the release raised; without one, only
  // kErrFileNotOpen is wiped and other errors stay set.
  if (kept != 0) {
    Vrk$seterror(kept);
  } else if (Vrk$ERRORCODE() == kErrFileNotOpen) {
    Vrk$clearerror();
  }

  ClearFileBlock(block);
  std::free(block);
  return true;
}

size_t BuiltBlockCount() {
  size_t n = 0;
  for (BuiltBlockEntry* e = head; e; e = e->next) ++n;
  return n;
}

}  // namespace dynfile
