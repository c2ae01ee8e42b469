// The .DBF file drivers: one driver core for the family, one driver object per flavour
// ("dBase3", "dBase4", "Clipper", "FoxPro"), each differing in the version byte, the column
// types and the memo file it writes (dbf_format.h, dbf_columns.h, dbf_memo.h). Any of them
// opens a .DBF file that another flavour or another program wrote.
//
// Per block: OPEN reads and checks the header, binds the block's fields to the columns
// (error 47 when they do not agree, with the reason as the driver's message), takes the
// sharing locks (kit/sharing_locks.h) and builds the in-memory keys (dbf_keys.h); CLOSE,
// DESTROY and the driver's deactivation end the open. A damaged file (a header that disagrees
// with itself or with the file's size, a memo pointer past the memo file, a missing memo file)
// is error 90 with a text that says what is wrong; nothing is read past a buffer or the file.
//
// Records: file order is record-number order and skips deleted records; DELETE marks the
// record deleted; RECORDS counts the live ones. Every write updates the record count and date
// in the header at once, and the end-of-file byte follows the last record. Positions are the
// record number (4 bytes, little-endian), in file and key order alike. Keys are in-memory
// indexes (dbf_keys.h), kept current by ADD, PUT and DELETE; APPEND adds records without them
// and BUILD brings them up, as it builds an INDEX from the components it is given (a filter is
// not supported).
//
// The drivers stand on the driver kit (kit::Driver, per-block states, the library's lifetime):
// a block that declares blobs is refused at OPEN by a flavour whose memo file cannot keep
// them, and "REGISTER" is the kit's. "IMPORTFILE" attaches a description of the file the block
// names (kit/file_description.h), whose fields keep their columns' names (so that a label the
// import renames still finds its column) and whose driver option "CODEPAGE=n" carries the
// header's code page mark, which CREATE writes.
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/dbf/dbf_format.h"
#include "host/drivers/kit/driver_base.h"

namespace host::dbf {

// Blob properties: the size (read, and set to truncate or extend with zero bytes).
using kit::kBlobPropertySize;

// The driver's own error codes, given with error 90.
enum DriverErrorCode : int32_t {
  kDamagedFile = 9001,
  kDamagedMemo = 9002,
  kCannotHold = 9003,  // a definition the flavour has no columns for
  kDoesNotFit = 9004,  // a value too large for its column
  kOsFailure = 9005,
};

// What a flavour supports: keys, memos and the import everywhere; blobs where the memo file
// counts lengths (dBase4, FoxPro).
uint32_t CapabilitiesOf(Flavour flavour);

class DbfDriver : public kit::Driver {
 public:
  explicit DbfDriver(Flavour flavour)
      : kit::Driver(TraitsOf(flavour).driverName, CapabilitiesOf(flavour)), flavour_(flavour) {}

  Flavour flavour() const { return flavour_; }

  int32_t Open(FileBlock* file, uint32_t access) override;
  int32_t Create(FileBlock* file) override;
  int32_t Close(FileBlock* file) override;

  int32_t SetFileOrder(FileBlock* file) override;
  int32_t SetKeyOrder(FileBlock* file, KeyBlock* key, bool fromRecordValue) override;
  int32_t Next(FileBlock* file) override;
  int32_t Previous(FileBlock* file) override;
  int32_t Get(FileBlock* file, KeyBlock* key) override;

  int32_t Add(FileBlock* file) override;
  int32_t Append(FileBlock* file) override;
  int32_t Put(FileBlock* file) override;
  int32_t Delete(FileBlock* file) override;

  int32_t Build(FileBlock* file, KeyBlock* key, const std::string* components,
                const std::string* filter) override;

  int32_t Position(FileBlock* file, KeyBlock* key, std::string* position) override;
  int32_t Reget(FileBlock* file, KeyBlock* key, const std::string& position) override;
  int32_t Reset(FileBlock* file, KeyBlock* key, const std::string& position) override;

  int32_t Records(FileBlock* file, int32_t* count) override;
  int32_t Rename(FileBlock* file, const std::string& newName) override;
  int32_t Remove(FileBlock* file) override;

  // Closes every block this driver has open (the driver is going away).
  void CloseAll();

 protected:
  int32_t LocateBlob(FileBlock* file, uint32_t position, bool forTake,
                     std::string** contents) override;
  // "IMPORTFILE": the file's columns as fields (with the columns' own names as external
  // names), its memo columns as memos, and the code page mark as the driver option.
  int32_t ReadFileDefinition(FileBlock* file, kit::FileDefinition* definition) override;
  void BlockGoingAway(FileBlock* file) override;

 private:
  Flavour flavour_;
};

// The driver object of a flavour; it lives as long as the process.
DbfDriver& DriverFor(Flavour flavour);

// The memo file that goes with a .DBF file of this machine ("A.DBF" gives "A.DBT" or
// "A.FPT", in the case of the extension).
std::string MemoPathFor(const std::string& dbfPath, MemoKind kind);

}  // namespace host::dbf
