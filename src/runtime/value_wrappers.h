// The run-time's value wrappers (VarUfo): an object that stands for a piece of storage of one
// of the 4GL's types (a field in a record buffer, a memo buffer, an array of such, a whole
// record), so that its value can be pushed on the value stack, assigned from it, and bound to
// a name for expressions.
//
// Conversions are the run-time's: pushing gives the value in the 4GL's form (numbers as
// numbers or decimal text, strings as their text, a group or an array as the bytes it covers);
// assigning converts whatever lies on top of the stack into the storage's type (text that is
// not a number assigns 0 to a numeric storage; a value longer than the storage is cut to it).
// No wrapper ever writes outside the bytes it covers.
//
// Ownership: whoever obtains a wrapper (from Vrk$Mem2Ufo, Vrk$Picture2Ufo, ClassDesc::
// Field2Ufo, Element(), or with new) destroys it with delete. An ArrayUfo owns its inner
// wrapper. A wrapper never owns the storage it stands for.
//
// Declarations only; implemented by the run-time (the host on this machine).
#pragma once

#include <cstdint>

#include "runtime/class_descriptor.h"

class VarUfo {
 public:
  virtual ~VarUfo();

  // The number of elements of an array; 0 when the storage is not an array.
  virtual uint32_t ElementCount() const;
  // A new wrapper over element i (1-based) that the caller destroys. For an array of several
  // dimensions the element of the first dimension is itself an array. Null when the storage is
  // not an array or i is 0 or above the element count.
  virtual VarUfo* Element(uint32_t i) const;

  // Pushes the value on the value stack.
  virtual void Push() const = 0;
  // Pops the value on top of the value stack and stores it, converted to the storage's type.
  virtual void Assign() = 0;

  // The value as a number, when the storage holds one (numeric types, and strings whose
  // picture is numeric, a date or a time); false for text, groups and arrays.
  virtual bool Number(double* value) const;

  // A new wrapper over the same storage, and one of the same kind over other storage.
  virtual VarUfo* Clone() const = 0;
  virtual VarUfo* CloneAt(char* address) const = 0;
  // The first byte of the storage and the number of bytes it covers (all elements of an
  // array).
  virtual char* Address() const = 0;
  virtual uint32_t ByteSize() const = 0;

 protected:
  VarUfo() = default;
  VarUfo(const VarUfo&) = default;
  VarUfo& operator=(const VarUfo&) = default;
};

// A STRING of size bytes (blank-padded) at buffer: memo buffers are bound through it.
class StringUfo : public VarUfo {
 public:
  StringUfo(char* buffer, uint32_t size, int32_t flag);

  void Push() const override;
  void Assign() override;
  VarUfo* Clone() const override;
  VarUfo* CloneAt(char* address) const override;
  char* Address() const override { return buffer_; }
  uint32_t ByteSize() const override { return size_; }

 private:
  char* buffer_;
  uint32_t size_;
};

// An array of count elements, each standing where inner stands, the next one ByteSize() of
// inner further on. Takes ownership of inner. Assigning a value to the whole array assigns it
// to every element; pushing the whole array pushes the bytes it covers.
class ArrayUfo : public VarUfo {
 public:
  ArrayUfo(VarUfo* inner, uint32_t count, int32_t flag);
  ~ArrayUfo() override;
  ArrayUfo(const ArrayUfo&) = delete;
  ArrayUfo& operator=(const ArrayUfo&) = delete;

  uint32_t ElementCount() const override { return count_; }
  VarUfo* Element(uint32_t i) const override;
  void Push() const override;
  void Assign() override;
  VarUfo* Clone() const override;
  VarUfo* CloneAt(char* address) const override;
  char* Address() const override;
  uint32_t ByteSize() const override;

 private:
  VarUfo* inner_;
  uint32_t count_;
};

// The whole record in record, laid out as typeBlock says. It carries a layout descriptor of
// its own over the type block (which must outlive it), from which NFields and FieldDesc are
// asked. Pushing gives the record's bytes; assigning stores a value as a fixed-length string.
class GroupUfo : public VarUfo {
 public:
  GroupUfo(void* record, const uint8_t* typeBlock, int32_t flag);
  ~GroupUfo() override;
  GroupUfo(const GroupUfo&) = delete;
  GroupUfo& operator=(const GroupUfo&) = delete;

  uint32_t NFields();
  const field_descriptor* FieldDesc(uint32_t n);

  void Push() const override;
  void Assign() override;
  VarUfo* Clone() const override;
  VarUfo* CloneAt(char* address) const override;
  char* Address() const override { return record_; }
  uint32_t ByteSize() const override;

 private:
  char* record_;
  const uint8_t* typeBlock_;
  mutable ClassDesc layout_;
};

extern "C" {
// Lossless assignment, a setting of the run-time, off at start. While it is on, an assignment
// that changes the value it stores sets error 802: a number outside the range of the storage's
// type (stored clamped, as always), or a text cut to the storage with characters other than
// blanks lost. The value is still stored; the caller decides what the error means. Off, the
// run-time's rule holds and such assignments are silent.
void Vrk$SetLosslessAssign(int32_t on);
int32_t Vrk$LosslessAssign();

// A wrapper over raw storage of a type (run-time type code), with its places and size in
// bytes; null for a type code the run-time does not know.
VarUfo* Vrk$Mem2Ufo(void* address, uint8_t type, uint32_t places, uint32_t size, int32_t flag);
// A wrapper over a string that holds its value formatted through the picture (with or without
// its leading @); the storage is as wide as the picture. Null for a picture that cannot be read.
VarUfo* Vrk$Picture2Ufo(void* address, const char* picture, int32_t flag);
}
