// Wrappers of the fields of a definition.
#include "dynfile/field_wrappers.h"

namespace dynfile {

bool FieldFitsRecord(const field_descriptor& field, uint32_t recordSize) {
  uint64_t total = field.size;
  for (int d = 0; d < field.dimensionCount; ++d) total *= field.dimensions[d];
  return static_cast<uint64_t>(field.offset) + total <= recordSize;
}

VarUfo* FieldWrapperOf(const FileBlock& block, ClassDesc& layout, int32_t n) {
  if (n < 0 || block.record == nullptr) return nullptr;
  const field_descriptor* f = layout.FieldDesc(static_cast<uint32_t>(n));
  if (f == nullptr || !FieldFitsRecord(*f, block.recordSize)) return nullptr;
  return layout.Field2Ufo(static_cast<uint32_t>(n), block.record, 0);
}

VarUfo* BindingWrapperOf(const field_descriptor& field, const FileBlock& block) {
  if (block.record == nullptr || !FieldFitsRecord(field, block.recordSize)) return nullptr;
  char* address = block.record + field.offset;
  VarUfo* w = nullptr;
  if (field.picture[0] != '\0') {
    w = Vrk$Picture2Ufo(address, field.picture, 0);
    if (w != nullptr && w->ByteSize() > field.size) {
      // A picture wider than the field would write past it: take the field's own type.
      delete w;
      w = nullptr;
    }
  }
  if (w == nullptr) w = Vrk$Mem2Ufo(address, field.type, field.places, field.size, 0);
  if (w == nullptr) return nullptr;
  for (int d = field.dimensionCount; d-- > 0;) w = new ArrayUfo(w, field.dimensions[d], 0);
  return w;
}

}  // namespace dynfile
