// The run-time's view control block, made by DynFile::CreateView and used by the program's
// view statements through the run-time's view driver.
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
