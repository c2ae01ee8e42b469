// Flattening a record layout into its columns.
#include "host/drivers/text/record_columns.h"

#include "host/runtime/values/storage_types.h"
#include "runtime/class_descriptor.h"

namespace host::text {
namespace {

uint64_t ElementCount(const field_descriptor& f) {
  uint64_t n = 1;
  for (int i = 0; i < f.dimensionCount; ++i) n *= f.dimensions[i] ? f.dimensions[i] : 1;
  return n;
}

// "[i]" or "[i,j]" for element e (0-based, last dimension fastest) of a field.
std::string Subscript(const field_descriptor& f, uint64_t e) {
  if (f.dimensionCount == 0) return "";
  std::vector<uint64_t> index(static_cast<size_t>(f.dimensionCount));
  for (int i = f.dimensionCount - 1; i >= 0; --i) {
    uint64_t d = f.dimensions[i] ? f.dimensions[i] : 1;
    index[static_cast<size_t>(i)] = e % d + 1;
    e /= d;
  }
  std::string s = "[";
  for (size_t i = 0; i < index.size(); ++i) s += (i ? "," : "") + std::to_string(index[i]);
  return s + "]";
}

class Walker {
 public:
  Walker(ClassDesc& layout, uint32_t recordSize, std::vector<RecordColumn>* out,
         std::string* problem)
      : layout_(layout), recordSize_(recordSize), out_(out), problem_(problem) {}

  // Walks the members of the group at field number g (0: the record), shifted by delta bytes,
  // each member's name followed by suffix. Answers false on a fault.
  bool Members(uint32_t g, uint64_t delta, const std::string& suffix) {
    const field_descriptor* group = layout_.FieldDesc(g);
    if (group == nullptr) return Fail("the record layout cannot be read");
    // The record's own entry counts no members: every field belongs to it.
    uint32_t last = g == 0 ? layout_.NFields() : g + group->memberCount;
    uint64_t end = group->offset;  // the first byte that no member has covered yet
    for (uint32_t n = g + 1; n <= last;) {
      const field_descriptor* f = layout_.FieldDesc(n);
      if (f == nullptr) return Fail("the record layout cannot be read");
      uint32_t next = n + 1 + (f->type == kTypeGroup ? f->memberCount : 0);
      uint64_t count = ElementCount(*f);
      uint64_t total = count * f->size;
      if (f->offset < end) {  // laid over another field
        n = next;
        continue;
      }
      end = static_cast<uint64_t>(f->offset) + total;
      if (delta + end > recordSize_) {
        return Fail(std::string("the field ") + f->label + " lies outside the record");
      }
      // Copy what is needed: the descriptor stays valid only until the next FieldDesc.
      field_descriptor field = *f;
      for (uint64_t e = 0; e < count; ++e) {
        std::string name = field.label + Subscript(field, e) + suffix;
        uint64_t at = delta + field.offset + e * field.size;
        if (field.type == kTypeGroup) {
          if (!Members(n, at - field.offset, Subscript(field, e) + suffix)) return false;
          continue;
        }
        if (!host::IsKnownStorageType(field.type)) {
          return Fail(std::string("the field ") + field.label +
                      " has a type this driver cannot keep");
        }
        RecordColumn c;
        c.name = name;
        c.offset = static_cast<uint32_t>(at);
        c.size = field.size;
        c.places = field.places;
        c.type = field.type;
        out_->push_back(std::move(c));
      }
      n = next;
    }
    return true;
  }

 private:
  bool Fail(const std::string& text) {
    *problem_ = text;
    return false;
  }

  ClassDesc& layout_;
  uint32_t recordSize_;
  std::vector<RecordColumn>* out_;
  std::string* problem_;
};

}  // namespace

bool IsStringType(uint8_t type) {
  return type == kTypeString || type == kTypeCstring || type == kTypePstring;
}

bool RecordColumnsOf(const uint8_t* typeBlock, uint32_t recordSize,
                     std::vector<RecordColumn>* columns, std::string* problem) {
  columns->clear();
  problem->clear();
  if (typeBlock == nullptr) {
    *problem = "the file has no record layout";
    return false;
  }
  ClassDesc layout(typeBlock, 0);
  Walker walker(layout, recordSize, columns, problem);
  return walker.Members(0, 0, "");
}

}  // namespace host::text
