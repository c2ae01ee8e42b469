// "FIXED", a driver written outside the host with the kit alone, which the tests load by its
// library name ("V60fixX") to show that a driver is a plug-in. It keeps records in file order
// only (no keys, memos or blobs, no import: the kit refuses those).
//
// A file is a header, "FIXREC01" and the record size (4 bytes, little-endian), then one slot
// per record: a state byte (1 live, 0 deleted) and the record's bytes. A record's id is its
// slot number from 1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/drivers/kit/anchor.h"
#include "host/drivers/kit/block_states.h"
#include "host/drivers/kit/driver_base.h"
#include "host/drivers/kit/driver_export.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/runtime/error_state.h"
#include "host/runtime/os_paths.h"
#include "runtime/file_statements.h"

namespace {

using host::kit::Anchor;
using host::kit::BlockStates;
using host::kit::ReadStart;

// Serves each FILE statement from the state that states_ keeps for its FileBlock: Open puts it
// there once the header has been checked, and Close, BlockGoingAway or CloseAll take it out. Slots
// are found by arithmetic on the file length and the record size, not from an index. Next and
// Previous go through Step, which follows the anchor and passes over deleted slots. Step and Add
// set current, which Put and Delete need. One driver object stands behind the exported record.
constexpr char kMagic[8] = {'F', 'I', 'X', 'R', 'E', 'C', '0', '1'};
// The eight magic bytes and the four size bytes. With records of 10 bytes a slot takes 11, so slot
// 3 starts at 12 + 2 * 11 = 34.
constexpr long kHeaderSize = 12;

struct OpenFile {
  std::FILE* stream = nullptr;
  uint32_t recordSize = 0;
  bool writes = false;
  Anchor<char> anchor;  // file order only: the id alone places a record
  int64_t current = 0;  // the slot that PUT and DELETE act on (0: none)
  // Open's early returns rely on this to close the stream when a check of the header fails.
  ~OpenFile() {
    if (stream) std::fclose(stream);
  }
};

// Sets the error text and returns the code to pass on, so a failing call can report both in one
// return.
int32_t Damaged(const std::string& why) {
  host::SetFileError(1, why);
  return kErrFileSystem;
}

class FixedRecordsDriver : public host::kit::Driver {
 public:
  FixedRecordsDriver() : Driver("FIXED", 0) {}

  int32_t Create(FileBlock* file) override {
    int32_t result = CheckSupported(*file);
    if (result != kErrNone) return result;
    host::kit::FileDefinition definition;
    result = host::kit::DefinitionFromBlock(*file, &definition);
    if (result != kErrNone) return result;
    // "wb" empties a file that is already there. The stream is closed again below, so Create does
    // not leave the file open.
    std::FILE* stream = std::fopen(PathOf(file).c_str(), "wb");
    if (stream == nullptr) return kErrPathNotFound;
    uint32_t size = definition.recordSize;
    bool written = std::fwrite(kMagic, 1, 8, stream) == 8 && std::fwrite(&size, 4, 1, stream) == 1;
    // fclose comes first in the condition so that the stream is closed even after a failed write.
    // It also writes out what is still buffered, so its own failure counts as a failed write.
    if (std::fclose(stream) != 0 || !written) return Damaged("the file cannot be written");
    return kErrNone;
  }

  int32_t Open(FileBlock* file, uint32_t access) override {
    int32_t result = CheckSupported(*file);
    if (result != kErrNone) return result;
    // A second Open of the same block is refused before the disk is touched, and the first state
    // stays as it is.
    if (states_.Find(file) != nullptr) return kErrFileAlreadyOpen;
    auto o = std::make_unique<OpenFile>();
    // Only the low four bits decide: every value there but kAccessRead opens for writing. "r+b"
    // neither creates nor empties the file, so a missing one is an error here.
    o->writes = (access & 0x0F) != kAccessRead;
    o->stream = std::fopen(PathOf(file).c_str(), o->writes ? "r+b" : "rb");
    if (o->stream == nullptr) return kErrFileNotFound;
    char magic[8];
    uint32_t size = 0;
    if (std::fread(magic, 1, 8, o->stream) != 8 || std::memcmp(magic, kMagic, 8) != 0 ||
        std::fread(&size, 4, 1, o->stream) != 1) {
      return Damaged("not a file of fixed records");
    }
    // Step copies recordSize bytes into the block's record, so the two sizes must be equal.
    if (size != file->recordSize) return kErrInvalidRecordDeclaration;
    o->recordSize = size;
    if (std::fseek(o->stream, 0, SEEK_END) != 0) return Damaged("the file cannot be read");
    long length = std::ftell(o->stream);
    // What follows the header must be whole slots. With records of 4 bytes, 22 bytes pass (12 + 2
    // * 5) and 24 do not; 12 bytes are a valid file without records.
    if (length < kHeaderSize || (length - kHeaderSize) % (size + 1) != 0) {
      return Damaged("the file is cut short");
    }
    states_.Put(file, std::move(o));
    return kErrNone;
  }

  int32_t Close(FileBlock* file) override {
    return states_.Take(file) == nullptr ? kErrFileNotOpen : kErrNone;
  }

  int32_t SetFileOrder(FileBlock* file) override {
    OpenFile* o = states_.Find(file);
    if (o == nullptr) return kErrFileNotOpen;
    o->anchor.Set();
    return kErrNone;
  }

  int32_t Next(FileBlock* file) override { return Step(file, true); }
  int32_t Previous(FileBlock* file) override { return Step(file, false); }

  int32_t Add(FileBlock* file) override {
    OpenFile* o = states_.Find(file);
    if (o == nullptr) return kErrFileNotOpen;
    if (!o->writes) return kErrAccessDenied;
    // New records go after the last slot, and deleted slots are not used again: with three slots,
    // the new one is 4 even if slot 2 is deleted.
    int64_t slot = Slots(o) + 1;
    int32_t result = WriteSlot(o, slot, 1, file->record);
    if (result == kErrNone) o->current = slot;
    return result;
  }
  int32_t Append(FileBlock* file) override { return Add(file); }

  int32_t Put(FileBlock* file) override {
    OpenFile* o = states_.Find(file);
    if (o == nullptr) return kErrFileNotOpen;
    if (o->current == 0) return kErrRecordNotAvailable;
    return WriteSlot(o, o->current, 1, file->record);
  }

  int32_t Delete(FileBlock* file) override {
    OpenFile* o = states_.Find(file);
    if (o == nullptr) return kErrFileNotOpen;
    if (o->current == 0) return kErrRecordNotAvailable;
    // With no record given, only the state byte is overwritten; the slot keeps its place, so the
    // ids of later records do not change. Clearing current then makes a second DELETE, or a PUT,
    // fail until a record is read or added.
    int32_t result = WriteSlot(o, o->current, 0, nullptr);
    if (result == kErrNone) o->current = 0;
    return result;
  }

  int32_t Records(FileBlock* file, int32_t* count) override {
    *count = 0;
    OpenFile* o = states_.Find(file);
    if (o == nullptr) return kErrFileNotOpen;
    // Deleted slots stay in the file, so the count needs a pass over all state bytes.
    for (int64_t slot = 1; slot <= Slots(o); ++slot) {
      uint8_t state = 0;
      if (!ReadSlot(o, slot, &state, nullptr)) return Damaged("the file cannot be read");
      if (state == 1) ++*count;
    }
    return kErrNone;
  }

  void CloseAll() {
    for (const FileBlock* block : states_.Blocks()) states_.Take(block);
  }

 protected:
  // States are found by the block's address, so this one must go before another block can have the
  // same address. A block that is not open is no error here.
  void BlockGoingAway(FileBlock* file) override { states_.Take(file); }

 private:
  static std::string PathOf(const FileBlock* file) {
    return host::ToHostPath(host::kit::TrimmedText(file->name));
  }

  // Measures the file on each call, so slots just added are counted. It leaves the stream at its
  // end; ReadSlot and WriteSlot therefore seek for themselves.
  int64_t Slots(OpenFile* o) {
    std::fseek(o->stream, 0, SEEK_END);
    return (std::ftell(o->stream) - kHeaderSize) / (o->recordSize + 1);
  }

  // Without a record buffer only the state byte is read, which is enough for counting.
  bool ReadSlot(OpenFile* o, int64_t slot, uint8_t* state, char* record) {
    long at = kHeaderSize + static_cast<long>((slot - 1) * (o->recordSize + 1));
    if (std::fseek(o->stream, at, SEEK_SET) != 0) return false;
    if (std::fread(state, 1, 1, o->stream) != 1) return false;
    return record == nullptr || std::fread(record, 1, o->recordSize, o->stream) == o->recordSize;
  }

  int32_t WriteSlot(OpenFile* o, int64_t slot, uint8_t state, const char* record) {
    long at = kHeaderSize + static_cast<long>((slot - 1) * (o->recordSize + 1));
    bool ok = std::fseek(o->stream, at, SEEK_SET) == 0 && std::fwrite(&state, 1, 1, o->stream) == 1 &&
              (record == nullptr || std::fwrite(record, 1, o->recordSize, o->stream) == o->recordSize);
    // The flush brings a failed write to light in this statement instead of a later one.
    if (!ok || std::fflush(o->stream) != 0) return Damaged("the file cannot be written");
    return kErrNone;
  }

  // NEXT or PREVIOUS in file order, by the anchor's rules.
  int32_t Step(FileBlock* file, bool forward) {
    OpenFile* o = states_.Find(file);
    if (o == nullptr) return kErrFileNotOpen;
    ReadStart start;
    if (!o->anchor.StartOf(forward, &start)) return kErrRecordNotAvailable;
    int64_t slots = Slots(o);
    // From anchor id 3, kAfter gives slot 4 forward and 2 backward; the remaining case starts on
    // slot 3 itself. In an empty file slots is 0 and the loop does not run.
    int64_t slot = start == ReadStart::kFirst ? (forward ? 1 : slots)
                   : start == ReadStart::kAfter ? o->anchor.id + (forward ? 1 : -1)
                                                : o->anchor.id;
    // Slots are read into this buffer first, so the block's record changes only when a live record
    // is found.
    std::string record(o->recordSize, '\0');
    for (; slot >= 1 && slot <= slots; slot += forward ? 1 : -1) {
      uint8_t state = 0;
      if (!ReadSlot(o, slot, &state, record.data())) return Damaged("the file cannot be read");
      if (state > 1) return Damaged("a record of the file is damaged");
      if (state == 1) {
        std::memcpy(file->record, record.data(), o->recordSize);
        o->anchor.ReadRecord(slot, {});
        o->current = slot;
        return kErrNone;
      }
    }
    // The anchor notes which end was reached; current still names the last record read or added.
    o->anchor.RanOut(forward);
    return kErrRecordNotAvailable;
  }

  BlockStates<OpenFile> states_;
};

// Made at the first call, so the initialisers below can use it in whichever order they run.
FixedRecordsDriver& TheDriver() {
  static auto* driver = host::kit::KeepUntilUnload(new FixedRecordsDriver);
  return *driver;
}

// The constant exists for its initialiser, which registers the closing of open files while the
// library loads; the comma gives it a value.
const bool closesAtUnload = (host::kit::AtLibraryUnload([] { TheDriver().CloseAll(); }), true);

}  // namespace

DYNFILE_EXPORT_DRIVER_RECORD(host::kit::MakeDriverRecord(TheDriver()));
