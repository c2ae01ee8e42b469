// Calls a DynFile method by its position in the method table, as a 4GL program does:
//
//   CallSlot<21>(&DynFile::GetField, file, 3, 0, &failed);
//
// The slot number is checked against the method named (a pointer to a virtual member holds
// its table position), so a test also pins down the table's order; the call itself goes
// through the object's table at that position, as the compiler calls a virtual function: the
// object first on the stack, or on 32-bit Windows in ECX (thiscall).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "dynfile/dyn_file.h"

#if defined(_WIN32) && defined(__i386__)
#define DYNFILE_SLOT_CALL __attribute__((thiscall))
#else
#define DYNFILE_SLOT_CALL
#endif

namespace testsupport {

// The table position of a virtual method of DynFile (Itanium C++ ABI: the member pointer holds
// 1 + the byte offset of its table entry).
template <typename R, typename... P>
int SlotOf(R (dynfile::DynFile::*method)(P...)) {
  static_assert(sizeof(method) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &method, sizeof raw);
  if ((raw[0] & 1) == 0) return -1;  // not a virtual method
  return static_cast<int>((raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

template <int Slot, typename R, typename... P>
R CallSlot(R (dynfile::DynFile::*method)(P...), dynfile::DynFile* file,
           std::type_identity_t<P>... args) {
  EXPECT_EQ(SlotOf(method), Slot) << "the method is not in the slot named";
  using Entry = R(DYNFILE_SLOT_CALL*)(dynfile::DynFile*, P...);
  void** table = *reinterpret_cast<void***>(file);
  return reinterpret_cast<Entry>(table[Slot])(file, args...);
}

}  // namespace testsupport
