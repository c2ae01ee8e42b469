// Reading and writing the records of a text or binary data file.
#include "host/drivers/text/record_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/drivers/kit/sharing_locks.h"
#include "host/drivers/text/basic_values.h"
#include "host/runtime/error_state.h"
#include "runtime/error_code.h"

namespace host::text {
namespace {

// Finds, reads, adds and replaces the records of one open data file by number. Index and IndexFrom
// build what the rest relies on: starts_ (or dosCount_ for fixed-size records), dataEnd_,
// fileSize_ and needsLineEnd_, which Append and Splice must keep in step with the bytes they
// write. Reads go through Contents or ReadBytes into the caller's buffer. Writes first pass Encode
// and then land in place, at the end, or in a copy of the file made by Splice. Each write also
// empties the read window, so that no later read is served old bytes.
constexpr size_t kChunk = 1 << 20;
constexpr char kCtrlZ = 0x1A;
// How far beyond the longest record a line is still read, to tell its length in characters.
constexpr uint64_t kReadSlack = 1 << 16;
// Sequential reads go through a window of the file this large.
constexpr size_t kWindow = 1 << 16;

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

int32_t Damaged(const std::string& text) {
  SetFileError(kErrFileSystem, text);
  return kErrFileSystem;
}

}  // namespace

RecordFile::RecordFile(Format format, uint32_t recordSize, std::vector<RecordColumn> columns)
    : format_(format), recordSize_(recordSize), columns_(std::move(columns)) {
  // The cap that Contents holds every line to. For ASCII it equals the record size, which keeps
  // the blank fill in Read from going below zero.
  longest_ = format_ == Format::kBasic ? LongestBasicRecord(columns_) : recordSize_;
}

// A missing file and refused access have codes of their own and set no text; other errors keep the
// step that failed and strerror's wording.
int32_t RecordFile::SystemError(int error, const char* doing) const {
  if (error == ENOENT) return kErrFileNotFound;
  if (error == EACCES || error == EPERM || error == EROFS) return kErrAccessDenied;
  SetFileError(error, std::string(doing) + ": " + std::strerror(error));
  return kErrFileSystem;
}

int32_t RecordFile::Create(const std::string& path) {
  // A file that another open (here or in another process) has is not emptied under it.
  DataFile existing;
  // A file that cannot be opened, a missing one for instance, skips the test and goes on to the
  // creation below.
  if (existing.Open(path, true, false) == 0 && !kit::BeginSole(existing.fd()))
    return kErrAccessDenied;
  DataFile file;
  int error = file.Open(path, true, true);
  if (error == 0) return kErrNone;
  if (error == ENOENT) return kErrPathNotFound;  // the folder is missing
  if (error == EACCES || error == EPERM || error == EROFS) return kErrAccessDenied;
  SetFileError(error, std::string("cannot create the file: ") + std::strerror(error));
  return kErrFileSystem;
}

int32_t RecordFile::Open(const std::string& path, uint32_t access) {
  // Index divides by the record size, so zero is refused before anything is opened.
  if (recordSize_ == 0) return Damaged("the record has no bytes");
  path_ = path;
  access_ = access;
  int error = file_.Open(path, kit::AccessWrites(access), false);
  if (error != 0) return SystemError(error, "cannot open the file");
  // Taken before Index, so the scan runs only once the sharing of other opens has let this one in.
  if (!kit::TakeSharing(file_.fd(), access)) {
    file_.Close();
    return kErrAccessDenied;
  }
  int32_t result = Index();
  if (result != kErrNone) file_.Close();
  return result;
}

int32_t RecordFile::Refresh() {
  uint64_t size = 0;
  int error = file_.Size(&size);
  if (error != 0) return SystemError(error, "cannot read the file's size");
  // An unchanged size ends the work here, so a call that finds nothing new costs one size query.
  if (size == fileSize_) return kErrNone;
  windowLength_ = 0;
  // Records added after a last line that ended whole: only the new bytes need reading.
  bool grewAfterWholeLines = size > fileSize_ && fileSize_ == dataEnd_ && !needsLineEnd_;
  // Without whole lines before it, the old dataEnd_ is not where a new record starts. A 100-byte
  // file ending in CR LF that grows to 150 is scanned from 100; had its last line been open, the
  // appender would have written CR LF first and the new record would start at 102. A file that
  // shrank is scanned again from the front too.
  if (format_ == Format::kDos || !grewAfterWholeLines) return Index();
  return IndexFrom(dataEnd_, size);
}

int32_t RecordFile::Index() {
  uint64_t size = 0;
  int error = file_.Size(&size);
  if (error != 0) return SystemError(error, "cannot read the file's size");
  starts_.clear();
  if (format_ == Format::kDos) {
    fileSize_ = size;
    // With 10-byte records, 25 bytes leave 5 over and are refused, while 30 bytes give three
    // records.
    if (size % recordSize_ != 0) {
      return Damaged("the file holds " + Bytes(size) + ", not a whole number of " +
                     std::to_string(recordSize_) + "-byte records (" + Bytes(size % recordSize_) +
                     " left over)");
    }
    dosCount_ = size / recordSize_;
    dataEnd_ = size;
    return kErrNone;
  }
  return IndexFrom(0, size);
}

// Adds to starts_ without clearing it: Index empties it first, and Refresh passes the old dataEnd_
// so that no start is listed twice.
int32_t RecordFile::IndexFrom(uint64_t from, uint64_t size) {
  fileSize_ = size;
  dataEnd_ = size;
  if (size > from) {
    char last = 0;
    int error = file_.ReadAt(size - 1, &last, 1);
    if (error != 0) return SystemError(error, "cannot read the file");
    if (last == kCtrlZ) --dataEnd_;
  }
  std::string chunk(kChunk, '\0');
  // This state lives outside the chunk loop, so a line or a quoted value may run from one chunk
  // into the next.
  bool quoted = false;
  bool lineStart = true;
  char previous = '\n';
  for (uint64_t at = from; at < dataEnd_;) {
    size_t want = dataEnd_ - at < kChunk ? static_cast<size_t>(dataEnd_ - at) : kChunk;
    int error = file_.ReadAt(at, chunk.data(), want);
    if (error != 0) return SystemError(error, "cannot read the file");
    for (size_t i = 0; i < want; ++i) {
      char c = chunk[i];
      if (lineStart) {
        starts_.push_back(at + i);
        lineStart = false;
      }
      if (c == '"' && format_ == Format::kBasic) {
        // A doubled quote flips the state twice and so changes nothing. Line ends inside quotes
        // start no record: the bytes "a LF b" LF 1 LF hold two records, at offsets 0 and 6.
        quoted = !quoted;
      } else if (c == '\n' && !quoted) {
        lineStart = true;
      }
      previous = c;
    }
    at += want;
  }
  // previous begins as a line end, so a scan that finds no bytes leaves this false.
  needsLineEnd_ = dataEnd_ > 0 && previous != '\n';
  return kErrNone;
}

uint64_t RecordFile::OffsetOf(uint64_t index) const {
  if (format_ == Format::kDos) return index * recordSize_;
  // An index past the last record gives the place where the next one would start.
  return index < starts_.size() ? starts_[index] : dataEnd_;
}

bool RecordFile::IndexAt(uint64_t offset, uint64_t* index) const {
  if (format_ == Format::kDos) {
    if (offset % recordSize_ != 0 || offset / recordSize_ >= dosCount_) return false;
    *index = offset / recordSize_;
    return true;
  }
  // starts_ is ascending.
  size_t low = 0, high = starts_.size();
  // Finds the first start that is not below offset; the test after the loop then wants an exact
  // match. With starts 0, 12 and 30, offset 12 gives index 1, while 13 stops at 30 and is refused.
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (starts_[mid] < offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == starts_.size() || starts_[low] != offset) return false;
  *index = low;
  return true;
}

int RecordFile::ReadBytes(uint64_t offset, char* out, size_t n) {
  // Above 32768 bytes at most one whole read fits in a window, so filling it would save nothing.
  if (n > kWindow / 2) return file_.ReadAt(offset, out, n);
  if (windowLength_ == 0 || offset < windowStart_ || offset + n > windowStart_ + windowLength_) {
    // Reading backward, the window ends at the bytes asked for; otherwise it starts there.
    uint64_t from = offset;
    if (windowLength_ != 0 && offset < windowStart_) {
      // 100 bytes at 200000, below the present window, load from 134564, so the records before
      // them are already in memory for the next steps back. Near the front of the file the window
      // starts at 0.
      from = offset + n > kWindow ? offset + n - kWindow : 0;
    }
    window_.resize(kWindow);
    windowLength_ = 0;
    int error = file_.ReadSome(from, window_.data(), kWindow, &windowLength_);
    if (error != 0) {
      windowLength_ = 0;
      return error;
    }
    windowStart_ = from;
    // A window cut short by the end of the file is normal; only bytes that were asked for and are
    // missing make an error.
    if (offset + n > windowStart_ + windowLength_) return EIO;  // the file is shorter
  }
  std::memcpy(out, window_.data() + (offset - windowStart_), n);
  return 0;
}

std::string RecordFile::Where(uint64_t index) const {
  if (format_ == Format::kDos) return "record " + std::to_string(index + 1);
  // Counted only on this path: the lines before the record's start.
  uint64_t end = OffsetOf(index);
  uint64_t lines = 1;
  std::string chunk(kChunk, '\0');
  for (uint64_t at = 0; at < end;) {
    size_t want = end - at < kChunk ? static_cast<size_t>(end - at) : kChunk;
    if (file_.ReadAt(at, chunk.data(), want) != 0) break;
    for (size_t i = 0; i < want; ++i) lines += chunk[i] == '\n';
    at += want;
  }
  return "line " + std::to_string(lines);
}

int32_t RecordFile::Contents(uint64_t index, std::string* bytes, uint64_t* start) {
  *start = OffsetOf(index);
  uint64_t end = index + 1 < count() ? OffsetOf(index + 1) : dataEnd_;
  uint64_t length = end - *start;
  // A line far longer than the longest record is damage, and is not read into memory.
  if (length > longest_ + kReadSlack) {
    return Damaged(Where(index) + " is too long: " + std::to_string(length) +
                   " bytes where a record takes at most " + std::to_string(longest_) +
                   " characters");
  }
  bytes->resize(static_cast<size_t>(length));
  int error = ReadBytes(*start, bytes->data(), bytes->size());
  if (error != 0) return SystemError(error, "cannot read the file");
  if (!bytes->empty() && bytes->back() == '\n') {
    bytes->pop_back();
    // A CR goes only together with the LF after it; one that ends an open last line stays part of
    // the record.
    if (!bytes->empty() && bytes->back() == '\r') bytes->pop_back();
  }
  if (bytes->size() > longest_) {
    return Damaged(Where(index) + " is too long: " + std::to_string(bytes->size()) +
                   " characters where a record takes at most " + std::to_string(longest_));
  }
  return kErrNone;
}

int32_t RecordFile::Read(uint64_t index, char* record) {
  if (index >= count()) return kErrRecordNotAvailable;
  if (format_ == Format::kDos) {
    int error = ReadBytes(index * recordSize_, record, recordSize_);
    if (error == EIO) return Damaged(Where(index) + " is cut short: the file has shrunk");
    return error == 0 ? kErrNone : SystemError(error, "cannot read the file");
  }
  uint64_t start = 0;
  int32_t result = Contents(index, &scratch_, &start);
  if (result != kErrNone) return result;
  if (format_ == Format::kAscii) {
    // Contents has made sure that the text is no longer than the record, so both the copy and the
    // fill stay inside the buffer.
    std::memcpy(record, scratch_.data(), scratch_.size());
    std::memset(record + scratch_.size(), ' ', recordSize_ - scratch_.size());
    return kErrNone;
  }
  std::string problem;
  if (!DecodeBasicRecord(columns_, scratch_, record, recordSize_, &basic_, &problem)) {
    return Damaged(Where(index) + ", " + problem);
  }
  return kErrNone;
}

int32_t RecordFile::Encode(const char* record, std::string* text) {
  text->clear();
  if (format_ == Format::kDos) {
    text->assign(record, recordSize_);
    return kErrNone;
  }
  if (format_ == Format::kAscii) {
    // A line end kept in the record would split it in two and shift the number of each record
    // after it.
    const void* lineEnd = std::memchr(record, '\n', recordSize_);
    if (lineEnd != nullptr) {
      uint32_t at = static_cast<uint32_t>(static_cast<const char*>(lineEnd) - record);
      std::string field = "at byte " + std::to_string(at + 1);
      for (const RecordColumn& c : columns_) {
        if (at >= c.offset && at < c.offset + c.size) field = c.name;
      }
      return Damaged("the record holds a line end (" + field +
                     "), which a line of text cannot keep");
    }
    // An all-blank record becomes an empty text, which is still a record once its line end is
    // added.
    uint32_t n = recordSize_;
    while (n > 0 && record[n - 1] == ' ') --n;
    text->assign(record, n);
    return kErrNone;
  }
  EncodeBasicRecord(columns_, record, text);
  return kErrNone;
}

int32_t RecordFile::Append(const char* record, uint64_t* index) {
  std::string text;
  // Encoding comes before the lock, so a record that cannot be written leaves the file alone and
  // holds nobody up.
  int32_t result = Encode(record, &text);
  if (result != kErrNone) return result;
  // Finding the end and writing there belong under one lock: two opens could otherwise see the
  // same dataEnd_ and write over each other.
  kit::AppendLock lock(file_.fd());
  result = Refresh();  // another open may have added records
  if (result != kErrNone) return result;
  uint64_t at = dataEnd_;
  if (format_ != Format::kDos) {
    // Closes the open last line. With abc as the whole file, dataEnd_ is 3 and the new record
    // starts at 5, which the step of 2 further down accounts for.
    if (needsLineEnd_) text.insert(0, "\r\n");
    text += "\r\n";
  }
  windowLength_ = 0;
  int error = file_.WriteAt(at, text.data(), text.size());
  if (error != 0) return SystemError(error, "cannot write the file");
  // Both sizes follow this open's own write, so the next Refresh does not take it for a record
  // added by others and list it again.
  dataEnd_ = at + text.size();
  if (dataEnd_ > fileSize_) fileSize_ = dataEnd_;
  if (format_ == Format::kDos) {
    *index = dosCount_++;
    return kErrNone;
  }
  if (needsLineEnd_) {
    at += 2;
    needsLineEnd_ = false;
  }
  // A Ctrl-Z that stood at the old end is overwritten: the text is never empty.
  *index = starts_.size();
  starts_.push_back(at);
  return kErrNone;
}

int32_t RecordFile::Rewrite(uint64_t index, const char* record, bool shared) {
  if (index >= count()) return kErrRecordNotAvailable;
  std::string text;
  int32_t result = Encode(record, &text);
  if (result != kErrNone) return result;
  uint64_t start = OffsetOf(index);
  if (format_ != Format::kDos) {
    std::string old;
    result = Contents(index, &old, &start);
    if (result != kErrNone) return result;
    // Trailing blanks read back as cut ones: a shorter line of text keeps its place.
    if (format_ == Format::kAscii && text.size() < old.size()) text.resize(old.size(), ' ');
    // Both texts are without line ends, so a write in place leaves the old CR LF or LF standing.
    // In ASCII, ab over abcdef was padded to six characters above and stays in place; abcdefgh has
    // to move the rest. DOS records all have one size and skip this.
    if (text.size() != old.size()) {
      if (shared) return SharedRewrite(index);
      // Splice replaces the old line end too, so the new text must bring its own.
      text += "\r\n";
      return Splice(index, &text);
    }
  }
  windowLength_ = 0;
  int error = file_.WriteAt(start, text.data(), text.size());
  return error == 0 ? kErrNone : SystemError(error, "cannot write the file");
}

int32_t RecordFile::Remove(uint64_t index, bool shared) {
  if (index >= count()) return kErrRecordNotAvailable;
  if (shared) return SharedRewrite(index);
  return Splice(index, nullptr);
}

int32_t RecordFile::SharedRewrite(uint64_t index) const {
  return Damaged(Where(index) +
                 " cannot change its length while the file is open elsewhere in "
                 "this program: the records after it move");
}

int32_t RecordFile::Splice(uint64_t index, const std::string* text) {
  uint64_t start = OffsetOf(index);
  uint64_t end = index + 1 < count() ? OffsetOf(index + 1) : dataEnd_;
  windowLength_ = 0;
  // Other opens (here or in other processes) would keep reading the old file.
  if (!kit::BeginSole(file_.fd())) return SharedRewrite(index);
  // The new contents go to a file beside the old one, which takes its place only once it is
  // whole: a failure on the way leaves the file as it was.
  std::string temporary = path_ + ".$rewrite";
  DataFile out;
  int error = out.Open(temporary, true, true);
  if (error != 0) {
    kit::EndSole(file_.fd());
    return SystemError(error, "cannot write the rewritten file");
  }
  std::string chunk(kChunk, '\0');
  uint64_t written = 0;
  // Does nothing once error is set, so the first failure carries through to the end without more
  // writes.
  auto copy = [&](uint64_t from, uint64_t to) {
    for (uint64_t at = from; error == 0 && at < to;) {
      size_t want = to - at < kChunk ? static_cast<size_t>(to - at) : kChunk;
      error = file_.ReadAt(at, chunk.data(), want);
      if (error == 0) error = out.WriteAt(written, chunk.data(), want);
      written += want;
      at += want;
    }
  };
  copy(0, start);
  if (error == 0 && text != nullptr) {
    error = out.WriteAt(written, text->data(), text->size());
    written += text->size();
  }
  // Stops at dataEnd_: a closing Ctrl-Z is not carried over, and the new file's size is exactly
  // the bytes written.
  copy(end, dataEnd_);
  out.Close();
  if (error == 0) {
    // The descriptor belongs to the file being replaced, so it is closed and the path opened
    // afresh after the swap.
    file_.Close();
#ifdef _WIN32
    std::remove(path_.c_str());
#endif
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) error = errno ? errno : EIO;
    // Tried after a failed rename too; the rename's error is then the one reported.
    int reopened = file_.Open(path_, true, false);
    if (error == 0) error = reopened;
    // The file is new: its sharing is taken again (nobody else has it open).
    if (reopened == 0) kit::TakeSharing(file_.fd(), access_);
  } else {
    kit::EndSole(file_.fd());
  }
  if (error != 0) {
    std::remove(temporary.c_str());
    return SystemError(error, "cannot rewrite the file");
  }
  // Signed, as the file may shrink. Putting 20 bytes in place of 12 gives 8, and each later start
  // moves up by 8; removing the 12 gives -12.
  int64_t delta = static_cast<int64_t>(text ? text->size() : 0) - static_cast<int64_t>(end - start);
  dataEnd_ = static_cast<uint64_t>(static_cast<int64_t>(dataEnd_) + delta);
  fileSize_ = written;
  if (format_ == Format::kDos) {
    // DOS comes here only from Remove, since Rewrite never changes a DOS record's size.
    --dosCount_;
    return kErrNone;
  }
  for (size_t j = static_cast<size_t>(index) + 1; j < starts_.size(); ++j) {
    starts_[j] = static_cast<uint64_t>(static_cast<int64_t>(starts_[j]) + delta);
  }
  // Erased after the shift, which counts in the old numbering.
  if (text == nullptr) starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(index));
  // The last line now ends with a line end (or is gone with the one that had none).
  if (end == dataEnd_ - delta) needsLineEnd_ = false;
  return kErrNone;
}

}  // namespace host::text
