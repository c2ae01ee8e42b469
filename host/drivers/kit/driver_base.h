// The driver kit: what every file driver of the host shares.
//
// How to write a driver:
//   1. Make a folder host/drivers/<driver>/ with a CMakeLists.txt that calls
//        dynfile_add_driver(driver_<driver> LIBRARY V60xxxX SOURCES ${SOURCES})
//      (cmake/dynfile_targets.cmake). The library name is the one the library's driver table
//      gives ("V60db3X" for "dBase3"); the plug-in is found by that name alone.
//   2. Derive the driver from kit::Driver, give the constructor its name and what it supports
//      (Capability bits), and override the statements it implements. Every statement it does
//      not override answers "function not supported" (80); a block that declares keys,
//      memos or blobs the driver lacks is refused by CheckSupported at CREATE and OPEN, not
//      half-way through a run.
//   3. Keep per-block state in a BlockStates<State> (block_states.h), the NEXT / PREVIOUS
//      rules in an Anchor (anchor.h), and read what a block declares with DefinitionFromBlock
//      (file_definition.h). Process-wide objects are made with KeepUntilUnload and closing
//      work registered with AtLibraryUnload (library_lifetime.h).
//   4. "REGISTER" is answered by the kit; "IMPORTFILE" too, from ReadFileDefinition, when the
//      driver supports kCapImport; DESTROY releases the description and calls BlockGoingAway.
//   5. Export the record in one source file (driver_export.h):
//        DYNFILE_EXPORT_DRIVER_RECORD(kit::MakeDriverRecord(TheDriver()));
//   6. Test it with the shared table of file-statement cases
//      (tests/support/file_statement_cases.h), instantiated with the driver's library name and
//      capabilities, and with tests of what is the driver's own.
//
// Errors: a statement answers a run-time error code (0 success). A driver's own failure (an
// OS or format error) goes through host::SetFileError and answers kErrFileSystem (90).
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/kit/file_definition.h"
#include "host/runtime/file_driver.h"
#include "runtime/driver_interface.h"
#include "runtime/error_code.h"

namespace host::kit {

// The blob property every driver answers: the size.
inline constexpr int32_t kBlobPropertySize = 31894;

// What a driver supports beyond records in file order.
enum Capability : uint32_t {
  kCapKeys = 1u << 0,          // keys and indexes: key order, GET, BUILD, positions by key
  kCapMemos = 1u << 1,         // text memos
  kCapBlobs = 1u << 2,         // blobs and their properties
  kCapImport = 1u << 3,        // "IMPORTFILE": describes an existing file from what it keeps
  kCapTransactions = 1u << 4,  // transaction frames
};

class Driver : public FileDriver {
 public:
  // name must live as long as the library (a string literal); it is the driver's answer to
  // "REGISTER".
  Driver(const char* name, uint32_t capabilities) : name_(name), capabilities_(capabilities) {}

  const char* Name() const final { return name_; }
  uint32_t Capabilities() const { return capabilities_; }
  // True when the driver supports every bit of capabilities.
  bool Supports(uint32_t capabilities) const {
    return (capabilities_ & capabilities) == capabilities;
  }

  // kErrNone when the driver can take a file as the block declares it, else kErrNotSupported:
  // keys without kCapKeys, text memos without kCapMemos, blobs without kCapBlobs. A refusal
  // also sets the error's text (host::CurrentErrorText), naming the driver and what it lacks.
  int32_t CheckSupported(const FileBlock& file) const;

  int32_t Open(FileBlock*, uint32_t) override { return kErrNotSupported; }
  int32_t Create(FileBlock*) override { return kErrNotSupported; }
  int32_t Close(FileBlock*) override { return kErrNotSupported; }
  int32_t SetFileOrder(FileBlock*) override { return kErrNotSupported; }
  int32_t SetKeyOrder(FileBlock*, KeyBlock*, bool) override { return kErrNotSupported; }
  int32_t Next(FileBlock*) override { return kErrNotSupported; }
  int32_t Previous(FileBlock*) override { return kErrNotSupported; }
  int32_t Get(FileBlock*, KeyBlock*) override { return kErrNotSupported; }
  int32_t Add(FileBlock*) override { return kErrNotSupported; }
  int32_t Append(FileBlock*) override { return kErrNotSupported; }
  int32_t Put(FileBlock*) override { return kErrNotSupported; }
  int32_t Delete(FileBlock*) override { return kErrNotSupported; }
  int32_t Build(FileBlock*, KeyBlock*, const std::string*, const std::string*) override {
    return kErrNotSupported;
  }
  int32_t Position(FileBlock*, KeyBlock*, std::string*) override { return kErrNotSupported; }
  int32_t Reget(FileBlock*, KeyBlock*, const std::string&) override { return kErrNotSupported; }
  int32_t Reset(FileBlock*, KeyBlock*, const std::string&) override { return kErrNotSupported; }
  int32_t Records(FileBlock*, int32_t*) override { return kErrNotSupported; }
  int32_t Rename(FileBlock*, const std::string&) override { return kErrNotSupported; }
  int32_t Remove(FileBlock*) override { return kErrNotSupported; }
  // The blob statements, over the copy of the current record's blob that LocateBlob finds:
  // its size, its contents, replacing them, and the size property (read; set to truncate or
  // extend with zero bytes). A driver without blobs answers "not supported" from LocateBlob.
  int32_t BlobSize(FileBlock* file, uint32_t position, int32_t* size) override;
  int32_t BlobYield(FileBlock* file, uint32_t position, std::string* contents) override;
  int32_t BlobTake(FileBlock* file, uint32_t position, const std::string& contents) override;
  int32_t BlobGetProperty(FileBlock* file, uint32_t position, int32_t property,
                          std::string* value) override;
  int32_t BlobSetProperty(FileBlock* file, uint32_t position, int32_t property,
                          int32_t value) override;

  // "REGISTER": the address of the driver's name as a decimal number. "IMPORTFILE" (with
  // kCapImport): the file's description from ReadFileDefinition. Anything else goes to
  // Command. The command is compared without case and trailing blanks.
  int32_t Send(FileBlock* file, const std::string& command, std::string* reply) override;
  // NAME of a block without a description: one made from the block's own definition.
  int32_t Describe(FileBlock* file) override;
  // Releases the block's description (one of this driver's), then, unless the block is a copy
  // handed over by the import, lets the driver forget it (BlockGoingAway).
  int32_t Destroy(FileBlock* file, int32_t flag) override;
  void Deactivate(FileBlock* file) override { BlockGoingAway(file); }

 protected:
  // The in-memory copy of blob `position` (1-based in the block's memo array) of the block's
  // current record, read from the file first unless it is already or `forTake` says that the
  // statement replaces it whole. Answers kErrFileNotOpen, kErrNotSupported (no blob there) or
  // the driver's read error; on success *contents stays valid until the next statement.
  virtual int32_t LocateBlob(FileBlock*, uint32_t /*position*/, bool /*forTake*/,
                             std::string** /*contents*/) {
    return kErrNotSupported;
  }

  // "IMPORTFILE": the definition that the file the block names keeps of itself.
  virtual int32_t ReadFileDefinition(FileBlock*, FileDefinition*) { return kErrNotSupported; }
  // SEND of any other command; word is upper case, without trailing blanks.
  virtual int32_t Command(FileBlock*, const std::string& /*word*/, std::string* /*reply*/) {
    return kErrNotSupported;
  }
  // The block is going away: close it if it is open, and forget it.
  virtual void BlockGoingAway(FileBlock*) {}

 private:
  const char* name_;
  uint32_t capabilities_;
};

// A record for the driver: entry is the driver, the sizes are those of the description
// records the kit makes (file_description.h), and the driver's own part starts with its name.
DriverRecord MakeDriverRecord(Driver& driver);

// A block's name (or another counted text) without its trailing blanks.
std::string TrimmedText(const CountedString& text);

}  // namespace host::kit
