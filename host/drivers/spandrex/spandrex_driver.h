// The SPANDREX file driver: the run-time's file statements on SQLite (spandrex_store.h tells how
// the files are kept).
//
// Per block: OPEN makes the block's open state (its table, access, the current record, its
// place in the current order, its blobs and its dynamic indexes); CLOSE, DESTROY and the
// driver's deactivation end it. The block's definition must agree with the one the file keeps
// (record size, fields, keys, memos), else OPEN fails with error 47.
//
// Writes: ADD, PUT and DELETE are each one SQL statement and so atomic; a unique key that would
// be duplicated fails with error 40 and changes nothing. APPEND adds records without their
// keys' indexes, inside a batch transaction that CLOSE, BUILD, any other write, or the batch
// size (option "BATCH=n" of the driver string, 65536 records by default) commits; BUILD brings
// the indexes back. A killed process leaves every record of the batches committed before.
// The first open of a file that CREATE has just made in this process, if it writes and denies
// every other open, fills the file alone (spandrex_store.h): without the write-ahead log, with
// one sync at its close.
//
// Sharing: the access byte's low nibble is the access (0 read, 1 write, 2 both), its high
// nibble what others are denied (0x10 all, 0x20 writing, 0x30 reading, 0x40 nothing; 0 counts
// as 0x20). Opens of one table in this process are checked against each other; other processes
// meet SQLite's own locking.
//
// Transactions: the blocks of one database that join the run-time's frame share one SQLite
// transaction (spandrex_store.h); a block's part outlives its CLOSE until the frame ends. A
// kill inside the frame loses the frame's writes only (the write-ahead log never holds a
// half-committed transaction). A frame over several databases commits them one after the
// other: a process killed between two of those commits keeps the first ones.
//
// Commands (SEND): "REGISTER" and "IMPORTFILE" are answered by the kit (driver_base.h), the
// description from the definition the table keeps.
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/kit/driver_base.h"
#include "host/drivers/spandrex/table_definition.h"

namespace host::spandrex {

// The driver's name, in storage that lives as long as the process.
const char* DriverName();

// Blob properties: the size (read, and set to truncate or extend with zero bytes).
using kit::kBlobPropertySize;

// Records per APPEND batch unless the driver string says otherwise.
inline constexpr uint32_t kDefaultBatchSize = 65536;

class SpandrexDriver : public kit::Driver {
 public:
  SpandrexDriver();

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
  // "IMPORTFILE": the definition the table keeps.
  int32_t ReadFileDefinition(FileBlock* file, TableDefinition* definition) override;
  // DESTROY and deactivation close the block.
  void BlockGoingAway(FileBlock* file) override;
};

// The one driver object; it lives as long as the process.
SpandrexDriver& TheSpandrexDriver();

}  // namespace host::spandrex
