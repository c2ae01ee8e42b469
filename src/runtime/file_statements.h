// The run-time's file statements on a FileBlock, a KeyBlock or a blob position. Each acts like
// the 4GL statement of the same name and reports through the error code (0 success; 37 file
// not open; 33 no next record; 35 no record with that key; 40 duplicate key; 90 a driver error
// with Vrk$FILEERRORCODE / Vrk$FILEERRORMSG). The run-time hands each one to the file's driver
// through the block's driver entry.
//
// Values that a statement takes or gives travel on the value stack, as noted.
//
// Implemented by the run-time (the host on this machine); declarations only.
#pragma once

#include <cstdint>

#include "runtime/file_blocks.h"

// Access modes of OPEN: the low nibble is the access, the high nibble the sharing.
enum FileAccess : uint32_t {
  kAccessRead = 0x00,
  kAccessWrite = 0x01,
  kAccessReadWrite = 0x02,
  kShareDenyAll = 0x10,
  kShareDenyWrite = 0x20,
  kShareDenyRead = 0x30,
  kShareDenyNone = 0x40,
  kAccessReadWriteShared = 0x22,  // 34: read/write, others may read
};

// File property numbers.
enum FileProperty : int32_t {
  kPropDriverName = 29453,     // the driver's name (read)
  kPropFieldCount = 29458,     // the number of fields (read)
  kPropName = 29462,           // the file's name (read and set)
  kPropFieldLabel = 29463,     // the label of field n (read)
  kPropRecord = 29515,         // the record buffer (read: its bytes)
  kPropFieldTypeName = 31745,  // the type name of field n (read: "LONG", "GROUP", ...)
};

extern "C" {

void Vrk$FILE_OPEN(FileBlock* file, uint32_t access);
void Vrk$FILE_CREATE(FileBlock* file);
void Vrk$FILE_CLOSE(FileBlock* file);

void Vrk$FILE_SET(FileBlock* file);                   // file order, from the start
void Vrk$FILE_SETk(KeyBlock* key);                    // key order, from the start
void Vrk$FILE_SETkk(KeyBlock* key, KeyBlock* value);  // key order, from the key's current value
void Vrk$FILE_NEXT(FileBlock* file);
void Vrk$FILE_PREVIOUS(FileBlock* file);
void Vrk$FILE_GETfk(FileBlock* file, KeyBlock* key);  // the record with the key's current value

void Vrk$FILE_ADD(FileBlock* file);
void Vrk$FILE_APPEND(FileBlock* file);  // adds without updating the keys (BUILD brings them up)
void Vrk$FILE_PUT(FileBlock* file);
void Vrk$FILE_DELETE(FileBlock* file);

void Vrk$FILE_BUILD(FileBlock* file);                       // every key
void Vrk$FILE_BUILDk(KeyBlock* key);                        // one key
void Vrk$FILE_BUILDks(KeyBlock* key);                       // pops the components text
void Vrk$FILE_BUILDksf(KeyBlock* key, int32_t withFilter);  // pops components, then the filter

void Vrk$FILE_POSITION(FileBlock* file);  // pushes the position of the current record
void Vrk$FILE_POSITIONk(KeyBlock* key);   // pushes the position in key order
void Vrk$FILE_REGET(FileBlock* file);     // pops a position and reads that record
void Vrk$FILE_REGETk(KeyBlock* key);
void Vrk$FILE_RESET(FileBlock* file);  // pops a position and reads on from it
void Vrk$FILE_RESETk(KeyBlock* key);

int32_t Vrk$FILE_RECORDS(FileBlock* file);
void Vrk$FILE_RENAME(FileBlock* file);  // pops the new name
void Vrk$FILE_REMOVE(FileBlock* file);
void Vrk$FILE_NAME(FileBlock* file);  // pushes the name; a driver attaches a description
void Vrk$FILE_SEND(FileBlock* file);  // pops a command, pushes the driver's one reply
void VRK$FILE_DESTROY(FileBlock* file, int32_t flag);  // the driver releases its description
void Vrk$deactivate_drv(FileBlock* file);

// Properties by number: GET pops the field number (0 for file properties) and the property
// (pushed in that order: property, then number) and pushes the value; SET pops the value too
// (pushed last).
void Vrk$FILE_GET_PROPERTY(FileBlock* file);
void Vrk$FILE_SET_PROPERTY(FileBlock* file);

// Blobs, by 1-based position in the file's whole memo array.
int32_t Vrk$BLOB_SIZE(FileBlock* file, uint32_t position);
void Vrk$BLOB_YIELD(FileBlock* file, uint32_t position);         // pushes the contents
void Vrk$BLOB_TAKE(FileBlock* file, uint32_t position);          // pops the new contents
void Vrk$BLOB_GET_PROPERTY(FileBlock* file, uint32_t position);  // pops property, pushes value
void Vrk$BLOB_SET_PROPERTY(FileBlock* file, uint32_t position);  // pops value, then property

// Transaction frames: the writes to the frame's files between BEGIN and COMMIT become
// permanent at COMMIT and are undone by ROLLBACK; a process that ends inside a frame loses the
// frame's writes and nothing else. One frame at a time (error 56 while one is open; COMMIT and
// ROLLBACK without one: error 57). BEGIN takes the frame's open files (a file listed twice
// counts once); when any of them cannot join (not open: 37; its driver has no transactions:
// 80; a lock that cannot be had: 90) no frame is opened. COMMIT commits the files in the order
// given; when one of them fails, the ones after it are rolled back and the error is set (the
// ones before it stay committed). Either way the frame is over.
void Vrk$TRANSACTION_BEGIN(uint32_t count, FileBlock* const* files);
void Vrk$TRANSACTION_COMMIT();
void Vrk$TRANSACTION_ROLLBACK();
// Non-zero while a frame is open.
int32_t Vrk$TRANSACTION_ACTIVE();

// True (non-zero) when the text is a reserved word of the 4GL (compared without case).
int32_t drv_IsReservedWord(const char* text);

}  // extern "C"
