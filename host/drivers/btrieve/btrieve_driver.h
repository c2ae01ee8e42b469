// The BTRIEVE file driver: the run-time's file statements on files kept in LMDB environments
// (btrieve_store.h tells how a file is kept).
//
// Per block: OPEN shares the file's environment, checks that the block's definition agrees
// with the layout record (record size, fields, keys, memos; else error 47) and takes the
// sharing locks; CLOSE, DESTROY and the driver's deactivation end the open.
//
// Records: file order is the order of record ids, which grow with every ADD (an id is never
// given twice, so a position stays the record's own). Keys: key order is the order of the key
// databases; a key with DUP orders equal values by record id. A unique key that would be
// duplicated fails with error 40 and changes nothing. APPEND adds records like ADD, keys
// included, inside a batch transaction that CLOSE, any other write, a frame or the batch size
// (driver string "BATCH=n", 10000 records by default) commits; BUILD writes every key again
// from the records. Positions: the record id (4 bytes, big-endian), followed in key order by
// the key's number and the record's key value, so that RESET finds its place also when the
// record is gone.
//
// Sharing: the access byte's low nibble is the access (0 read, 1 write, 2 both), its high
// nibble what others are denied (0x10 all, 0x20 writing, 0x30 reading, 0x40 nothing; 0
// counts as 0x20), held as open-file-description locks on the file far past its pages, so
// that opens in this process and in others meet alike.
//
// Holding records: SEND "HOLD" holds the current record for update until SEND "RELEASE", the
// HOLD of another record, or CLOSE; while it is held, another open's HOLD, PUT and DELETE of
// it fail with error 32 (in this process and in others alike). Reading it is never refused.
//
// Transactions: the blocks of one file that join the run-time's frame share one LMDB write
// transaction; a block's part outlives its CLOSE until the frame ends. A kill inside the
// frame loses the frame's writes only.
//
// Damage: a file that is not an LMDB environment, is cut short, or whose layout record or
// databases disagree with each other gives error 90 with a text that says what is wrong.
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/kit/driver_base.h"

namespace host::btrieve {

// Blob properties: the size (read, and set to truncate or extend with zero bytes).
using kit::kBlobPropertySize;

// Records per APPEND batch unless the driver string says otherwise.
inline constexpr uint32_t kDefaultBatchSize = 10000;

class BtrieveDriver : public kit::Driver {
 public:
  BtrieveDriver();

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

  int32_t BeginTransaction(FileBlock* file) override;
  int32_t CommitTransaction(FileBlock* file) override;
  int32_t RollbackTransaction(FileBlock* file) override;

  // Closes every open block (the driver is going away).
  void CloseAll();

 protected:
  int32_t LocateBlob(FileBlock* file, uint32_t position, bool forTake,
                     std::string** contents) override;
  // "IMPORTFILE": the definition the layout record keeps.
  int32_t ReadFileDefinition(FileBlock* file, kit::FileDefinition* definition) override;
  void BlockGoingAway(FileBlock* file) override;
  // "HOLD" and "RELEASE".
  int32_t Command(FileBlock* file, const std::string& word, std::string* reply) override;
};

// The one driver object; it lives as long as the process.
BtrieveDriver& TheBtrieveDriver();

}  // namespace host::btrieve
