// The ASCII, BASIC and DOS file drivers: one driver class over the three formats of
// record_file.h, one driver object per format.
//
// Per block: OPEN makes the block's open state (its file, access, the current record and the
// place in file order); CLOSE, DESTROY and the driver's deactivation end it.
//
// What the drivers do: OPEN, CREATE, CLOSE; SET and NEXT/PREVIOUS in file order; ADD and APPEND
// at the end; PUT over the current record (a line of text only when the new text fits it);
// POSITION, RESET and REGET by the record's byte offset (8 bytes, little-endian); RECORDS;
// RENAME and REMOVE of a closed file; BUILD of a file without keys, which has nothing to build.
// What they do not: keys and indexes, DELETE, memos and blobs (a block with any is refused at
// CREATE and OPEN), and describing a file ("IMPORTFILE"): a text or binary file holds values,
// not their definitions. Those answer error 80, or error 90 with a text that says why.
//
// Sharing: the access byte's low nibble is the access (0 read, 1 write, 2 both), its high nibble
// what others are denied (0x10 all, 0x20 writing, 0x30 reading, 0x40 nothing; 0 counts as 0x20).
// Opens of one file in this process are checked against each other.
//
// Commands (SEND): "REGISTER" answers the address of the driver's name as a decimal number.
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/text/record_file.h"
#include "host/runtime/file_driver.h"

namespace host::text {

class TextDriver : public FileDriver {
 public:
  // name lives as long as the process.
  TextDriver(Format format, const char* name) : format_(format), name_(name) {}

  const char* Name() const override { return name_; }
  Format format() const { return format_; }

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

  int32_t Send(FileBlock* file, const std::string& command, std::string* reply) override;
  int32_t Describe(FileBlock* file) override;
  int32_t Destroy(FileBlock* file, int32_t flag) override;
  void Deactivate(FileBlock* file) override;

  int32_t BlobSize(FileBlock* file, uint32_t position, int32_t* size) override;
  int32_t BlobYield(FileBlock* file, uint32_t position, std::string* contents) override;
  int32_t BlobTake(FileBlock* file, uint32_t position, const std::string& contents) override;
  int32_t BlobGetProperty(FileBlock* file, uint32_t position, int32_t property,
                          std::string* value) override;
  int32_t BlobSetProperty(FileBlock* file, uint32_t position, int32_t property,
                          int32_t value) override;

  // Closes every block this driver has open (its library is going away).
  void CloseAll();

 private:
  Format format_;
  const char* name_;
};

// The three drivers; each lives as long as its library.
TextDriver& AsciiDriver();
TextDriver& BasicDriver();
TextDriver& DosDriver();

}  // namespace host::text
