// The value wrappers: raw typed storage, picture strings, plain strings, arrays and whole
// records, and ClassDesc::Field2Ufo, which builds the wrapper of a field of a layout.
#include "runtime/value_wrappers.h"

#include <cstring>
#include <string>

#include "host/runtime/pictures.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/values/field_wrappers.h"
#include "host/runtime/values/storage_types.h"
#include "runtime/file_blocks.h"
#include "runtime/value_stack.h"

namespace host {
namespace {

// Raw storage of one run-time type.
class MemUfo final : public VarUfo {
 public:
  MemUfo(char* address, uint8_t type, uint32_t places, uint32_t size)
      : address_(address), type_(type), places_(places), size_(size) {}

  void Push() const override { PushStorage(address_, type_, places_, size_); }
  void Assign() override { AssignStorage(address_, type_, places_, size_); }
  bool Number(double* value) const override {
    return StorageNumber(address_, type_, places_, size_, value);
  }
  VarUfo* Clone() const override { return new MemUfo(*this); }
  VarUfo* CloneAt(char* address) const override {
    return new MemUfo(address, type_, places_, size_);
  }
  char* Address() const override { return address_; }
  uint32_t ByteSize() const override { return size_; }

 private:
  char* address_;
  uint8_t type_;
  uint32_t places_;
  uint32_t size_;
};

// A string that holds its value formatted through a picture. Assigning reads the value (a
// plain number or text in the picture's form) and stores it formatted; pushing gives the text.
class PictureUfo final : public VarUfo {
 public:
  PictureUfo(char* address, std::string picture, uint32_t width)
      : address_(address), picture_(std::move(picture)), width_(width) {}

  void Push() const override { Vrk$PushString(address_, width_); }
  void Assign() override {
    std::string value = PopBytes();
    std::string formatted = FormatPicture(picture_, value);
    // The picture's width may exceed the storage (a layout that declared less): cut to it.
    uint32_t n = formatted.size() < width_ ? static_cast<uint32_t>(formatted.size()) : width_;
    std::memcpy(address_, formatted.data(), n);
    std::memset(address_ + n, ' ', width_ - n);
  }
  bool Number(double* value) const override {
    if (!IsNumericPicture(picture_)) return false;
    std::string plain;
    *value = DeformatPicture(picture_, std::string_view(address_, width_), &plain)
                 ? TextToReal(plain)
                 : 0;
    return true;
  }
  VarUfo* Clone() const override { return new PictureUfo(*this); }
  VarUfo* CloneAt(char* address) const override {
    return new PictureUfo(address, picture_, width_);
  }
  char* Address() const override { return address_; }
  uint32_t ByteSize() const override { return width_; }

 private:
  char* address_;
  std::string picture_;
  uint32_t width_;
};

}  // namespace

VarUfo* WrapperOfField(const field_descriptor& f, char* record) {
  if (record == nullptr) return nullptr;
  char* address = record + f.offset;
  VarUfo* w = nullptr;
  uint32_t pictureWidth = f.picture[0] != '\0' ? PictureWidth(f.picture) : 0;
  if (pictureWidth != 0 && pictureWidth <= f.size) {
    w = new PictureUfo(address, f.picture, pictureWidth);
  } else {
    w = Vrk$Mem2Ufo(address, f.type, f.places, f.size, 0);
  }
  if (w == nullptr) return nullptr;
  for (int d = f.dimensionCount; d-- > 0;) w = new ArrayUfo(w, f.dimensions[d], 0);
  return w;
}

}  // namespace host

// ---- VarUfo ----

VarUfo::~VarUfo() = default;
uint32_t VarUfo::ElementCount() const { return 0; }
VarUfo* VarUfo::Element(uint32_t) const { return nullptr; }
bool VarUfo::Number(double*) const { return false; }

// ---- StringUfo ----

StringUfo::StringUfo(char* buffer, uint32_t size, int32_t) : buffer_(buffer), size_(size) {}

void StringUfo::Push() const { Vrk$PushString(buffer_, buffer_ ? size_ : 0); }

void StringUfo::Assign() {
  if (buffer_ == nullptr) {
    Vrk$STACKpop();
    return;
  }
  Vrk$PopString(buffer_, size_);
}

VarUfo* StringUfo::Clone() const { return new StringUfo(buffer_, size_, 0); }
VarUfo* StringUfo::CloneAt(char* address) const { return new StringUfo(address, size_, 0); }

// ---- ArrayUfo ----

ArrayUfo::ArrayUfo(VarUfo* inner, uint32_t count, int32_t)
    : inner_(inner), count_(inner ? count : 0) {}

ArrayUfo::~ArrayUfo() { delete inner_; }

VarUfo* ArrayUfo::Element(uint32_t i) const {
  if (i == 0 || i > count_) return nullptr;
  return inner_->CloneAt(inner_->Address() + static_cast<size_t>(i - 1) * inner_->ByteSize());
}

char* ArrayUfo::Address() const { return inner_ ? inner_->Address() : nullptr; }

uint32_t ArrayUfo::ByteSize() const {
  if (inner_ == nullptr) return 0;
  uint64_t total = static_cast<uint64_t>(inner_->ByteSize()) * count_;
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

void ArrayUfo::Push() const { Vrk$PushString(Address(), Address() ? ByteSize() : 0); }

void ArrayUfo::Assign() {
  std::string value = host::PopBytes();
  for (uint32_t i = 1; i <= count_; ++i) {
    VarUfo* element = Element(i);
    host::PushBytes(value);
    element->Assign();
    delete element;
  }
}

VarUfo* ArrayUfo::Clone() const {
  return new ArrayUfo(inner_ ? inner_->Clone() : nullptr, count_, 0);
}

VarUfo* ArrayUfo::CloneAt(char* address) const {
  return new ArrayUfo(inner_ ? inner_->CloneAt(address) : nullptr, count_, 0);
}

// ---- GroupUfo ----

GroupUfo::GroupUfo(void* record, const uint8_t* typeBlock, int32_t)
    : record_(static_cast<char*>(record)), typeBlock_(typeBlock), layout_(typeBlock, 1) {}

GroupUfo::~GroupUfo() = default;

uint32_t GroupUfo::NFields() { return layout_.NFields(); }
const field_descriptor* GroupUfo::FieldDesc(uint32_t n) { return layout_.FieldDesc(n); }

uint32_t GroupUfo::ByteSize() const {
  const field_descriptor* record = layout_.FieldDesc(0);
  return record_ != nullptr && record != nullptr ? record->size : 0;
}

void GroupUfo::Push() const { Vrk$PushString(record_, ByteSize()); }

void GroupUfo::Assign() {
  if (ByteSize() == 0) {
    Vrk$STACKpop();
    return;
  }
  Vrk$PopString(record_, ByteSize());
}

VarUfo* GroupUfo::Clone() const { return new GroupUfo(record_, typeBlock_, 0); }
VarUfo* GroupUfo::CloneAt(char* address) const { return new GroupUfo(address, typeBlock_, 0); }

// ---- Constructors of the run-time ----

extern "C" VarUfo* Vrk$Mem2Ufo(void* address, uint8_t type, uint32_t places, uint32_t size,
                               int32_t) {
  if (address == nullptr || !host::IsKnownStorageType(type)) return nullptr;
  uint32_t fixed = Vrk$TypeSize(type);
  // A simple type always takes its own size; storage declared smaller cannot hold it.
  if (fixed != 0 && size != 0 && size < fixed) return nullptr;
  return new host::MemUfo(static_cast<char*>(address), type, places, host::StorageSize(type, size));
}

extern "C" VarUfo* Vrk$Picture2Ufo(void* address, const char* picture, int32_t) {
  if (address == nullptr || picture == nullptr) return nullptr;
  uint32_t width = host::PictureWidth(picture);
  if (width == 0) return nullptr;
  return new host::PictureUfo(static_cast<char*>(address), picture, width);
}

VarUfo* ClassDesc::Field2Ufo(uint32_t n, void* record, int32_t) {
  const field_descriptor* f = FieldDesc(n);
  if (f == nullptr) return nullptr;
  return host::WrapperOfField(*f, static_cast<char*>(record));
}
