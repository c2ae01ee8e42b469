// The run-time's file statements: each finds the file's driver through the block, hands the
// call on and sets the driver's answer as the error code. A block without a driver (or a key
// without its file) is a file that is not open: error 37. Values travel on the value stack.
//
// Properties by number are answered here from the block and its layout, except the driver's
// name, which the driver gives.
//
// Memo buffers: at OPEN and CREATE every memo of the block that has no buffer gets one of its
// size (blank-filled, zero-filled for a binary memo), which the run-time owns and releases at
// DESTROY (not at a DESTROY of a block copy that the import marks as asking).
#include "runtime/file_statements.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <atomic>

#include "host/runtime/error_state.h"
#include "host/runtime/file_driver.h"
#include "host/runtime/statement_counts.h"
#include "host/runtime/type_names.h"
#include "host/runtime/value_stack.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace {

using host::DriverOf;
using host::FileDriver;

// Runs op on the file's driver and sets its answer as the error code.
template <typename Op>
void Run(FileBlock* file, Op op) {
  // The lookup goes through the block, so a null file and a block without a driver end the same
  // way: op is never called. The lambdas below rely on this and use file or key->file without a
  // check of their own.
  FileDriver* driver = DriverOf(file);
  if (driver == nullptr) {
    Vrk$seterror(kErrFileNotOpen);
    return;
  }
  // The old error text goes before op runs, because the driver may record a text for its own
  // failure during the call; clearing it afterwards would lose that.
  host::ForgetErrorText();
  Vrk$seterror(op(driver));
}

// A null key becomes a null file, which Run answers with kErrFileNotOpen before a lambda can touch
// key->file.
FileBlock* FileOf(KeyBlock* key) { return key ? key->file : nullptr; }

// The buffers the run-time supplied, by memo block. Never destroyed: blocks may be destroyed
// during the process's exit.
std::unordered_map<const MemoBlock*, char*>& SuppliedBuffers() {
  static auto* buffers = new std::unordered_map<const MemoBlock*, char*>;
  return *buffers;
}

// May run again on the same block: a memo that already has a buffer, its own or one supplied
// earlier, is passed over and keeps its contents. Blob memos get no buffer, since their contents
// travel through the BLOB calls.
void SupplyMemoBuffers(FileBlock* file) {
  if (file == nullptr || file->memos == nullptr) return;
  for (uint32_t i = 0; i < file->memoCount; ++i) {
    MemoBlock* memo = file->memos[i];
    if (memo == nullptr || memo->buffer != nullptr || (memo->flags & kMemoBlob)) continue;
    // A stale entry belongs to a memo block that was freed without DESTROY.
    auto stale = SuppliedBuffers().find(memo);
    // The memo has no buffer here, so an entry under its address cannot be its own current one.
    // The old allocation is freed now, as overwriting the entry below would lose the last pointer
    // to it.
    if (stale != SuppliedBuffers().end()) {
      std::free(stale->second);
      SuppliedBuffers().erase(stale);
    }
    // A memo of size 0 still asks for one byte, because malloc(0) may answer null, which would
    // look like a failed allocation.
    char* buffer = static_cast<char*>(std::malloc(memo->size ? memo->size : 1));
    if (buffer == nullptr) continue;
    std::memset(buffer, (memo->flags & kMemoBinary) ? 0 : ' ', memo->size);
    memo->buffer = buffer;
    // The entry marks the buffer as the run-time's own; ReleaseMemoBuffers frees nothing that is
    // not recorded here.
    SuppliedBuffers()[memo] = buffer;
  }
}

// Works from the table and not from the memo's pointer, so buffers the program supplied are left
// alone and a second call finds nothing to free.
void ReleaseMemoBuffers(FileBlock* file) {
  if (file == nullptr || file->memos == nullptr) return;
  for (uint32_t i = 0; i < file->memoCount; ++i) {
    MemoBlock* memo = file->memos[i];
    if (memo == nullptr) continue;
    auto supplied = SuppliedBuffers().find(memo);
    if (supplied == SuppliedBuffers().end()) continue;
    // The pointer is cleared only while it still leads to the supplied buffer. If the program has
    // since put another one in its place, that stays, and only the supplied one is freed.
    if (memo->buffer == supplied->second) memo->buffer = nullptr;
    std::free(supplied->second);
    SuppliedBuffers().erase(supplied);
  }
}

std::atomic<uint64_t> recordsWritten{0};

}  // namespace

namespace host {
uint64_t RecordsWritten() { return recordsWritten.load(std::memory_order_relaxed); }
// Relaxed order is enough, as the counter is a bare total and no other data is published through
// it.
void CountRecordWritten() { recordsWritten.fetch_add(1, std::memory_order_relaxed); }
}  // namespace host

extern "C" {

// The buffers are supplied before the driver's Open, so they are in place while it runs. They stay
// with the block if Open fails, and a later OPEN uses them again.
void Vrk$FILE_OPEN(FileBlock* file, uint32_t access) {
  if (DriverOf(file)) SupplyMemoBuffers(file);
  Run(file, [&](FileDriver* d) { return d->Open(file, access); });
}
void Vrk$FILE_CREATE(FileBlock* file) {
  if (DriverOf(file)) SupplyMemoBuffers(file);
  Run(file, [&](FileDriver* d) { return d->Create(file); });
}
void Vrk$FILE_CLOSE(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Close(file); });
}

void Vrk$FILE_SET(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->SetFileOrder(file); });
}
void Vrk$FILE_SETk(KeyBlock* key) {
  Run(FileOf(key), [&](FileDriver* d) { return d->SetKeyOrder(key->file, key, false); });
}
// The second key is not used: the first one gives both the order and, through the record buffer,
// the starting value.
void Vrk$FILE_SETkk(KeyBlock* key, KeyBlock*) {
  Run(FileOf(key), [&](FileDriver* d) { return d->SetKeyOrder(key->file, key, true); });
}
void Vrk$FILE_NEXT(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Next(file); });
}
void Vrk$FILE_PREVIOUS(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Previous(file); });
}
// The driver is found through file, not through the key, and the key is handed on unchecked, null
// included.
void Vrk$FILE_GETfk(FileBlock* file, KeyBlock* key) {
  Run(file, [&](FileDriver* d) { return d->Get(file, key); });
}

// The count depends on the code Run has just set, so nothing that changes the error code may come
// between the two. A PUT is not counted, as it adds no record.
void Vrk$FILE_ADD(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Add(file); });
  if (Vrk$ERRORCODE() == kErrNone) host::CountRecordWritten();
}
void Vrk$FILE_APPEND(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Append(file); });
  if (Vrk$ERRORCODE() == kErrNone) host::CountRecordWritten();
}
void Vrk$FILE_PUT(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Put(file); });
}
void Vrk$FILE_DELETE(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Delete(file); });
}

void Vrk$FILE_BUILD(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Build(file, nullptr, nullptr, nullptr); });
}
void Vrk$FILE_BUILDk(KeyBlock* key) {
  Run(FileOf(key), [&](FileDriver* d) { return d->Build(key->file, key, nullptr, nullptr); });
}
void Vrk$FILE_BUILDks(KeyBlock* key) {
  // Popped before Run, which may return without calling the driver; the argument must leave the
  // stack in that case too.
  std::string components = host::PopBytes();
  Run(FileOf(key), [&](FileDriver* d) { return d->Build(key->file, key, &components, nullptr); });
}
// The components are popped first, so the caller pushes the filter before them. With withFilter 0
// there is no filter on the stack and none may be popped. An empty filter that was given still
// reaches the driver as a non-null pointer.
void Vrk$FILE_BUILDksf(KeyBlock* key, int32_t withFilter) {
  std::string components = host::PopBytes();
  std::string filter;
  if (withFilter) filter = host::PopBytes();
  Run(FileOf(key), [&](FileDriver* d) {
    return d->Build(key->file, key, &components, withFilter ? &filter : nullptr);
  });
}

// A value is pushed whatever the outcome, so the caller can always pop one; for a file that is not
// open it is the empty text.
void Vrk$FILE_POSITION(FileBlock* file) {
  std::string position;
  Run(file, [&](FileDriver* d) { return d->Position(file, nullptr, &position); });
  host::PushBytes(position);
}
void Vrk$FILE_POSITIONk(KeyBlock* key) {
  std::string position;
  Run(FileOf(key), [&](FileDriver* d) { return d->Position(key->file, key, &position); });
  host::PushBytes(position);
}
void Vrk$FILE_REGET(FileBlock* file) {
  std::string position = host::PopBytes();
  Run(file, [&](FileDriver* d) { return d->Reget(file, nullptr, position); });
}
void Vrk$FILE_REGETk(KeyBlock* key) {
  std::string position = host::PopBytes();
  Run(FileOf(key), [&](FileDriver* d) { return d->Reget(key->file, key, position); });
}
void Vrk$FILE_RESET(FileBlock* file) {
  std::string position = host::PopBytes();
  Run(file, [&](FileDriver* d) { return d->Reset(file, nullptr, position); });
}
void Vrk$FILE_RESETk(KeyBlock* key) {
  std::string position = host::PopBytes();
  Run(FileOf(key), [&](FileDriver* d) { return d->Reset(key->file, key, position); });
}

int32_t Vrk$FILE_RECORDS(FileBlock* file) {
  int32_t count = 0;
  Run(file, [&](FileDriver* d) { return d->Records(file, &count); });
  return count;
}
void Vrk$FILE_RENAME(FileBlock* file) {
  std::string name = host::PopBytes();
  Run(file, [&](FileDriver* d) { return d->Rename(file, name); });
}
void Vrk$FILE_REMOVE(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Remove(file); });
}

// Describe comes first because it may be what fills in the block's name. The name is then pushed
// even when Describe failed or there is no driver, with the error code left as Run set it.
void Vrk$FILE_NAME(FileBlock* file) {
  Run(file, [&](FileDriver* d) { return d->Describe(file); });
  if (file && file->name.text) {
    Vrk$PushString(file->name.text, file->name.length);
  } else {
    Vrk$PushCString("");
  }
}

void Vrk$FILE_SEND(FileBlock* file) {
  std::string command = host::PopBytes();
  std::string reply;
  Run(file, [&](FileDriver* d) { return d->Send(file, command, &reply); });
  host::PushBytes(reply);
}

// The driver goes first, while the memo buffers still exist. The release does not depend on its
// answer, so a block without a driver gives up its buffers too.
void VRK$FILE_DESTROY(FileBlock* file, int32_t flag) {
  Run(file, [&](FileDriver* d) { return d->Destroy(file, flag); });
  if (file != nullptr && (file->importFlags & kImportAsking) == 0) ReleaseMemoBuffers(file);
}

// Bypasses Run, so the error code and error text stay as they were, also when there is no driver.
void Vrk$deactivate_drv(FileBlock* file) {
  if (FileDriver* d = DriverOf(file)) d->Deactivate(file);
}

void Vrk$FILE_GET_PROPERTY(FileBlock* file) {
  // The caller pushes the property and then the field number, so they come off in reverse. Both
  // are popped before the null check to keep the stack level.
  int32_t number = Vrk$PopLong();
  int32_t property = Vrk$PopLong();
  if (file == nullptr) {
    Vrk$seterror(kErrFileNotOpen);
    Vrk$PushCString("");
    return;
  }
  Vrk$seterror(kErrNone);
  switch (property) {
    case kPropName:
      Vrk$PushString(file->name.text, file->name.length);
      return;
    case kPropDriverName:
      // A block without a driver is no error here: the name is empty and the code stays kErrNone.
      Vrk$PushCString(DriverOf(file) ? DriverOf(file)->Name() : "");
      return;
    case kPropRecord:
      Vrk$PushString(file->record, file->record ? file->recordSize : 0);
      return;
    case kPropFieldCount:
    case kPropFieldLabel:
    case kPropFieldTypeName: {
      ClassDesc layout(file->typeBlock, 0);
      if (property == kPropFieldCount) {
        Vrk$PushLong(static_cast<int32_t>(layout.NFields()));
        return;
      }
      // Field numbers start at 1. The test comes before the cast because a negative number would
      // turn into a huge unsigned one: -1 would ask for field 4294967295.
      const field_descriptor* f =
          number >= 1 ? layout.FieldDesc(static_cast<uint32_t>(number)) : nullptr;
      if (f == nullptr) {
        Vrk$seterror(kErrNoSuchField);
        Vrk$PushCString("");
        return;
      }
      Vrk$PushCString(property == kPropFieldLabel ? f->label : host::TypeName(f->type));
      return;
    }
    default:
      Vrk$seterror(kErrNotSupported);
      Vrk$PushCString("");
  }
}

// Changes only the block and never calls the driver, so a name can be set while no driver is
// attached.
void Vrk$FILE_SET_PROPERTY(FileBlock* file) {
  std::string value = host::PopBytes();
  Vrk$PopLong();  // the field number: no settable property has one
  int32_t property = Vrk$PopLong();
  if (file == nullptr) {
    Vrk$seterror(kErrFileNotOpen);
    return;
  }
  if (property != kPropName) {
    Vrk$seterror(kErrNotSupported);
    return;
  }
  // The block's texts are malloc'd and belong to the block's owner, who frees them with free.
  char* text = value.empty() ? nullptr : static_cast<char*>(std::malloc(value.size()));
  // An empty value leaves text null on purpose, so null means a failed allocation only when there
  // was something to copy. The old name is still untouched at this point.
  if (!value.empty() && text == nullptr) {
    Vrk$seterror(kErrNoMemory);
    return;
  }
  if (text) std::memcpy(text, value.data(), value.size());
  // The old text is freed only once the new copy is complete. The copy has no terminating zero:
  // "AB" takes two bytes with length 2, so readers must go by the length.
  std::free(file->name.text);
  file->name.text = text;
  file->name.length = static_cast<uint32_t>(value.size());
  Vrk$seterror(kErrNone);
}

// Answers 0 when the file is not open, so only the error code tells that apart from an empty blob.
int32_t Vrk$BLOB_SIZE(FileBlock* file, uint32_t position) {
  int32_t size = 0;
  Run(file, [&](FileDriver* d) { return d->BlobSize(file, position, &size); });
  return size;
}
void Vrk$BLOB_YIELD(FileBlock* file, uint32_t position) {
  std::string contents;
  Run(file, [&](FileDriver* d) { return d->BlobYield(file, position, &contents); });
  host::PushBytes(contents);
}
void Vrk$BLOB_TAKE(FileBlock* file, uint32_t position) {
  std::string contents = host::PopBytes();
  Run(file, [&](FileDriver* d) { return d->BlobTake(file, position, contents); });
}
void Vrk$BLOB_GET_PROPERTY(FileBlock* file, uint32_t position) {
  int32_t property = Vrk$PopLong();
  std::string value;
  Run(file, [&](FileDriver* d) { return d->BlobGetProperty(file, position, property, &value); });
  host::PushBytes(value);
}
// The value was pushed last and comes off first, then the property; swapping these two lines would
// exchange them.
void Vrk$BLOB_SET_PROPERTY(FileBlock* file, uint32_t position) {
  int32_t value = Vrk$PopLong();
  int32_t property = Vrk$PopLong();
  Run(file, [&](FileDriver* d) { return d->BlobSetProperty(file, position, property, value); });
}

}  // extern "C"
