// View descriptors, the view driver and the view statements. The driver reads the primary
// file's records through the file's own statements (SET or key order, NEXT), so whatever driver
// the file has, the view sees the same records in the same order; a filter is evaluated over
// the names bound when the record is read.
#include "host/runtime/views/view_driver.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/value_stack.h"
#include "host/runtime/values/packed_decimal.h"
#include "runtime/binding.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/value_stack.h"

// A view_descriptor gathers files and a projection mask in a private block, and
// ViewDesc::YieldBlock turns that content into a shared block for a ViewBlock to point at. Each
// view statement goes through Run, which calls the driver held in the ViewBlock and stores its
// return code as the run-time error. VIEWDRIVER handles the commands: open and set both position
// the primary file, next steps it until a record passes the filter, and set and next need an
// earlier open that succeeded. The filter (firstString) and the order (secondString) are read from
// the ViewBlock when needed, not copied at open.
struct ViewState {
  host::ViewDescriptorBlock block;
};

namespace host {
namespace {

constexpr char kMagic[4] = {'V', 'W', 'D', '1'};

std::vector<std::unique_ptr<ViewDescriptorBlock>>& Descriptors() {
  // Held by pointer, so growth of the vector does not move a block whose address was already
  // handed out.
  static std::vector<std::unique_ptr<ViewDescriptorBlock>> descriptors;
  return descriptors;
}

// Zeroing the whole block matters: YieldBlock compares blocks byte by byte, so unused file slots
// must be equal too.
ViewDescriptorBlock EmptyBlock() {
  ViewDescriptorBlock block;
  std::memset(&block, 0, sizeof block);
  std::memcpy(block.magic, kMagic, sizeof kMagic);
  return block;
}

// Trailing blanks and zero bytes go, but only blanks at the front. The result still points into
// the caller's text.
std::string_view Clip(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  size_t first = 0;
  while (first < s.size() && s[first] == ' ') ++first;
  return s.substr(first);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view TextOf(const CountedString& s) {
  return s.text ? Clip(std::string_view(s.text, s.length)) : std::string_view();
}

// The key of the file named by its label, its label without the prefix, or its NAME.
KeyBlock* KeyNamed(FileBlock* file, std::string_view name) {
  // The first match in key order wins, ignoring case: a label CUS:ByName answers to "cus:byname"
  // and "byname". The name must not be empty, since a key without an external name would match it;
  // Start checks that first.
  for (uint32_t k = 0; file->keys != nullptr && k < file->keyCount; ++k) {
    KeyBlock* key = file->keys[k];
    if (key == nullptr) continue;
    std::string_view label = TextOf(key->label);
    size_t colon = label.find(':');
    if (SameText(label, name) || SameText(TextOf(key->externalName), name) ||
        (colon != std::string_view::npos && SameText(label.substr(colon + 1), name))) {
      return key;
    }
  }
  return nullptr;
}

FileBlock* PrimaryFile(const ViewBlock* view) {
  if (view->files != nullptr && view->files[0] != nullptr) return view->files[0];
  const ViewDescriptorBlock* d = AsViewDescriptor(view->descriptor);
  return d != nullptr && d->fileCount > 0 ? d->files[0] : nullptr;
}

std::string_view StringAt(const char* text) { return text ? Clip(text) : std::string_view(); }

// Starts the view at its first record: key order when the second string names a key.
int32_t Start(ViewBlock* view, FileBlock* file) {
  std::string_view order = StringAt(view->secondString);
  if (!order.empty()) {
    KeyBlock* key = KeyNamed(file, order);
    // An unknown key fails before the file is repositioned, and the record count stays as it was.
    if (key == nullptr) return kErrNotSupported;
    Vrk$FILE_SETk(key);
  } else {
    Vrk$FILE_SET(file);
  }
  int32_t code = Vrk$ERRORCODE();
  if (code == 0) view->runtime8 = 0;
  return code;
}

// Whether the current record passes the filter; the evaluator's error otherwise.
int32_t Passes(const ViewBlock* view, bool* passes) {
  std::string_view filter = StringAt(view->firstString);
  *passes = true;
  if (filter.empty()) return 0;
  Vrk$PushString(filter.data(), static_cast<uint32_t>(filter.size()));
  Vrk$Evaluate();
  // Popped before the error check, so the failing path takes its value off the stack as well.
  std::string result = PopBytes();
  int32_t code = Vrk$ERRORCODE();
  if (code != 0) return code;
  DecimalNumber number;
  *passes = ParseDecimal(result, &number) ? !number.digits.empty() : !Clip(result).empty();
  return 0;
}

int32_t Next(ViewBlock* view, FileBlock* file) {
  for (;;) {
    Vrk$FILE_NEXT(file);
    int32_t code = Vrk$ERRORCODE();
    // The file's own error, such as the one at its end, is what ends a search without a match.
    if (code != 0) return code;
    bool passes = false;
    code = Passes(view, &passes);
    if (code != 0) return code;
    if (passes) {
      ++view->runtime8;
      return 0;
    }
  }
}

using ViewDriverFunction = int32_t (*)(int32_t, ViewBlock*);

void Run(ViewBlock* view, ViewCommand command) {
  ViewDriverFunction driver =
      view != nullptr ? reinterpret_cast<ViewDriverFunction>(view->driver) : nullptr;
  Vrk$seterror(driver != nullptr ? driver(command, view) : kErrFileNotOpen);
}

}  // namespace

const ViewDescriptorBlock* AsViewDescriptor(const void* block) {
  if (block == nullptr) return nullptr;
  // Compares addresses only and does not read through the argument, so a pointer to something else
  // just yields null.
  for (const auto& d : Descriptors()) {
    if (d.get() == block) return d.get();
  }
  return nullptr;
}

size_t ViewDescriptorCount() { return Descriptors().size(); }
void ClearViewDescriptors() { Descriptors().clear(); }

}  // namespace host

// ---- view_descriptor and ViewDesc ----

view_descriptor::view_descriptor() : state_(new ViewState{host::EmptyBlock()}) {}
view_descriptor::~view_descriptor() { delete state_; }

void view_descriptor::file(FileBlock* block) {
  host::ViewDescriptorBlock& b = state_->block;
  if (block == nullptr || b.fileCount >= kViewFileSlots) return;
  b.files[b.fileCount++] = block;
}

void view_descriptor::project_all() {
  host::ViewDescriptorBlock& b = state_->block;
  // Covers the files declared so far: two files set bits 0 and 1, giving 3. A file added later is
  // not included.
  for (uint32_t i = 0; i < b.fileCount; ++i) b.projectedAll |= 1u << i;
}

ViewDesc::ViewDesc(const void* block) {
  if (const host::ViewDescriptorBlock* d = host::AsViewDescriptor(block)) state_->block = *d;
}

ViewDesc::~ViewDesc() = default;

void* ViewDesc::YieldBlock() {
  auto& descriptors = host::Descriptors();
  for (const auto& d : descriptors) {
    if (std::memcmp(d.get(), &state_->block, sizeof state_->block) == 0) return d.get();
  }
  // Stores a copy, so later changes to this descriptor do not reach a block already handed out.
  descriptors.push_back(std::make_unique<host::ViewDescriptorBlock>(state_->block));
  return descriptors.back().get();
}

// ---- The driver and the statements ----

extern "C" int32_t VIEWDRIVER(int32_t command, ViewBlock* view) {
  if (view == nullptr) return kErrFileNotOpen;
  FileBlock* file = host::PrimaryFile(view);
  if (file == nullptr) return kErrFileNotOpen;
  switch (command) {
    case kViewOpen: {
      int32_t code = host::Start(view, file);
      // A failed open also marks a view closed that was open before.
      view->runtime0 = code == 0 ? 1 : 0;
      return code;
    }
    case kViewSet:
      if (view->runtime0 != 1) return kErrFileNotOpen;
      return host::Start(view, file);
    case kViewNext:
      if (view->runtime0 != 1) return kErrFileNotOpen;
      return host::Next(view, file);
    case kViewClose:
      // Only the view's state changes; the primary file is left as it is.
      view->runtime0 = 0;
      return kErrNone;
    default:
      return kErrNotSupported;
  }
}

extern "C" void Vrk$VIEW_OPEN(ViewBlock* view) { host::Run(view, kViewOpen); }
extern "C" void Vrk$VIEW_SET(ViewBlock* view) { host::Run(view, kViewSet); }
extern "C" void Vrk$VIEW_NEXT(ViewBlock* view) { host::Run(view, kViewNext); }
extern "C" void Vrk$VIEW_CLOSE(ViewBlock* view) { host::Run(view, kViewClose); }
