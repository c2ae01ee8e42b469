// The file structure conversion.
#include "convert/convert_file_structure.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert_module.h"
#include "dynfile/definition_model.h"
#include "dynfile/dyn_file.h"
#include "errors/error_reporting.h"
#include "runtime/any_values.h"
#include "runtime/binding.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/os_files.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"

namespace dynfile {

namespace {

// An entry of the FIELDS queue.
struct FieldAssignment {
  void* oldField;    // ANY: a reference to an old field, or the expression's text
  void* newField;    // ANY: a reference to a field of the new record
  int32_t oldConst;  // 0: oldField refers to a field; 1: it holds an expression
};
static_assert(sizeof(FieldAssignment) == 12);

constexpr const char* kTitleOpenOriginal = "Cannot Open original File";
constexpr const char* kTitleCreateNew = "Cannot Create new File";
constexpr const char* kTitleOpenNew = "Cannot Open new File";
constexpr const char* kTitleClose = "Cannot Close File";
constexpr const char* kTitleBuild = "Cannot Building File";
constexpr const char* kTitleRename = "Cannot Rename File";
constexpr const char* kTitleReadOriginal = "Cannot Read original File";
constexpr const char* kTitleWriteNew = "Cannot Write new File";

std::string PopText() {
  DynStr s;
  s.PopString();
  return std::string(s.str(), s.len());
}

std::string Clipped(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string GetProperty(FileBlock* file, int32_t property, int32_t number = 0) {
  Vrk$PushLong(property);
  Vrk$PushLong(number);
  Vrk$FILE_GET_PROPERTY(file);
  return PopText();
}

void SetName(FileBlock* file, const std::string& name) {
  Vrk$PushLong(kPropName);
  Vrk$PushLong(0);
  Vrk$PushString(name.data(), static_cast<uint32_t>(name.size()));
  Vrk$FILE_SET_PROPERTY(file);
}

// The name made absolute, so that two names of one file compare equal.
std::string Expanded(const std::string& name) {
  char path[kMaxPath];
  if (name.empty() || name.size() >= sizeof path) return name;
  std::memcpy(path, name.c_str(), name.size() + 1);
  return fnexpand(path, sizeof path) == 0 ? std::string(path) : name;
}

// A label without its prefix: everything up to and including the first colon goes.
std::string WithoutQualifier(const std::string& label) {
  size_t colon = label.find(':');
  return colon == std::string::npos ? label : label.substr(colon + 1);
}

// The name up to and including its last "\", or the whole name when it has none.
std::string DirectoryPart(const std::string& name) {
  size_t slash = name.rfind('\\');
  return slash == std::string::npos ? name : name.substr(0, slash + 1);
}

class FileConverter {
 public:
  FileConverter(FileBlock* newFile, QueueBlock* assignments, bool replace, bool quiet)
      : newFile_(newFile), assignments_(assignments), replace_(replace), quiet_(quiet) {}

  ~FileConverter() {
    // The FIELDS queue is emptied: each entry's slots cleared, last entry first.
    for (uint32_t i = Vrk$RECORDSqueue(fields_); i > 0; --i) {
      auto* entry = static_cast<FieldAssignment*>(Vrk$GETqueueptr(fields_, i));
      Vrk$ANYclear(&entry->oldField);
      Vrk$ANYclear(&entry->newField);
      Vrk$DELETEqueue(fields_, i);
    }
    if (dynFile_ != nullptr) {
      dynFile_->Kill();
      delete dynFile_;
    }
  }

  void Run(const std::string& oldName, const std::string& owner, const std::string& options);

 private:
  // The error check: false (after its message box, unless quiet) when the error code is set.
  bool Check(const char* title);
  bool Failed(const char* title) { return !Check(title); }
  void AddDefaultAssignments();
  void AddCallerAssignments();
  void AddEntry(uint32_t newField, VarUfo* oldField, const std::string* expression);
  void AddEntry(VarUfo* target, VarUfo* oldField, const std::string* expression);
  void AddMemoAssignments();
  void ApplyAssignments();
  void ClearNewRecord();
  bool Rename(FileBlock* file, const std::string& name);

  FileBlock* newFile_;
  QueueBlock* assignments_;
  bool replace_;
  bool quiet_;
  QueueBlock* fields_ = ConversionFieldsQueue();
  DynFile* dynFile_ = nullptr;
  FileBlock* oldFile_ = nullptr;
  std::optional<ClassDesc> newLayout_;
  // Blobs of the same label: (position in the new file, position in the old file).
  std::vector<std::pair<uint32_t, uint32_t>> blobs_;
  // Entries that copy a field to one of the same type, size, places, picture and dimensions
  // move its bytes instead of its value: by entry number (1-based, as in the FIELDS queue),
  // the offsets in the two records and the byte count; entries without one have 0 bytes.
  struct ByteCopy {
    uint32_t from = 0;
    uint32_t to = 0;
    uint32_t bytes = 0;
  };
  std::vector<ByteCopy> byteCopies_;
  void NoteByteCopy(const field_descriptor& from, const field_descriptor& to);
};

bool FileConverter::Check(const char* title) {
  int32_t code = Vrk$ERRORCODE();
  if (code == 0) return true;
  if (!quiet_) {
    std::string text;
    if (code == kErrFileSystem) {
      Vrk$FILEERRORCODE();
      std::string driverCode = PopText();
      Vrk$FILEERRORMSG();
      text = "System Error " + driverCode + " : " + PopText();
    } else {
      Vrk$ERROR();
      text = "Error " + std::to_string(code) + " - " + PopText();
    }
    ShowMessageBox(text.c_str(), title, 1, kStyleIconStop);
    Vrk$seterror(code);  // the box leaves the failed operation's error for the caller
  }
  return false;
}

void FileConverter::AddEntry(uint32_t newField, VarUfo* oldField, const std::string* expression) {
  VarUfo* target = newLayout_->Field2Ufo(newField, newFile_->record, 0);
  if (target == nullptr) return;
  AddEntry(target, oldField, expression);
  delete target;
}

void FileConverter::AddEntry(VarUfo* target, VarUfo* oldField, const std::string* expression) {
  FieldAssignment entry{nullptr, nullptr, expression ? 1 : 0};
  Vrk$ANYsetref(&entry.newField, target);
  if (expression) {
    Vrk$PushString(expression->data(), static_cast<uint32_t>(expression->size()));
    Vrk$ANYsetstr(&entry.oldField);
  } else {
    Vrk$ANYsetref(&entry.oldField, oldField);
  }
  if (Vrk$ADDqueue(fields_, &entry) != 0) {
    Vrk$ANYclear(&entry.oldField);
    Vrk$ANYclear(&entry.newField);
  }
}

namespace {

// The number of bytes a field covers (all elements of an array).
uint64_t FieldBytes(const field_descriptor& f) {
  uint64_t total = f.size;
  for (int d = 0; d < f.dimensionCount; ++d) total *= f.dimensions[d];
  return total;
}

// Whether a value copied from one field to the other arrives as the same bytes. Not for
// CSTRING and PSTRING, whose bytes past the value are not part of it (an assignment clears
// them), nor for groups, whose members are copied one by one.
bool SameStorage(const field_descriptor& a, const field_descriptor& b) {
  if (a.type != b.type || a.size != b.size || a.places != b.places) return false;
  if (a.type == kTypeGroup || a.type == kTypeCstring || a.type == kTypePstring) return false;
  if (a.dimensionCount != b.dimensionCount || std::strcmp(a.picture, b.picture) != 0) return false;
  for (int d = 0; d < a.dimensionCount; ++d) {
    if (a.dimensions[d] != b.dimensions[d]) return false;
  }
  return true;
}

}  // namespace

// Called right after the entry for the pair was queued (it is the queue's last entry).
void FileConverter::NoteByteCopy(const field_descriptor& from, const field_descriptor& to) {
  uint32_t entry = Vrk$RECORDSqueue(fields_);
  if (entry == 0 || !SameStorage(from, to)) return;
  uint64_t bytes = FieldBytes(from);
  if (from.offset + bytes > oldFile_->recordSize || to.offset + bytes > newFile_->recordSize) {
    return;
  }
  if (byteCopies_.size() < entry) byteCopies_.resize(entry);
  byteCopies_[entry - 1] = {from.offset, to.offset, static_cast<uint32_t>(bytes)};
}

void FileConverter::AddDefaultAssignments() {
  int32_t newCount = std::atoi(GetProperty(newFile_, kPropFieldCount).c_str());
  int32_t oldCount = std::atoi(GetProperty(oldFile_, kPropFieldCount).c_str());
  for (int32_t i = 1; i <= newCount; ++i) {
    if (GetProperty(newFile_, kPropFieldTypeName, i) == "GROUP") continue;
    std::string label = WithoutQualifier(GetProperty(newFile_, kPropFieldLabel, i));
    for (int32_t j = 1; j <= oldCount; ++j) {
      if (!EqualsIgnoreCase(WithoutQualifier(GetProperty(oldFile_, kPropFieldLabel, j)), label)) {
        continue;
      }
      VarUfo* source = dynFile_->layout->Field2Ufo(static_cast<uint32_t>(j), oldFile_->record, 0);
      if (source != nullptr) {
        uint32_t before = Vrk$RECORDSqueue(fields_);
        AddEntry(static_cast<uint32_t>(i), source, nullptr);
        delete source;
        const field_descriptor* from = dynFile_->layout->FieldDesc(static_cast<uint32_t>(j));
        const field_descriptor* to = newLayout_->FieldDesc(static_cast<uint32_t>(i));
        if (Vrk$RECORDSqueue(fields_) > before && from != nullptr && to != nullptr) {
          NoteByteCopy(*from, *to);
        }
      }
      break;
    }
  }
  Vrk$clearerror();
}

// Memos and blobs travel with their record: each one of the new file takes the old one of the
// same label, as fields do; otherwise the conversion would drop their contents.
void FileConverter::AddMemoAssignments() {
  for (uint32_t i = 0; newFile_->memos && i < newFile_->memoCount; ++i) {
    MemoBlock* target = newFile_->memos[i];
    if (target == nullptr) continue;
    std::string label = WithoutQualifier(ClippedText(target->label));
    bool blob = (target->flags & kMemoBlob) != 0;
    for (uint32_t j = 0; oldFile_->memos && j < oldFile_->memoCount; ++j) {
      MemoBlock* source = oldFile_->memos[j];
      if (source == nullptr || ((source->flags & kMemoBlob) != 0) != blob) continue;
      if (!EqualsIgnoreCase(WithoutQualifier(ClippedText(source->label)), label)) continue;
      if (blob) {
        blobs_.emplace_back(i + 1, j + 1);
      } else if (target->buffer != nullptr && source->buffer != nullptr) {
        StringUfo to(target->buffer, target->size, 0);
        StringUfo from(source->buffer, source->size, 0);
        AddEntry(&to, &from, nullptr);
      }
      break;
    }
  }
}

void FileConverter::AddCallerAssignments() {
  if (assignments_ == nullptr) return;
  int32_t newCount = std::atoi(GetProperty(newFile_, kPropFieldCount).c_str());
  uint32_t entries = Vrk$RECORDSqueue(assignments_);
  uint32_t width = Vrk$ENTRYSIZEqueue(assignments_);
  if (width > kAssignTextSize) width = kAssignTextSize;
  for (uint32_t e = 1; e <= entries; ++e) {
    const char* entry = static_cast<const char*>(Vrk$GETqueueptr(assignments_, e));
    std::string text(entry, width);
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;  // assigns nothing
    size_t colon = text.find(':');
    size_t start = colon != std::string::npos && colon < equals ? colon + 1 : 0;
    std::string target = Clipped(text.substr(start, equals - start));
    size_t first = text.find_first_not_of(' ', equals + 1);
    std::string expression = first == std::string::npos ? "" : Clipped(text.substr(first));
    for (int32_t j = 1; j <= newCount; ++j) {
      std::string label = WithoutQualifier(GetProperty(newFile_, kPropFieldLabel, j));
      if (EqualsIgnoreCase(label, target)) AddEntry(static_cast<uint32_t>(j), nullptr, &expression);
    }
  }
  Vrk$clearerror();
}

// The new record starts cleared (numbers 0, strings blank), so that a field no assignment
// covers is a cleared field rather than whatever bytes the buffer happened to hold.
void FileConverter::ClearNewRecord() {
  uint32_t count = newLayout_->NFields();
  for (uint32_t n = 1; n <= count; ++n) {
    const field_descriptor* f = newLayout_->FieldDesc(n);
    if (f == nullptr || f->type == kTypeGroup) continue;
    VarUfo* field = newLayout_->Field2Ufo(n, newFile_->record, 0);
    if (field == nullptr) continue;
    Vrk$PushCString("");
    field->Assign();
    delete field;
  }
}

void FileConverter::ApplyAssignments() {
  uint32_t count = Vrk$RECORDSqueue(fields_);
  for (uint32_t i = 1; i <= count; ++i) {
    if (i <= byteCopies_.size() && byteCopies_[i - 1].bytes != 0) {
      const ByteCopy& c = byteCopies_[i - 1];
      std::memcpy(newFile_->record + c.to, oldFile_->record + c.from, c.bytes);
      continue;
    }
    auto* entry = static_cast<FieldAssignment*>(Vrk$GETqueueptr(fields_, i));
    Vrk$ANYpush(&entry->oldField);
    if (entry->oldConst == 1) Vrk$Evaluate();
    Vrk$ANYassign(&entry->newField);
  }
  for (const auto& [to, from] : blobs_) {
    Vrk$BLOB_YIELD(oldFile_, from);
    Vrk$BLOB_TAKE(newFile_, to);
  }
}

bool FileConverter::Rename(FileBlock* file, const std::string& name) {
  Vrk$clearerror();
  Vrk$PushString(name.data(), static_cast<uint32_t>(name.size()));
  Vrk$FILE_RENAME(file);
  return Vrk$ERRORCODE() == 0;
}

void FileConverter::Run(const std::string& oldName, const std::string& owner,
                        const std::string& options) {
  dynFile_ = CREATEDYNFILE();
  if (fields_ == nullptr || dynFile_ == nullptr || newFile_ == nullptr) {
    Vrk$seterror(kErrNoMemory);
    Check(kTitleOpenOriginal);
    return;
  }
  Vrk$PushString(options.data(), static_cast<uint32_t>(options.size()));
  Vrk$PushString(owner.data(), static_cast<uint32_t>(owner.size()));
  Vrk$PushCString("SPANDREX");
  Vrk$PushString(oldName.data(), static_cast<uint32_t>(oldName.size()));
  dynFile_->ImportDefinition(0);
  oldFile_ = dynFile_->FileBlockOf();

  // The two names, each read from its file opened once.
  Vrk$FILE_OPEN(oldFile_, kAccessReadWriteShared);
  if (Failed(kTitleOpenOriginal)) return;
  std::string oldFileName = Clipped(GetProperty(oldFile_, kPropName));
  Vrk$FILE_CLOSE(oldFile_);
  Vrk$FILE_OPEN(newFile_, kAccessReadWriteShared);
  std::string newFileName = Clipped(GetProperty(newFile_, kPropName));
  Vrk$FILE_CLOSE(newFile_);
  Vrk$clearerror();

  bool renamePhase = replace_;
  bool oldInMultiTableFile = oldFileName.find("\\!") != std::string::npos;
  // Names are compared as absolute names: a relative and an absolute name of the same file
  // are one file, and creating the new file over the old one would lose the old records.
  if (EqualsIgnoreCase(Expanded(oldFileName), Expanded(newFileName))) {
    // Conversion in place: the new file is made under a temporary name first.
    bool spandrex = Upper(GetProperty(newFile_, kPropDriverName)) == "SPANDREX";
    std::string temporary = Clipped(DirectoryPart(oldFileName));
    temporary += spandrex && oldInMultiTableFile ? "!$$conv" : "$$conv";
    SetName(newFile_, temporary);
    renamePhase = true;
  }

  Vrk$clearerror();
  Vrk$FILE_OPEN(oldFile_, kAccessReadWriteShared);
  if (Failed(kTitleOpenOriginal)) return;
  Vrk$FILE_CREATE(newFile_);
  if (Failed(kTitleCreateNew)) {
    Vrk$FILE_CLOSE(oldFile_);
    return;
  }
  Vrk$FILE_OPEN(newFile_, kAccessReadWriteShared);
  if (Failed(kTitleOpenNew)) {
    int32_t kept = Vrk$ERRORCODE();
    Vrk$FILE_CLOSE(oldFile_);
    Vrk$seterror(kept);
    return;
  }
  Vrk$FILE_SET(oldFile_);

  Vrk$PushCString("OLD");
  dynFile_->BindFields(0);
  newLayout_.emplace(newFile_->typeBlock, 1);
  AddDefaultAssignments();
  AddMemoAssignments();
  AddCallerAssignments();
  ClearNewRecord();

  // Only the end of the old file ends the copy; any other failure to read or to append stops
  // the procedure before the keys are built or a file is renamed.
  const char* copyFailure = nullptr;
  for (;;) {
    Vrk$clearerror();
    Vrk$FILE_NEXT(oldFile_);
    int32_t code = Vrk$ERRORCODE();
    if (code == kErrRecordNotAvailable) break;
    if (code != 0) {
      copyFailure = kTitleReadOriginal;
      break;
    }
    ApplyAssignments();
    Vrk$clearerror();
    Vrk$FILE_APPEND(newFile_);
    if (Vrk$ERRORCODE() != 0) {
      copyFailure = kTitleWriteNew;
      break;
    }
  }
  Vrk$PushCString("OLD");
  dynFile_->BindFields(1);
  if (copyFailure != nullptr) {
    int32_t code = Vrk$ERRORCODE();
    Vrk$FILE_CLOSE(newFile_);
    Vrk$FILE_CLOSE(oldFile_);
    Vrk$seterror(code);
    Check(copyFailure);
    return;
  }

  Vrk$clearerror();
  Vrk$FILE_CLOSE(oldFile_);
  if (Failed(kTitleClose)) return;
  Vrk$FILE_BUILD(newFile_);
  if (Failed(kTitleBuild)) return;
  Vrk$FILE_CLOSE(newFile_);
  if (Failed(kTitleClose)) return;
  if (!renamePhase) return;

  // The old file goes to the first free backup name, the new one takes its name.
  std::string base = DirectoryPart(oldFileName);
  bool oldIsSpandrex = Upper(GetProperty(oldFile_, kPropDriverName)) == "SPANDREX";
  if (oldIsSpandrex && oldInMultiTableFile) base += "!";
  std::string tail =
      oldFileName.size() > base.size() + 1 ? oldFileName.substr(base.size() + 1) : "";
  bool renamed = false;
  for (int i = 0; i <= 9 && !renamed; ++i) {
    renamed = Rename(oldFile_, base + "$" + std::to_string(i) + tail);
  }
  if (!renamed) {
    Check(kTitleRename);
    return;
  }
  Vrk$clearerror();
  if (!Rename(newFile_, oldFileName)) Check(kTitleRename);
}

}  // namespace

}  // namespace dynfile

extern "C" DYNFILE_EXPORT void CONVERTFILESTRUCTURE(FileBlock* newFile, QueueBlock* assignments,
                                                    const char* oldName, uint32_t oldNameLength,
                                                    const char* owner, uint32_t ownerLength,
                                                    const char* options, uint32_t optionsLength,
                                                    int32_t replace, int32_t quiet) {
  std::string old = oldName ? std::string(oldName, oldNameLength) : std::string();
  std::string ownerText = owner ? std::string(owner, ownerLength) : std::string();
  std::string optionText = options ? std::string(options, optionsLength) : std::string();
  dynfile::FileConverter converter(newFile, assignments, replace != 0, quiet != 0);
  converter.Run(old, ownerText, optionText);
}
