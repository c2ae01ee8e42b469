// class_descriptor (the layout writer and reader) and ClassDesc (a descriptor with a buffer of
// its own). Every byte is written and read through the virtual operations, so that a subclass
// can put the block where it likes. While a layout is written the descriptor also keeps the
// fields it has declared, so FieldNum and FieldDesc answer during writing as well as after
// reading.
#include "host/runtime/type_block.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/runtime/pictures.h"
#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"
#include "runtime/value_stack.h"

// Builds a record layout in memory and as bytes side by side, and rebuilds the in-memory form from
// such bytes. Writing runs from setup through a StartGroup for the record, the fields and nested
// groups, a matching EndGroup for each group, and finally EndDeclaration. AddArray and OverField
// come before the field or group they apply to, since they only leave pending values here. Sizes
// and counts known late are patched in afterwards, which is why positions are remembered. Reading
// fills the same field list, so the lookups work alike in both directions.
struct LayoutState {
  std::vector<field_descriptor> fields;  // field 0 is the record

  // Writing.
  struct Frame {
    uint32_t field;    // the group's field number (0 for the record)
    uint32_t start;    // offset where the group starts
    uint32_t running;  // offset of the next field that does not overlay
    uint32_t extent;   // furthest byte reached, overlays included
    bool overlays;     // the group itself overlays an earlier field
  };
  std::vector<Frame> frames;
  std::vector<uint32_t> entryPositions;  // where each field's entry starts in the block
  std::vector<uint32_t> pendingDimensions;
  // 0 means no overlay is pending; that is free to use because field 0 is the record.
  uint32_t pendingOver = 0;
  // Keeps the first fault found while writing; later ones do not replace it, and EndDeclaration
  // reports it.
  int32_t fault = 0;
  bool writing = false;

  // FieldNum's index: upper-cased label to the first field that has it.
  std::unordered_map<std::string, uint32_t> labelIndex;
  // Cleared whenever the field list changes, so that the next FieldNum rebuilds the index.
  bool indexed = false;
};

namespace host {

uint32_t TypeBlockLength(const uint8_t* block) {
  if (block == nullptr) return 0;
  if (block[0] != kTypeBlockMagic0 || block[1] != kTypeBlockMagic1 ||
      block[2] != kTypeBlockVersion) {
    return 0;
  }
  uint32_t length;
  // Copied out with memcpy because the block may start at any address, aligned or not.
  std::memcpy(&length, block + 4, 4);
  return length >= kTypeBlockHeaderSize ? length : 0;
}

}  // namespace host

namespace {

std::string Upper(const char* text) {
  std::string s(text ? text : "");
  // The cast to unsigned char is needed: toupper is undefined for the negative values a plain char
  // can have.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void CopyBounded(char* destination, size_t capacity, const char* text, size_t limit) {
  // Reserves one byte of the capacity for the terminator, so longer text is cut and null text
  // becomes an empty string. The capacity must be at least 1, or the subtraction would wrap.
  size_t n = text ? std::min(std::strlen(text), std::min(limit, capacity - 1)) : 0;
  if (n) std::memcpy(destination, text, n);
  destination[n] = '\0';
}

const char* WithoutPictureMark(const char* picture) {
  // Both spellings end up stored alike: "@n8" and "n8" give "n8".
  if (picture != nullptr && picture[0] == '@') return picture + 1;
  return picture;
}

}  // namespace

// ---- class_descriptor: the virtual operations ----

class_descriptor::class_descriptor() : state_(new LayoutState) {}

class_descriptor::~class_descriptor() { delete state_; }

class_descriptor* class_descriptor::type_control(int32_t) { return this; }
void class_descriptor::free_mem(void* p) { std::free(p); }
uint8_t class_descriptor::get_byte() { return 0; }
// Asks for at least one byte, since malloc(0) may return null and look like a failed allocation.
void* class_descriptor::get_mem(uint32_t size) { return std::malloc(size ? size : 1); }
void class_descriptor::position(uint32_t) {}
void class_descriptor::positionr(int32_t) {}
void class_descriptor::put_byte(uint8_t) {}

void class_descriptor::put_char(char c) {
  Vrk$PushString(&c, 1);
  Vrk$StackTYPE();
}

void class_descriptor::put_newline() {
  put_char(13);
  put_char(10);
}

uint32_t class_descriptor::tell() { return 0; }
uint32_t class_descriptor::type_size(uint8_t type) { return Vrk$TypeSize(type); }

// ---- Writing ----

namespace {

struct Writer {
  class_descriptor* d;
  void U8(uint8_t v) { d->put_byte(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Bytes(const char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) U8(static_cast<uint8_t>(p[i]));
  }
  // Overwrites a 32-bit number at pos and comes back to the end.
  void PatchU32(uint32_t pos, uint32_t v) {
    uint32_t end = d->tell();
    d->position(pos);
    U32(v);
    // The next entry is written wherever the position stands, so leaving it at the patch would
    // overwrite earlier bytes.
    d->position(end);
  }
};

struct Reader {
  class_descriptor* d;
  uint8_t U8() { return d->get_byte(); }
  uint16_t U16() {
    // The low byte is read in a statement of its own because two reads within one expression could
    // run in either order.
    uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
    return v;
  }
};

// Byte position of the size member inside an entry with d dimensions.
uint32_t SizeMemberOffset(uint32_t dimensions) { return 2 + 4 * dimensions + 4; }

}  // namespace

void class_descriptor::setup(uint8_t mode, uint8_t reset) {
  if (reset) {
    delete state_;
    state_ = new LayoutState;
    position(0);
  }
  state_->writing = mode != 0;
  if (!state_->writing) return;
  Writer w{this};
  // The header fills offsets 0 to 11, and EndDeclaration patches its numbers at the fixed offsets
  // 4 and 8. Writing therefore has to begin at position 0, which a reset sees to.
  w.U8(host::kTypeBlockMagic0);
  w.U8(host::kTypeBlockMagic1);
  w.U8(host::kTypeBlockVersion);
  w.U8(0);
  w.U32(0);  // length, patched by EndDeclaration
  w.U32(0);  // field count, patched by EndDeclaration
}

namespace {

// Declares one field (or group) at the current frame and writes its entry. Returns its number.
uint32_t DeclareField(class_descriptor* d, LayoutState* s, uint8_t type, uint32_t size,
                      const char* label, uint32_t places, const char* picture,
                      const char* attributes, bool* overlays) {
  field_descriptor f{};
  CopyBounded(f.label, sizeof f.label, label, host::kMaxLabelLength);
  CopyBounded(f.picture, sizeof f.picture, WithoutPictureMark(picture), host::kMaxPictureLength);
  f.type = type;
  f.size = size;
  f.places = places;
  uint32_t dims = static_cast<uint32_t>(s->pendingDimensions.size());
  // Dimensions past the limit are dropped and the fault noted; the field is still declared with
  // the first ones.
  if (dims > host::kMaxDimensions) {
    if (!s->fault) s->fault = kTypeControlTooManyDimensions;
    dims = host::kMaxDimensions;
  }
  f.dimensionCount = static_cast<int8_t>(dims);
  for (uint32_t i = 0; i < dims; ++i) f.dimensions[i] = s->pendingDimensions[i];
  // Pending dimensions belong to one field; left in place they would also apply to the next.
  s->pendingDimensions.clear();

  *overlays = false;
  if (s->frames.empty()) {
    f.offset = 0;  // the record itself
  } else if (s->pendingOver != 0) {
    // The overlaid field must already be declared.
    if (s->pendingOver < s->fields.size()) {
      // An overlay shares the start of the earlier field, whichever group that field is in.
      f.offset = s->fields[s->pendingOver].offset;
      *overlays = true;
    } else {
      // A number not declared yet cannot be overlaid, so the field is placed as an ordinary one
      // after noting the fault.
      if (!s->fault) s->fault = kTypeControlBadOverlay;
      f.offset = s->frames.back().running;
    }
  } else {
    f.offset = s->frames.back().running;
  }
  s->pendingOver = 0;

  // The field's number is its index in both fields and entryPositions; each gets one element per
  // declaration and they must stay in step.
  uint32_t number = static_cast<uint32_t>(s->fields.size());
  s->fields.push_back(f);
  s->indexed = false;

  Writer w{d};
  // Taken before the entry's first byte, so that EndGroup can find the entry again.
  s->entryPositions.push_back(d->tell());
  w.U8(f.type);
  w.U8(static_cast<uint8_t>(dims));
  for (uint32_t i = 0; i < dims; ++i) w.U32(f.dimensions[i]);
  w.U32(f.offset);
  w.U32(f.size);
  w.U32(f.places);
  // The member count; EndGroup fills it in for a group, and for other fields it stays 0.
  w.U32(0);
  uint32_t labelLength = static_cast<uint32_t>(std::strlen(f.label));
  w.U8(static_cast<uint8_t>(labelLength));
  w.Bytes(f.label, labelLength);
  uint32_t pictureLength = static_cast<uint32_t>(std::strlen(f.picture));
  w.U8(static_cast<uint8_t>(pictureLength));
  w.Bytes(f.picture, pictureLength);
  uint32_t attributesLength = attributes ? static_cast<uint32_t>(std::strlen(attributes)) : 0;
  // The length is stored in 16 bits, so longer attributes are cut to keep the length and the bytes
  // that follow it in agreement.
  if (attributesLength > 65535) attributesLength = 65535;
  w.U16(static_cast<uint16_t>(attributesLength));
  w.Bytes(attributes, attributesLength);
  return number;
}

uint32_t ElementCount(const field_descriptor& f) {
  uint64_t n = 1;
  // A dimension of 0 counts as 1, and a field without dimensions has one element: 3 by 4 gives 12.
  for (int i = 0; i < f.dimensionCount; ++i) n *= f.dimensions[i] ? f.dimensions[i] : 1;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// Advances the current frame past a field of total bytes at offset.
void Place(LayoutState* s, uint32_t offset, uint64_t total, bool overlays) {
  LayoutState::Frame& frame = s->frames.back();
  // Added in 64 bits so that a layout too large for 32 bits is held at the maximum and does not
  // wrap to a small offset.
  uint64_t end = offset + total;
  if (end > UINT32_MAX) end = UINT32_MAX;
  // An overlay widens the group without moving the next field. With a 4-byte field at 0 and a
  // 10-byte overlay on it, running stays 4 and extent becomes 10, so EndGroup makes the group 10
  // bytes.
  if (!overlays) frame.running = static_cast<uint32_t>(end);
  frame.extent = std::max(frame.extent, static_cast<uint32_t>(end));
}

}  // namespace

// Declares the group with size 0 and opens a frame at the offset DeclareField chose. Members
// continue from that offset, so their offsets count from the start of the record, not of the
// group. The first group opened is the record.
void class_descriptor::StartGroup(const char* label, const char* attributes) {
  bool overlays = false;
  uint32_t number =
      DeclareField(this, state_, kTypeGroup, 0, label, 0, nullptr, attributes, &overlays);
  uint32_t start = state_->fields[number].offset;
  state_->frames.push_back({number, start, start, start, overlays});
}

void class_descriptor::EndGroup() {
  LayoutState* s = state_;
  if (s->frames.empty()) {
    if (!s->fault) s->fault = kTypeControlUnbalancedGroups;
    return;
  }
  // Dimensions or an overlay were given but no field followed. They are dropped here, or they
  // would attach to whatever is declared after the group.
  if (!s->pendingDimensions.empty() || s->pendingOver != 0) {
    if (!s->fault) s->fault = kTypeControlBadField;
    s->pendingDimensions.clear();
    s->pendingOver = 0;
  }
  LayoutState::Frame frame = s->frames.back();
  // Popped before Place is called, so that Place advances the enclosing group and not the one that
  // just ended.
  s->frames.pop_back();
  field_descriptor& group = s->fields[frame.field];
  group.size = std::max(frame.running, frame.extent) - frame.start;
  // Counts everything declared since the group, nested members included: for group 2 with 6 fields
  // in the list, 6 - 1 - 2 = 3, namely fields 3, 4 and 5.
  group.memberCount = static_cast<uint32_t>(s->fields.size()) - 1 - frame.field;
  Writer w{this};
  uint32_t entry = s->entryPositions[frame.field];
  // Without dimensions the size lies 6 bytes into the entry. The decimal places follow it, which
  // puts the member count 8 bytes after the size.
  uint32_t sizeAt = entry + SizeMemberOffset(static_cast<uint32_t>(group.dimensionCount));
  w.PatchU32(sizeAt, group.size);
  w.PatchU32(sizeAt + 8, group.memberCount);
  if (!s->frames.empty()) {
    // The stored size is that of one element, so the enclosing group advances by all elements: a
    // 10-byte group with dimension 3 takes 30 bytes.
    Place(s, group.offset, static_cast<uint64_t>(group.size) * ElementCount(group), frame.overlays);
  }
}

// Call once per dimension, first dimension first, before the field or group that is to have them.
void class_descriptor::AddArray(uint32_t size) { state_->pendingDimensions.push_back(size); }

void class_descriptor::OverField(uint32_t field) { state_->pendingOver = field; }

void class_descriptor::AddSimple(uint8_t type, const char* label, const char* attributes) {
  // Sizes come from the type alone here. A type without a fixed size gives 0, which is noted as a
  // fault, though the field is still declared.
  uint32_t size = type_size(type);
  if (size == 0 && !state_->fault) state_->fault = kTypeControlBadField;
  AddField(type, size, label, 0, nullptr, attributes);
}

void class_descriptor::AddField(uint8_t type, uint32_t size, const char* label, uint32_t places,
                                const char* picture, const char* attributes) {
  LayoutState* s = state_;
  if (s->frames.empty()) {
    // A field outside the record group.
    if (!s->fault) s->fault = kTypeControlUnbalancedGroups;
    // No field is declared, so what was pending for it must go too.
    s->pendingDimensions.clear();
    s->pendingOver = 0;
    return;
  }
  bool isString = type == kTypeString || type == kTypeCstring || type == kTypePstring;
  if (size == 0 && isString && picture != nullptr && picture[0] != '\0') {
    // A string declared with a picture and no size takes the picture's width, so @s20 gives 20
    // bytes. A picture that cannot be read leaves the size 0.
    size = host::PictureWidth(picture);
  }
  bool overlays = false;
  uint32_t number =
      DeclareField(this, s, type, size, label, places, picture, attributes, &overlays);
  // Read back from the list because DeclareField decides the offset.
  const field_descriptor& f = s->fields[number];
  Place(s, f.offset, static_cast<uint64_t>(f.size) * ElementCount(f), overlays);
}

void class_descriptor::EndDeclaration() {
  LayoutState* s = state_;
  if (!s->frames.empty() && !s->fault) s->fault = kTypeControlUnbalancedGroups;
  // Groups still open are abandoned, not ended, so their entries keep size and member count 0.
  s->frames.clear();
  if (s->fields.empty()) {
    // Nothing was declared: an empty record.
    if (!s->fault) s->fault = kTypeControlUnbalancedGroups;
  }
  Writer w{this};
  // The position is the end of the block here, because each patch returns to where it began.
  uint32_t length = tell();
  w.PatchU32(4, length);
  // The record is left out of the count: a record with 3 fields makes a list of 4 and stores 3.
  w.PatchU32(8, s->fields.empty() ? 0 : static_cast<uint32_t>(s->fields.size()) - 1);
  // The outcome is reported for sound and faulty layouts alike, after the header has been patched.
  type_control(s->fault ? s->fault : kTypeControlSound);
}

// ---- Reading ----

int32_t class_descriptor::read_field_descriptor(field_descriptor* fd) {
  Reader r{this};
  // Starts zeroed, which also terminates the label and picture, as their bytes are stored without
  // a terminator. The caller's descriptor is filled only once the whole entry has been read.
  field_descriptor f{};
  f.type = r.U8();
  uint32_t dims = r.U8();
  // The byte can say up to 255, so it is checked before it drives writes into the dimension array;
  // the label and picture lengths are checked for the same reason.
  if (dims > host::kMaxDimensions) return 0;
  f.dimensionCount = static_cast<int8_t>(dims);
  for (uint32_t i = 0; i < dims; ++i) f.dimensions[i] = r.U32();
  f.offset = r.U32();
  f.size = r.U32();
  f.places = r.U32();
  f.memberCount = r.U32();
  uint32_t labelLength = r.U8();
  if (labelLength > host::kMaxLabelLength) return 0;
  for (uint32_t i = 0; i < labelLength; ++i) f.label[i] = static_cast<char>(r.U8());
  uint32_t pictureLength = r.U8();
  if (pictureLength > host::kMaxPictureLength) return 0;
  for (uint32_t i = 0; i < pictureLength; ++i) f.picture[i] = static_cast<char>(r.U8());
  uint32_t attributesLength = r.U16();
  // The descriptor does not take the attributes; they are stepped over to reach the next entry.
  positionr(static_cast<int32_t>(attributesLength));
  *fd = f;
  return 1;
}

void class_descriptor::ReadLayout() {
  LayoutState* s = state_;
  s->fields.clear();
  s->indexed = false;
  Reader r{this};
  // Values in a braced list are evaluated left to right, so the four reads happen in order.
  uint8_t header[4] = {r.U8(), r.U8(), r.U8(), r.U8()};
  uint32_t length = r.U32();
  uint32_t count = r.U32();
  if (header[0] != host::kTypeBlockMagic0 || header[1] != host::kTypeBlockMagic1 ||
      header[2] != host::kTypeBlockVersion || length < host::kTypeBlockHeaderSize) {
    type_control(kTypeControlBadBlock);
    return;
  }
  // Each entry takes at least 16 bytes; a count the length cannot hold is a broken block.
  if (count >= (length - host::kTypeBlockHeaderSize) / 16) {
    type_control(kTypeControlBadBlock);
    return;
  }
  for (uint32_t i = 0; i <= count; ++i) {
    field_descriptor f;
    // Reading past the end yields zeros but still moves the position, so an entry that overruns
    // the block shows up in this comparison.
    if (!read_field_descriptor(&f) || tell() > length) {
      // A broken entry discards those already read, so callers see no partial layout.
      s->fields.clear();
      type_control(kTypeControlBadBlock);
      return;
    }
    s->fields.push_back(f);
  }
}

uint32_t class_descriptor::NFields() {
  // Gives 0 both for no layout at all and for a record without fields; FieldDesc(0) tells them
  // apart, being null for the first.
  return state_->fields.empty() ? 0 : static_cast<uint32_t>(state_->fields.size()) - 1;
}

const field_descriptor* class_descriptor::FieldDesc(uint32_t n) {
  if (n >= state_->fields.size()) return nullptr;
  // Points into the field list, so it must not be kept across a further declaration, a reset or
  // another read.
  return &state_->fields[n];
}

uint32_t class_descriptor::FieldNum(const char* label) {
  if (label == nullptr || label[0] == '\0') return 0;
  LayoutState* s = state_;
  if (!s->indexed) {
    s->labelIndex.clear();
    // Starts at 1 to leave out the record, so that an answer of 0 can mean that no field has the
    // label.
    for (uint32_t i = 1; i < s->fields.size(); ++i) {
      s->labelIndex.emplace(Upper(s->fields[i].label), i);  // keeps the first of equal labels
    }
    s->indexed = true;
  }
  auto it = s->labelIndex.find(Upper(label));
  return it == s->labelIndex.end() ? 0 : it->second;
}

// ---- ClassDesc ----

ClassDesc::ClassDesc(const uint8_t* typeBlock, uint8_t)
    : buffer_(const_cast<uint8_t*>(typeBlock)),
      capacity_(host::TypeBlockLength(typeBlock)),
      position_(0),
      owns_(false) {
  // Covers a null block as well as an unsound header, but only the latter is reported.
  if (capacity_ == 0) {
    buffer_ = nullptr;
    if (typeBlock != nullptr) type_control(kTypeControlBadBlock);
    return;
  }
  // Inside a constructor, virtual calls reach ClassDesc's own versions, so overrides in a class
  // derived from it are not used for this read.
  ReadLayout();
}

ClassDesc::ClassDesc(uint8_t mode, uint8_t reset)
    : buffer_(nullptr), capacity_(0), position_(0), owns_(true) {
  // No buffer exists yet; put_byte allocates it when the first header byte is written.
  setup(mode, reset);
}

ClassDesc::~ClassDesc() {
  // A block passed in for reading stays the caller's to release; only a buffer grown by put_byte
  // is freed.
  if (owns_) std::free(buffer_);
}

uint8_t ClassDesc::get_byte() {
  if (buffer_ == nullptr || position_ >= capacity_) {
    // Advances even without data, which is how ReadLayout notices a block that ends too early.
    ++position_;
    return 0;
  }
  return buffer_[position_++];
}

void ClassDesc::position(uint32_t p) { position_ = p; }
void ClassDesc::positionr(int32_t delta) { position_ += static_cast<uint32_t>(delta); }
uint32_t ClassDesc::tell() { return position_; }

void ClassDesc::put_byte(uint8_t b) {
  if (!owns_) return;  // a block being read is never written
  if (position_ >= capacity_) {
    // Starts at 256 bytes and doubles from there, so a long layout needs few reallocations.
    uint32_t grown = std::max<uint32_t>(256, capacity_ * 2);
    while (grown <= position_) grown *= 2;
    // Kept apart from buffer_ because a failed realloc leaves the old memory allocated, and the
    // destructor still has to free it.
    uint8_t* buffer = static_cast<uint8_t*>(std::realloc(buffer_, grown));
    if (buffer == nullptr) return;
    // realloc leaves the added part unset; zeroing it gives bytes skipped by a forward position a
    // defined value.
    std::memset(buffer + capacity_, 0, grown - capacity_);
    buffer_ = buffer;
    capacity_ = grown;
  }
  buffer_[position_++] = b;
}

extern "C" uint32_t Vrk$TypeSize(uint8_t type) {
  switch (type) {
    case kTypeByte:
      return 1;
    case kTypeShort:
    case kTypeUshort:
      return 2;
    case kTypeDate:
    case kTypeTime:
    case kTypeLong:
    case kTypeUlong:
    case kTypeSreal:
    case kTypeBfloat4:
      return 4;
    case kTypeReal:
    case kTypeBfloat8:
      return 8;
    // Strings and groups land here: their size depends on the declaration, not on the type.
    default:
      return 0;
  }
}
