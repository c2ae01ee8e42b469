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

char FieldWrapperCache::unmadeTag_ = 0;

namespace {

bool IsPlainText(const field_descriptor& f) {
  if (f.picture[0] != '\0' || f.dimensionCount != 0) return false;
  return f.type == kTypeString || f.type == kTypeCstring || f.type == kTypePstring ||
         f.type == kTypeGroup;
}

// A single field without a picture whose value the run-time pushes either as its exact text or
// as a long (integers, day and time numbers, packed decimals): every pop of that value, as a
// string, a long or a real, gives what popping its text would give, so a GetField need not
// turn it into text first. Reals are not among them: a real popped as a number keeps digits
// that its text may drop.
bool PushesAsText(const field_descriptor& f) {
  if (f.picture[0] != '\0' || f.dimensionCount != 0) return false;
  switch (f.type) {
    case kTypeByte:
    case kTypeShort:
    case kTypeUshort:
    case kTypeLong:
    case kTypeUlong:
    case kTypeDate:
    case kTypeTime:
    case kTypeDecimal:
    case kTypePdecimal:
      return true;
    default:
      return IsPlainText(f);
  }
}

// A single packed decimal without a picture: assigning it reads the value on the stack as its
// text whatever its form, so a SetField need not turn it into text first.
bool AssignsFromText(const field_descriptor& f) {
  if (f.picture[0] != '\0' || f.dimensionCount != 0) return false;
  return f.type == kTypeDecimal || f.type == kTypePdecimal || IsPlainText(f);
}

// A single integer, day or time number without a picture: assigning it reads the value on the
// stack as a number and cuts that to an integer of the type's range.
bool AssignsInteger(const field_descriptor& f) {
  if (f.picture[0] != '\0' || f.dimensionCount != 0) return false;
  switch (f.type) {
    case kTypeByte:
    case kTypeShort:
    case kTypeUshort:
    case kTypeLong:
    case kTypeUlong:
    case kTypeDate:
    case kTypeTime:
      return true;
    default:
      return false;
  }
}

// A single day or time number without a picture: assigning it cuts the number to an integer,
// and every integer below its first or above its last number stores no date or time, without
// a note of a changed value. A long, which cuts a number the same way and holds it to a range
// around that one, assigns what the number would.
bool AssignsLong(const field_descriptor& f) {
  if (f.picture[0] != '\0' || f.dimensionCount != 0) return false;
  return f.type == kTypeDate || f.type == kTypeTime;
}

// The type of a single integer field of its type's own size without a picture, 0 for any other
// field: a whole number in its range is stored as exactly that number's bytes.
uint8_t WholeType(const field_descriptor& f) {
  if (f.picture[0] != '\0' || f.dimensionCount != 0) return 0;
  switch (f.type) {
    case kTypeByte:
      return f.size == 1 ? f.type : 0;
    case kTypeShort:
    case kTypeUshort:
      return f.size == 2 ? f.type : 0;
    case kTypeLong:
    case kTypeUlong:
      return f.size == 4 ? f.type : 0;
    default:
      return 0;
  }
}

}  // namespace

VarUfo* FieldWrapperCache::Get(const FileBlock& block, ClassDesc& layout, int32_t n, bool* text) {
  FieldForms forms;
  VarUfo* w = Get(block, layout, n, &forms);
  *text = forms.text;
  return w;
}

VarUfo* FieldWrapperCache::Make(const FileBlock& block, ClassDesc& layout, int32_t n,
                                FieldForms* forms) {
  *forms = FieldForms();
  if (n < 0) return nullptr;
  if (&layout != layout_ || block.record != record_ || block.recordSize != recordSize_) {
    Clear();
    layout_ = &layout;
    record_ = block.record;
    recordSize_ = block.recordSize;
  }
  size_t slot = static_cast<size_t>(n);
  if (slot >= wrappers_.size()) {
    // Field numbers run from 0 to NFields; a number past them has no wrapper and is not kept.
    if (slot > layout.NFields()) return nullptr;
    wrappers_.resize(static_cast<size_t>(layout.NFields()) + 1, Slot{Unmade(), FieldForms()});
  }
  Slot& s = wrappers_[slot];
  if (s.wrapper == Unmade()) {
    s.wrapper = FieldWrapperOf(block, layout, n);
    const field_descriptor* f = layout.FieldDesc(static_cast<uint32_t>(n));
    if (s.wrapper != nullptr && f != nullptr) {
      s.forms.text = IsPlainText(*f);
      s.forms.pushesAsText = PushesAsText(*f);
      s.forms.assignsFromText = AssignsFromText(*f);
      s.forms.assignsInteger = AssignsInteger(*f);
      s.forms.assignsLong = AssignsLong(*f);
      // The bytes are those the wrapper assigns: its own address and size.
      if (s.wrapper->ByteSize() == f->size) {
        s.forms.wholeType = WholeType(*f);
        s.forms.storage = s.forms.wholeType != 0 ? s.wrapper->Address() : nullptr;
      }
    }
  }
  *forms = s.forms;
  return s.wrapper;
}

void FieldWrapperCache::Clear() {
  for (Slot& s : wrappers_) {
    if (s.wrapper != Unmade()) delete s.wrapper;
  }
  std::vector<Slot>().swap(wrappers_);  // Kill leaves nothing allocated
  layout_ = nullptr;
  record_ = nullptr;
  recordSize_ = 0;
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
