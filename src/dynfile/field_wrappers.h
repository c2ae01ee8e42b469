// The value wrappers of the fields of a definition, as GetField, SetField and the binding
// methods use them. A field is only ever wrapped when every byte of it (all elements of an
// array) lies inside the record buffer, so that no assignment can write past the buffer even
// when a program's own block declares a shorter record than its layout.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"
#include "runtime/value_wrappers.h"

namespace dynfile {

// True when the field (offset, size times the product of its dimensions) lies within the
// first recordSize bytes.
bool FieldFitsRecord(const field_descriptor& field, uint32_t recordSize);

// The run-time's wrapper of field n (0 is the whole record) inside the block's record buffer,
// from the layout's Field2Ufo; null when there is no such field, no record buffer, or the field
// does not fit the record. The caller destroys it.
VarUfo* FieldWrapperOf(const FileBlock& block, ClassDesc& layout, int32_t n);

// The wrapper that a field is bound through: a picture wrapper when the field has a picture
// (and its width fits the field's size), raw storage of its type otherwise, then one ArrayUfo
// per dimension from the last to the first. Null when it cannot be made or the field does not
// fit the record. The caller destroys it.
VarUfo* BindingWrapperOf(const field_descriptor& field, const FileBlock& block);

// What the value forms of a field let GetField and SetField leave out.
struct FieldForms {
  bool text = false;             // a plain text field: its value is text both ways
  bool pushesAsText = false;     // what it pushes pops as its text would, however popped
  bool assignsFromText = false;  // it assigns any value as that value's text
  bool assignsInteger = false;   // it assigns any value as that value's text read as a number,
                                 // cut to an integer of its range
  bool assignsLong = false;      // one of those whose range lies inside a long's and which
                                 // holds any number outside it quietly (day and time numbers)
  uint8_t wholeType = 0;  // a plain integer of its type's own size, whose bytes a whole number
                          // in its range is (0: none)
  char* storage = nullptr;  // where that integer is, in the record
};

// The wrappers of a definition's fields, made once and kept for the next access: a program
// reads and writes fields by number in its record loop, and a new wrapper per access would
// cost more than the conversion itself. The wrappers stand inside one record buffer of one
// size under one layout; when any of the three differs from what they were made for, all are
// dropped and made again. The owner clears the cache before the layout it was made from is
// destroyed (a new layout may be made at the same address).
class FieldWrapperCache {
 public:
  FieldWrapperCache() = default;
  ~FieldWrapperCache() { Clear(); }
  FieldWrapperCache(const FieldWrapperCache&) = delete;
  FieldWrapperCache& operator=(const FieldWrapperCache&) = delete;

  // The wrapper of field n as FieldWrapperOf makes it, kept by the cache: the caller uses it
  // and must not destroy it. Null as FieldWrapperOf answers null. *text is set to true when
  // the wrapper's value is text both ways: a single STRING, CSTRING, PSTRING or GROUP without
  // a picture pushes its bytes as a string, and assigning it converts any value to its text.
  VarUfo* Get(const FileBlock& block, ClassDesc& layout, int32_t n, bool* text);
  // The same, with every form of the field's value that FieldForms names. A field asked for
  // before under the same layout and record buffer is answered here, without a call.
  VarUfo* Get(const FileBlock& block, ClassDesc& layout, int32_t n, FieldForms* forms) {
    if (&layout == layout_ && block.record == record_ && block.recordSize == recordSize_ &&
        n >= 0 && static_cast<size_t>(n) < wrappers_.size()) {
      const Slot& s = wrappers_[static_cast<size_t>(n)];
      if (s.wrapper != Unmade()) {
        *forms = s.forms;
        return s.wrapper;
      }
    }
    return Make(block, layout, n, forms);
  }

  // Destroys every kept wrapper.
  void Clear();

 private:
  // A slot not yet asked for, told apart from a field without a wrapper (kept as null).
  static VarUfo* Unmade() { return reinterpret_cast<VarUfo*>(&unmadeTag_); }
  static char unmadeTag_;

  // Get for a field not yet kept, or under another layout or record buffer.
  VarUfo* Make(const FileBlock& block, ClassDesc& layout, int32_t n, FieldForms* forms);

  struct Slot {
    VarUfo* wrapper;
    FieldForms forms;
  };
  std::vector<Slot> wrappers_;  // by field number
  const ClassDesc* layout_ = nullptr;
  const char* record_ = nullptr;
  uint32_t recordSize_ = 0;
};

}  // namespace dynfile
