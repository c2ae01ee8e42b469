// The file structure conversion.
#include "convert/convert_file_structure.h"

#include <cctype>
#include <cstdlib>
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

ConversionReport& LastReport() {
  static ConversionReport report;
  return report;
}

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
constexpr const char* kTitleEvaluate = "Cannot Evaluate Expression";
constexpr const char* kTitleAssign = "Cannot Assign Field";

// The scratch name of a conversion in place, inside the old file's folder (or its SPANDREX file).
constexpr const char* kScratchName = "$$conv";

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

// True when the two names reach the same data: the same data file (whatever the spelling, or
// a link to it) and, for a table inside a SPANDREX file ("FILE\!TABLE"), the same table.
bool SameData(const std::string& a, const std::string& b) {
  if (EqualsIgnoreCase(Expanded(a), Expanded(b))) return true;
  size_t cutA = a.find("\\!");
  size_t cutB = b.find("\\!");
  std::string tableA = cutA == std::string::npos ? "" : a.substr(cutA + 2);
  std::string tableB = cutB == std::string::npos ? "" : b.substr(cutB + 2);
  if (!EqualsIgnoreCase(tableA, tableB)) return false;
  std::string fileA = a.substr(0, cutA);
  std::string fileB = b.substr(0, cutB);
  return Vrk$SameFile(fileA.c_str(), fileB.c_str()) != 0;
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

  // The conversion; the error code of the failed operation, or 0.
  int32_t Run(const std::string& oldName, const std::string& owner, const std::string& options);
  const ConversionReport& report() const { return report_; }

 private:
  // The error check: false (after its message box, unless quiet) when the error code is set.
  // detail, when given, follows the error's text in the box (which record, which field).
  bool Check(const char* title, const std::string& detail = "");
  bool Failed(const char* title) { return !Check(title); }
  // The error's text as the message box shows it (for error 90 the driver's own code and text).
  static std::string ErrorText(int32_t code);
  // Keeps the text of the failure that is being handled, before the cleanup after it (a close,
  // a removal) replaces the driver's message with its own; the next Check shows it.
  void KeepFailureText();
  // Closes the file without losing the error code (or text) of the failure that made it
  // necessary.
  void CloseKeepingError(FileBlock* file);
  // Removes the unfinished new file after a file operation failed (a full disk, say): its
  // records are not to be relied on, and its space may be what the old file needs to be read.
  // The failure's error code stays. (After a failed assignment the new data is kept instead.)
  void DropUnfinishedNew();
  bool CheckExpressions();
  void AddDefaultAssignments();
  void AddCallerAssignments();
  void AddEntry(uint32_t newField, VarUfo* oldField, const std::string* expression,
                const std::string& label);
  void AddEntry(VarUfo* target, VarUfo* oldField, const std::string* expression,
                const std::string& label);
  void AddMemoAssignments();
  // false when an assignment changed its value under lossless assignment (the error is set).
  bool ApplyAssignments(uint32_t record);
  void ClearNewRecord();
  bool Rename(FileBlock* file, const std::string& name);
  // A new definition without an owner takes the old file's owner and encryption, so that a
  // conversion never leaves the records of an encrypted file in a plain one.
  void KeepOwnerAndEncryption();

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
  // A copy whose next entries copy the bytes that follow in both records covers them too
  // (span: the entries it covers), so that a row of unchanged fields is one move.
  struct ByteCopy {
    uint32_t from = 0;
    uint32_t to = 0;
    uint32_t bytes = 0;
    uint32_t span = 1;
  };
  std::vector<ByteCopy> byteCopies_;
  void NoteByteCopy(const field_descriptor& from, const field_descriptor& to);
  void JoinByteCopies();
  // The label of each FIELDS entry's new field, and the expressions of the caller's entries.
  std::vector<std::string> labels_;
  std::vector<std::string> expressions_;
  std::vector<bool> overridden_;  // by entry: a later entry assigns the same field
  // Where a failed operation stopped, and where the data was left.
  ConversionReport report_;
  int32_t failure_ = 0;
  // The failure found by an assignment in the record loop, beside its title.
  std::string failureDetail_;
  std::string keptText_;  // see KeepFailureText
};

void FileConverter::KeepFailureText() {
  int32_t code = Vrk$ERRORCODE();
  if (code != 0 && keptText_.empty()) keptText_ = ErrorText(code);
}

void FileConverter::CloseKeepingError(FileBlock* file) {
  KeepFailureText();
  int32_t kept = Vrk$ERRORCODE();
  Vrk$FILE_CLOSE(file);
  Vrk$seterror(kept);
}

void FileConverter::DropUnfinishedNew() {
  KeepFailureText();
  int32_t kept = Vrk$ERRORCODE();
  Vrk$FILE_REMOVE(newFile_);
  report_.newData.clear();
  Vrk$seterror(kept);
}

std::string FileConverter::ErrorText(int32_t code) {
  if (code == kErrFileSystem) {
    Vrk$FILEERRORCODE();
    std::string driverCode = PopText();
    Vrk$FILEERRORMSG();
    return "System Error " + driverCode + " : " + PopText();
  }
  Vrk$ERROR();
  return "Error " + std::to_string(code) + " - " + PopText();
}

bool FileConverter::Check(const char* title, const std::string& detail) {
  int32_t code = Vrk$ERRORCODE();
  if (code == 0) return true;
  std::string text = keptText_.empty() ? ErrorText(code) : keptText_;
  keptText_.clear();
  if (!detail.empty()) text += ": " + detail;
  failure_ = code;
  report_.phase = title;
  report_.message = text;
  if (!quiet_) ShowMessageBox(text.c_str(), title, 1, kStyleIconStop);
  Vrk$seterror(code);  // the box leaves the failed operation's error for the caller
  return false;
}

void FileConverter::AddEntry(uint32_t newField, VarUfo* oldField, const std::string* expression,
                             const std::string& label) {
  VarUfo* target = newLayout_->Field2Ufo(newField, newFile_->record, 0);
  if (target == nullptr) return;
  AddEntry(target, oldField, expression, label);
  delete target;
}

void FileConverter::AddEntry(VarUfo* target, VarUfo* oldField, const std::string* expression,
                             const std::string& label) {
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
    return;
  }
  if (expression) {
    // A field that the caller assigns is assigned twice: what the first assignment stores
    // does not stay, so only the caller's can lose a value.
    for (size_t i = 0; i < labels_.size(); ++i) {
      if (EqualsIgnoreCase(labels_[i], label)) overridden_[i] = true;
    }
    expressions_.push_back(*expression);
  }
  labels_.push_back(label);
  overridden_.push_back(false);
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

// Consecutive entries only: nothing assigned between them, and their bytes lie side by side
// in both records, so one move of them all stores what the entries one by one store.
void FileConverter::JoinByteCopies() {
  for (size_t i = byteCopies_.size(); i-- > 1;) {
    ByteCopy& first = byteCopies_[i - 1];
    const ByteCopy& next = byteCopies_[i];
    if (first.bytes == 0 || next.bytes == 0) continue;
    if (first.from + first.bytes != next.from || first.to + first.bytes != next.to) continue;
    first.bytes += next.bytes;
    first.span += next.span;
  }
}

void FileConverter::AddDefaultAssignments() {
  int32_t newCount = std::atoi(GetProperty(newFile_, kPropFieldCount).c_str());
  int32_t oldCount = std::atoi(GetProperty(oldFile_, kPropFieldCount).c_str());
  for (int32_t i = 1; i <= newCount; ++i) {
    if (GetProperty(newFile_, kPropFieldTypeName, i) == "GROUP") continue;
    std::string fullLabel = GetProperty(newFile_, kPropFieldLabel, i);
    std::string label = WithoutQualifier(fullLabel);
    for (int32_t j = 1; j <= oldCount; ++j) {
      if (!EqualsIgnoreCase(WithoutQualifier(GetProperty(oldFile_, kPropFieldLabel, j)), label)) {
        continue;
      }
      VarUfo* source = dynFile_->layout->Field2Ufo(static_cast<uint32_t>(j), oldFile_->record, 0);
      if (source != nullptr) {
        uint32_t before = Vrk$RECORDSqueue(fields_);
        AddEntry(static_cast<uint32_t>(i), source, nullptr, fullLabel);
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
        AddEntry(&to, &from, nullptr, ClippedText(target->label));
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
      std::string fullLabel = GetProperty(newFile_, kPropFieldLabel, j);
      if (EqualsIgnoreCase(WithoutQualifier(fullLabel), target)) {
        AddEntry(static_cast<uint32_t>(j), nullptr, &expression, fullLabel);
      }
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

// The caller's expressions are tried once, over the old file's names, before a record is
// copied: one that the evaluator refuses would give every record an empty value. Faults that
// depend on a record's values (a division by zero) are left to the evaluation of that record.
bool FileConverter::CheckExpressions() {
  for (const std::string& expression : expressions_) {
    Vrk$PushString(expression.data(), static_cast<uint32_t>(expression.size()));
    Vrk$CheckExpression();
    if (!Check(kTitleEvaluate, expression)) return false;
  }
  Vrk$clearerror();
  return true;
}

bool FileConverter::ApplyAssignments(uint32_t record) {
  bool lossless = Vrk$LosslessAssign() != 0;
  uint32_t count = Vrk$RECORDSqueue(fields_);
  for (uint32_t i = 1; i <= count; ++i) {
    if (i <= byteCopies_.size() && byteCopies_[i - 1].bytes != 0) {
      const ByteCopy& c = byteCopies_[i - 1];
      std::memcpy(newFile_->record + c.to, oldFile_->record + c.from, c.bytes);
      i += c.span - 1;
      continue;
    }
    auto* entry = static_cast<FieldAssignment*>(Vrk$GETqueueptr(fields_, i));
    Vrk$clearerror();
    if (entry->oldConst == 1) {
      Vrk$ANYpush(&entry->oldField);
      Vrk$Evaluate();
      Vrk$ANYassign(&entry->newField);
    } else {
      Vrk$ANYcopy(&entry->newField, &entry->oldField);
    }
    if (lossless && Vrk$ERRORCODE() == kErrValueChanged &&
        !(i <= overridden_.size() && overridden_[i - 1])) {
      failureDetail_ = "record " + std::to_string(record) + ", field " +
                       (i <= labels_.size() ? labels_[i - 1] : std::to_string(i));
      return false;
    }
  }
  Vrk$clearerror();
  for (const auto& [to, from] : blobs_) {
    Vrk$BLOB_YIELD(oldFile_, from);
    Vrk$BLOB_TAKE(newFile_, to);
  }
  return true;
}

void FileConverter::KeepOwnerAndEncryption() {
  if (newFile_->owner.length != 0 || oldFile_->owner.length == 0) return;
  // The block's texts are malloc'd and freed by the block's owner with free.
  char* owner = static_cast<char*>(std::malloc(oldFile_->owner.length));
  if (owner == nullptr) return;
  std::memcpy(owner, oldFile_->owner.text, oldFile_->owner.length);
  std::free(newFile_->owner.text);
  newFile_->owner.text = owner;
  newFile_->owner.length = oldFile_->owner.length;
  newFile_->flags = static_cast<uint8_t>(newFile_->flags | kFileOwner |
                                         (oldFile_->flags & kFileEncrypt));
}

bool FileConverter::Rename(FileBlock* file, const std::string& name) {
  Vrk$clearerror();
  Vrk$PushString(name.data(), static_cast<uint32_t>(name.size()));
  Vrk$FILE_RENAME(file);
  return Vrk$ERRORCODE() == 0;
}

int32_t FileConverter::Run(const std::string& oldName, const std::string& owner,
                           const std::string& options) {
  dynFile_ = CREATEDYNFILE();
  if (fields_ == nullptr || dynFile_ == nullptr || newFile_ == nullptr) {
    Vrk$seterror(kErrNoMemory);
    Check(kTitleOpenOriginal);
    return failure_;
  }
  Vrk$PushString(options.data(), static_cast<uint32_t>(options.size()));
  Vrk$PushString(owner.data(), static_cast<uint32_t>(owner.size()));
  Vrk$PushCString("SPANDREX");
  Vrk$PushString(oldName.data(), static_cast<uint32_t>(oldName.size()));
  dynFile_->ImportDefinition(0);
  oldFile_ = dynFile_->FileBlockOf();

  // The two names, each read from its file opened once.
  Vrk$FILE_OPEN(oldFile_, kAccessReadWriteShared);
  if (Failed(kTitleOpenOriginal)) return failure_;
  std::string oldFileName = Clipped(GetProperty(oldFile_, kPropName));
  Vrk$FILE_CLOSE(oldFile_);
  Vrk$FILE_OPEN(newFile_, kAccessReadWriteShared);
  std::string newFileName = Clipped(GetProperty(newFile_, kPropName));
  Vrk$FILE_CLOSE(newFile_);
  Vrk$clearerror();

  bool renamePhase = replace_;
  bool oldInMultiTableFile = oldFileName.find("\\!") != std::string::npos;
  // Two names of one file (another spelling, a link) count as the same name: creating the new
  // file over the old one would lose every old record.
  if (SameData(oldFileName, newFileName)) {
    // The old file is then reached under the new file's name, so that the data under the name
    // the caller wants the result under is what is replaced (and a link keeps leading to it).
    if (oldFileName != newFileName) {
      SetName(oldFile_, newFileName);
      oldFileName = newFileName;
      oldInMultiTableFile = oldFileName.find("\\!") != std::string::npos;
    }
    // Conversion in place: the new file is made under a temporary name first.
    bool spandrex = Upper(GetProperty(newFile_, kPropDriverName)) == "SPANDREX";
    std::string temporary = Clipped(DirectoryPart(oldFileName));
    temporary += spandrex && oldInMultiTableFile ? std::string("!") + kScratchName : kScratchName;
    SetName(newFile_, temporary);
    newFileName = temporary;
    renamePhase = true;
  }

  KeepOwnerAndEncryption();
  Vrk$clearerror();
  Vrk$FILE_OPEN(oldFile_, kAccessReadWriteShared);
  if (Failed(kTitleOpenOriginal)) return failure_;

  // The assignments, made and tried before anything is created.
  Vrk$PushCString("OLD");
  dynFile_->BindFields(0);
  newLayout_.emplace(newFile_->typeBlock, 1);
  AddDefaultAssignments();
  JoinByteCopies();
  AddMemoAssignments();
  AddCallerAssignments();
  if (!CheckExpressions()) {
    Vrk$PushCString("OLD");
    dynFile_->BindFields(1);
    CloseKeepingError(oldFile_);
    return failure_;
  }

  Vrk$FILE_CREATE(newFile_);
  if (Failed(kTitleCreateNew)) {
    CloseKeepingError(oldFile_);
    return failure_;
  }
  // Nobody else has a use for the new file before it is complete: opened alone, the driver
  // may fill it faster.
  Vrk$FILE_OPEN(newFile_, kAccessReadWrite | kShareDenyAll);
  if (Vrk$ERRORCODE() != 0) {
    CloseKeepingError(oldFile_);
    DropUnfinishedNew();
    Check(kTitleOpenNew);
    return failure_;
  }
  Vrk$FILE_SET(oldFile_);
  ClearNewRecord();

  // Only the end of the old file ends the copy; any other failure to read, to assign or to
  // append stops the procedure before the keys are built or a file is renamed.
  const char* copyFailure = nullptr;
  for (uint32_t record = 1;; ++record) {
    Vrk$clearerror();
    Vrk$FILE_NEXT(oldFile_);
    int32_t code = Vrk$ERRORCODE();
    if (code == kErrRecordNotAvailable) break;
    if (code != 0) {
      copyFailure = kTitleReadOriginal;
      break;
    }
    if (!ApplyAssignments(record)) {
      copyFailure = kTitleAssign;
      break;
    }
    Vrk$clearerror();
    Vrk$FILE_APPEND(newFile_);
    if (Vrk$ERRORCODE() != 0) {
      copyFailure = kTitleWriteNew;
      break;
    }
  }
  int32_t copyCode = Vrk$ERRORCODE();
  if (copyFailure != nullptr) KeepFailureText();
  Vrk$PushCString("OLD");
  dynFile_->BindFields(1);
  if (copyFailure != nullptr) {
    Vrk$FILE_CLOSE(newFile_);
    Vrk$FILE_CLOSE(oldFile_);
    Vrk$seterror(copyCode);
    report_.newData = newFileName;
    if (copyFailure != kTitleAssign) DropUnfinishedNew();
    Check(copyFailure, failureDetail_);
    return failure_;
  }

  Vrk$clearerror();
  Vrk$FILE_CLOSE(oldFile_);
  report_.newData = newFileName;
  if (Vrk$ERRORCODE() != 0) {
    CloseKeepingError(newFile_);
    DropUnfinishedNew();
    Check(kTitleClose);
    return failure_;
  }
  Vrk$FILE_BUILD(newFile_);
  if (Vrk$ERRORCODE() != 0) {
    CloseKeepingError(newFile_);
    DropUnfinishedNew();
    Check(kTitleBuild);
    return failure_;
  }
  Vrk$FILE_CLOSE(newFile_);
  if (Vrk$ERRORCODE() != 0) {
    DropUnfinishedNew();
    Check(kTitleClose);
    return failure_;
  }
  if (!renamePhase) {
    report_.newData.clear();
    return 0;
  }

  // The old file goes to the first free backup name, the new one takes its name.
  std::string base = DirectoryPart(oldFileName);
  bool oldIsSpandrex = Upper(GetProperty(oldFile_, kPropDriverName)) == "SPANDREX";
  if (oldIsSpandrex && oldInMultiTableFile) base += "!";
  std::string tail =
      oldFileName.size() > base.size() + 1 ? oldFileName.substr(base.size() + 1) : "";
  std::string backup;
  for (int i = 0; i <= 9 && backup.empty(); ++i) {
    std::string name = base + "$" + std::to_string(i) + tail;
    if (Rename(oldFile_, name)) backup = name;
  }
  if (backup.empty()) {
    Check(kTitleRename);
    return failure_;
  }
  report_.backup = backup;
  Vrk$clearerror();
  if (!Rename(newFile_, oldFileName)) {
    // The old file goes back to its own name: a failed conversion leaves it in its place.
    KeepFailureText();
    int32_t kept = Vrk$ERRORCODE();
    SetName(oldFile_, backup);
    if (Rename(oldFile_, oldFileName)) report_.backup.clear();
    Vrk$seterror(kept);
    DropUnfinishedNew();
    Check(kTitleRename);
    return failure_;
  }
  report_.newData.clear();
  return 0;
}

}  // namespace

const ConversionReport& LastConversionReport() { return LastReport(); }

}  // namespace dynfile

extern "C" DYNFILE_EXPORT void CONVERTFILESTRUCTURE(FileBlock* newFile, QueueBlock* assignments,
                                                    const char* oldName, uint32_t oldNameLength,
                                                    const char* owner, uint32_t ownerLength,
                                                    const char* options, uint32_t optionsLength,
                                                    int32_t replace, int32_t quiet) {
  std::string old = oldName ? std::string(oldName, oldNameLength) : std::string();
  std::string ownerText = owner ? std::string(owner, ownerLength) : std::string();
  std::string optionText = options ? std::string(options, optionsLength) : std::string();
  int32_t failure = 0;
  {
    dynfile::FileConverter converter(newFile, assignments, replace != 0, quiet != 0);
    failure = converter.Run(old, ownerText, optionText);
    dynfile::LastReport() = converter.report();
  }
  // Releasing the procedure's own objects may touch the error code: the failure's error stays.
  if (failure != 0) {
    Vrk$seterror(failure);
  } else {
    Vrk$clearerror();
  }
}
