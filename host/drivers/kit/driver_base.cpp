// The kit's driver base: capability checks, the commands every driver answers, and the
// description of a block for the import.
#include "host/drivers/kit/driver_base.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "host/drivers/kit/file_description.h"
#include "host/runtime/error_state.h"

namespace host::kit {

namespace {

// Supplies the behaviour drivers share, leaving file work to hooks such as ReadFileDefinition,
// Command, BlockGoingAway and LocateBlob. Send answers two commands itself and passes the others
// to Command. Describe and IMPORTFILE both end in AttachDescription, which hangs a description on
// the block's importInfo; Destroy releases it. The blob calls all reach the contents through
// LocateBlob and work directly on the string it points to.
std::string CommandWord(const std::string& command) {
  std::string word(command);
  while (!word.empty() && word.back() == ' ') word.pop_back();
  for (char& c : word) {
    // Folds ASCII letters only, so the result does not depend on the locale. The whole command is
    // folded, not just its first word: "importfile  " becomes "IMPORTFILE", but "REGISTER X"
    // matches neither command in Send and goes to Command in capitals.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return word;
}

// Attaches a new description of definition to the block, replacing one of ours it had.
int32_t AttachDescription(FileBlock* file, const FileDefinition& definition) {
  // Made before the old one is released, so running out of memory leaves the block with the
  // description it had.
  DriverFileInfo* info = MakeDescription(definition, TrimmedText(file->name), *file);
  if (info == nullptr) return kErrNoMemory;
  // A description that is not ours is not released here; only the block's pointer to it is
  // replaced.
  if (IsOurDescription(file->importInfo)) {
    ReleaseDescription(static_cast<DriverFileInfo*>(file->importInfo));
  }
  file->importInfo = info;
  return kErrNone;
}

}  // namespace

std::string TrimmedText(const CountedString& s) {
  // The text is taken by its length, so it needs no closing zero; a null pointer or zero length
  // gives an empty string.
  std::string text = s.text && s.length ? std::string(s.text, s.length) : std::string();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Stops at the first thing the driver lacks, looking at keys before memos and blobs, so the error
// text names just one. Null memo entries are skipped.
int32_t Driver::CheckSupported(const FileBlock& file) const {
  const char* lacking = nullptr;
  if (file.keyCount > 0 && !Supports(kCapKeys)) lacking = "keys";
  for (uint32_t i = 0; lacking == nullptr && file.memos != nullptr && i < file.memoCount; ++i) {
    const MemoBlock* memo = file.memos[i];
    if (memo == nullptr) continue;
    bool blob = (memo->flags & kMemoBlob) != 0;
    if (!Supports(blob ? kCapBlobs : kCapMemos)) lacking = blob ? "blobs" : "memos";
  }
  if (lacking == nullptr) return kErrNone;
  // The code alone says only "function not supported": the text says what and whose.
  SetErrorWithText(kErrNotSupported,
                   std::string("the ") + name_ + " driver does not support " + lacking);
  return kErrNotSupported;
}

int32_t Driver::Send(FileBlock* file, const std::string& command, std::string* reply) {
  reply->clear();
  std::string word = CommandWord(command);
  if (word == "REGISTER") {
    *reply = std::to_string(reinterpret_cast<uintptr_t>(name_));
    return kErrNone;
  }
  if (word == "IMPORTFILE") {
    if (!Supports(kCapImport)) return kErrNotSupported;
    FileDefinition definition;
    int32_t result = ReadFileDefinition(file, &definition);
    if (result != kErrNone) return result;
    return AttachDescription(file, definition);
  }
  return Command(file, word, reply);
}

// Keeps a description that is already there, whoever made it, whereas IMPORTFILE puts a new one in
// its place. The definition comes from the block here and from ReadFileDefinition there.
int32_t Driver::Describe(FileBlock* file) {
  if (file->importInfo != nullptr) return kErrNone;
  FileDefinition definition;
  int32_t result = DefinitionFromBlock(*file, &definition);
  if (result != kErrNone) return result;
  return AttachDescription(file, definition);
}

int32_t Driver::Destroy(FileBlock* file, int32_t) {
  if (IsOurDescription(file->importInfo)) {
    ReleaseDescription(static_cast<DriverFileInfo*>(file->importInfo));
    // Cleared so that a second Destroy does not release the same description again.
    file->importInfo = nullptr;
  }
  // A block that is going away is closed first; a copy handed over by the import is not the
  // block that was opened.
  if ((file->importFlags & kImportAsking) == 0) BlockGoingAway(file);
  return kErrNone;
}

DriverRecord MakeDriverRecord(Driver& driver) {
  DriverRecord r{};
  // Copies at most one byte less than the array holds; the record was zeroed, so even a long name
  // ends in a zero.
  std::strncpy(reinterpret_cast<char*>(r.driverOwn0), driver.Name(), sizeof r.driverOwn0 - 1);
  // The record points at the driver itself, which therefore has to outlive it.
  r.entry = static_cast<FileDriver*>(&driver);
  r.fieldInfoSize = sizeof(FieldRecord);
  r.keyInfoSize = sizeof(KeyRecord);
  r.memoInfoSize = sizeof(MemoRecord);
  return r;
}

int32_t Driver::BlobSize(FileBlock* file, uint32_t position, int32_t* size) {
  *size = 0;
  std::string* blob;
  int32_t result = LocateBlob(file, position, false, &blob);
  if (result != kErrNone) return result;
  *size = blob->size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(blob->size());
  return kErrNone;
}

int32_t Driver::BlobYield(FileBlock* file, uint32_t position, std::string* contents) {
  contents->clear();
  std::string* blob;
  int32_t result = LocateBlob(file, position, false, &blob);
  // Copies the contents out, so later changes to the blob do not reach the caller's string. The
  // pointer is used only after LocateBlob succeeds.
  if (result == kErrNone) *contents = *blob;
  return result;
}

int32_t Driver::BlobTake(FileBlock* file, uint32_t position, const std::string& contents) {
  std::string* blob;
  // The only call here that passes true to LocateBlob; reading and resizing pass false.
  int32_t result = LocateBlob(file, position, true, &blob);
  if (result == kErrNone) *blob = contents;
  return result;
}

int32_t Driver::BlobGetProperty(FileBlock* file, uint32_t position, int32_t property,
                                std::string* value) {
  value->clear();
  std::string* blob;
  int32_t result = LocateBlob(file, position, false, &blob);
  if (result != kErrNone) return result;
  // Checked after the blob is located, so a failure to locate it is reported ahead of an unknown
  // property.
  if (property != kBlobPropertySize) return kErrNotSupported;
  *value = std::to_string(blob->size());
  return kErrNone;
}

int32_t Driver::BlobSetProperty(FileBlock* file, uint32_t position, int32_t property,
                                int32_t value) {
  std::string* blob;
  int32_t result = LocateBlob(file, position, false, &blob);
  if (result != kErrNone) return result;
  if (property != kBlobPropertySize) return kErrNotSupported;
  // Shrinking cuts the end off and growing adds zero bytes: "abc" set to 2 leaves "ab", set to 5
  // gains two zeros. A negative size empties the blob.
  blob->resize(value < 0 ? 0 : static_cast<size_t>(value), '\0');
  return kErrNone;
}

}  // namespace host::kit
