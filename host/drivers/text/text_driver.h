// The ASCII, BASIC and DOS file drivers: one driver class over the three formats of
// record_file.h, one driver object per format.
//
// Per block: OPEN makes the block's open state (its file, access, the current record and the
// place in file order); CLOSE, DESTROY and the driver's deactivation end it.
//
// What the drivers do: OPEN, CREATE, CLOSE; SET and NEXT/PREVIOUS in file order; ADD and APPEND
// at the end; PUT over the current record and DELETE of it (in place when the record keeps its
// length, else the records after it move: the file is rewritten, which needs it to itself);
// POSITION, RESET and REGET by the record's byte offset (8 bytes, little-endian); RECORDS;
// RENAME and REMOVE of a closed file; BUILD of a file without keys, which has nothing to build.
// What they do not: keys and indexes, memos and blobs (a block that declares any is
// refused at CREATE and OPEN), and describing a file ("IMPORTFILE"): a text or binary file
// holds values, not their definitions. Those answer error 80 ("function not supported"), or
// error 90 with a text that says why.
//
// Sharing: the access byte's low nibble is the access (0 read, 1 write, 2 both), its high nibble
// what others are denied (0x10 all, 0x20 writing, 0x30 reading, 0x40 nothing; 0 counts as 0x20).
// Opens of one file are checked against each other, in this process and in others
// (kit/sharing_locks.h).
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/kit/driver_base.h"
#include "host/drivers/text/record_file.h"

namespace host::text {

class TextDriver : public kit::Driver {
 public:
  // name lives as long as the library. The drivers support nothing beyond records in file
  // order: no keys, memos, blobs, import or transactions.
  TextDriver(Format format, const char* name) : kit::Driver(name, 0), format_(format) {}

  Format format() const { return format_; }

  int32_t Open(FileBlock* file, uint32_t access) override;
  int32_t Create(FileBlock* file) override;
  int32_t Close(FileBlock* file) override;

  int32_t SetFileOrder(FileBlock* file) override;
  int32_t Next(FileBlock* file) override;
  int32_t Previous(FileBlock* file) override;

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

  // "IMPORTFILE" is answered with a text that says why these drivers cannot describe a file.
  int32_t Send(FileBlock* file, const std::string& command, std::string* reply) override;

  // Closes every block this driver has open (its library is going away).
  void CloseAll();

 protected:
  void BlockGoingAway(FileBlock* file) override;

 private:
  Format format_;
};

// The three drivers; each lives as long as its library.
TextDriver& AsciiDriver();
TextDriver& BasicDriver();
TextDriver& DosDriver();

}  // namespace host::text
