// The text drivers' statements.
#include "host/drivers/text/text_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/drivers/kit/anchor.h"
#include "host/drivers/kit/block_states.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/kit/sharing_locks.h"
#include "host/runtime/error_state.h"
#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace host::text {
namespace {

// Turns file statements into calls on a RecordFile and keeps an OpenFile for each open block in
// the table behind Opens. Two positions live there side by side: current, the record last read or
// added, and the anchor with gap, from which sequential reading goes on. Next and Previous run
// through Step and NextIndex, which move the anchor and then read. Reget and Add change only
// current, Reset and SetFileOrder only the anchor and gap, and Delete corrects both. Statements
// that need an open block find it with Mine, so a block opened by another driver counts as not
// open.
constexpr uint64_t kNoRecord = UINT64_MAX;

// The anchor's id is the index of a record in file order; file order has no key values.
using FileAnchor = kit::Anchor<int>;

// current and the anchor's id are record numbers, so whatever moves records must correct them.
// Delete does so for its own block only, which is why a rewrite that moves records is refused
// while another block has the file.
struct OpenFile {
  OpenFile(Format format, uint32_t recordSize, std::vector<RecordColumn> columns)
      : file(format, recordSize, std::move(columns)) {}
  const TextDriver* driver = nullptr;
  RecordFile file;
  std::string path;  // canonical, for the sharing check
  uint32_t access = 0;
  uint64_t current = kNoRecord;  // the record that PUT, DELETE and POSITION act on
  FileAnchor anchor;
  // DELETE took the record the anchor stood on: the anchor's id is now the record after the
  // gap, which NEXT reads; PREVIOUS reads the one before it.
  bool gap = false;
};

// The library's open blocks (one driver per library, so they are all of that driver).
kit::BlockStates<OpenFile>& Opens() {
  static auto* opens = kit::KeepUntilUnload(new kit::BlockStates<OpenFile>);
  return *opens;
}

OpenFile* Find(const FileBlock* file) { return Opens().Find(file); }

int32_t Fail(const std::string& text) {
  SetFileError(kErrFileSystem, text);
  return kErrFileSystem;
}

std::string Canonical(const std::string& path) {
  std::error_code error;
  // weakly_canonical accepts a path whose last parts do not exist yet, as Create needs, and
  // resolves links and dots so that two spellings of one file compare equal. On an error the path
  // is compared as given.
  std::filesystem::path p = std::filesystem::weakly_canonical(path, error);
  return error ? path : p.string();
}

// The low four bits hold the kind of access; Open tests the next four, the sharing, separately.
uint32_t AccessOf(uint32_t access) { return access & 0x0F; }

// The block's definition as far as these drivers can keep it; *columns for the record.
int32_t CheckDefinition(const TextDriver& driver, const FileBlock* file,
                        std::vector<RecordColumn>* columns) {
  // Keys, memos and blobs: the driver cannot keep them, so it never takes a file with them.
  int32_t supported = driver.CheckSupported(*file);
  if (supported != kErrNone) return supported;
  if (file->typeBlock == nullptr || file->recordSize == 0 || file->record == nullptr) {
    return kErrInvalidRecordDeclaration;
  }
  std::string problem;
  // Only BASIC needs the columns to convert values. ASCII and DOS move the record as bytes, so a
  // layout that cannot be listed does not stop them; ASCII merely uses the columns to name a field
  // in a message.
  if (!RecordColumnsOf(file->typeBlock, file->recordSize, columns, &problem) &&
      driver.format() == Format::kBasic) {
    return Fail(problem);
  }
  return kErrNone;
}

int32_t HostPathOf(const FileBlock* file, std::string* path) {
  std::string name = kit::TrimmedText(file->name);
  if (name.empty()) return kErrInvalidFileName;
  *path = host::ToHostPath(name);
  return kErrNone;
}

// Positions: the record's byte offset, 8 bytes little-endian.
std::string EncodePosition(uint64_t offset) {
  std::string bytes(8, '\0');
  // Offset 300 (0x12C) gives the bytes 2C 01 and six zeros. Shifting gives the same order whatever
  // the byte order of the machine.
  for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(offset >> (8 * i));
  return bytes;
}

int32_t DecodePosition(const OpenFile& o, const std::string& bytes, uint64_t* index) {
  uint64_t offset = 0;
  bool sound = bytes.size() == 8;
  for (size_t i = 0; sound && i < 8; ++i) {
    // The step through uint8_t matters where char is signed: a byte of 0x80 or more would
    // otherwise fill the higher bytes with ones.
    offset |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  }
  // Eight bytes are not enough: they must also name the exact start of a record. An offset inside
  // a record, or one that a rewrite has since moved, finds no start and fails.
  if (!sound || !o.file.IndexAt(offset, index)) {
    return Fail("not the position of a record of this file");
  }
  return kErrNone;
}

int32_t CloseOpen(const FileBlock* file) {
  return Opens().Take(file) != nullptr ? kErrNone : kErrFileNotOpen;
}

// The block's open state when it is open with this driver.
OpenFile* Mine(const TextDriver* driver, const FileBlock* file) {
  OpenFile* o = Find(file);
  return o != nullptr && o->driver == driver ? o : nullptr;
}

// True when another block of this program has the same file open.
bool OpenElsewhere(const FileBlock* file, const OpenFile& o) {
  for (auto& [block, other] : Opens()) {
    // Put and Delete pass this answer on as shared, since moved records would leave the other
    // block with wrong numbers and offsets.
    if (block != file && other->path == o.path) return true;
  }
  return false;
}

int32_t ReadAt(OpenFile* o, FileBlock* file, uint64_t index) {
  int32_t result = o->file.Read(index, file->record);
  // After a failed read there is no current record, so a following Put or Delete cannot touch a
  // record that the program never received.
  o->current = result == kErrNone ? index : kNoRecord;
  return result;
}

// Where a read in this direction goes: false (past the end) or *index.
bool NextIndex(OpenFile* o, bool forward, uint64_t* index) {
  uint64_t count = o->file.count();
  FileAnchor& a = o->anchor;
  uint64_t at = static_cast<uint64_t>(a.id);
  kit::ReadStart start;
  // An empty file ends here, which keeps count - 1 below from wrapping round.
  if (!a.StartOf(forward, &start) || count == 0) return false;
  if (o->gap && start == kit::ReadStart::kAfter) {
    // Standing between two records: the one after the gap is at, the one before at - 1.
    if (!forward) {
      if (at == 0) return false;
      *index = at - 1;
      return true;
    }
    // Going forward, the record that now has the number at has not been read yet, so it must be
    // included. After record 4 of 0 to 9 is deleted, the old 5 is number 4: NEXT reads 4 and
    // PREVIOUS reads 3.
    start = kit::ReadStart::kAtOrAfter;
  }
  switch (start) {
    case kit::ReadStart::kFirst:
      *index = forward ? 0 : count - 1;
      return true;
    case kit::ReadStart::kAfter:
      *index = forward ? at + 1 : at - 1;
      // With five records, forward from 4 fails and backward from 4 gives 3. Backward from 0 the
      // subtraction wraps, but the result is false and Step then does not use the index.
      return forward ? at + 1 < count : at > 0 && at <= count;
    case kit::ReadStart::kAtOrAfter:
    case kit::ReadStart::kAtValue:
      // A RESET position past the last record reads the last one going backward.
      *index = at < count ? at : count - 1;
      return !forward || at < count;
  }
  return false;
}

int32_t Step(OpenFile* o, FileBlock* file, bool forward) {
  if (!kit::AccessReads(o->access)) return kErrAccessDenied;
  uint64_t index = 0;
  bool found = NextIndex(o, forward, &index);
  // Only a forward step can gain from a longer file, and an anchor already marked as past the end
  // gets no second look.
  if (!found && forward && o->anchor.kind != FileAnchor::kEndForward) {
    // Other opens may have added records since this one last looked.
    uint64_t before = o->file.count();
    int32_t refreshed = o->file.Refresh();
    // Returns before the anchor or gap changes, so the same step can be tried again.
    if (refreshed != kErrNone) return refreshed;
    if (o->file.count() != before) found = NextIndex(o, forward, &index);
  }
  // The gap serves one step only: from here on the anchor stands on a record or at an end.
  o->gap = false;
  if (!found) {
    o->anchor.RanOut(forward);
    return kErrRecordNotAvailable;
  }
  // A record that cannot be read is passed all the same: the next step goes beyond it.
  o->anchor.ReadRecord(static_cast<int64_t>(index), {});
  return ReadAt(o, file, index);
}

}  // namespace

// One object per format, made on the first call. Mine compares its address with the one kept in
// OpenFile, so it has to stay the same.
TextDriver& AsciiDriver() {
  static auto* driver = kit::KeepUntilUnload(new TextDriver(Format::kAscii, "ASCII"));
  return *driver;
}
TextDriver& BasicDriver() {
  static auto* driver = kit::KeepUntilUnload(new TextDriver(Format::kBasic, "BASIC"));
  return *driver;
}
TextDriver& DosDriver() {
  static auto* driver = kit::KeepUntilUnload(new TextDriver(Format::kDos, "DOS"));
  return *driver;
}

int32_t TextDriver::Open(FileBlock* file, uint32_t access) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  // Both halves of the access byte must be in range before any path or file is touched.
  if (AccessOf(access) > kAccessReadWrite || (access & 0xF0) > kShareDenyNone) {
    return kErrAccessDenied;
  }
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  std::vector<RecordColumn> columns;
  result = CheckDefinition(*this, file, &columns);
  if (result != kErrNone) return result;
  std::string canonical = Canonical(path);
  // Blocks of this program are compared by path first; RecordFile::Open then takes the sharing on
  // the file itself.
  for (auto& [block, other] : Opens()) {
    if (other->path == canonical && kit::SharingConflicts(access, other->access))
      return kErrAccessDenied;
  }
  auto o = std::make_unique<OpenFile>(format_, file->recordSize, std::move(columns));
  o->driver = this;
  o->path = canonical;
  o->access = access;
  result = o->file.Open(path, access);
  if (result != kErrNone) return result;
  // Entered only once the file is open and its records are found; after a failure the block simply
  // stays closed.
  Opens().Put(file, std::move(o));
  return kErrNone;
}

int32_t TextDriver::Create(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  std::vector<RecordColumn> columns;
  // Checked before the file is touched, so a block that this driver cannot serve does not empty an
  // existing file.
  result = CheckDefinition(*this, file, &columns);
  if (result != kErrNone) return result;
  std::string canonical = Canonical(path);
  for (auto& [block, other] : Opens()) {
    if (other->path == canonical) return kErrAccessDenied;  // another block has it open
  }
  return RecordFile::Create(path);
}

int32_t TextDriver::Close(FileBlock* file) {
  if (Mine(this, file) == nullptr) return kErrFileNotOpen;
  return CloseOpen(file);
}

int32_t TextDriver::SetFileOrder(FileBlock* file) {
  OpenFile* o = Mine(this, file);
  if (o == nullptr) return kErrFileNotOpen;
  o->anchor.Set();
  o->gap = false;
  return kErrNone;
}

int32_t TextDriver::Next(FileBlock* file) {
  OpenFile* o = Mine(this, file);
  return o ? Step(o, file, true) : kErrFileNotOpen;
}

int32_t TextDriver::Previous(FileBlock* file) {
  OpenFile* o = Mine(this, file);
  return o ? Step(o, file, false) : kErrFileNotOpen;
}

int32_t TextDriver::Add(FileBlock* file) {
  OpenFile* o = Mine(this, file);
  if (o == nullptr) return kErrFileNotOpen;
  if (!kit::AccessWrites(o->access)) return kErrAccessDenied;
  uint64_t index = 0;
  int32_t result = o->file.Append(file->record, &index);
  // The anchor stays where it was: NEXT after an ADD goes on from the last sequential position,
  // not from the new record.
  if (result == kErrNone) o->current = index;
  return result;
}

int32_t TextDriver::Append(FileBlock* file) { return Add(file); }

int32_t TextDriver::Put(FileBlock* file) {
  OpenFile* o = Mine(this, file);
  if (o == nullptr) return kErrFileNotOpen;
  if (!kit::AccessWrites(o->access)) return kErrAccessDenied;
  if (o->current == kNoRecord) return kErrRecordNotAvailable;
  // A replaced record keeps its number even when the file is rewritten, so current and the anchor
  // need no change.
  return o->file.Rewrite(o->current, file->record, OpenElsewhere(file, *o));
}

int32_t TextDriver::Delete(FileBlock* file) {
  OpenFile* o = Mine(this, file);
  if (o == nullptr) return kErrFileNotOpen;
  if (!kit::AccessWrites(o->access)) return kErrAccessDenied;
  if (o->current == kNoRecord) return kErrRecordNotAvailable;
  uint64_t index = o->current;
  int32_t result = o->file.Remove(index, OpenElsewhere(file, *o));
  if (result != kErrNone) return result;
  // The number now belongs to the record that followed; clearing it keeps a second Delete from
  // taking that one too.
  o->current = kNoRecord;
  // Records after the deleted one moved down by one; the anchor follows them.
  FileAnchor& a = o->anchor;
  // With record 4 deleted, an anchor on 7 becomes 6 and one on 2 stays. A kRowInclusive anchor on
  // 4 keeps its number without a gap, and that number now names the record that followed.
  if (a.kind == FileAnchor::kRow || a.kind == FileAnchor::kRowInclusive) {
    uint64_t at = static_cast<uint64_t>(a.id);
    if (at == index && a.kind == FileAnchor::kRow) {
      o->gap = true;
    } else if (at > index) {
      a.id = static_cast<int64_t>(at - 1);
    }
  }
  return kErrNone;
}

int32_t TextDriver::Build(FileBlock* file, KeyBlock* key, const std::string*, const std::string*) {
  if (Mine(this, file) == nullptr) return kErrFileNotOpen;
  // A file without keys has nothing to build.
  return key == nullptr && file->keyCount == 0 ? kErrNone : kErrNotSupported;
}

int32_t TextDriver::Position(FileBlock* file, KeyBlock* key, std::string* position) {
  // Emptied first, so that an error never comes with an old position.
  position->clear();
  OpenFile* o = Mine(this, file);
  if (o == nullptr) return kErrFileNotOpen;
  if (key != nullptr) return kErrNotSupported;
  // Only a record that was read or added has a position; where the anchor stands does not count.
  if (o->current == kNoRecord) return kErrRecordNotAvailable;
  *position = EncodePosition(o->file.OffsetOf(o->current));
  return kErrNone;
}

int32_t TextDriver::Reget(FileBlock* file, KeyBlock* key, const std::string& position) {
  OpenFile* o = Mine(this, file);
  if (o == nullptr) return kErrFileNotOpen;
  if (key != nullptr) return kErrNotSupported;
  if (!kit::AccessReads(o->access)) return kErrAccessDenied;
  uint64_t index = 0;
  int32_t result = DecodePosition(*o, position, &index);
  // Makes the record current but leaves the anchor alone, so NEXT afterwards goes on from where
  // sequential reading stood.
  return result != kErrNone ? result : ReadAt(o, file, index);
}

int32_t TextDriver::Reset(FileBlock* file, KeyBlock* key, const std::string& position) {
  OpenFile* o = Mine(this, file);
  if (o == nullptr) return kErrFileNotOpen;
  if (key != nullptr) return kErrNotSupported;
  uint64_t index = 0;
  int32_t result = DecodePosition(*o, position, &index);
  if (result != kErrNone) return result;
  // Reads nothing and leaves current as it is, so a Put straight after still writes the record
  // that was current before. The gap belonged to the old place and goes with it.
  o->anchor.ResetTo(static_cast<int64_t>(index), {});
  o->gap = false;
  return kErrNone;
}

int32_t TextDriver::Records(FileBlock* file, int32_t* count) {
  *count = 0;
  OpenFile* o = Mine(this, file);
  if (o == nullptr) return kErrFileNotOpen;
  // Brings in records added through other opens, so the count is that of the file now and not of
  // when it was opened.
  int32_t refreshed = o->file.Refresh();
  if (refreshed != kErrNone) return refreshed;
  // A larger count is cut to what the result can hold: 3000000000 records are reported as
  // 2147483647.
  uint64_t n = o->file.count();
  *count = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  return kErrNone;
}

int32_t TextDriver::Rename(FileBlock* file, const std::string& newName) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string from, to;
  int32_t result = HostPathOf(file, &from);
  if (result != kErrNone) return result;
  // HostPathOf trims only the block's own name; the new one loses its trailing blanks here, and a
  // name of nothing but blanks is refused.
  std::string target = newName;
  while (!target.empty() && target.back() == ' ') target.pop_back();
  if (target.empty()) return kErrInvalidFileName;
  to = host::ToHostPath(target);
  std::string canonical = Canonical(from);
  // This block is closed, but another may have the file open, perhaps under a different spelling,
  // hence the canonical paths.
  for (auto& [block, other] : Opens()) {
    if (other->path == canonical) return kErrAccessDenied;
  }
  std::error_code error;
  // On POSIX systems std::rename silently replaces an existing target, so the test has to come
  // first.
  if (std::filesystem::exists(to, error)) return kErrAccessDenied;  // never overwrite
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    if (errno == ENOENT) return kErrFileNotFound;
    if (errno == EACCES || errno == EPERM) return kErrAccessDenied;
    return Fail(std::string("cannot rename the file: ") + std::strerror(errno));
  }
  return kErrNone;
}

int32_t TextDriver::Remove(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  std::string canonical = Canonical(path);
  // On POSIX systems a file can be removed while it is open, so the table must be asked before
  // std::remove.
  for (auto& [block, other] : Opens()) {
    if (other->path == canonical) return kErrAccessDenied;
  }
  if (std::remove(path.c_str()) != 0) {
    if (errno == ENOENT) return kErrFileNotFound;
    if (errno == EACCES || errno == EPERM) return kErrAccessDenied;
    return Fail(std::string("cannot remove the file: ") + std::strerror(errno));
  }
  return kErrNone;
}

int32_t TextDriver::Send(FileBlock* file, const std::string& command, std::string* reply) {
  std::string word(command);
  while (!word.empty() && word.back() == ' ') word.pop_back();
  for (char& c : word) {
    // Only a to z are changed, whatever the locale: importfile followed by blanks becomes
    // IMPORTFILE.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  // The trimmed copy in capitals serves this comparison alone; other commands reach the base class
  // just as they came in.
  if (word != "IMPORTFILE") return kit::Driver::Send(file, command, reply);
  reply->clear();
  return Fail(std::string("the ") + Name() +
              " driver cannot describe a file: its records carry no field definitions; "
              "declare the file in a dictionary instead");
}

// The table is searched by the block's pointer, so an entry that outlived its block could be found
// again through a new block at the same address. A block that is not open with this driver is left
// alone.
void TextDriver::BlockGoingAway(FileBlock* file) {
  if (Mine(this, file) != nullptr) CloseOpen(file);
}

void TextDriver::CloseAll() {
  // CloseOpen takes entries out of the table during the loop, so the loop goes over the list from
  // Blocks and not over the table itself.
  for (const FileBlock* block : Opens().Blocks()) {
    if (Mine(this, block) != nullptr) CloseOpen(block);
  }
}

}  // namespace host::text
