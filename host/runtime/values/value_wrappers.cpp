// The value wrappers: raw typed storage, picture strings, plain strings, arrays and whole
// records, and ClassDesc::Field2Ufo, which builds the wrapper of a field of a layout.
#include "runtime/value_wrappers.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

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
  uint8_t type() const { return type_; }
  uint32_t places() const { return places_; }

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
    uint32_t n = KeptLength(formatted, width_);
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

// A GROUP field that knows its direct members, so that a group assigned to a group can go
// member by member. Members are described relative to the group's first byte.
class MembersUfo final : public VarUfo {
 public:
  MembersUfo(char* address, uint32_t size, std::shared_ptr<const std::vector<field_descriptor>> m)
      : address_(address), size_(size), members_(std::move(m)) {}

  void Push() const override { PushStorage(address_, kTypeGroup, 0, size_); }
  void Assign() override { AssignStorage(address_, kTypeGroup, 0, size_); }
  VarUfo* Clone() const override { return new MembersUfo(*this); }
  VarUfo* CloneAt(char* address) const override { return new MembersUfo(address, size_, members_); }
  char* Address() const override { return address_; }
  uint32_t ByteSize() const override { return size_; }
  const std::vector<field_descriptor>& members() const { return *members_; }

 private:
  char* address_;
  uint32_t size_;
  std::shared_ptr<const std::vector<field_descriptor>> members_;
};

// The label without a prefix (up to and including its first colon).
std::string_view BareLabel(const char* label) {
  std::string_view l(label);
  size_t colon = l.find(':');
  return colon == std::string_view::npos ? l : l.substr(colon + 1);
}

bool SameLabel(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The direct members of a group wrapper, each with its label; empty for anything else. A
// member's wrapper stands where it stands inside the group's storage.
struct Member {
  std::string label;
  std::unique_ptr<VarUfo> wrapper;
};

std::vector<Member> MembersOf(const VarUfo& w) {
  std::vector<Member> out;
  if (auto* g = dynamic_cast<const MembersUfo*>(&w)) {
    for (const field_descriptor& f : g->members()) {
      out.push_back({std::string(BareLabel(f.label)),
                     std::unique_ptr<VarUfo>(WrapperOfField(f, w.Address()))});
    }
  } else if (auto* record = dynamic_cast<const GroupUfo*>(&w)) {
    auto* r = const_cast<GroupUfo*>(record);
    uint32_t count = r->NFields();
    for (uint32_t n = 1; n <= count; ++n) {
      const field_descriptor* f = r->FieldDesc(n);
      if (f == nullptr) break;
      field_descriptor copy = *f;
      out.push_back({std::string(BareLabel(f->label)), nullptr});
      out.back().wrapper.reset(WrapperOfField(copy, w.Address()));
      if (copy.type == kTypeGroup) n += copy.memberCount;  // its members are not the record's
    }
  }
  // A member whose wrapper could not be made cannot take part.
  std::vector<Member> usable;
  for (Member& m : out) {
    if (m.wrapper) usable.push_back(std::move(m));
  }
  return usable;
}

}  // namespace

void ClearValue(VarUfo& target) {
  uint32_t count = target.ElementCount();
  if (count > 0) {
    for (uint32_t i = 1; i <= count; ++i) {
      std::unique_ptr<VarUfo> element(target.Element(i));
      if (element) ClearValue(*element);
    }
    return;
  }
  std::vector<Member> members = MembersOf(target);
  if (!members.empty()) {
    for (Member& m : members) ClearValue(*m.wrapper);
    return;
  }
  Vrk$PushString("", 0);
  target.Assign();
}

void AssignValue(VarUfo& target, const VarUfo& source) {
  // Numbers between raw storage go without text where a packed decimal is on either side.
  if (typeid(target) == typeid(MemUfo) && typeid(source) == typeid(MemUfo)) {
    auto& to = static_cast<MemUfo&>(target);
    const auto& from = static_cast<const MemUfo&>(source);
    if (AssignNumberBetween(to.Address(), to.type(), to.places(), to.ByteSize(), from.Address(),
                            from.type(), from.places(), from.ByteSize())) {
      return;
    }
  }
  uint32_t targetCount = target.ElementCount();
  uint32_t sourceCount = source.ElementCount();
  if (targetCount > 0 && sourceCount > 0) {
    // Element by element over the elements both have; the rest of a wider target is cleared.
    for (uint32_t i = 1; i <= targetCount; ++i) {
      std::unique_ptr<VarUfo> to(target.Element(i));
      if (!to) continue;
      std::unique_ptr<VarUfo> from(i <= sourceCount ? source.Element(i) : nullptr);
      if (from) {
        AssignValue(*to, *from);
      } else {
        ClearValue(*to);
      }
    }
    return;
  }
  std::vector<Member> to = MembersOf(target);
  std::vector<Member> from = to.empty() ? std::vector<Member>() : MembersOf(source);
  if (!to.empty() && !from.empty()) {
    // Member by member where the labels match; without a single match the bytes are copied.
    std::vector<std::pair<VarUfo*, const VarUfo*>> pairs;
    for (Member& t : to) {
      const VarUfo* match = nullptr;
      for (const Member& f : from) {
        if (SameLabel(t.label, f.label)) {
          match = f.wrapper.get();
          break;
        }
      }
      pairs.emplace_back(t.wrapper.get(), match);
    }
    bool any = false;
    for (auto& p : pairs) any = any || p.second != nullptr;
    if (any) {
      for (auto& [t, f] : pairs) {
        if (f != nullptr) {
          AssignValue(*t, *f);
        } else {
          ClearValue(*t);
        }
      }
      return;
    }
  }
  source.Push();
  target.Assign();
}

VarUfo* WrapperOfField(const field_descriptor& f, char* record,
                       std::shared_ptr<const std::vector<field_descriptor>> members) {
  if (record == nullptr) return nullptr;
  char* address = record + f.offset;
  VarUfo* w = nullptr;
  uint32_t pictureWidth = f.picture[0] != '\0' ? PictureWidth(f.picture) : 0;
  if (pictureWidth != 0 && pictureWidth <= f.size) {
    w = new PictureUfo(address, f.picture, pictureWidth);
  } else if (f.type == kTypeGroup && members != nullptr && !members->empty()) {
    w = new MembersUfo(address, f.size, members);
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
  std::string_view value = host::PopView();  // readable until the next push
  uint32_t n = host::KeptLength(value, size_);
  std::memmove(buffer_, value.data(), n);
  std::memset(buffer_ + n, ' ', size_ - n);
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
  const field_descriptor* found = FieldDesc(n);
  if (found == nullptr) return nullptr;
  field_descriptor f = *found;
  std::shared_ptr<std::vector<field_descriptor>> members;
  if (f.type == kTypeGroup && f.memberCount > 0) {
    // The direct members, placed relative to the group (one element of it, for an array).
    members = std::make_shared<std::vector<field_descriptor>>();
    for (uint32_t m = n + 1; m <= n + f.memberCount; ++m) {
      const field_descriptor* member = FieldDesc(m);
      if (member == nullptr) break;
      field_descriptor copy = *member;
      copy.offset -= f.offset;
      members->push_back(copy);
      if (copy.type == kTypeGroup) m += copy.memberCount;
    }
    // A member of a group is laid out in the group's storage; one that is not cannot take part.
    for (const field_descriptor& m : *members) {
      if (m.offset > f.size) {
        members.reset();
        break;
      }
    }
  }
  return host::WrapperOfField(f, static_cast<char*>(record), members);
}
