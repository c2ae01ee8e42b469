// What a FileBlock's driver entry points at in this host: a FileDriver. The run-time's file
// statements (runtime/file_statements.h) find the driver through the block and hand the call
// on; the driver answers with an error code (0 success) which the statement sets as the
// run-time's error code. A driver reports its own failures with host::SetFileError and answers
// kErrFileSystem (90).
//
// A driver keeps its per-file state wherever it likes (FileBlock::runtime0 is free for it);
// blocks are identified by address.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/error_code.h"
#include "runtime/file_blocks.h"

namespace host {

class FileDriver {
 public:
  virtual ~FileDriver() = default;

  // The driver's name ("SPANDREX").
  virtual const char* Name() const = 0;

  virtual int32_t Open(FileBlock* file, uint32_t access) = 0;
  virtual int32_t Create(FileBlock* file) = 0;
  virtual int32_t Close(FileBlock* file) = 0;

  // Sequence: file order from the start; key order from the start or from the key's value in
  // the record buffer.
  virtual int32_t SetFileOrder(FileBlock* file) = 0;
  virtual int32_t SetKeyOrder(FileBlock* file, KeyBlock* key, bool fromRecordValue) = 0;
  virtual int32_t Next(FileBlock* file) = 0;
  virtual int32_t Previous(FileBlock* file) = 0;
  virtual int32_t Get(FileBlock* file, KeyBlock* key) = 0;

  virtual int32_t Add(FileBlock* file) = 0;
  virtual int32_t Append(FileBlock* file) = 0;
  virtual int32_t Put(FileBlock* file) = 0;
  virtual int32_t Delete(FileBlock* file) = 0;

  // BUILD of every key (key null), of one key, or of a dynamic index with components and an
  // optional filter (null pointers when not given).
  virtual int32_t Build(FileBlock* file, KeyBlock* key, const std::string* components,
                        const std::string* filter) = 0;

  // Positions are the driver's own byte strings. key null: file order.
  virtual int32_t Position(FileBlock* file, KeyBlock* key, std::string* position) = 0;
  virtual int32_t Reget(FileBlock* file, KeyBlock* key, const std::string& position) = 0;
  virtual int32_t Reset(FileBlock* file, KeyBlock* key, const std::string& position) = 0;

  virtual int32_t Records(FileBlock* file, int32_t* count) = 0;
  virtual int32_t Rename(FileBlock* file, const std::string& newName) = 0;
  virtual int32_t Remove(FileBlock* file) = 0;

  // SEND: one command, one reply.
  virtual int32_t Send(FileBlock* file, const std::string& command, std::string* reply) = 0;
  // NAME: a block without a description gets one made from the block.
  virtual int32_t Describe(FileBlock* file) = 0;
  // DESTROY: releases the description attached to the block.
  virtual int32_t Destroy(FileBlock* file, int32_t flag) = 0;
  virtual void Deactivate(FileBlock* file) = 0;

  // Blobs by 1-based position in the whole memo array.
  virtual int32_t BlobSize(FileBlock* file, uint32_t position, int32_t* size) = 0;
  virtual int32_t BlobYield(FileBlock* file, uint32_t position, std::string* contents) = 0;
  virtual int32_t BlobTake(FileBlock* file, uint32_t position, const std::string& contents) = 0;
  virtual int32_t BlobGetProperty(FileBlock* file, uint32_t position, int32_t property,
                                  std::string* value) = 0;
  virtual int32_t BlobSetProperty(FileBlock* file, uint32_t position, int32_t property,
                                  int32_t value) = 0;

  // Transaction frames (runtime/file_statements.h). The run-time calls BeginTransaction once
  // for every file of a frame, then CommitTransaction or RollbackTransaction once for each
  // of them, also for a file that was closed in the meantime: the driver keeps the file's
  // part of the frame until then. Several files that share one store may join one frame; the
  // driver ends the store's transaction with the last of them. A CommitTransaction that fails
  // leaves the file's part rolled back. A driver that cannot take
  // part keeps these defaults, and a frame over one of its files is refused at the start.
  virtual int32_t BeginTransaction(FileBlock*) { return kErrNotSupported; }
  virtual int32_t CommitTransaction(FileBlock*) { return kErrNotSupported; }
  virtual int32_t RollbackTransaction(FileBlock*) { return kErrNotSupported; }
};

// The driver of a block, or null when the block has none.
inline FileDriver* DriverOf(const FileBlock* file) {
  return file ? static_cast<FileDriver*>(file->driver) : nullptr;
}

}  // namespace host
