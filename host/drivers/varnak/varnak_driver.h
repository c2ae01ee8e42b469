// The VARNAK driver: the run-time's own fixed-record files. A file is three files of this
// machine (FORMAT.md): NAME.DAT holds a header that describes the file (layout, keys, memos)
// and the records in fixed slots with a status byte; NAME.VMO holds memos and blobs in chained
// blocks; NAME.VKY holds the keys as they were when the file was last closed. The data file is
// the one truth: a key file that is missing, or older than the data (its stamp), is ignored and
// the keys are built again from the records.
//
// Per block: OPEN reads and checks the header (error 90 with the reason for a damaged file),
// checks that the block declares what the file keeps (47 otherwise), derives the key of an
// encrypted file from the block's owner (88 for a wrong one), takes the sharing locks
// (varnak_locks.h) and loads or builds the keys, which live in memory while the file is open.
// CLOSE writes the key file again when the keys changed.
//
// Writes put the record (and its memos) in place first and the header after it, each
// statement under the file's statement lock; a process that dies between the two leaves the
// header of the last finished statement, and every record it counts is whole. An open that
// shares the file with writers reads the header at every statement and takes in what the
// others changed: records appended elsewhere are added to its keys, anything else builds them
// again.
//
// Records: file order is slot order and skips deleted slots; DELETE marks the slot deleted,
// and ADD of a file with RECLAIM reuses deleted slots before it appends. Positions are the
// slot number (4 bytes, little-endian), in file and key order alike.
//
// Holding records: a held record is a byte-range lock on its slot number (kit record holds),
// never a mark in the file, so a process that dies holding a record leaves it free.
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/kit/driver_base.h"

namespace host::varnak {

// The driver's own error codes, given with error 90.
enum DriverErrorCode : int32_t {
  kDamagedFile = 9101,
  kDamagedKeys = 9102,
  kDamagedMemo = 9103,
  kOsFailure = 9104,
  kCannotHold = 9105,
};

class VarnakDriver : public kit::Driver {
 public:
  VarnakDriver()
      : kit::Driver("VARNAK", kit::kCapKeys | kit::kCapMemos | kit::kCapBlobs | kit::kCapImport |
                                  kit::kCapTransactions) {}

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

  // A frame holds the file's statement lock until it ends and journals what it overwrites
  // (NAME.VJN); a file closed inside a frame keeps its part until the frame ends.
  int32_t BeginTransaction(FileBlock* file) override;
  int32_t CommitTransaction(FileBlock* file) override;
  int32_t RollbackTransaction(FileBlock* file) override;

  // SEND "HOLD" holds the current record for update until SEND "RELEASE", the HOLD of another
  // record, its DELETE or CLOSE; while it is held, another open's HOLD, PUT and DELETE of it
  // fail with error 32, in this process and in others alike. Reading it is never refused.
  int32_t Command(FileBlock* file, const std::string& word, std::string* reply) override;

  // Closes every block this driver has open (its library is going away).
  void CloseAll();

 protected:
  int32_t LocateBlob(FileBlock* file, uint32_t position, bool forTake,
                     std::string** contents) override;
  int32_t ReadFileDefinition(FileBlock* file, kit::FileDefinition* definition) override;
  void BlockGoingAway(FileBlock* file) override;
};

VarnakDriver& TheDriver();

// The companion files of a data file of this machine ("A.DAT" gives "A.VMO" and "A.VKY", in
// the case of the data file's extension).
std::string MemoPathFor(const std::string& dataPath);
std::string KeyPathFor(const std::string& dataPath);

}  // namespace host::varnak
