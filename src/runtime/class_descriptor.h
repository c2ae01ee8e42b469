// The run-time's record layouts. A layout (the "type block") is written field by field through
// a class_descriptor and read back through a ClassDesc; the library never decodes the bytes
// itself. The byte format is the run-time's own and is documented with its implementation
// (host/runtime/type_block.h on this machine).
//
// Writing: setup(), StartGroup(null, null) for the record, then for each field its OverField()
// and AddArray() declarations followed by exactly one of AddSimple(), AddField() or
// StartGroup() ... EndGroup(); then EndGroup() for the record and EndDeclaration().
// All bytes go through the twelve virtual operations, in this slot order, so that a subclass
// can redirect them (the library's FileBlockBuilder writes straight into a FileBlock).
//
// Reading: NFields(), FieldDesc(n) (field 0 is the whole record), FieldNum(label).
//
// Declarations only; implemented by the run-time (the host on this machine).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform.h"

class VarUfo;

#pragma pack(push, 1)
// The run-time's description of one field, as FieldDesc returns it.
struct field_descriptor {
  char label[200];          // NUL-terminated
  int8_t dimensionCount;    // number of dimensions
  uint32_t dimensions[21];  // size of each dimension, first dimension first
  uint8_t type;             // run-time type code
  uint32_t offset;          // offset in the record buffer
  uint32_t size;            // size in bytes (of one element for an array)
  uint32_t places;          // decimal places; 0 for other types
  char picture[100];        // NUL-terminated; empty when the field has none
  uint32_t memberCount;     // a GROUP: its members, nested ones included
};
#pragma pack(pop)

static_assert(offsetof(field_descriptor, dimensionCount) == 200);
static_assert(offsetof(field_descriptor, dimensions) == 201);
static_assert(offsetof(field_descriptor, type) == 285);
static_assert(offsetof(field_descriptor, offset) == 286);
static_assert(offsetof(field_descriptor, size) == 290);
static_assert(offsetof(field_descriptor, places) == 294);
static_assert(offsetof(field_descriptor, picture) == 298);
static_assert(offsetof(field_descriptor, memberCount) == 398);

// Type-control notice codes (slot 0): 5 says the layout just written is sound; any other code
// names the fault found.
enum TypeControlCode : int32_t {
  kTypeControlSound = 5,
  kTypeControlUnbalancedGroups = 1,
  kTypeControlBadOverlay = 2,
  kTypeControlTooManyDimensions = 3,
  kTypeControlBadBlock = 4,
  kTypeControlBadField = 6,
};

struct LayoutState;  // the run-time's private state of a descriptor

class class_descriptor {
 public:
  // Virtual operations, in slot order 0 to 11. There is deliberately no virtual destructor:
  // subclasses add slots after slot 11 and objects are destroyed through their own type.
  virtual class_descriptor* type_control(int32_t code);         // 0
  virtual void free_mem(void* p);                               // 1
  virtual uint8_t get_byte();                                   // 2
  virtual void* get_mem(uint32_t size);                         // 3
  virtual void position(uint32_t p);                            // 4
  virtual void positionr(int32_t delta);                        // 5
  virtual void put_byte(uint8_t b);                             // 6
  virtual void put_char(char c);                                // 7
  virtual void put_newline();                                   // 8
  virtual uint32_t tell();                                      // 9
  virtual uint32_t type_size(uint8_t type);                     // 10
  virtual int32_t read_field_descriptor(field_descriptor* fd);  // 11

  // Starts writing a new layout. mode 1 writes; reset 1 drops anything written before.
  void setup(uint8_t mode, uint8_t reset);

  void StartGroup(const char* label, const char* attributes);
  void EndGroup();
  void AddArray(uint32_t size);
  void OverField(uint32_t field);
  void AddSimple(uint8_t type, const char* label, const char* attributes);
  void AddField(uint8_t type, uint32_t size, const char* label, uint32_t places,
                const char* picture, const char* attributes);
  void EndDeclaration();

  // The layout read so far (or written so far).
  uint32_t NFields();
  // Field n (0 = the whole record); null when there is no such field. The descriptor stays
  // valid until the layout changes or the descriptor is destroyed.
  const field_descriptor* FieldDesc(uint32_t n);
  // The number of the field with that label, compared without regard to case; 0 when none.
  uint32_t FieldNum(const char* label);

 protected:
  class_descriptor();
  ~class_descriptor();
  class_descriptor(const class_descriptor&) = delete;
  class_descriptor& operator=(const class_descriptor&) = delete;

  // Parses a whole type block through get_byte() from the current position.
  void ReadLayout();

  LayoutState* state_;
};

// A layout descriptor with a buffer of its own: over an existing type block (read), or over a
// growing buffer of its own (write).
class ClassDesc : public class_descriptor {
 public:
  // Reads the type block (which is not copied and must outlive the descriptor). flag 1 also
  // indexes the labels for FieldNum.
  ClassDesc(const uint8_t* typeBlock, uint8_t flag);
  // Writes into a buffer of its own: setup(mode, reset) is called with the two bytes.
  ClassDesc(uint8_t mode, uint8_t reset);
  ~ClassDesc();

  // A value wrapper over field n inside the given record buffer; null when there is no field n.
  VarUfo* Field2Ufo(uint32_t n, void* record, int32_t flag);

  // The bytes written so far (write mode), from the start of the buffer.
  const uint8_t* buffer() const { return buffer_; }

  uint8_t get_byte() override;
  void position(uint32_t p) override;
  void positionr(int32_t delta) override;
  void put_byte(uint8_t b) override;
  uint32_t tell() override;

 private:
  uint8_t* buffer_;
  uint32_t capacity_;
  uint32_t position_;
  bool owns_;
};

extern "C" {
// The size in bytes of a simple type (BYTE 1, SHORT 2, LONG 4, REAL 8, ...); 0 for the types
// whose size is declared (DECIMAL, strings, GROUP).
uint32_t Vrk$TypeSize(uint8_t type);
}
