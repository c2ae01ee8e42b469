// The .DBF drivers' statements.
#include "host/drivers/dbf/dbf_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/drivers/dbf/dbf_columns.h"
#include "host/drivers/dbf/dbf_keys.h"
#include "host/drivers/dbf/dbf_memo.h"
#include "host/drivers/kit/file_paths.h"
#include "host/drivers/kit/anchor.h"
#include "host/drivers/kit/block_states.h"
#include "host/drivers/kit/index_components.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/kit/positioned_io.h"
#include "host/drivers/kit/sharing_locks.h"
#include "host/runtime/error_state.h"
#include "host/runtime/os_paths.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace host::dbf {

namespace {

// Records read from the file at a time while stepping through it.
constexpr uint32_t kCacheBytes = 64 * 1024;

// ---- Per-block state ----

// Where the next read starts. The id is a record number; in key order the one value is the
// key value of the record, or the value to start from (none in file order).
using Anchor = kit::Anchor<std::string>;

// Record numbers are 32 bits wide in the file, so the anchor's wider id can be narrowed.
uint32_t AnchorRecord(const Anchor& a) { return static_cast<uint32_t>(a.id); }
// The empty string is static so that a reference can be returned even when the anchor carries no
// key value, as in file order.
const std::string& AnchorValue(const Anchor& a) {
  static const std::string none;
  return a.values.empty() ? none : a.values.front();
}

// A blob is read late: LoadRecord only notes its block and clears loaded, and LoadBlob fetches the
// contents on first demand. Before a record has been read, loaded is true with empty contents, so
// an ADD at that point writes an empty blob instead of reading block 0.
struct BlobState {
  bool loaded = true;
  uint32_t block = 0;  // the memo block in the current record
  std::string contents;
};

// The state of one open block, from Open until Close. The destructor releases the memo file and
// the descriptor, so an early return in Open cleans up just by dropping the object.
struct OpenFile {
  FileBlock* block = nullptr;
  Flavour flavour = Flavour::kDbase3;
  std::string path;
  int fd = -1;
  uint32_t access = 0;
  Header header;
  Binding binding;
  std::vector<LayoutField> fields;
  MemoFile memo;
  std::vector<KeyIndex> keys;  // one per key of the block

  // This is separate from the anchor. Get and Reget change current but leave the anchor alone, so
  // a following Next goes on from where the sequence stood.
  uint32_t current = 0;  // the record PUT and DELETE act on (0: none)
  // EncodeRecord takes the block number of a cut memo from here when ADD has to copy the stored
  // memo whole.
  std::string raw;       // its bytes as read or written
  // Key k lives in keys[k - 1], the same numbering that KeyNumber returns.
  uint32_t order = 0;    // 0 file order; k key k
  Anchor anchor;
  std::vector<BlobState> blobs;  // per memo of the block; used for blobs
  // Per memo of the block: the buffer as it was filled when the memo read was longer than the
  // buffer (empty otherwise). A PUT that finds the buffer unchanged keeps the whole memo
  // instead of writing back the part that fitted.
  std::vector<std::string> cutMemos;
  // Delete and AppendRaw keep the number up once it is known. RefreshCount sets it back to -1 when
  // the count on disk has changed, because the new records may include deleted ones.
  int64_t deleted = -1;  // deleted records, -1 until counted

  // A cacheCount of 0 means the cache holds nothing, whatever cacheFirst says.
  std::string cache;  // records cacheFirst .. cacheFirst + cacheCount - 1
  uint32_t cacheFirst = 0;
  uint32_t cacheCount = 0;
  std::string scratch;  // a record buffer for key values of records not in the block

  ~OpenFile() {
    memo.Close();
    if (fd >= 0) ::close(fd);
  }
};

using OpenFiles = kit::BlockStates<OpenFile>;

// One table serves the drivers of all flavours, which is why CloseAll compares the flavour before
// it closes a file.
OpenFiles& Opens() {
  static auto* opens = kit::KeepUntilUnload(new OpenFiles);
  return *opens;
}

OpenFile* Find(const FileBlock* file) { return Opens().Find(file); }

// Trailing blanks and NULs are dropped, and a null or zero-length string gives an empty one.
std::string Text(const CountedString& s) {
  std::string text = s.text && s.length ? std::string(s.text, s.length) : std::string();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The caller's return code is kErrFileSystem whatever the driver code is; the driver code and the
// message are left in the file error state for the program to ask for.
int32_t Fail(int32_t driverCode, const std::string& message) {
  SetFileError(driverCode, message);
  return kErrFileSystem;
}

int32_t Damaged(const OpenFile* o, const std::string& why) {
  return Fail(kDamagedFile, o->path + ": " + why);
}

// This reads errno, so it has to run before another call can change it. A missing file and a
// refused access have codes of their own and set no message; other causes go through Fail with the
// system's text.
int32_t OsError(const std::string& what) {
  if (errno == ENOENT) return kErrFileNotFound;
  if (errno == EACCES || errno == EPERM || errno == EROFS) return kErrAccessDenied;
  return Fail(kOsFailure, what + ": " + std::strerror(errno));
}

using kit::HostPathOf;

using kit::ReadAt;
using kit::WriteAt;

// A failed fstat gives 0, which the callers then treat as a file that is too short.
uint64_t FileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Reads and checks the header of an open file.
std::string LoadHeader(int fd, Header* header) {
  uint64_t size = FileSize(fd);
  std::string bytes(kHeaderSize, '\0');
  // A file too short for the fixed part goes to ParseHeader as an empty string, so the wording of
  // that error comes from there too.
  if (size < kHeaderSize || !ReadAt(fd, bytes.data(), kHeaderSize, 0)) {
    return ParseHeader(std::string(), size, header);
  }
  // The header length is little-endian in bytes 8 and 9: 0x61 0x01 gives 0x161, or 353 bytes.
  uint32_t length = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  // The full header is read only when its stated length goes past the fixed part and fits in the
  // file. Otherwise ParseHeader gets the fixed part alone and judges the length itself.
  if (length > kHeaderSize && length <= size) {
    bytes.resize(length);
    if (!ReadAt(fd, bytes.data(), length, 0)) return "the header cannot be read";
  }
  return ParseHeader(bytes, size, header);
}

MemoKind MemoKindOf(const Header& header, const std::string& dbfPath) {
  if (!header.HasMemoColumns()) return MemoKind::kNone;
  // These version bytes settle the memo format by themselves. The rest fall through to a look at
  // the files on disk, with kDbt3 as the last choice.
  switch (header.version) {
    case 0x30:
    case 0x31:
    case 0x32:
    case 0xF5:
    case 0xFB:
      return MemoKind::kFpt;
    case 0x8B:
    case 0x8E:
    case 0xCB:
      return MemoKind::kDbt4;
    default:
      break;
  }
  // Other writers: a .FPT beside the file says FoxPro.
  struct stat st;
  std::string fpt = MemoPathFor(dbfPath, MemoKind::kFpt);
  if (::stat(fpt.c_str(), &st) == 0) return MemoKind::kFpt;
  return MemoKind::kDbt3;
}

// The memo file of an existing .DBF, in either case of its extension.
std::string ExistingMemoPath(const std::string& dbfPath, MemoKind kind) {
  std::string path = MemoPathFor(dbfPath, kind);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  size_t dot = path.rfind('.');
  std::string other = path;
  // MemoPathFor gives an extension wholly in one case, so flipping each letter yields the other:
  // .dbt becomes .DBT. If neither file exists, the first path is returned and the caller's open
  // reports the failure.
  for (size_t i = dot + 1; i < other.size(); ++i) {
    char& c = other[i];
    c = (c >= 'a' && c <= 'z')   ? static_cast<char>(c - 32)
        : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32)
                                 : c;
  }
  if (::stat(other.c_str(), &st) == 0) return other;
  return path;
}

// Keys are matched by the address of their block. The result counts from 1; 0 means a null key or
// one of another file, and callers have to check for it before they index keys with k - 1.
int32_t KeyNumber(const FileBlock* file, const KeyBlock* key) {
  if (key == nullptr || file->keys == nullptr) return 0;
  for (uint32_t i = 0; i < file->keyCount; ++i) {
    if (file->keys[i] == key) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

// The numbers are copied out with memcpy because the components pointer need not be aligned for
// 32-bit reads. A null key or a null component list gives an empty vector, which Open takes as a
// key without components.
std::vector<int32_t> ComponentsOf(const KeyBlock* key) {
  std::vector<int32_t> components;
  for (uint8_t c = 0; key && key->components && c < key->componentCount; ++c) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(key->components) + 4 * c, 4);
    components.push_back(v);
  }
  return components;
}

// The field is copied bytewise for the same reason of alignment.
uint32_t KeyFlags(const KeyBlock* key) {
  uint32_t flags;
  std::memcpy(&flags, reinterpret_cast<const uint8_t*>(key) + offsetof(KeyBlock, flags), 4);
  return flags;
}

// ---- Reading records ----

uint64_t RecordOffset(const OpenFile* o, uint32_t recno) {
  // Records count from 1, so recno must not be 0. With a 97-byte header and 20-byte records,
  // record 3 starts at 97 + 2 * 20 = 137. The product is taken in 64 bits because it can pass 4
  // GB.
  return o->header.headerLength + static_cast<uint64_t>(recno - 1) * o->header.recordLength;
}

// The record count as the header on disk has it now (another open may have added records).
int32_t RefreshCount(OpenFile* o) {
  // The count is the little-endian 32-bit number at offset 4 of the header.
  uint8_t count[4];
  if (!ReadAt(o->fd, count, 4, 4)) return Damaged(o, "the header cannot be read");
  uint32_t n = count[0] | count[1] << 8 | count[2] << 16 | static_cast<uint32_t>(count[3]) << 24;
  if (n != o->header.recordCount) {
    // A larger count is accepted only when the file is long enough to hold that many records, so
    // reads within the count stay inside the file.
    uint64_t needed = o->header.headerLength + static_cast<uint64_t>(n) * o->header.recordLength;
    if (needed > FileSize(o->fd)) {
      return Damaged(o, "the file is shorter than its header's record count " + std::to_string(n));
    }
    o->header.recordCount = n;
    o->deleted = -1;
  }
  return kErrNone;
}

// The bytes of record recno (1-based, within the count), through the cache.
int32_t RawRecord(OpenFile* o, uint32_t recno, bool forward, const char** bytes) {
  // The pointer handed back goes into the cache and holds only until a later call refills it, so
  // callers decode or copy the bytes before they ask for another record.
  uint32_t length = o->header.recordLength;
  if (recno < o->cacheFirst || recno >= o->cacheFirst + o->cacheCount || o->cacheCount == 0) {
    // With 100-byte records this is 65536 / 100 = 655 records a read. A record longer than the
    // cache is still read, one at a time.
    uint32_t per = kCacheBytes / length;
    if (per == 0) per = 1;
    uint32_t first = recno;
    // Reading backward, the stretch ends at the wanted record, so the steps that follow hit the
    // cache: for record 1000 and 655 a read it starts at 346. Near the start of the file it begins
    // at record 1.
    if (!forward) first = recno > per ? recno - per + 1 : 1;
    uint32_t count = per;
    // The last stretch is cut at the record count, since what follows the last record is not a
    // record.
    if (first + count - 1 > o->header.recordCount) count = o->header.recordCount - first + 1;
    o->cache.resize(static_cast<size_t>(count) * length);
    if (!ReadAt(o->fd, o->cache.data(), o->cache.size(), RecordOffset(o, first))) {
      // The failed read may have overwritten part of the buffer, so the old stretch no longer
      // counts as cached.
      o->cacheCount = 0;
      return Damaged(o, "record " + std::to_string(recno) + " cannot be read");
    }
    o->cacheFirst = first;
    o->cacheCount = count;
  }
  *bytes = o->cache.data() + static_cast<size_t>(recno - o->cacheFirst) * length;
  return kErrNone;
}

// Called after the file has been written, and before a BUILD, so that the next RawRecord reads
// from disk. The buffer itself is kept for reuse.
void DropCache(OpenFile* o) { o->cacheCount = 0; }

// Fills a memo buffer with the contents, padded.
void FillMemoBuffer(MemoBlock* memo, const std::string& contents) {
  if (memo == nullptr || memo->buffer == nullptr) return;
  uint32_t size = memo->size;
  // Contents longer than the buffer are cut here without an error; LoadRecord notes the cut in
  // cutMemos.
  size_t n = contents.size() < size ? contents.size() : size;
  if (n) std::memcpy(memo->buffer, contents.data(), n);
  std::memset(memo->buffer + n, (memo->flags & kMemoBinary) ? 0 : ' ', size - n);
}

// Loads a record's bytes into the block: fields, memos, and the blobs' places.
int32_t LoadRecord(OpenFile* o, uint32_t recno, const char* raw) {
  FileBlock* block = o->block;
  // The fields go into the block first, then the memos. The current record and its bytes are set
  // last, once the memos have been read, so a failed load does not make this record the one PUT
  // and DELETE act on.
  DecodeFields(o->binding, o->header, raw, block->record);
  std::string contents;
  for (size_t m = 0; m < o->binding.memoColumn.size(); ++m) {
    int32_t b = o->binding.memoColumn[m];
    // A negative index marks a memo of the block that has no column in the file; its buffer is
    // left alone.
    if (b < 0) continue;
    const ColumnBinding& binding = o->binding.columns[static_cast<size_t>(b)];
    const Column& column = o->header.columns[binding.column];
    uint32_t memoBlock = 0;
    if (!MemoPointer(column, raw, &memoBlock)) {
      return Fail(kDamagedMemo, o->path + ": record " + std::to_string(recno) +
                                    ": the memo column " + column.name + " holds no block number");
    }
    if (binding.blob) {
      // Setting loaded to false drops what the blob held for the previous record, including
      // changes that were never written.
      BlobState& s = o->blobs[m];
      s.loaded = false;
      s.block = memoBlock;
      s.contents.clear();
      continue;
    }
    std::string error = o->memo.Read(memoBlock, &contents);
    if (!error.empty()) {
      return Fail(kDamagedMemo, o->path + ": record " + std::to_string(recno) + ", memo " +
                                    column.name + ": " + error);
    }
    MemoBlock* memo = block->memos[m];
    FillMemoBuffer(memo, contents);
    // The mark of the previous record has to go even when the new memo fits, or a later PUT could
    // take the buffer for an unchanged cut memo.
    o->cutMemos[m].clear();
    if (memo != nullptr && memo->buffer != nullptr && contents.size() > memo->size) {
      o->cutMemos[m].assign(memo->buffer, memo->size);
    }
  }
  o->current = recno;
  o->raw.assign(raw, o->header.recordLength);
  return kErrNone;
}

// A deleted record comes back as kErrRecordNotFound and the block is left untouched. Callers that
// came through a key turn that into a damage report; Reget passes it on.
int32_t ReadRecord(OpenFile* o, uint32_t recno) {
  const char* raw = nullptr;
  int32_t result = RawRecord(o, recno, true, &raw);
  if (result != kErrNone) return result;
  if (raw[0] == kDeleted) return kErrRecordNotFound;
  return LoadRecord(o, recno, raw);
}

// ---- Keys ----

// The key values of a record's bytes (decoded into the scratch buffer); empty optional
// values are marked by false in present.
void KeyValuesOfRaw(OpenFile* o, const char* raw, std::vector<std::string>* values,
                    std::vector<bool>* present) {
  // The scratch record starts as a copy of the block's, so bytes that DecodeFields does not write
  // hold the block's values. The program's own record buffer is not disturbed.
  o->scratch.assign(o->block->record, o->block->recordSize);
  DecodeFields(o->binding, o->header, raw, o->scratch.data());
  values->assign(o->keys.size(), std::string());
  present->assign(o->keys.size(), false);
  for (size_t k = 0; k < o->keys.size(); ++k) {
    // An unbuilt key stays marked as not present, so Delete and Put do not try to erase entries it
    // never had.
    if (o->keys[k].built) (*present)[k] = o->keys[k].Value(o->scratch.data(), &(*values)[k]);
  }
}

// Fills one key index by reading the whole file in record order. An undefined key is left empty
// and unbuilt, which is not an error here; callers test defined() when they need one.
int32_t BuildKey(OpenFile* o, size_t k) {
  KeyIndex& key = o->keys[k];
  key.Clear();
  if (!key.defined()) return kErrNone;
  int32_t result = RefreshCount(o);
  if (result != kErrNone) return result;
  o->scratch.assign(o->block->record, o->block->recordSize);
  std::string value;
  for (uint32_t r = 1; r <= o->header.recordCount; ++r) {
    const char* raw = nullptr;
    result = RawRecord(o, r, true, &raw);
    if (result != kErrNone) return result;
    if (raw[0] == kDeleted) continue;
    DecodeFields(o->binding, o->header, raw, o->scratch.data());
    // A record without a value for this key gets no entry, so it is not reached in this key's
    // order or by Get.
    if (!key.Value(o->scratch.data(), &value)) continue;
    // The records are read in ascending order, so r is the later of the two. The error keeps its
    // own code instead of kErrFileSystem, so the program can tell duplicates from a damaged file.
    if (key.Conflicts(value, r)) {
      key.Clear();
      key.built = false;
      SetFileError(kErrDuplicateKey, o->path + ": records " + std::to_string(r) +
                                         " and an earlier one have the same value of key " +
                                         std::to_string(k + 1));
      return kErrDuplicateKey;
    }
    key.Insert(value, r);
  }
  // Set only after the full pass, since a partial index would miss records and duplicates.
  key.built = true;
  return kErrNone;
}

int32_t NotBuilt() { return Fail(kCannotHold, "the index has not been built"); }

// ---- Writing ----

int32_t CheckWrite(const OpenFile* o) {
  return kit::AccessWrites(o->access) ? kErrNone : kErrAccessDenied;
}

int32_t CheckRead(const OpenFile* o) {
  return kit::AccessReads(o->access) ? kErrNone : kErrAccessDenied;
}

// A memo buffer's contents without the padding that fills it.
std::string MemoContents(const MemoBlock* memo) {
  // The padding cannot be told from trailing blanks or zeros of the memo itself, so both go. A
  // 256-byte text buffer holding "note" and blanks gives 4 bytes, and a buffer of padding alone
  // gives an empty memo.
  if (memo == nullptr || memo->buffer == nullptr) return std::string();
  std::string bytes(memo->buffer, memo->size);
  char pad = (memo->flags & kMemoBinary) ? '\0' : ' ';
  while (!bytes.empty() && bytes.back() == pad) bytes.pop_back();
  return bytes;
}

// Contents already loaded are not read again, so changes made through the pointer from LocateBlob
// survive until PUT or ADD writes them. After a failed read the blob still counts as unloaded and
// the next call tries again.
int32_t LoadBlob(OpenFile* o, size_t m) {
  BlobState& s = o->blobs[m];
  if (s.loaded) return kErrNone;
  std::string error = o->memo.Read(s.block, &s.contents);
  if (!error.empty()) return Fail(kDamagedMemo, o->path + ": " + error);
  s.loaded = true;
  return kErrNone;
}

// The record bytes for the block's record: raw holds what the record had (PUT) or blanks
// (ADD); the fields and memos are written into it. keepUnloadedBlobs (PUT): a blob not read,
// and a memo longer than its buffer that the buffer leaves unchanged, keep what is stored.
int32_t EncodeRecord(OpenFile* o, std::string* raw, bool keepUnloadedBlobs) {
  // The fields are encoded before a memo is written, so a value that does not fit its column stops
  // the statement while the memo file is still unchanged.
  std::string error = EncodeFields(o->binding, o->header, o->block->record, raw->data());
  if (!error.empty()) return Fail(kDoesNotFit, o->path + ": " + error);
  for (size_t m = 0; m < o->binding.memoColumn.size(); ++m) {
    int32_t b = o->binding.memoColumn[m];
    if (b < 0) continue;
    const ColumnBinding& binding = o->binding.columns[static_cast<size_t>(b)];
    const Column& column = o->header.columns[binding.column];
    uint32_t old = 0;
    MemoPointer(column, raw->data(), &old);
    std::string contents;
    if (binding.blob) {
      BlobState& s = o->blobs[m];
      if (!s.loaded) {
        // Under PUT, raw came from the record on disk and already holds the right block number.
        // ADD has to read the blob, because the new record gets a stored copy of its own.
        if (keepUnloadedBlobs) continue;
        int32_t loaded = LoadBlob(o, m);
        if (loaded != kErrNone) return loaded;
      }
      contents = s.contents;
    } else {
      const MemoBlock* memo = o->block->memos[m];
      // Take a 300-byte memo in a 100-byte buffer. The buffer got the first 100 bytes and cutMemos
      // holds the same 100. While they are equal the stored 300 bytes stand; once a byte differs,
      // the buffer's contents replace the memo and the last 200 bytes are gone.
      if (!o->cutMemos[m].empty() && memo->buffer != nullptr &&
          o->cutMemos[m].compare(0, std::string::npos, memo->buffer, memo->size) == 0) {
        // Unchanged, and longer than the buffer: PUT keeps the stored memo, ADD copies it
        // whole.
        if (keepUnloadedBlobs) continue;
        uint32_t source = 0;
        // The block number comes from o->raw, the record last read, because the raw argument is a
        // blank new record under ADD.
        MemoPointer(column, o->raw.data(), &source);
        error = o->memo.Read(source, &contents);
        if (!error.empty()) return Fail(kDamagedMemo, o->path + ": " + error);
      } else {
        contents = MemoContents(memo);
      }
    }
    uint32_t written = 0;
    error = o->memo.Write(contents, binding.binary, old, &written);
    if (!error.empty()) return Fail(kDamagedMemo, o->path + ": " + error);
    // The block number is known only once Write has placed the memo, so the column is filled in
    // afterwards.
    PutMemoPointer(column, written, raw->data());
    // Keeps the blob's state in step with the record, so a later load would read the new block.
    if (binding.blob) o->blobs[m].block = written;
  }
  return kErrNone;
}

// The header in memory is what gets written, so recordCount has to be right before this call;
// AppendRaw raises it first.
int32_t WriteHeaderUpdate(OpenFile* o) {
  StampToday(&o->header);
  std::string fixed = FixedPart(o->header);
  if (!WriteAt(o->fd, fixed.data(), fixed.size(), 0)) return OsError(o->path);
  return kErrNone;
}

// Adds the record bytes at the end; the new record number comes back.
int32_t AppendRaw(OpenFile* o, const std::string& raw, uint32_t* recno) {
  // The count is read again first, so the new record goes behind those another open has added.
  // AddRecord holds the append lock across this call, which keeps two writers from taking the same
  // number.
  int32_t result = RefreshCount(o);
  if (result != kErrNone) return result;
  // One more would wrap the 32-bit count to 0.
  if (o->header.recordCount == UINT32_MAX) return Fail(kCannotHold, o->path + ": the file is full");
  uint32_t r = o->header.recordCount + 1;
  // The record and the new end mark go out in one write. With a 97-byte header and three 20-byte
  // records, record 4 starts at 157, over the old mark, and the new mark lands at 177.
  std::string bytes = raw;
  bytes.push_back(static_cast<char>(kEndOfFile));
  if (!WriteAt(o->fd, bytes.data(), bytes.size(), RecordOffset(o, r))) return OsError(o->path);
  // The count is raised only after the record is written, so a failed write leaves a header that
  // does not claim the record.
  o->header.recordCount = r;
  if (o->deleted >= 0 && raw[0] == kDeleted) ++o->deleted;
  *recno = r;
  return WriteHeaderUpdate(o);
}

// ADD comes with withKeys true and keeps the built keys up to date. APPEND comes with false,
// checks no duplicates, and leaves the defined keys to be built again.
int32_t AddRecord(OpenFile* o, bool withKeys) {
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  // The lock lasts until the function returns, so the memo writes, the record and the header
  // update fall under one hold. The memo file is refreshed after the lock is taken, because
  // another open may have changed it before.
  kit::AppendLock lock(o->fd);
  if (o->memo.open()) {
    std::string error = o->memo.Refresh();
    if (!error.empty()) return Fail(kDamagedMemo, o->path + ": " + error);
  }
  std::vector<std::string> values(o->keys.size());
  std::vector<bool> present(o->keys.size(), false);
  if (withKeys) {
    // The key values are worked out and checked before a byte is written, so a duplicate leaves
    // the .DBF and the memo file as they were.
    for (size_t k = 0; k < o->keys.size(); ++k) {
      if (!o->keys[k].built) continue;
      present[k] = o->keys[k].Value(o->block->record, &values[k]);
      // Records count from 1, so 0 stands for a record that has no number yet and no entry can be
      // taken for its own.
      if (present[k] && o->keys[k].Conflicts(values[k], 0)) return kErrDuplicateKey;
    }
  }
  // Blanks make empty text columns, and a blank first byte marks the record as not deleted.
  std::string raw(o->header.recordLength, ' ');
  // Memo columns that no memo of the block names start empty; binary columns start zero.
  for (const Column& c : o->header.columns) {
    // Only memo columns of four bytes are zeroed, as they hold a binary block number; memo columns
    // of another length keep the blanks.
    if (c.type == 'I' || c.type == 'B' || c.type == 'Y' || c.type == 'T' ||
        ((c.type == 'M' || c.type == 'G' || c.type == 'P') && c.length == 4)) {
      std::memset(&raw[c.offset], 0, c.length);
    }
  }
  result = EncodeRecord(o, &raw, false);
  if (result != kErrNone) return result;
  uint32_t recno = 0;
  result = AppendRaw(o, raw, &recno);
  if (result != kErrNone) return result;
  DropCache(o);
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (!o->keys[k].built) continue;
    // After APPEND a key would lack the new record, so it is cleared and marked unbuilt.
    // SetKeyOrder, Get or BUILD then reads the file again; stepping in that key's order before
    // that reports that the index has not been built.
    if (withKeys) {
      if (present[k]) o->keys[k].Insert(values[k], recno);
    } else if (o->keys[k].defined()) {
      o->keys[k].built = false;  // BUILD brings it up
      o->keys[k].Clear();
    }
  }
  // The new record becomes current, but the anchor stays, so ADD does not disturb a sequence in
  // progress.
  o->current = recno;
  o->raw = raw;
  return kErrNone;
}

// ---- Orders ----

int32_t StepFileOrder(OpenFile* o, bool forward) {
  // The count is read again from the header where it ends the step (another open may have
  // added records) and where reading backward starts from the end.
  int32_t result = kErrNone;
  bool fromEnd =
      !forward && (o->anchor.kind == Anchor::kSet || o->anchor.kind == Anchor::kEndForward);
  // For example, with the anchor on record 10 of 10 and an eleventh added by another open, the
  // refresh raises the count to 11 and the step finds it instead of reporting the end.
  if (fromEnd || (forward && o->anchor.kind == Anchor::kRow &&
                  AnchorRecord(o->anchor) >= o->header.recordCount)) {
    result = RefreshCount(o);
    if (result != kErrNone) return result;
  }
  uint32_t count = o->header.recordCount;
  // The number is 64-bit and signed so that stepping below record 1 gives 0 and stepping past the
  // largest record number does not wrap; either way the loop below just ends.
  int64_t r = 0;
  switch (o->anchor.kind) {
    case Anchor::kSet:
      r = forward ? 1 : count;
      break;
    // Once the sequence has run out, another step the same way fails at once, and a step back
    // starts from that end of the file.
    case Anchor::kEndForward:
      if (forward) return kErrRecordNotAvailable;
      r = count;
      break;
    case Anchor::kEndBackward:
      if (!forward) return kErrRecordNotAvailable;
      r = 1;
      break;
    case Anchor::kRow:
      r = forward ? int64_t{AnchorRecord(o->anchor)} + 1 : int64_t{AnchorRecord(o->anchor)} - 1;
      break;
    // These start on the anchor's own record, where kRow starts on its neighbour.
    case Anchor::kRowInclusive:
    case Anchor::kValue:
      r = AnchorRecord(o->anchor);
      break;
  }
  // Deleted records are passed over in the direction of travel, so one step may read many records.
  for (; r >= 1 && r <= count; r += forward ? 1 : -1) {
    const char* raw = nullptr;
    result = RawRecord(o, static_cast<uint32_t>(r), forward, &raw);
    if (result != kErrNone) return result;
    if (raw[0] == kDeleted) continue;
    result = LoadRecord(o, static_cast<uint32_t>(r), raw);
    // The anchor has not moved yet, so after a failed load the next step tries the same record
    // again.
    if (result != kErrNone) return result;
    o->anchor.ReadRecord(r, {});
    return kErrNone;
  }
  o->anchor.RanOut(forward);
  return kErrRecordNotAvailable;
}

int32_t StepKeyOrder(OpenFile* o, bool forward) {
  // An index left unbuilt is not built here; SetKeyOrder does that when the order is chosen.
  KeyIndex& key = o->keys[o->order - 1];
  if (!key.built) return NotBuilt();
  const std::set<KeyEntry>& entries = key.entries();
  std::set<KeyEntry>::const_iterator it;
  // These refer into the anchor itself, so they must not be used once RanOut or ReadRecord has
  // changed it.
  const Anchor& a = o->anchor;
  const std::string& value = AnchorValue(a);
  uint32_t recno = AnchorRecord(a);
  switch (a.kind) {
    case Anchor::kSet:
      it = forward ? entries.begin() : entries.end();
      break;
    case Anchor::kEndForward:
      if (forward) return kErrRecordNotAvailable;
      it = entries.end();
      break;
    case Anchor::kEndBackward:
      if (!forward) return kErrRecordNotAvailable;
      it = entries.begin();
      break;
    case Anchor::kRow:
      // Entries sort by value, then record number. With (A,3), (B,1), (B,5) and the anchor at
      // (B,1), forward gives (B,5); backward finds (B,1) and the step back below gives (A,3). The
      // anchor's entry need not exist any more, so deleting the record or changing its key does
      // not lose the place.
      it = forward ? entries.upper_bound({value, recno}) : entries.lower_bound({value, recno});
      break;
    case Anchor::kRowInclusive:
      // The two bounds are swapped so that the entry itself is included: from (B,1), forward lands
      // on it, and backward lands on (B,5) and steps back to (B,1).
      it = forward ? entries.lower_bound({value, recno}) : entries.upper_bound({value, recno});
      break;
    case Anchor::kValue:
      // The record numbers 0 and UINT32_MAX bracket the records that share the value. For B among
      // (A,3), (B,1), (B,5), forward starts at (B,1) and backward at (B,5). If the value is
      // missing, forward takes the next larger one and backward the next smaller.
      it = forward ? entries.lower_bound({value, 0}) : entries.upper_bound({value, UINT32_MAX});
      break;
  }
  // Going backward, the iterator stands one past the wanted entry, so begin() means there is
  // nothing left on that side.
  if (!forward) {
    if (it == entries.begin()) {
      o->anchor.RanOut(false);
      return kErrRecordNotAvailable;
    }
    --it;
  } else if (it == entries.end()) {
    o->anchor.RanOut(true);
    return kErrRecordNotAvailable;
  }
  KeyEntry entry = *it;
  int32_t result = ReadRecord(o, entry.second);
  // Delete takes a record's entries out of the built keys, so an entry that leads to a deleted
  // record means the index and the file disagree.
  if (result == kErrRecordNotFound) return Damaged(o, "a key names a deleted record");
  if (result != kErrNone) return result;
  // The key value is kept along with the record number, since both are needed to find the place
  // again among equal values.
  o->anchor.ReadRecord(entry.second, {entry.first});
  return kErrNone;
}

int32_t Step(OpenFile* o, bool forward) {
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  return o->order == 0 ? StepFileOrder(o, forward) : StepKeyOrder(o, forward);
}

// ---- Positions ----

std::string PositionOf(uint32_t recno) {
  std::string p(4, '\0');
  // The number is stored low byte first, whatever the machine's own order: record 258 gives 02 01
  // 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((recno >> (8 * i)) & 0xFF);
  return p;
}

int32_t DecodePosition(OpenFile* o, const std::string& p, uint32_t* recno) {
  if (p.size() != 4) return Fail(kCannotHold, "not a position of this file");
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  // The count is refreshed before the range check, so the position of a record that another open
  // has added is accepted. The check also keeps 0 away from RecordOffset, which subtracts 1.
  // Whether the record is deleted is left to the caller.
  int32_t result = RefreshCount(o);
  if (result != kErrNone) return result;
  if (r == 0 || r > o->header.recordCount) return Fail(kCannotHold, "not a position of this file");
  *recno = r;
  return kErrNone;
}

// ---- Opening ----

int32_t CloseOpen(FileBlock* file) { return Opens().Take(file) ? kErrNone : kErrFileNotOpen; }

// The field number of a dynamic index's component: its label with or without the prefix.
uint32_t ComponentField(const FileBlock* file, const std::string& label) {
  ClassDesc layout(file->typeBlock, 1);
  uint32_t n = layout.FieldNum(label.c_str());
  // The search by bare name runs only if the full label found nothing. It ignores case and stops
  // at the first match; 0 means there is no such field.
  for (uint32_t i = 1; i <= layout.NFields() && n == 0; ++i) {
    const field_descriptor* d = layout.FieldDesc(i);
    if (d && Upper(BareName(d->label)) == Upper(label)) n = i;
  }
  return n;
}

// The description of an existing .DBF file for "IMPORTFILE".
int32_t DescribeFile(const FileBlock* file, kit::FileDefinition* out) {
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing directory is told apart from a missing file: for data/cust.dbf the directory data
    // is looked for. A path without a directory part can only be a missing file.
    if (errno == ENOENT) {
      struct stat st;
      std::string dir =
          path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
      if (!dir.empty() && ::stat(dir.c_str(), &st) != 0) return kErrPathNotFound;
      return kErrFileNotFound;
    }
    return OsError(path);
  }
  Header header;
  std::string error = LoadHeader(fd, &header);
  if (!error.empty()) {
    ::close(fd);
    return Fail(kDamagedFile, path + ": " + error);
  }
  *out = kit::FileDefinition();
  // The options are the file's own: none when the header has no code page mark.
  out->options = header.codePage != 0 ? "CODEPAGE=" + std::to_string(header.codePage) : "";
  uint32_t offset = 0;
  for (const ImportedField& f : ImportedFields(header)) {
    kit::FieldLayout d;
    d.type = f.type;
    d.offset = offset;
    d.size = f.size;
    d.places = f.places;
    d.memberCount = f.memberCount;
    d.label = f.label;
    if (f.column) d.externalName = f.label;
    out->fields.push_back(d);
    // A group covers the same bytes as its members, so it does not advance the offset. A group of
    // 8 bytes at offset 10 with two 4-byte members puts the first member at 10, the second at 14,
    // and the next field at 18.
    if (f.type != kTypeGroup) offset += f.size;
  }
  out->recordSize = offset;

  // Memos, each as large as the longest memo of its column in the file.
  MemoKind kind = MemoKindOf(header, path);
  MemoFile memo;
  if (kind != MemoKind::kNone) {
    // The memo file is opened for reading only, because describing a file must not change it.
    error = memo.Open(ExistingMemoPath(path, kind), kind, false);
    if (!error.empty()) {
      ::close(fd);
      return Fail(kDamagedMemo, path + ": " + error);
    }
  }
  // Indexed like header.columns; columns that are not memos stay at 0. A file without memo columns
  // skips the pass over its records.
  std::vector<uint32_t> longest(header.columns.size(), 0);
  if (kind != MemoKind::kNone) {
    std::string raw(header.recordLength, '\0');
    std::string contents;
    for (uint32_t r = 1; r <= header.recordCount; ++r) {
      uint64_t at = header.headerLength + static_cast<uint64_t>(r - 1) * header.recordLength;
      if (!ReadAt(fd, raw.data(), raw.size(), at)) {
        ::close(fd);
        return Fail(kDamagedFile, path + ": record " + std::to_string(r) + " cannot be read");
      }
      // Memos of deleted records do not count towards the size and are not read, so damage in them
      // does not stop the import.
      if (raw[0] == kDeleted) continue;
      for (size_t c = 0; c < header.columns.size(); ++c) {
        const Column& column = header.columns[c];
        if (column.type != 'M' && column.type != 'G' && column.type != 'P') continue;
        uint32_t block = 0;
        if (!MemoPointer(column, raw.data(), &block)) {
          ::close(fd);
          return Fail(kDamagedMemo, path + ": record " + std::to_string(r) + ": the memo column " +
                                        column.name + " holds no block number");
        }
        error = memo.Read(block, &contents);
        if (!error.empty()) {
          ::close(fd);
          return Fail(kDamagedMemo, path + ": record " + std::to_string(r) + ", memo " +
                                        column.name + ": " + error);
        }
        if (contents.size() > longest[c]) longest[c] = static_cast<uint32_t>(contents.size());
      }
    }
  }
  ::close(fd);
  for (size_t c = 0; c < header.columns.size(); ++c) {
    const Column& column = header.columns[c];
    if (column.type != 'M' && column.type != 'G' && column.type != 'P') continue;
    kit::MemoDefinition m;
    m.label = column.name;
    if (column.type == 'M') {
      m.flags = kMemoMemo;
      // A longest memo of 40 bytes gives a 256-byte buffer, one of 3000 bytes gives 3000, and a
      // file without records gives 256.
      m.size = longest[c] < 256 ? 256 : longest[c];
    } else {
      // The G and P columns become binary blobs, and their measured length is not used.
      m.flags = kMemoBlob | kMemoBinary;
    }
    out->memos.push_back(m);
  }
  return kErrNone;
}

// "CODEPAGE=n" in a driver string; 0 when absent.
uint8_t CodePageOption(const std::string& options) {
  std::string upper = Upper(options);
  size_t at = upper.find("CODEPAGE=");
  if (at == std::string::npos) return 0;
  // The 9 skips the text CODEPAGE= itself. Base 0 lets the number be decimal or hexadecimal:
  // CODEPAGE=0x57 gives 87. A number outside 1 to 255 counts as absent, since the result has to
  // fit one byte.
  long n = std::strtol(upper.c_str() + at + 9, nullptr, 0);
  return n > 0 && n < 256 ? static_cast<uint8_t>(n) : 0;
}

}  // namespace

std::string MemoPathFor(const std::string& dbfPath, MemoKind kind) {
  size_t slash = dbfPath.find_last_of('/');
  size_t dot = dbfPath.rfind('.');
  // A dot counts only in the last part of the path: data.v2/cust has no extension and gives
  // data.v2/cust.DBT. The first letter of the extension sets the case, so cust.dbf gives cust.dbt
  // and cust.DBF gives cust.DBT.
  bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  bool lower = false;
  if (hasExtension && dot + 1 < dbfPath.size()) {
    char c = dbfPath[dot + 1];
    lower = c >= 'a' && c <= 'z';
  }
  std::string stem = hasExtension ? dbfPath.substr(0, dot) : dbfPath;
  const char* extension =
      kind == MemoKind::kFpt ? (lower ? ".fpt" : ".FPT") : (lower ? ".dbt" : ".DBT");
  return stem + extension;
}

DbfDriver& DriverFor(Flavour flavour) {
  struct Drivers {
    // DriverFor uses the numeric value of the flavour as the index, so this order has to match the
    // order of the Flavour values.
    DbfDriver all[4] = {DbfDriver(Flavour::kDbase3), DbfDriver(Flavour::kDbase4),
                        DbfDriver(Flavour::kClipper), DbfDriver(Flavour::kFoxPro)};
  };
  static Drivers* drivers = kit::KeepUntilUnload(new Drivers);
  return drivers->all[static_cast<int>(flavour)];
}

uint32_t CapabilitiesOf(Flavour flavour) {
  uint32_t caps = kit::kCapKeys | kit::kCapMemos | kit::kCapImport;
  if (TraitsOf(flavour).binaryMemos) caps |= kit::kCapBlobs;
  return caps;
}

// The state is built up in a local object and entered in the table only at the end. A failure at
// an earlier step destroys it, which closes both files and leaves the block not open.
int32_t DbfDriver::Open(FileBlock* file, uint32_t access) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  // The low four bits hold the access and the next four the sharing; a value above the highest
  // known one in either part is refused.
  if ((access & 0x0F) > kAccessReadWrite || (access & 0xF0) > kShareDenyNone) {
    return kErrAccessDenied;
  }
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  result = CheckSupported(*file);
  if (result != kErrNone) return result;
  auto o = std::make_unique<OpenFile>();
  o->block = file;
  o->flavour = flavour_;
  o->path = path;
  o->access = access;
  o->fd = ::open(path.c_str(), (kit::AccessWrites(access) ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (o->fd < 0) return OsError(path);
  std::string error = LoadHeader(o->fd, &o->header);
  if (!error.empty()) return Damaged(o.get(), error);
  if (file->record == nullptr) return kErrInvalidRecordDeclaration;
  error = BindColumns(*file, o->header, &o->binding);
  if (error.empty() && !ReadLayoutFields(*file, &o->fields)) error = "no sound record layout";
  if (!error.empty()) {
    SetFileError(kErrInvalidRecordDeclaration, path + ": " + error);
    return kErrInvalidRecordDeclaration;
  }
  MemoKind kind = MemoKindOf(o->header, path);
  if (kind != MemoKind::kNone) {
    error = o->memo.Open(ExistingMemoPath(path, kind), kind, kit::AccessWrites(access));
    if (!error.empty()) return Fail(kDamagedMemo, path + ": " + error);
  }
  // Sharing is settled before the keys are built, so the pass over the records runs only after the
  // open has been granted.
  if (!kit::TakeSharing(o->fd, access)) return kErrAccessDenied;
  // All three follow the block's own numbering, so memo m and key k are found at the same index in
  // the block and in the state.
  o->blobs.resize(file->memoCount);
  o->cutMemos.resize(file->memoCount);
  o->keys.resize(file->keyCount);
  for (uint32_t k = 0; k < file->keyCount; ++k) {
    const KeyBlock* key = file->keys ? file->keys[k] : nullptr;
    if (key == nullptr) return kErrInvalidRecordDeclaration;
    uint32_t flags = KeyFlags(key);
    std::vector<int32_t> components = ComponentsOf(key);
    if (components.empty()) {
      // Only an index that gets its components from BUILD may come without them; it stays
      // undefined until then.
      if (!(flags & kKeyIndexWithoutComponents)) return kErrInvalidRecordDeclaration;
      continue;  // an index that gets its components from BUILD
    }
    if (!o->keys[k].Define(o->fields, components, flags)) return kErrInvalidRecordDeclaration;
    // Indexes are built on demand; keys now.
    if (!(flags & (kKeyIndex | kKeyIndexWithoutComponents))) {
      result = BuildKey(o.get(), k);
      if (result != kErrNone) return result;
    }
  }
  Opens().Put(file, std::move(o));
  return kErrNone;
}

int32_t DbfDriver::Create(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  // The columns are planned before the disk is touched, so a layout that the flavour cannot hold
  // leaves an existing file as it was.
  std::vector<Column> columns;
  std::string error = PlanColumns(*file, flavour_, &columns);
  if (!error.empty()) return Fail(kCannotHold, path + ": " + error);
  bool withMemo = false;
  for (const Column& c : columns) withMemo = withMemo || c.type == 'M';
  Header header;
  std::string bytes =
      HeaderBytes(flavour_, withMemo, CodePageOption(Text(file->driverString)), &columns, &header);
  // A new file is just its header and the end mark, which the first record added will overwrite.
  bytes.push_back(static_cast<char>(kEndOfFile));
  // There is no O_TRUNC here, as that would empty a file in use before the sharing check below
  // could refuse. The file is cut to nothing only after that check.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    // With O_CREAT, ENOENT means that a directory of the path is missing, not the file.
    if (errno == ENOENT) return kErrPathNotFound;
    return OsError(path);
  }
  // A file that another open is using stays as it is.
  if (!kit::TakeSharing(fd, kAccessReadWrite | kShareDenyAll)) {
    ::close(fd);
    return kErrAccessDenied;
  }
  bool ok = ::ftruncate(fd, 0) == 0 && WriteAt(fd, bytes.data(), bytes.size(), 0);
  // close may change errno, and OsError needs the value from the failed truncation or write.
  int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    errno = savedErrno;
    return OsError(path);
  }
  if (withMemo) {
    MemoKind kind = TraitsOf(flavour_).memoKind;
    MemoFile memo;
    error = memo.Create(MemoPathFor(path, kind), kind);
    if (!error.empty()) return Fail(kOsFailure, path + ": " + error);
  }
  return kErrNone;
}

int32_t DbfDriver::Close(FileBlock* file) { return CloseOpen(file); }

int32_t DbfDriver::SetFileOrder(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  // Only the order and the starting place change; the current record stays available to PUT and
  // DELETE.
  o->order = 0;
  o->anchor = Anchor();
  return kErrNone;
}

int32_t DbfDriver::SetKeyOrder(FileBlock* file, KeyBlock* key, bool fromRecordValue) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t k = KeyNumber(file, key);
  if (k == 0) return Fail(kCannotHold, "the key does not belong to the file");
  KeyIndex& index = o->keys[static_cast<size_t>(k - 1)];
  // An index that Open left for later, or that APPEND made out of date, is built when it is first
  // needed.
  if (!index.built) {
    if (!index.defined()) return NotBuilt();
    int32_t result = BuildKey(o, static_cast<size_t>(k - 1));
    if (result != kErrNone) return result;
  }
  o->order = static_cast<uint32_t>(k);
  o->anchor = Anchor();
  std::string value;
  // The key value comes from the fields in the record buffer, so the program sets them first. If
  // they give no value for this key, the order starts from its end instead.
  if (fromRecordValue && index.Value(file->record, &value)) o->anchor.SetAtValue({value});
  return kErrNone;
}

int32_t DbfDriver::Next(FileBlock* file) {
  OpenFile* o = Find(file);
  return o == nullptr ? kErrFileNotOpen : Step(o, true);
}

int32_t DbfDriver::Previous(FileBlock* file) {
  OpenFile* o = Find(file);
  return o == nullptr ? kErrFileNotOpen : Step(o, false);
}

// Reads a record by the key value now in the record buffer. The order and the anchor are left
// alone, so a sequence in progress goes on afterwards from its old place.
int32_t DbfDriver::Get(FileBlock* file, KeyBlock* key) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  int32_t k = KeyNumber(file, key);
  if (k == 0) return Fail(kCannotHold, "the key does not belong to the file");
  KeyIndex& index = o->keys[static_cast<size_t>(k - 1)];
  if (!index.built) {
    if (!index.defined()) return NotBuilt();
    result = BuildKey(o, static_cast<size_t>(k - 1));
    if (result != kErrNone) return result;
  }
  std::string value;
  if (!index.Value(file->record, &value)) return kErrRecordNotFound;
  // Record number 0 sorts before the real ones, so this finds the lowest record number among equal
  // values: with (B,1) and (B,5), a Get for B reads record 1. The test that follows rejects the
  // next larger value when B itself is missing.
  auto it = index.entries().lower_bound({value, 0});
  if (it == index.entries().end() || it->first != value) return kErrRecordNotFound;
  uint32_t recno = it->second;
  result = ReadRecord(o, recno);
  if (result == kErrRecordNotFound) return Damaged(o, "a key names a deleted record");
  return result;
}

int32_t DbfDriver::Add(FileBlock* file) {
  OpenFile* o = Find(file);
  return o == nullptr ? kErrFileNotOpen : AddRecord(o, true);
}

int32_t DbfDriver::Append(FileBlock* file) {
  OpenFile* o = Find(file);
  return o == nullptr ? kErrFileNotOpen : AddRecord(o, false);
}

int32_t DbfDriver::Put(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  if (o->current == 0) return kErrRecordNotAvailable;
  kit::AppendLock lock(o->fd);
  if (o->memo.open()) {
    std::string error = o->memo.Refresh();
    if (!error.empty()) return Fail(kDamagedMemo, o->path + ": " + error);
  }
  // The record as it is on disk now: its old key values, and whether it is still there.
  std::string old(o->header.recordLength, '\0');
  // The read goes past the cache, since another open may have changed or deleted the record after
  // it was loaded.
  if (!ReadAt(o->fd, old.data(), old.size(), RecordOffset(o, o->current))) {
    return Damaged(o, "record " + std::to_string(o->current) + " cannot be read");
  }
  if (old[0] == kDeleted) return kErrRecordNotAvailable;
  std::vector<std::string> oldValues, newValues(o->keys.size());
  std::vector<bool> oldPresent, newPresent(o->keys.size(), false);
  // The old key values come from the disk bytes because the program has already changed the record
  // buffer.
  KeyValuesOfRaw(o, old.data(), &oldValues, &oldPresent);
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (!o->keys[k].built) continue;
    newPresent[k] = o->keys[k].Value(file->record, &newValues[k]);
    // Passing the current record number lets the record keep its own key value without counting as
    // a duplicate of itself.
    if (newPresent[k] && o->keys[k].Conflicts(newValues[k], o->current)) return kErrDuplicateKey;
  }
  // Starting from the stored bytes keeps the contents of columns that the block does not bind.
  std::string raw = old;
  result = EncodeRecord(o, &raw, true);
  if (result != kErrNone) return result;
  if (!WriteAt(o->fd, raw.data(), raw.size(), RecordOffset(o, o->current))) return OsError(o->path);
  DropCache(o);
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (!o->keys[k].built) continue;
    // The keys change only after the record has been written. If record 5 goes from A to B, (A,5)
    // is erased and (B,5) inserted; an unchanged value is erased and put back.
    if (oldPresent[k]) o->keys[k].Erase(oldValues[k], o->current);
    if (newPresent[k]) o->keys[k].Insert(newValues[k], o->current);
  }
  o->raw = raw;
  return WriteHeaderUpdate(o);
}

// Only the flag byte is written. The record keeps its place and its number, so the positions and
// index entries of other records stay valid.
int32_t DbfDriver::Delete(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  if (o->current == 0) return kErrRecordNotAvailable;
  kit::AppendLock lock(o->fd);
  std::string old(o->header.recordLength, '\0');
  if (!ReadAt(o->fd, old.data(), old.size(), RecordOffset(o, o->current))) {
    return Damaged(o, "record " + std::to_string(o->current) + " cannot be read");
  }
  if (old[0] == kDeleted) return kErrRecordNotAvailable;
  std::vector<std::string> values;
  std::vector<bool> present;
  // The key values are worked out before the flag is written, to find the entries to erase
  // afterwards.
  KeyValuesOfRaw(o, old.data(), &values, &present);
  char flag = kDeleted;
  if (!WriteAt(o->fd, &flag, 1, RecordOffset(o, o->current))) return OsError(o->path);
  DropCache(o);
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (present[k]) o->keys[k].Erase(values[k], o->current);
  }
  // An unknown count stays at -1; adding to it would make it look like a real number.
  if (o->deleted >= 0) ++o->deleted;
  // A second DELETE or a PUT now fails with kErrRecordNotAvailable. The anchor stays, so Next goes
  // on from where the deleted record was.
  o->current = 0;
  return WriteHeaderUpdate(o);
}

int32_t DbfDriver::Build(FileBlock* file, KeyBlock* key, const std::string* components,
                         const std::string* filter) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  // A filter of blanks counts as no filter.
  if (filter != nullptr && filter->find_first_not_of(' ') != std::string::npos) {
    return kErrNotSupported;
  }
  DropCache(o);
  if (key == nullptr) {
    // Without a key, the defined ones are built in turn and the first failure ends the run. An
    // index still waiting for its components is passed over.
    for (size_t k = 0; k < o->keys.size(); ++k) {
      if (!o->keys[k].defined()) continue;
      int32_t result = BuildKey(o, k);
      if (result != kErrNone) return result;
    }
    return kErrNone;
  }
  int32_t k = KeyNumber(file, key);
  if (k == 0) return Fail(kCannotHold, "the key does not belong to the file");
  KeyIndex& index = o->keys[static_cast<size_t>(k - 1)];
  if (components != nullptr) {
    if (!(KeyFlags(key) & kKeyIndexWithoutComponents)) return kErrNotSupported;
    std::vector<int32_t> fields;
    int32_t result = kit::ParseIndexComponents(
        *components, [file](const std::string& label) { return ComponentField(file, label); },
        &fields);
    if (result != kErrNone) return result;
    // kKeyDup is added whatever the key's own flags say, and the components given here replace
    // those of an earlier BUILD.
    if (!index.Define(o->fields, fields, KeyFlags(key) | kKeyDup)) return kErrNoSuchField;
    // The anchor may hold a value made from the old components, which has no place in the new
    // order, so the sequence starts over.
    if (o->order == static_cast<uint32_t>(k)) o->anchor = Anchor();
  }
  if (!index.defined()) return NotBuilt();
  return BuildKey(o, static_cast<size_t>(k - 1));
}

// The key is not used: a position is the record number in each order, and Reset works out the key
// value from the record when it needs one.
int32_t DbfDriver::Position(FileBlock* file, KeyBlock*, std::string* position) {
  position->clear();
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (o->current == 0) return kErrRecordNotAvailable;
  *position = PositionOf(o->current);
  return kErrNone;
}

// Reads the record into the block without moving the anchor. A record deleted since its position
// was taken gives kErrRecordNotFound.
int32_t DbfDriver::Reget(FileBlock* file, KeyBlock*, const std::string& position) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  uint32_t recno = 0;
  result = DecodePosition(o, position, &recno);
  if (result != kErrNone) return result;
  return ReadRecord(o, recno);
}

// Sets where the next step starts without loading a record into the block. A null key means file
// order.
int32_t DbfDriver::Reset(FileBlock* file, KeyBlock* key, const std::string& position) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  uint32_t recno = 0;
  int32_t result = DecodePosition(o, position, &recno);
  if (result != kErrNone) return result;
  std::string value;
  uint32_t order = 0;
  if (key != nullptr) {
    int32_t k = KeyNumber(file, key);
    if (k == 0) return Fail(kCannotHold, "the key does not belong to the file");
    KeyIndex& index = o->keys[static_cast<size_t>(k - 1)];
    if (!index.built) return NotBuilt();
    const char* raw = nullptr;
    result = RawRecord(o, recno, true, &raw);
    if (result != kErrNone) return result;
    std::vector<std::string> values;
    std::vector<bool> present;
    // The value is taken from the record in the file, as the record buffer may hold something else
    // by now.
    KeyValuesOfRaw(o, raw, &values, &present);
    value = values[static_cast<size_t>(k - 1)];
    order = static_cast<uint32_t>(k);
  }
  // The order and the anchor change together and only after the checks have passed, so a failed
  // Reset leaves the old sequence usable.
  o->order = order;
  o->anchor.ResetTo(recno,
                    order != 0 ? std::vector<std::string>{value} : std::vector<std::string>{});
  return kErrNone;
}

int32_t DbfDriver::Records(FileBlock* file, int32_t* count) {
  *count = 0;
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = RefreshCount(o);
  if (result != kErrNone) return result;
  // The first call reads through the whole file to count deleted records; later calls reuse the
  // number until the count on disk changes.
  if (o->deleted < 0) {
    int64_t deleted = 0;
    for (uint32_t r = 1; r <= o->header.recordCount; ++r) {
      const char* raw = nullptr;
      result = RawRecord(o, r, true, &raw);
      if (result != kErrNone) return result;
      if (raw[0] == kDeleted) ++deleted;
    }
    o->deleted = deleted;
  }
  // Ten records with three deleted give 7. The difference is taken in 64 bits because the 32-bit
  // record count can exceed what the result can hold, and it is capped at INT32_MAX.
  int64_t live = static_cast<int64_t>(o->header.recordCount) - o->deleted;
  *count = live > INT32_MAX ? INT32_MAX : static_cast<int32_t>(live);
  return kErrNone;
}

int32_t DbfDriver::Rename(FileBlock* file, const std::string& newName) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string from;
  int32_t result = HostPathOf(file, &from);
  if (result != kErrNone) return result;
  std::string name(newName);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  if (name.empty() || name.find('\0') != std::string::npos) return kErrInvalidFileName;
  std::string to = ToHostPath(name);
  struct stat st;
  // rename would silently replace an existing file of that name, so the target is refused first.
  if (::stat(to.c_str(), &st) == 0) return kErrAccessDenied;
  if (::stat(from.c_str(), &st) != 0) return kErrFileNotFound;
  // The memo file goes along, under the new name's memo name.
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  Header header;
  // A header that cannot be read does not stop the rename; it only means that no memo file is
  // looked for.
  std::string error = fd >= 0 ? LoadHeader(fd, &header) : "cannot be read";
  if (fd >= 0) ::close(fd);
  MemoKind kind = error.empty() ? MemoKindOf(header, from) : MemoKind::kNone;
  if (std::rename(from.c_str(), to.c_str()) != 0) return OsError(from);
  if (kind != MemoKind::kNone) {
    std::string memoFrom = ExistingMemoPath(from, kind);
    // A missing memo file is not an error here, and the .DBF has been renamed already by this
    // point.
    if (::stat(memoFrom.c_str(), &st) == 0 &&
        std::rename(memoFrom.c_str(), MemoPathFor(to, kind).c_str()) != 0) {
      return OsError(memoFrom);
    }
  }
  return kErrNone;
}

int32_t DbfDriver::Remove(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return OsError(path);
  Header header;
  // The header has to be read before the file is gone, because it tells which memo file belongs to
  // it.
  std::string error = LoadHeader(fd, &header);
  // Exclusive sharing is asked for only to learn whether another open holds the file; closing the
  // descriptor gives it up again before the removal.
  bool free = kit::TakeSharing(fd, kAccessReadWrite | kShareDenyAll);
  ::close(fd);
  if (!free) return kErrAccessDenied;
  if (std::remove(path.c_str()) != 0) return OsError(path);
  if (error.empty()) {
    MemoKind kind = MemoKindOf(header, path);
    // The result is not checked: the .DBF is gone already, and its memo file may never have
    // existed.
    if (kind != MemoKind::kNone) std::remove(ExistingMemoPath(path, kind).c_str());
  }
  return kErrNone;
}

int32_t DbfDriver::ReadFileDefinition(FileBlock* file, kit::FileDefinition* definition) {
  return DescribeFile(file, definition);
}

void DbfDriver::BlockGoingAway(FileBlock* file) {
  if (Find(file) != nullptr) CloseOpen(file);
}

namespace {

int32_t BlobAt(FileBlock* file, uint32_t position, OpenFile** open, size_t* index) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  // Memo positions count from 1. A position out of range, a memo without a column, and a memo that
  // is not a blob all give kErrNotSupported.
  if (position == 0 || position > o->binding.memoColumn.size()) return kErrNotSupported;
  int32_t b = o->binding.memoColumn[position - 1];
  if (b < 0 || !o->binding.columns[static_cast<size_t>(b)].blob) return kErrNotSupported;
  *open = o;
  *index = position - 1;
  return LoadBlob(o, position - 1);
}

}  // namespace

int32_t DbfDriver::LocateBlob(FileBlock* file, uint32_t position, bool forTake,
                              std::string** contents) {
  OpenFile* o;
  size_t i;
  int32_t result = BlobAt(file, position, &o, &i);
  // On success the pointer goes straight into the blob's state, so what the caller changes there
  // is what the next PUT or ADD writes. Loading another record clears those contents, and closing
  // the file ends the pointer's life.
  if (result != kErrNone) return result;
  if (forTake) o->blobs[i].loaded = true;
  *contents = &o->blobs[i].contents;
  return kErrNone;
}

void DbfDriver::CloseAll() {
  for (const FileBlock* block : Opens().Blocks()) {
    OpenFile* o = Opens().Find(block);
    if (o != nullptr && o->flavour == flavour_) Opens().Take(block);
  }
}

}  // namespace host::dbf
