// One data file of the ASCII, BASIC or DOS format, open for one block: the file's records in
// file order, read and written by number, and their byte offsets.
//
//   ASCII  one record per line: the record's bytes as they are, the trailing blanks cut on
//          write and restored on read. Lines end with CR LF on write, CR LF or LF on read.
//   BASIC  one record per line of comma-separated values (basic_values.h); a quoted value may
//          hold line ends, so a record can span lines.
//   DOS    the records' bytes back to back, no header and no separators; the file's size must
//          be a whole number of records.
// A Ctrl-Z as the last byte of an ASCII or BASIC file is not part of the data; the first
// record added after it takes its place.
//
// Opening reads the file once to find where each record starts (for DOS the offsets follow
// from the record size). Damage inside a record (a line longer than a record can be, a quote
// that is not closed, values that do not fit) is reported when that record is read, so that
// the other records stay readable. Every failure is error 90 with the driver's text, which
// names the line (ASCII, BASIC) or record (DOS) and, for a value, the field.
//
// Opens share the file as their access bytes allow (kit/sharing_locks.h); appends from several
// opens follow one another, and each open finds the records that others added when it appends, when
// it counts the records and when it reads past its last one. A rewrite that moves records
// (PUT that changes a line's length, DELETE) needs the file to itself.
//
// Reads go through a window of the file, so that reading in file order (either way) takes a
// system call per window rather than per record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/drivers/text/basic_values.h"
#include "host/drivers/text/data_file.h"
#include "host/drivers/text/record_columns.h"

namespace host::text {

enum class Format { kAscii, kBasic, kDos };

class RecordFile {
 public:
  RecordFile(Format format, uint32_t recordSize, std::vector<RecordColumn> columns);

  // Opens an existing file with the access byte of OPEN (kit/sharing_locks.h) and finds its
  // records; access denied when another open's sharing refuses this one.
  int32_t Open(const std::string& path, uint32_t access);
  // Finds the records that other opens added since, when the file has grown.
  int32_t Refresh();
  // Makes the file empty (creating it when missing).
  static int32_t Create(const std::string& path);

  uint64_t count() const { return format_ == Format::kDos ? dosCount_ : starts_.size(); }
  uint64_t OffsetOf(uint64_t index) const;
  // The record that starts at a byte offset; false when no record starts there.
  bool IndexAt(uint64_t offset, uint64_t* index) const;

  // Reads record index into the buffer (recordSize bytes).
  int32_t Read(uint64_t index, char* record);
  // Adds the record at the end; *index is its number.
  int32_t Append(const char* record, uint64_t* index);
  // Writes the record over record index. A line of text that keeps its length (ASCII pads a
  // shorter text with blanks) is written in place; one that changes it moves the records after
  // it, which rewrites the file (into a new file that then takes its place, so that a failure
  // leaves the old one whole). shared: another open of this program has the file, whose view
  // of the records would go stale: a rewrite that moves records is refused then.
  int32_t Rewrite(uint64_t index, const char* record, bool shared);
  // Takes record index out of the file; the records after it move (as above).
  int32_t Remove(uint64_t index, bool shared);

 private:
  int32_t Index();
  // Finds the records that start at or after from, which is 0 or the start of a line; the
  // file's size is size.
  int32_t IndexFrom(uint64_t from, uint64_t size);
  // The bytes of record index without its line end.
  int32_t Contents(uint64_t index, std::string* bytes, uint64_t* start);
  int32_t Encode(const char* record, std::string* text);
  // "line 12" (the line where record index starts) or "record 12".
  std::string Where(uint64_t index) const;
  int32_t SystemError(int error, const char* doing) const;
  // Replaces the bytes of record index (its line end included) with text, or with nothing.
  int32_t Splice(uint64_t index, const std::string* text);
  int32_t SharedRewrite(uint64_t index) const;
  // Reads n bytes at offset through the read window (emptied by every write).
  int ReadBytes(uint64_t offset, char* out, size_t n);

  Format format_;
  uint32_t recordSize_;
  std::vector<RecordColumn> columns_;
  uint64_t longest_ = 0;  // the longest text of a record (ASCII, BASIC)
  std::string path_;
  uint32_t access_ = 0;
  DataFile file_;
  uint64_t fileSize_ = 0;         // the size of the file as this open last saw it
  std::vector<uint64_t> starts_;  // ASCII, BASIC: where each record starts
  uint64_t dosCount_ = 0;
  uint64_t dataEnd_ = 0;       // where the next record goes
  bool needsLineEnd_ = false;  // the last line has no line end yet
  std::string scratch_;
  BasicScratch basic_;
  std::string window_;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

}  // namespace host::text
