// The run-time's views. A view descriptor says which files a view reads and which fields it
// projects; it is written through a ViewDesc (view_descriptor::file for each file, the first
// being the primary one, then view_descriptor::project_all) and handed out as a block by
// ViewDesc::YieldBlock. A ViewBlock (made by DynFile::CreateView) carries that block, the files,
// two strings and the address of the run-time's view driver (VIEWDRIVER); the program's view
// statements (Vrk$VIEW_OPEN, ...) hand each call to that driver.
//
// On this machine the view driver reads the primary file's records through the file's own
// driver and can narrow and order them with the ViewBlock's two strings: the first string, when
// not blank, is a filter expression (Vrk$Evaluate over the names bound at that moment; a record
// is delivered when it evaluates to non-zero); the second, when not blank, names the key (its
// label, with or without the prefix, or its NAME) whose order the view follows; file order
// otherwise.
//
// Ownership: a view descriptor block belongs to the run-time and lives until the run-time
// stops; the ViewBlock belongs to whoever made it.
//
// Declarations only; implemented by the run-time (the host on this machine).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/file_blocks.h"

#pragma pack(push, 1)
struct ViewBlock {
  uint32_t runtime0;   // not set by the library; a new block starts zero-filled
  void* driver;        // the address of the run-time's exported VIEWDRIVER
  uint32_t runtime8;   // 0
  uint32_t runtime12;  // 0
  void* descriptor;    // the view descriptor block made by a ViewDesc
  FileBlock** files;   // room for 5 pointers; entry 0 is the object's FileBlock
  char* secondString;  // NUL-terminated copy of CreateView's second string
  char* firstString;   // NUL-terminated copy of CreateView's first string
};
#pragma pack(pop)

static_assert(sizeof(ViewBlock) == 32);
static_assert(offsetof(ViewBlock, driver) == 4);
static_assert(offsetof(ViewBlock, descriptor) == 16);
static_assert(offsetof(ViewBlock, files) == 20);
static_assert(offsetof(ViewBlock, secondString) == 24);
static_assert(offsetof(ViewBlock, firstString) == 28);

// Room in ViewBlock::files.
inline constexpr uint32_t kViewFileSlots = 5;

struct ViewState;  // the run-time's private state of a descriptor being written

// Writes a view descriptor.
class view_descriptor {
 public:
  // Declares a file of the view; the first one declared is the primary file.
  void file(FileBlock* block);
  // Projects every field of the files declared so far.
  void project_all();

 protected:
  view_descriptor();
  ~view_descriptor();
  view_descriptor(const view_descriptor&) = delete;
  view_descriptor& operator=(const view_descriptor&) = delete;

  ViewState* state_;
};

class ViewDesc : public view_descriptor {
 public:
  // block: an existing descriptor block to start from, or null for a new view.
  explicit ViewDesc(const void* block);
  ~ViewDesc();
  // The descriptor block as written so far; it belongs to the run-time and stays valid after
  // the ViewDesc is destroyed.
  void* YieldBlock();
};

// Commands of the view driver.
enum ViewCommand : int32_t {
  kViewOpen = 1,  // starts the view at its first record
  kViewSet = 2,   // starts it again
  kViewNext = 3,  // reads the next record into the primary file's record buffer
  kViewClose = 4,
};

extern "C" {
// The run-time's view driver: carries out one command on a view and answers an error code
// (0 success; 37 the view or its file is not open; 33 no next record; whatever the file's driver
// or the filter's evaluation reports).
int32_t VIEWDRIVER(int32_t command, ViewBlock* view);

// The view statements: each hands the command to the block's driver and sets its answer as the
// error code (37 when the block has no driver).
void Vrk$VIEW_OPEN(ViewBlock* view);
void Vrk$VIEW_SET(ViewBlock* view);
void Vrk$VIEW_NEXT(ViewBlock* view);
void Vrk$VIEW_CLOSE(ViewBlock* view);
}
