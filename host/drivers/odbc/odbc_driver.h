// The ODBC driver: dynamic files as tables of a database reached through ODBC.
//
// NAME is the table ("customers" or "schema.customers"), OWNER the connection string or data
// source name (odbc_connection.h), the driver string options separated by blanks or commas:
// "BATCH=n" rows per read-ahead batch and per APPEND statement (default 1000).
//
// CREATE replaces the table with a typed one (odbc_columns.h): a column per field, the row
// column "dynfile_row", the FILE's primary key as PRIMARY KEY, and an index per key (unique
// without DUP; a NOCASE key on lower() in PostgreSQL, with COLLATE NOCASE in SQLite).
// OPEN checks that the table has a column for every field.
//
// Reading, in table order (by "dynfile_row") or a key's (its columns, then "dynfile_row"), is a
// keyset cursor: a batch of rows after the last one read, ORDER BY ... LIMIT n, never the whole
// table. A batch read ahead is dropped by any write of the block, so a block always sees its
// own changes. From PostgreSQL a batch is one text of the rows' values (odbc_tables.h); after a
// full batch the next is read by the connection's reader thread while the block goes through
// this one, and taken only by a read that runs the same statement.
//
// Writes: ADD inserts one row; outside a transaction frame consecutive ADDs share one
// transaction of up to BATCH rows, committed by any other statement, CLOSE or the batch size,
// so that a load does not wait for the server's disk at every row; if an ADD fails, the
// earlier ADDs of its group are written again before the error is reported, so nothing before
// it is lost. APPEND sends its rows as multi-row INSERT statements of BATCH rows (at most
// 30,000 values a statement), a run of APPENDs in one transaction committed by the next other
// statement or CLOSE; the rows of a failed statement are not added, the error says how many,
// and the rows of the statements before it stay. PUT and DELETE address the
// row that was read by its "dynfile_row" and only if every column still holds what was read:
// a row changed or removed by another program since is refused with an error that says so.
//
// A table without "dynfile_row" (one another program made) is addressed by the FILE's primary
// key, or its first unique key, and read in table order by it.
//
// Transaction frames: the blocks of one connection share the server's transaction; it ends
// with the last of them.
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/kit/driver_base.h"

namespace host::odbc {

// Blob properties: the size (read, and set to truncate or extend with zero bytes).
using kit::kBlobPropertySize;

class OdbcDriver : public kit::Driver {
 public:
  OdbcDriver();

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

  // A blob's bytes are a column of the row: read with the row, kept here until the next row
  // is read, and written with the next ADD, APPEND or PUT.

  int32_t BeginTransaction(FileBlock* file) override;
  int32_t CommitTransaction(FileBlock* file) override;
  int32_t RollbackTransaction(FileBlock* file) override;

  // Closes every open block (the library is going away).
  void CloseAll();

 protected:
  int32_t LocateBlob(FileBlock* file, uint32_t position, bool forTake,
                     std::string** contents) override;
  int32_t ReadFileDefinition(FileBlock* file, kit::FileDefinition* definition) override;
  void BlockGoingAway(FileBlock* file) override;
};

OdbcDriver& TheDriver();

}  // namespace host::odbc
