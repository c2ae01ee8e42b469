// How a BTRIEVE file is kept: an LMDB environment in one file (MDB_NOSUBDIR) with its lock
// file beside it ("<file>-lock"), holding these databases:
//
//   "meta"     "layout": the layout record (btrieve_layout.h); "next": the id that the next
//              record gets (u32, little-endian)
//   "records"  record id (u32, big-endian, so that LMDB's byte order is file order) -> the
//              record's bytes, exactly the record size
//   "memos"    record id (big-endian) and the memo's 1-based number (one byte) -> the memo's
//              or blob's contents; a memo that is empty has no entry
//   "k1".."kN" one per key, in the definition's order: the key value (btrieve_keys.h) -> the
//              record id (big-endian); a key with DUP has sorted duplicates, so equal values
//              come in id order, and a unique key has one id per value
//
// Every write is one LMDB write transaction: a record, its memos and all of its key entries
// change together or not at all, so a killed process leaves no half-written record and no key
// that points nowhere. Readers, also in other processes, see committed transactions only.
//
// An Environment is shared by every open of its file in this process (LMDB must not open one
// file twice in a process): the table of environments finds it by the file's identity (device
// and inode; on Windows the volume and the file index).
// Besides the statement's own transactions it holds, at most one at a time, the transaction of
// the run-time's frame or a batch of APPENDs; every statement of the process on the file then
// works inside it.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/drivers/btrieve/btrieve_keys.h"
#include "host/drivers/kit/file_definition.h"

namespace host::btrieve {

// The driver's own error codes, given with error 90.
enum DriverErrorCode : int32_t {
  kDamagedFile = 9101,   // not a file of this driver, cut short, or inconsistent
  kStoreFailure = 9102,  // LMDB failed (its message follows)
  kCannotHold = 9103,    // a definition the format cannot keep
  kOsFailure = 9104,
  kFileFull = 9105,  // the file's map could not grow inside a transaction frame
};

// Sets error 90 with the code and text; answers kErrFileSystem.
int32_t Fail(int32_t driverCode, const std::string& message);

struct Environment {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
  MDB_env* env = nullptr;
  bool readOnly = false;
  uint32_t version = 0;  // of the layout record

  MDB_dbi meta = 0, records = 0, memos = 0;
  std::vector<MDB_dbi> keys;
  kit::FileDefinition definition;
  std::vector<KeyCodec> codecs;  // per key; empty for an index given its components later
  std::vector<bool> keyUsable;

  int users = 0;  // opens, and a frame that is still open

  MDB_txn* frame = nullptr;  // the run-time's transaction frame
  int frameMembers = 0;
  bool frameFailed = false;  // a member rolled back, or a write inside failed
  MDB_txn* batch = nullptr;  // APPENDs not yet committed
  uint32_t batchRows = 0;
  uint64_t batchBytes = 0;    // written by the batch, roughly
  MDB_txn* reader = nullptr;  // a read-only transaction kept reset between statements

  // An error for an LMDB result code on this file.
  int32_t Error(int rc, const std::string& what) const;

  // Runs body in a read transaction (the frame's or the batch's when one is open).
  int32_t Read(const std::function<int32_t(MDB_txn*)>& body);
  // Runs body in a write transaction: the frame's or the batch's (append) when open, else one
  // of its own that is committed when body succeeds and aborted when it fails. A body that
  // runs out of map is run again after the map has grown.
  int32_t Write(bool append, const std::function<int32_t(MDB_txn*)>& body);
  // Commits the batch of APPENDs, if any.
  int32_t CommitBatch();
  // Before an APPEND of about bytes: commits the batch when what it may have written comes
  // near the map's end, so that the next batch starts in a grown map (a batch that ran out of
  // map would lose its records).
  void MakeRoomInBatch(size_t bytes);

  // Transaction frames: the first member begins the write transaction, the last one ends it.
  int32_t JoinFrame();
  int32_t LeaveFrame(bool commit);

  // The last LMDB result of a body (MDB_MAP_FULL makes Write grow the map).
  mutable int lastRc = 0;
};

// The environment of an existing file, opened (or shared); kErrFileNotFound, or error 90 for
// a file that is not a sound BTRIEVE file.
int32_t AcquireEnvironment(const std::string& path, Environment** out);
void ReleaseEnvironment(Environment* e);
// The environment of the file when this process has it open, else null.
Environment* OpenEnvironmentFor(const std::string& path);
// Closes every environment (the library is going away); frames still open are rolled back.
void CloseAllEnvironments();

// Makes a new, empty file for the definition (replacing one that is there).
int32_t CreateFile(const std::string& path, const kit::FileDefinition& definition);

// The lock file that goes with a file.
std::string LockPathFor(const std::string& path);

// Big-endian record ids: the keys of "records" and the data of the key databases.
std::string IdBytes(uint32_t id);
uint32_t IdFrom(const void* bytes);
// The key of a memo in "memos".
std::string MemoKey(uint32_t id, uint32_t memoNumber);

}  // namespace host::btrieve
