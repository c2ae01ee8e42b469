// The VARNAK driver's statements.
#define _FILE_OFFSET_BITS 64
#include "host/drivers/varnak/varnak_driver.h"

#include <fcntl.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "host/drivers/kit/file_paths.h"
#include "host/drivers/kit/anchor.h"
#include "host/drivers/kit/block_states.h"
#include "host/drivers/kit/definition_bytes.h"
#include "host/drivers/kit/key_values.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/kit/positioned_io.h"
#include "host/drivers/varnak/varnak_crypto.h"
#include "host/drivers/varnak/varnak_format.h"
#include "host/drivers/varnak/varnak_locks.h"
#include "host/runtime/error_state.h"
#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

#ifdef _WIN32
// Windows' C library writes a descriptor's buffers through with _commit.
static int fsync(int fd) { return _commit(fd); }
static int fdatasync(int fd) { return _commit(fd); }
#endif

namespace host::varnak {

namespace {

constexpr uint32_t kCacheBytes = 64 * 1024;
constexpr char kKeySignature[8] = {'V', 'A', 'R', 'N', 'A', 'K', 'K', 0x1A};
constexpr uint32_t kKeyHeaderSize = 48;

using Entry = std::pair<std::string, uint32_t>;  // key value, slot

struct MemoRef {
  uint32_t first = 0;
  uint32_t length = 0;
};

struct Key {
  kit::KeyValues values;
  std::set<Entry> entries;
  bool built = false;  // false for an index still waiting for its components
};

// The header's page of the file on fd, mapped for reading as other opens write it (null when
// it cannot be mapped), and its mapping undone.
const volatile uint8_t* MapHeader(int fd);
void UnmapHeader(const volatile uint8_t* map);

struct OpenFile {
  FileBlock* block = nullptr;
  std::string path;
  int fd = -1;
  int memoFd = -1;
  uint32_t access = 0;
  bool shared = false;  // others may write while this open lasts
  Header header;
  MemoHeader memoHeader;
  kit::FileDefinition definition;
  std::unique_ptr<SecretKey> secret;
  std::vector<Key> keys;
  uint32_t live = 0;
  bool keysChanged = false;  // the key file no longer holds the keys

  uint32_t current = 0;  // the record PUT and DELETE act on (0: none)
  uint32_t held = 0;     // the slot this open holds for update (0: none)
  std::vector<MemoRef> currentMemos;
  std::vector<std::string> blobs;  // per memo: a blob's contents once read or taken
  std::vector<bool> blobLoaded;
  uint32_t order = 0;  // 0 file order; k key k
  kit::Anchor<std::string> anchor;

  const volatile uint8_t* map = nullptr;  // the header's page, as others write it

  // A transaction frame: the journal of what the frame overwrote, the sizes and slot count the
  // files had when it began, and the slots already in the journal.
  bool inFrame = false;
  int journalFd = -1;
  uint32_t frameSlots = 0;
  std::set<uint32_t> journaled;

  std::string cache;  // plain payloads of slots cacheFirst .. cacheFirst + cacheCount - 1
  std::vector<uint8_t> cacheStatus;
  uint32_t cacheFirst = 0;
  uint32_t cacheCount = 0;

  uint32_t PayloadSize() const { return 8 * header.memoCount + header.recordSize; }

  ~OpenFile() {
    if (journalFd >= 0) ::close(journalFd);
    if (map != nullptr) UnmapHeader(map);
    if (memoFd >= 0) ::close(memoFd);
    if (fd >= 0) ::close(fd);
  }
};

using OpenFiles = kit::BlockStates<OpenFile>;

OpenFiles& Opens() {
  static auto* opens = kit::KeepUntilUnload(new OpenFiles);
  return *opens;
}

OpenFile* Find(const FileBlock* file) { return Opens().Find(file); }

// The descriptor a statement locks: none inside a transaction frame, which holds the lock.
// Another open of this process that has the same file in a transaction frame, or null. The
// frame holds the file's lock, which this process's other opens cannot take (they would wait
// for themselves): they read without it and may not write.
const OpenFile* FrameOpenOn(const OpenFile* o);
int gFramesHere = 0;  // opens of this process inside a frame

int LockFd(const OpenFile* o) { return o->inFrame || FrameOpenOn(o) != nullptr ? -1 : o->fd; }

int32_t Fail(int32_t driverCode, const std::string& message);

// kErrNone, or the refusal of a write while another open of this process has a frame.
int32_t CheckNoFrameElsewhere(const OpenFile* o) {
  if (o->inFrame || FrameOpenOn(o) == nullptr) return kErrNone;
  return Fail(kCannotHold, o->path +
                               ": another open of this program has the file in a "
                               "transaction frame");
}

int32_t Fail(int32_t driverCode, const std::string& message) {
  SetFileError(driverCode, message);
  return kErrFileSystem;
}

int32_t Damaged(const std::string& path, const std::string& why) {
  return Fail(kDamagedFile, path + ": " + why);
}

int32_t OsError(const std::string& what) {
  if (errno == ENOENT) return kErrFileNotFound;
  if (errno == EACCES || errno == EPERM || errno == EROFS) return kErrAccessDenied;
  return Fail(kOsFailure, what + ": " + std::strerror(errno));
}

using kit::HostPathOf;

using kit::ReadAt;
using kit::WriteAt;

uint64_t FileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string WithExtension(const std::string& path, const char* upper) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.rfind('.');
  bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  bool lower = false;
  if (hasExtension && dot + 1 < path.size()) {
    char c = path[dot + 1];
    lower = c >= 'a' && c <= 'z';
  }
  std::string extension(upper);
  if (lower) {
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return (hasExtension ? path.substr(0, dot) : path) + extension;
}

int32_t KeyNumber(const FileBlock* file, const KeyBlock* key) {
  if (key == nullptr || file->keys == nullptr) return 0;
  for (uint32_t i = 0; i < file->keyCount; ++i) {
    if (file->keys[i] == key) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

// ---- The header and the description ----

// Reads the header and the description of an open data file and checks them against the
// file's size; kErrNone or error 90 with the reason.
int32_t LoadHeader(int fd, const std::string& path, Header* header,
                   kit::FileDefinition* definition) {
  uint64_t size = FileSize(fd);
  std::string bytes(kFixedHeaderSize, '\0');
  if (size < kFixedHeaderSize || !ReadAt(fd, bytes.data(), bytes.size(), 0)) {
    return Damaged(path, "the file is shorter than its header");
  }
  std::string error = ParseHeader(bytes, header);
  if (!error.empty()) return Damaged(path, error);
  if (header->headerSize > size) return Damaged(path, "the file is shorter than its description");
  // A record appended by a statement that did not finish may lie past the last counted one;
  // a file shorter than its counted records has lost some.
  uint64_t needed =
      header->headerSize + static_cast<uint64_t>(header->slotCount) * header->slotSize;
  if (needed > size) {
    return Damaged(path, "the header counts " + std::to_string(header->slotCount) +
                             " records, but the file is too short to hold them");
  }
  if (definition != nullptr) {
    std::string description(header->descriptionSize, '\0');
    if (!ReadAt(fd, description.data(), description.size(), kFixedHeaderSize)) {
      return Damaged(path, "the description cannot be read");
    }
    if (Crc32(description.data(), description.size()) != header->descriptionCrc) {
      return Damaged(path, "the description's checksum does not match its bytes");
    }
    if (!kit::DefinitionFromBytes(description, definition, &error)) return Damaged(path, error);
    if (definition->recordSize != header->recordSize ||
        definition->memos.size() != header->memoCount) {
      return Damaged(path, "the description does not agree with the header");
    }
  }
  return kErrNone;
}

// The header as it is on disk now; false with the error set when it cannot be read or is not
// sound.
int32_t ReadHeaderNow(OpenFile* o, Header* header) {
  std::string bytes(kFixedHeaderSize, '\0');
  if (!ReadAt(o->fd, bytes.data(), bytes.size(), 0)) {
    return Damaged(o->path, "the header cannot be read");
  }
  std::string error = ParseHeader(bytes, header);
  if (!error.empty()) return Damaged(o->path, error);
  if (header->headerSize != o->header.headerSize || header->slotSize != o->header.slotSize ||
      std::memcmp(header->fileId, o->header.fileId, 16) != 0) {
    return Damaged(o->path, "the file was replaced while it was open");
  }
  uint64_t needed =
      header->headerSize + static_cast<uint64_t>(header->slotCount) * header->slotSize;
  if (needed > FileSize(o->fd)) {
    return Damaged(o->path, "the header counts " + std::to_string(header->slotCount) +
                                " records, but the file is too short to hold them");
  }
  return kErrNone;
}

int32_t WriteHeader(OpenFile* o) {
  std::string bytes = HeaderBytes(o->header);
  if (!WriteAt(o->fd, bytes.data(), bytes.size(), 0)) return OsError(o->path);
  return kErrNone;
}

// ---- Slots ----

std::string Associated(const OpenFile* o, uint32_t slot, uint32_t memo) {
  std::string ad(reinterpret_cast<const char*>(o->header.fileId), 16);
  for (int i = 0; i < 4; ++i) ad.push_back(static_cast<char>((slot >> (8 * i)) & 0xFF));
  ad.push_back(static_cast<char>(memo));
  return ad;
}

// The plain payload of a slot's bytes (memo references, then the record).
bool PayloadOf(const OpenFile* o, uint32_t slot, const uint8_t* bytes, uint8_t* payload) {
  size_t size = o->PayloadSize();
  if (!o->header.encrypted()) {
    std::memcpy(payload, bytes + 1, size);
    return true;
  }
  return Unseal(*o->secret, Associated(o, slot, 0), bytes + 1, size + kSealOverhead, payload);
}

void DropCache(OpenFile* o) { o->cacheCount = 0; }

// The status and plain payload of a slot (1-based, within the count), through the cache; bulk
// reads ahead in the direction of forward.
int32_t SlotAt(OpenFile* o, uint32_t slot, bool forward, uint8_t* status, const char** payload,
               bool bulk = false) {
  uint32_t slotSize = o->header.slotSize;
  uint32_t payloadSize = o->PayloadSize();
  if (o->cacheCount == 0 || slot < o->cacheFirst || slot >= o->cacheFirst + o->cacheCount) {
    // Reading in file order takes the slots around this one too; a read by key the one slot.
    uint32_t per = bulk ? kCacheBytes / slotSize : 1;
    if (per == 0) per = 1;
    uint32_t first = slot;
    if (!forward) first = slot > per ? slot - per + 1 : 1;
    uint32_t count = per;
    if (first + count - 1 > o->header.slotCount) count = o->header.slotCount - first + 1;
    std::string raw(static_cast<size_t>(count) * slotSize, '\0');
    if (!ReadAt(o->fd, raw.data(), raw.size(), o->header.SlotOffset(first))) {
      o->cacheCount = 0;
      return Damaged(o->path, "record " + std::to_string(slot) + " cannot be read");
    }
    o->cache.assign(static_cast<size_t>(count) * payloadSize, '\0');
    o->cacheStatus.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* bytes =
          reinterpret_cast<const uint8_t*>(raw.data()) + static_cast<size_t>(i) * slotSize;
      uint8_t s = bytes[0];
      o->cacheStatus[i] = s;
      if (s == kSlotLive) {
        uint8_t* out =
            reinterpret_cast<uint8_t*>(o->cache.data()) + static_cast<size_t>(i) * payloadSize;
        if (!PayloadOf(o, first + i, bytes, out)) {
          o->cacheCount = 0;
          return Damaged(o->path, "record " + std::to_string(first + i) +
                                      " does not open with the file's key (it is damaged)");
        }
      } else if (s != kSlotDeleted) {
        o->cacheCount = 0;
        return Damaged(o->path, "record " + std::to_string(first + i) +
                                    " has a status byte that is neither live nor deleted");
      }
    }
    o->cacheFirst = first;
    o->cacheCount = count;
  }
  uint32_t i = slot - o->cacheFirst;
  *status = o->cacheStatus[i];
  *payload = o->cache.data() + static_cast<size_t>(i) * payloadSize;
  return kErrNone;
}

// Writes a live slot with the payload.
int32_t WriteSlot(OpenFile* o, uint32_t slot, const std::string& payload) {
  std::string bytes(o->header.slotSize, '\0');
  bytes[0] = static_cast<char>(kSlotLive);
  if (o->header.encrypted()) {
    Seal(*o->secret, Associated(o, slot, 0), reinterpret_cast<const uint8_t*>(payload.data()),
         payload.size(), reinterpret_cast<uint8_t*>(bytes.data()) + 1);
  } else {
    std::memcpy(bytes.data() + 1, payload.data(), payload.size());
  }
  if (!WriteAt(o->fd, bytes.data(), bytes.size(), o->header.SlotOffset(slot))) {
    return OsError(o->path);
  }
  DropCache(o);
  return kErrNone;
}

MemoRef MemoRefOf(const char* payload, uint32_t m) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(payload) + 8 * m;
  return MemoRef{GetU32(at), GetU32(at + 4)};
}

// ---- Memos ----

int32_t MemoDamaged(const OpenFile* o, const std::string& why) {
  return Fail(kDamagedMemo, MemoPathFor(o->path) + ": " + why);
}

int32_t RefreshMemoHeader(OpenFile* o) {
  std::string bytes(kMemoHeaderSize, '\0');
  if (!ReadAt(o->memoFd, bytes.data(), bytes.size(), 0)) {
    return MemoDamaged(o, "the memo file is shorter than its header");
  }
  MemoHeader header;
  std::string error = ParseMemoHeader(bytes, &header);
  if (!error.empty()) return MemoDamaged(o, error);
  if (std::memcmp(header.fileId, o->header.fileId, 16) != 0) {
    return MemoDamaged(o, "the memo file belongs to another data file");
  }
  uint64_t needed = static_cast<uint64_t>(header.blockCount + 1) * kMemoBlockSize;
  if (FileSize(o->memoFd) < needed)
    return MemoDamaged(o, "the memo file is shorter than its header says");
  o->memoHeader = header;
  return kErrNone;
}

// The stored bytes of a memo (sealed for an encrypted file).
int32_t ReadChain(OpenFile* o, const MemoRef& ref, std::string* out) {
  out->clear();
  if (ref.length == 0) return kErrNone;
  if (ref.first == 0 || ref.first > o->memoHeader.blockCount) {
    int32_t result = RefreshMemoHeader(o);  // another open may have added blocks
    if (result != kErrNone) return result;
  }
  uint32_t block = ref.first;
  uint8_t bytes[kMemoBlockSize];
  uint32_t blocks = 0;
  while (out->size() < ref.length) {
    if (block == 0 || block > o->memoHeader.blockCount || ++blocks > o->memoHeader.blockCount) {
      return MemoDamaged(o, "a memo's chain of blocks is broken");
    }
    if (!ReadAt(o->memoFd, bytes, kMemoBlockSize, static_cast<uint64_t>(block) * kMemoBlockSize)) {
      return MemoDamaged(o, "memo block " + std::to_string(block) + " cannot be read");
    }
    uint32_t used = GetU32(bytes + 4);
    if (used == 0 || used > kMemoBlockPayload || out->size() + used > ref.length) {
      return MemoDamaged(o, "memo block " + std::to_string(block) + " is not sound");
    }
    out->append(reinterpret_cast<const char*>(bytes + 8), used);
    block = GetU32(bytes);
  }
  return kErrNone;
}

int32_t ReadMemo(OpenFile* o, uint32_t slot, uint32_t m, const MemoRef& ref, std::string* out) {
  std::string stored;
  int32_t result = ReadChain(o, ref, &stored);
  if (result != kErrNone || !o->header.encrypted() || stored.empty()) {
    *out = std::move(stored);
    return result;
  }
  if (stored.size() < kSealOverhead) return MemoDamaged(o, "a sealed memo is cut short");
  out->assign(stored.size() - kSealOverhead, '\0');
  if (!Unseal(*o->secret, Associated(o, slot, m + 1),
              reinterpret_cast<const uint8_t*>(stored.data()), stored.size(),
              reinterpret_cast<uint8_t*>(out->data()))) {
    return MemoDamaged(o, "a memo does not open with the file's key (it is damaged)");
  }
  return kErrNone;
}

// Writes a memo in new blocks after the last one and updates the memo file's header; the
// record that points at them is written after.
int32_t WriteMemo(OpenFile* o, uint32_t slot, uint32_t m, const std::string& contents,
                  MemoRef* ref) {
  *ref = MemoRef();
  if (contents.empty()) return kErrNone;
  int32_t result = RefreshMemoHeader(o);
  if (result != kErrNone) return result;
  std::string stored = contents;
  if (o->header.encrypted()) {
    stored.assign(contents.size() + kSealOverhead, '\0');
    Seal(*o->secret, Associated(o, slot, m + 1), reinterpret_cast<const uint8_t*>(contents.data()),
         contents.size(), reinterpret_cast<uint8_t*>(stored.data()));
  }
  if (stored.size() > UINT32_MAX / 2) return Fail(kCannotHold, o->path + ": a memo is too long");
  uint32_t blocks =
      static_cast<uint32_t>((stored.size() + kMemoBlockPayload - 1) / kMemoBlockPayload);
  uint32_t first = o->memoHeader.blockCount + 1;
  std::string bytes(static_cast<size_t>(blocks) * kMemoBlockSize, '\0');
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t* at =
        reinterpret_cast<uint8_t*>(bytes.data()) + static_cast<size_t>(b) * kMemoBlockSize;
    size_t from = static_cast<size_t>(b) * kMemoBlockPayload;
    uint32_t used =
        static_cast<uint32_t>(std::min<size_t>(kMemoBlockPayload, stored.size() - from));
    PutU32(at, b + 1 < blocks ? first + b + 1 : 0);
    PutU32(at + 4, used);
    std::memcpy(at + 8, stored.data() + from, used);
  }
  if (!WriteAt(o->memoFd, bytes.data(), bytes.size(),
               static_cast<uint64_t>(first) * kMemoBlockSize)) {
    return OsError(MemoPathFor(o->path));
  }
  o->memoHeader.blockCount += blocks;
  std::string header = MemoHeaderBytes(o->memoHeader);
  if (!WriteAt(o->memoFd, header.data(), header.size(), 0)) return OsError(MemoPathFor(o->path));
  ref->first = first;
  ref->length = static_cast<uint32_t>(stored.size());
  return kErrNone;
}

// A memo buffer's contents without the padding that fills it.
std::string MemoContents(const MemoBlock* memo) {
  if (memo == nullptr || memo->buffer == nullptr) return std::string();
  std::string bytes(memo->buffer, memo->size);
  char pad = (memo->flags & kMemoBinary) ? '\0' : ' ';
  while (!bytes.empty() && bytes.back() == pad) bytes.pop_back();
  return bytes;
}

void FillMemoBuffer(MemoBlock* memo, const std::string& contents) {
  if (memo == nullptr || memo->buffer == nullptr) return;
  size_t n = contents.size() < memo->size ? contents.size() : memo->size;
  if (n) std::memcpy(memo->buffer, contents.data(), n);
  std::memset(memo->buffer + n, (memo->flags & kMemoBinary) ? 0 : ' ', memo->size - n);
}

bool IsBlob(const OpenFile* o, uint32_t m) { return o->definition.memos[m].blob(); }

// ---- Keys ----

// Key values of a record payload, through the scratch buffer; present[k] is false when key k
// leaves the record out or is not built.
void ValuesOf(OpenFile* o, const char* record, std::vector<std::string>* values,
              std::vector<bool>* present) {
  values->assign(o->keys.size(), std::string());
  present->assign(o->keys.size(), false);
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (o->keys[k].built) (*present)[k] = o->keys[k].values.Value(record, &(*values)[k]);
  }
}

bool Conflicts(const Key& key, const std::string& value, uint32_t slot) {
  if (!key.values.unique()) return false;
  auto it = key.entries.lower_bound({value, 0});
  for (; it != key.entries.end() && it->first == value; ++it) {
    if (it->second != slot) return true;
  }
  return false;
}

// Adds the live records of slots first .. last to the keys that are built (all: every defined
// key), and counts them.
int32_t IndexSlots(OpenFile* o, uint32_t first, uint32_t last, bool all) {
  const uint32_t memoBytes = 8 * o->header.memoCount;
  std::string value;
  for (uint32_t s = first; s <= last && s != 0; ++s) {
    uint8_t status = 0;
    const char* payload = nullptr;
    int32_t result = SlotAt(o, s, true, &status, &payload, true);
    if (result != kErrNone) return result;
    if (status != kSlotLive) continue;
    ++o->live;
    for (size_t k = 0; k < o->keys.size(); ++k) {
      Key& key = o->keys[k];
      if (!(all ? key.values.defined() : key.built)) continue;
      if (!key.values.Value(payload + memoBytes, &value)) continue;
      if (Conflicts(key, value, s)) {
        return Fail(kDamagedKeys, o->path + ": record " + std::to_string(s) +
                                      " has the value of another record in unique key " +
                                      std::to_string(k + 1));
      }
      key.entries.emplace(value, s);
    }
  }
  return kErrNone;
}

// Builds every defined key again from the records.
int32_t BuildKeys(OpenFile* o) {
  for (Key& key : o->keys) key.entries.clear();
  o->live = 0;
  DropCache(o);
  int32_t result = IndexSlots(o, 1, o->header.slotCount, true);
  if (result != kErrNone) return result;
  for (Key& key : o->keys) key.built = key.values.defined();
  o->keysChanged = true;
  return kErrNone;
}

// Takes in what other opens wrote since this one last looked: appended records go into the
// keys, anything else builds them again. For an open that no one else can write, nothing.
int32_t Sync(OpenFile* o) {
  if (!o->shared) return kErrNone;
  Header now;
  int32_t result = ReadHeaderNow(o, &now);
  if (result != kErrNone) return result;
  if (now.stamp == o->header.stamp) return kErrNone;
  DropCache(o);
  bool appendsOnly = now.rewrites == o->header.rewrites && now.slotCount >= o->header.slotCount;
  uint32_t from = o->header.slotCount + 1;
  o->header = now;
  if (appendsOnly) return IndexSlots(o, from, now.slotCount, false);
  return BuildKeys(o);
}

// The stamp in the header as it is on disk now, read through the mapping of the header's page
// (the halves again until they agree, as a writer may change it between them).
uint64_t StampNow(const OpenFile* o) {
  const volatile uint8_t* at = o->map + 40;
  while (true) {
    uint32_t high = at[4] | at[5] << 8 | at[6] << 16 | static_cast<uint32_t>(at[7]) << 24;
    uint32_t low = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    uint32_t again = at[4] | at[5] << 8 | at[6] << 16 | static_cast<uint32_t>(at[7]) << 24;
    if (again == high) return static_cast<uint64_t>(high) << 32 | low;
  }
}

// What a reading statement changes in the open besides the block's buffers.
struct ReadState {
  explicit ReadState(const OpenFile* o)
      : anchor(o->anchor), order(o->order), current(o->current), memos(o->currentMemos) {}
  void Restore(OpenFile* o) const {
    o->anchor = anchor;
    o->order = order;
    o->current = current;
    o->currentMemos = memos;
  }
  kit::Anchor<std::string> anchor;
  uint32_t order;
  uint32_t current;
  std::vector<MemoRef> memos;
};

// Runs a reading statement on a file that others may write. First without the statement
// lock: when the stamp is even (no write under way) and this open has taken in every change,
// and is still the same after the read, nothing changed while it read. Otherwise the open's
// state goes back to what it was and the statement runs again under the lock, after taking
// in what the others wrote.
template <typename Read>
int32_t ReadOptimistically(OpenFile* o, Read read) {
  if (!o->shared) return read();
  if (o->map != nullptr) {
    uint64_t before = StampNow(o);
    if ((before & 1) == 0 && before == o->header.stamp) {
      ReadState state(o);
      int32_t result = read();
      if (StampNow(o) == before) return result;
      state.Restore(o);
    }
  }
  StatementLock lock(LockFd(o), false);
  int32_t result = Sync(o);
  if (result != kErrNone) return result;
  return read();
}

// The key file: a header (signature, version, key count, the data file's id and stamp), then
// per key its flags, components and entries (value, slot), and a checksum of all before it.
std::string KeyFileBytes(const OpenFile* o) {
  std::string out(kKeyHeaderSize, '\0');
  uint8_t* h = reinterpret_cast<uint8_t*>(out.data());
  std::memcpy(h, kKeySignature, 8);
  PutU16(h + 8, kFormatVersion);
  PutU32(h + 12, static_cast<uint32_t>(o->keys.size()));
  std::memcpy(h + 16, o->header.fileId, 16);
  PutU64(h + 32, o->header.stamp);
  auto put = [&out](uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
  };
  for (size_t k = 0; k < o->keys.size(); ++k) {
    const Key& key = o->keys[k];
    const kit::KeyDefinition& d = o->definition.keys[k];
    put(key.built ? 1 : 0);
    put(d.flags);
    put(static_cast<uint32_t>(d.components.size()));
    for (int32_t c : d.components) put(static_cast<uint32_t>(c));
    put(key.values.width());
    put(static_cast<uint32_t>(key.entries.size()));
    for (const Entry& e : key.entries) {
      out.append(e.first);
      put(e.second);
    }
  }
  put(Crc32(out.data(), out.size()));
  return out;
}

// Loads the key file when it is the one of this data file at its present stamp: kErrNone and
// *loaded; a missing or stale one leaves *loaded false; one that is damaged or made for
// another data file is error 90.
int32_t LoadKeyFile(OpenFile* o, bool* loaded) {
  *loaded = false;
  std::string path = KeyPathFor(o->path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kErrNone;
  uint64_t size = FileSize(fd);
  std::string bytes(size, '\0');
  bool read = size > 0 && ReadAt(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  auto damaged = [&](const std::string& why) {
    return Fail(kDamagedKeys, path + ": " + why +
                                  " (remove the key file: opening the data file "
                                  "then builds the keys again)");
  };
  if (!read || size < kKeyHeaderSize + 4) return damaged("the key file is shorter than its header");
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (std::memcmp(b, kKeySignature, 8) != 0) return damaged("the file is not a VARNAK key file");
  if (GetU32(b + size - 4) != Crc32(b, size - 4)) {
    return damaged("the key file's checksum does not match its bytes");
  }
  if (GetU16(b + 8) != kFormatVersion) return damaged("the key file has an unknown version");
  if (std::memcmp(b + 16, o->header.fileId, 16) != 0) {
    return damaged("the key file belongs to another data file");
  }
  if ((o->header.flags & kHeaderKeysDirty) || GetU64(b + 32) != o->header.stamp ||
      GetU32(b + 12) != o->keys.size()) {
    return kErrNone;  // older than the data: the keys are built again
  }
  size_t at = kKeyHeaderSize;
  size_t end = size - 4;
  auto get = [&](uint32_t* v) {
    if (end - at < 4) return false;
    *v = GetU32(b + at);
    at += 4;
    return true;
  };
  std::vector<std::set<Entry>> entries(o->keys.size());
  std::vector<bool> built(o->keys.size(), false);
  for (size_t k = 0; k < o->keys.size(); ++k) {
    uint32_t isBuilt, flags, count, width, n;
    if (!get(&isBuilt) || !get(&flags) || !get(&count)) return damaged("a key is cut short");
    std::vector<int32_t> components;
    for (uint32_t c = 0; c < count; ++c) {
      uint32_t v;
      if (!get(&v)) return damaged("a key is cut short");
      components.push_back(static_cast<int32_t>(v));
    }
    if (!get(&width) || !get(&n)) return damaged("a key is cut short");
    const Key& key = o->keys[k];
    if (flags != o->definition.keys[k].flags || components != o->definition.keys[k].components ||
        width != key.values.width() || isBuilt != (key.values.defined() ? 1u : 0u)) {
      return kErrNone;  // made for another definition of the keys: built again
    }
    if (n > o->header.liveCount || (end - at) / (static_cast<uint64_t>(width) + 4) < n) {
      return damaged("a key holds more entries than the file has records");
    }
    std::set<Entry>& set = entries[k];
    for (uint32_t i = 0; i < n; ++i) {
      std::string value(reinterpret_cast<const char*>(b + at), width);
      at += width;
      uint32_t slot = GetU32(b + at);
      at += 4;
      if (slot == 0 || slot > o->header.slotCount) return damaged("a key names no record");
      set.emplace_hint(set.end(), std::move(value), slot);
    }
    built[k] = isBuilt != 0;
  }
  if (at != end) return damaged("the key file has bytes past its last key");
  for (size_t k = 0; k < o->keys.size(); ++k) {
    o->keys[k].entries = std::move(entries[k]);
    o->keys[k].built = built[k];
  }
  o->live = o->header.liveCount;
  *loaded = true;
  return kErrNone;
}

#ifdef _WIN32
const volatile uint8_t* MapHeader(int fd) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE mapping = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kFixedHeaderSize);
  ::CloseHandle(mapping);  // the view keeps the mapping
  return static_cast<const volatile uint8_t*>(view);
}

void UnmapHeader(const volatile uint8_t* map) {
  ::UnmapViewOfFile(const_cast<const uint8_t*>(map));
}

// A rename that replaces the file of the new name, as it does on Linux.
int ReplaceFile(const char* from, const char* to) {
  if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = EACCES;
  return -1;
}
#else
const volatile uint8_t* MapHeader(int fd) {
  void* map = ::mmap(nullptr, kFixedHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
  return map == MAP_FAILED ? nullptr : static_cast<const volatile uint8_t*>(map);
}

void UnmapHeader(const volatile uint8_t* map) {
  ::munmap(const_cast<uint8_t*>(map), kFixedHeaderSize);
}

int ReplaceFile(const char* from, const char* to) { return std::rename(from, to); }
#endif

// Writes the key file beside the data file: to a new file that then takes the key file's
// name, so that a key file is always whole.
int32_t SaveKeyFile(OpenFile* o) {
  if (o->header.encrypted()) return kErrNone;  // its values would lie in the clear
  std::string path = KeyPathFor(o->path);
  std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return OsError(temporary);
  std::string bytes = KeyFileBytes(o);
  bool ok = WriteAt(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (!ok || ReplaceFile(temporary.c_str(), path.c_str()) != 0) {
    int32_t result = OsError(path);
    std::remove(temporary.c_str());
    return result;
  }
  return kErrNone;
}

// ---- Transaction frames ----
//
// A frame holds the file's statement lock from its start to its end and keeps the header's
// stamp odd, so that no other open reads what the frame wrote before it is committed. What
// the frame overwrites is saved first in a journal beside the data file (NAME.VJN): the
// header and the memo file's header as they were, the sizes of both files, then each slot
// that the frame rewrites in place, before it is rewritten. COMMIT makes the stamp even and
// removes the journal; ROLLBACK, or an OPEN that finds the journal of a process that died in
// a frame, writes the saved bytes back and cuts both files to their old sizes.

constexpr char kJournalSignature[8] = {'V', 'A', 'R', 'N', 'A', 'K', 'J', 0x1A};
constexpr uint32_t kJournalHeaderSize = 268;

std::string JournalPathFor(const std::string& dataPath) { return WithExtension(dataPath, ".VJN"); }

int32_t StartJournal(OpenFile* o) {
  std::string path = JournalPathFor(o->path);
  std::string bytes(kJournalHeaderSize, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(bytes.data());
  std::memcpy(b, kJournalSignature, 8);
  std::memcpy(b + 8, o->header.fileId, 16);
  PutU64(b + 24, o->header.SlotOffset(o->header.slotCount + 1));
  PutU64(b + 32, o->memoFd >= 0 ? (uint64_t{o->memoHeader.blockCount} + 1) * kMemoBlockSize : 0);
  std::string header = HeaderBytes(o->header);
  std::memcpy(b + 40, header.data(), kFixedHeaderSize);
  if (o->memoFd >= 0) {
    std::string memo = MemoHeaderBytes(o->memoHeader);
    std::memcpy(b + 200, memo.data(), kMemoHeaderSize);
  }
  PutU32(b + 264, Crc32(b, 264));
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return OsError(path);
  if (!WriteAt(fd, bytes.data(), bytes.size(), 0) || ::fdatasync(fd) != 0) {
    int32_t result = OsError(path);
    ::close(fd);
    std::remove(path.c_str());
    return result;
  }
  o->journalFd = fd;
  o->frameSlots = o->header.slotCount;
  o->journaled.clear();
  return kErrNone;
}

// Saves a slot in the journal before the frame rewrites it in place (once per slot; slots
// added by the frame go with the cut back to the old size).
int32_t JournalSlot(OpenFile* o, uint32_t slot) {
  if (!o->inFrame || slot > o->frameSlots || o->journaled.count(slot)) return kErrNone;
  std::string entry(12, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(entry.data());
  PutU64(b, o->header.SlotOffset(slot));
  PutU32(b + 8, o->header.slotSize);
  entry.resize(12 + o->header.slotSize);
  if (!ReadAt(o->fd, entry.data() + 12, o->header.slotSize, o->header.SlotOffset(slot))) {
    return Damaged(o->path, "record " + std::to_string(slot) + " cannot be read");
  }
  uint8_t crc[4];
  PutU32(crc, Crc32(entry.data(), entry.size()));
  entry.append(reinterpret_cast<const char*>(crc), 4);
  uint64_t at = FileSize(o->journalFd);
  if (!WriteAt(o->journalFd, entry.data(), entry.size(), at) || ::fdatasync(o->journalFd) != 0) {
    return OsError(JournalPathFor(o->path));
  }
  o->journaled.insert(slot);
  return kErrNone;
}

// Writes back what the journal at journalPath saved into the data file (dataFd, open for
// writing) and its memo file; the journal is removed. A journal cut in its header was being
// started when its process died, before the frame wrote anything: it is only removed. An
// entry cut short, or that fails its checksum, is where the process died before it rewrote
// that slot: it and the rest are not used.
int32_t RollBackJournal(int dataFd, const std::string& dataPath, const std::string& journalPath) {
  std::string journal;
  {
    int fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kErrNone : OsError(journalPath);
    journal.assign(FileSize(fd), '\0');
    bool read = journal.empty() || ReadAt(fd, journal.data(), journal.size(), 0);
    ::close(fd);
    if (!read) return OsError(journalPath);
  }
  const uint8_t* b = reinterpret_cast<const uint8_t*>(journal.data());
  if (journal.size() < kJournalHeaderSize || std::memcmp(b, kJournalSignature, 8) != 0 ||
      GetU32(b + 264) != Crc32(b, 264)) {
    std::remove(journalPath.c_str());
    return kErrNone;
  }
  Header now, then;
  std::string current(kFixedHeaderSize, '\0');
  if (!ReadAt(dataFd, current.data(), current.size(), 0) || !ParseHeader(current, &now).empty() ||
      !ParseHeader(std::string(journal, 40, kFixedHeaderSize), &then).empty() ||
      std::memcmp(now.fileId, b + 8, 16) != 0) {
    return Damaged(dataPath, "the journal of an unfinished transaction belongs to another file");
  }
  size_t at = kJournalHeaderSize;
  while (journal.size() - at >= 16) {
    uint64_t offset = GetU64(b + at);
    uint32_t length = GetU32(b + at + 8);
    if (journal.size() - at - 16 < length) break;
    if (GetU32(b + at + 12 + length) != Crc32(b + at, 12 + length)) break;
    if (!WriteAt(dataFd, b + at + 12, length, offset)) return OsError(dataPath);
    at += 16 + length;
  }
  if (::ftruncate(dataFd, static_cast<off_t>(GetU64(b + 24))) != 0) return OsError(dataPath);
  uint64_t memoSize = GetU64(b + 32);
  if (memoSize > 0) {
    std::string memoPath = MemoPathFor(dataPath);
    int mfd = ::open(memoPath.c_str(), O_RDWR | O_CLOEXEC);
    if (mfd < 0) return OsError(memoPath);
    bool ok = ::ftruncate(mfd, static_cast<off_t>(memoSize)) == 0 &&
              WriteAt(mfd, b + 200, kMemoHeaderSize, 0) && ::fsync(mfd) == 0;
    ::close(mfd);
    if (!ok) return OsError(memoPath);
  }
  // The old header with a new stamp (even, past every stamp the frame used), so that other
  // opens see a change and build their keys again.
  uint64_t stamp = (now.stamp > then.stamp ? now.stamp : then.stamp) + 2;
  then.stamp = stamp & ~uint64_t{1};
  then.rewrites = (now.rewrites > then.rewrites ? now.rewrites : then.rewrites) + 1;
  then.flags |= kHeaderKeysDirty;
  std::string header = HeaderBytes(then);
  if (!WriteAt(dataFd, header.data(), header.size(), 0) || ::fsync(dataFd) != 0) {
    return OsError(dataPath);
  }
  std::remove(journalPath.c_str());
  return kErrNone;
}

// At OPEN: the journal of a process that died inside a frame is rolled back first. A journal
// whose frame is still under way (another open holds the statement lock) is left alone.
int32_t RecoverFrame(const std::string& path) {
  std::string journal = JournalPathFor(path);
  struct stat st;
  if (::stat(journal.c_str(), &st) != 0) return kErrNone;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kErrFileNotFound;
    return Fail(kDamagedFile, path +
                                  ": a transaction that did not finish must be rolled back, "
                                  "and the file cannot be opened for writing");
  }
  int32_t result = kErrNone;
  if (TryLockStatements(fd)) {
    result = RollBackJournal(fd, path, journal);
    UnlockStatements(fd);
  }
  ::close(fd);
  return result;
}

int32_t EndFrame(OpenFile* o, bool commit) {
  int32_t result = kErrNone;
  if (commit) {
    o->header.stamp += 1;  // even: the frame's records are committed
    result = WriteHeader(o);
    if (result == kErrNone &&
        (::fsync(o->fd) != 0 || (o->memoFd >= 0 && ::fsync(o->memoFd) != 0))) {
      result = OsError(o->path);
    }
    if (result == kErrNone) {
      ::close(o->journalFd);
      o->journalFd = -1;
      std::remove(JournalPathFor(o->path).c_str());
    }
  }
  if (!commit || result != kErrNone) {
    // A commit that failed leaves the file's part rolled back.
    if (o->journalFd >= 0) {
      ::close(o->journalFd);
      o->journalFd = -1;
    }
    int32_t rolled = RollBackJournal(o->fd, o->path, JournalPathFor(o->path));
    if (rolled == kErrNone) {
      Header header;
      rolled = ReadHeaderNow(o, &header);
      if (rolled == kErrNone) {
        o->header = header;
        if (o->memoFd >= 0) rolled = RefreshMemoHeader(o);
      }
      if (rolled == kErrNone) rolled = BuildKeys(o);
      o->current = 0;
      o->anchor.Set();
    }
    if (result == kErrNone) result = rolled;
  }
  if (o->inFrame) --gFramesHere;
  o->inFrame = false;
  o->journaled.clear();
  UnlockStatements(o->fd);
  return result;
}

// ---- Reading records into the block ----

int32_t LoadRecord(OpenFile* o, uint32_t slot, const char* payload) {
  FileBlock* block = o->block;
  std::memcpy(block->record, payload + 8 * o->header.memoCount, o->header.recordSize);
  o->currentMemos.assign(o->header.memoCount, MemoRef());
  for (uint32_t m = 0; m < o->header.memoCount; ++m) {
    o->currentMemos[m] = MemoRefOf(payload, m);
    if (IsBlob(o, m)) {
      o->blobLoaded[m] = false;
      o->blobs[m].clear();
      continue;
    }
    std::string contents;
    int32_t result = ReadMemo(o, slot, m, o->currentMemos[m], &contents);
    if (result != kErrNone) return result;
    FillMemoBuffer(block->memos[m], contents);
  }
  o->current = slot;
  return kErrNone;
}

int32_t ReadSlot(OpenFile* o, uint32_t slot) {
  uint8_t status = 0;
  const char* payload = nullptr;
  int32_t result = SlotAt(o, slot, true, &status, &payload);
  if (result != kErrNone) return result;
  if (status != kSlotLive) return kErrRecordNotFound;
  return LoadRecord(o, slot, payload);
}

int32_t CheckRead(const OpenFile* o) {
  return AccessReads(o->access) ? kErrNone : kErrAccessDenied;
}
int32_t CheckWrite(const OpenFile* o) {
  return AccessWrites(o->access) ? kErrNone : kErrAccessDenied;
}

// Marks the header before a statement changes records: the keys are dirty (a process that
// dies before it writes the key file again leaves keys that are built again), and the stamp is
// odd while the statement writes, so that a reader that did not take the statement lock knows
// that what it read may be half of a change (ReadOptimistically).
int32_t BeginWrite(OpenFile* o) {
  if (o->inFrame) return kErrNone;  // the frame made the stamp odd and keeps it so
  o->header.flags |= kHeaderKeysDirty;
  o->header.stamp += (o->header.stamp & 1) ? 2 : 1;
  return WriteHeader(o);
}

// The header after a statement changed records: the new stamp (and rewrite count), the
// counts, written after the records.
int32_t Commit(OpenFile* o, bool rewrite) {
  // Odd again inside a frame (its records are not committed yet), even otherwise.
  o->header.stamp += ((o->header.stamp & 1) != 0) != o->inFrame ? 1 : 2;
  if (rewrite) ++o->header.rewrites;
  o->header.liveCount = o->live;
  o->keysChanged = true;
  return WriteHeader(o);
}

// The payload of the block's record: its memo references (memos written where they changed),
// then the record. keep holds the references the slot had (PUT), or none (ADD).
int32_t EncodePayload(OpenFile* o, uint32_t slot, const std::vector<MemoRef>* keep,
                      std::string* payload) {
  payload->assign(o->PayloadSize(), '\0');
  for (uint32_t m = 0; m < o->header.memoCount; ++m) {
    MemoRef ref;
    bool unchanged = false;
    std::string contents;
    if (IsBlob(o, m)) {
      if (!o->blobLoaded[m]) {
        if (keep != nullptr) {
          ref = (*keep)[m];
          unchanged = true;
        } else if (o->current != 0 && m < o->currentMemos.size()) {
          // ADD of a record read before: its blob goes along.
          int32_t result = ReadMemo(o, o->current, m, o->currentMemos[m], &contents);
          if (result != kErrNone) return result;
        }
      } else {
        contents = o->blobs[m];
      }
    } else {
      contents = MemoContents(o->block->memos[m]);
    }
    if (!unchanged && keep != nullptr) {
      std::string stored;
      int32_t result = ReadMemo(o, slot, m, (*keep)[m], &stored);
      if (result != kErrNone) return result;
      if (stored == contents) {
        ref = (*keep)[m];
        unchanged = true;
      }
    }
    if (!unchanged) {
      int32_t result = WriteMemo(o, slot, m, contents, &ref);
      if (result != kErrNone) return result;
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(payload->data()) + 8 * m;
    PutU32(at, ref.first);
    PutU32(at + 4, ref.length);
  }
  std::memcpy(payload->data() + 8 * o->header.memoCount, o->block->record, o->header.recordSize);
  return kErrNone;
}

// A deleted slot to reuse, or 0. A free list that names a live slot (left by a statement that
// did not finish) is dropped: reusing a slot is never worth a record.
uint32_t ReusableSlot(OpenFile* o, uint32_t* next) {
  *next = 0;
  uint32_t slot = o->header.freeHead;
  if (slot == 0 || slot > o->header.slotCount) return 0;
  uint8_t bytes[5];
  if (!ReadAt(o->fd, bytes, 5, o->header.SlotOffset(slot)) || bytes[0] != kSlotDeleted) {
    o->header.freeHead = 0;
    return 0;
  }
  *next = GetU32(bytes + 1);
  if (*next > o->header.slotCount) *next = 0;
  return slot;
}

int32_t AddRecord(OpenFile* o, bool withKeys) {
  int32_t result = CheckWrite(o);
  if (result == kErrNone) result = CheckNoFrameElsewhere(o);
  if (result != kErrNone) return result;
  StatementLock lock(LockFd(o), true);
  result = Sync(o);
  if (result != kErrNone) return result;
  std::vector<std::string> values;
  std::vector<bool> present;
  ValuesOf(o, o->block->record, &values, &present);
  if (withKeys) {
    for (size_t k = 0; k < o->keys.size(); ++k) {
      if (present[k] && Conflicts(o->keys[k], values[k], 0)) return kErrDuplicateKey;
    }
  }
  uint32_t next = 0;
  uint32_t slot = (o->header.flags & kHeaderReclaim) ? ReusableSlot(o, &next) : 0;
  bool reused = slot != 0;
  if (!reused) {
    if (o->header.slotCount == UINT32_MAX) return Fail(kCannotHold, o->path + ": the file is full");
    slot = o->header.slotCount + 1;
  }
  result = BeginWrite(o);
  if (result != kErrNone) return result;
  std::string payload;
  result = EncodePayload(o, slot, nullptr, &payload);
  if (result != kErrNone) return result;
  if (reused) result = JournalSlot(o, slot);
  if (result == kErrNone) result = WriteSlot(o, slot, payload);
  if (result != kErrNone) return result;
  if (reused) {
    o->header.freeHead = next;
  } else {
    o->header.slotCount = slot;
  }
  ++o->live;
  result = Commit(o, reused);
  if (result != kErrNone) return result;
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (!o->keys[k].built) continue;
    if (withKeys) {
      if (present[k]) o->keys[k].entries.emplace(values[k], slot);
    } else if (o->keys[k].values.defined()) {
      o->keys[k].built = false;  // APPEND leaves the keys to BUILD
      o->keys[k].entries.clear();
    }
  }
  o->current = slot;
  o->currentMemos.assign(o->header.memoCount, MemoRef());
  for (uint32_t m = 0; m < o->header.memoCount; ++m)
    o->currentMemos[m] = MemoRefOf(payload.data(), m);
  return kErrNone;
}

// ---- Orders ----

int32_t NotBuilt() { return Fail(kCannotHold, "the index has not been built"); }

int32_t StepFileOrder(OpenFile* o, bool forward) {
  kit::ReadStart start;
  if (!o->anchor.StartOf(forward, &start)) return kErrRecordNotAvailable;
  uint32_t count = o->header.slotCount;
  int64_t s = forward ? 1 : count;
  if (start == kit::ReadStart::kAfter) s = o->anchor.id + (forward ? 1 : -1);
  if (start == kit::ReadStart::kAtOrAfter || start == kit::ReadStart::kAtValue) s = o->anchor.id;
  for (; s >= 1 && s <= count; s += forward ? 1 : -1) {
    uint8_t status = 0;
    const char* payload = nullptr;
    int32_t result = SlotAt(o, static_cast<uint32_t>(s), forward, &status, &payload, true);
    if (result != kErrNone) return result;
    if (status != kSlotLive) continue;
    result = LoadRecord(o, static_cast<uint32_t>(s), payload);
    if (result != kErrNone) return result;
    o->anchor.ReadRecord(s, {});
    return kErrNone;
  }
  o->anchor.RanOut(forward);
  return kErrRecordNotAvailable;
}

int32_t StepKeyOrder(OpenFile* o, bool forward) {
  Key& key = o->keys[o->order - 1];
  if (!key.built) return NotBuilt();
  kit::ReadStart start;
  if (!o->anchor.StartOf(forward, &start)) return kErrRecordNotAvailable;
  const std::set<Entry>& entries = key.entries;
  const std::string& value = o->anchor.values.empty() ? std::string() : o->anchor.values[0];
  uint32_t id = static_cast<uint32_t>(o->anchor.id);
  std::set<Entry>::const_iterator it;
  switch (start) {
    case kit::ReadStart::kFirst:
      it = forward ? entries.begin() : entries.end();
      break;
    case kit::ReadStart::kAfter:
      it = forward ? entries.upper_bound({value, id}) : entries.lower_bound({value, id});
      break;
    case kit::ReadStart::kAtOrAfter:
      it = forward ? entries.lower_bound({value, id}) : entries.upper_bound({value, id});
      break;
    case kit::ReadStart::kAtValue:
      it = forward ? entries.lower_bound({value, 0}) : entries.upper_bound({value, UINT32_MAX});
      break;
  }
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
  Entry entry = *it;
  int32_t result = ReadSlot(o, entry.second);
  if (result == kErrRecordNotFound)
    return Fail(kDamagedKeys, o->path + ": a key names a deleted record");
  if (result != kErrNone) return result;
  o->anchor.ReadRecord(entry.second, {entry.first});
  return kErrNone;
}

int32_t Step(FileBlock* file, bool forward) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  return ReadOptimistically(o, [o, forward] {
    return o->order == 0 ? StepFileOrder(o, forward) : StepKeyOrder(o, forward);
  });
}

// ---- Positions ----

std::string PositionOf(uint32_t slot) {
  std::string p(4, '\0');
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((slot >> (8 * i)) & 0xFF);
  return p;
}

int32_t DecodePosition(OpenFile* o, const std::string& p, uint32_t* slot) {
  if (p.size() != 4) return Fail(kCannotHold, "not a position of this file");
  uint32_t s = 0;
  for (int i = 0; i < 4; ++i) s |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  if (s == 0 || s > o->header.slotCount) return Fail(kCannotHold, "not a position of this file");
  *slot = s;
  return kErrNone;
}

// ---- Opening and closing ----

// Files closed inside a frame: kept, with their part of the frame, until it ends.
OpenFiles& FrameLeftovers() {
  static auto* leftovers = kit::KeepUntilUnload(new OpenFiles);
  return *leftovers;
}

const OpenFile* FrameOpenOn(const OpenFile* o) {
  if (gFramesHere == 0) return nullptr;
  for (OpenFiles* files : {&Opens(), &FrameLeftovers()}) {
    for (auto& entry : *files) {
      const OpenFile* other = entry.second.get();
      if (other != o && other->inFrame && other->path == o->path) return other;
    }
  }
  return nullptr;
}

int32_t FinishClose(std::unique_ptr<OpenFile> o) {
  int32_t result = kErrNone;
  if (AccessWrites(o->access) && o->keysChanged && !o->header.encrypted()) {
    // The key file is written with the stamp of the records it holds; the header says the
    // keys are clean only when no other open wrote in the meantime.
    StatementLock lock(LockFd(o.get()), true);
    bool wasShared = o->shared;
    o->shared = true;
    result = Sync(o.get());
    o->shared = wasShared;
    if (result == kErrNone) result = SaveKeyFile(o.get());
    if (result == kErrNone && (o->header.flags & kHeaderKeysDirty)) {
      o->header.flags &= static_cast<uint16_t>(~kHeaderKeysDirty);
      result = WriteHeader(o.get());
    }
  }
  return result;
}

int32_t CloseOpen(FileBlock* file) {
  std::unique_ptr<OpenFile> o = Opens().Take(file);
  if (!o) return kErrFileNotOpen;
  // A file closed inside a frame keeps its descriptor until the frame ends; its hold ends now.
  if (o->held != 0) ReleaseRecord(o->fd, o->held);
  o->held = 0;
  if (o->inFrame) {
    FrameLeftovers().Put(file, std::move(o));
    return kErrNone;
  }
  return FinishClose(std::move(o));
}

int32_t OpenMemoFile(OpenFile* o, bool writes) {
  if (o->header.memoCount == 0) return kErrNone;
  std::string path = MemoPathFor(o->path);
  o->memoFd = ::open(path.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (o->memoFd < 0) {
    if (errno == ENOENT) return MemoDamaged(o, "the memo file is missing");
    return OsError(path);
  }
  return RefreshMemoHeader(o);
}

// The key of an encrypted file from the block's owner; kErrInvalidPassword for an owner that
// does not open it.
int32_t Unlock(OpenFile* o, const FileBlock& file) {
  std::string owner = kit::TrimmedText(file.owner);
  o->secret = std::make_unique<SecretKey>();
  if (!DeriveKey(owner, o->header.salt, o->secret.get())) {
    return Fail(kOsFailure, o->path + ": the key cannot be derived (out of memory)");
  }
  uint8_t sealed[kSealOverhead];
  std::memcpy(sealed, o->header.checkNonce, 24);
  std::memcpy(sealed + 24, o->header.checkTag, 16);
  uint8_t nothing[1];
  if (!Unseal(*o->secret, Associated(o, 0, 0xFF), sealed, sizeof sealed, nothing)) {
    return kErrInvalidPassword;
  }
  return kErrNone;
}

int32_t DefineKeys(OpenFile* o) {
  o->keys.resize(o->definition.keys.size());
  for (size_t k = 0; k < o->keys.size(); ++k) {
    const kit::KeyDefinition& d = o->definition.keys[k];
    if (d.dynamic() && d.components.empty()) continue;  // gets its components from BUILD
    if (!o->keys[k].values.Define(o->definition.fields, d.components, d.flags)) {
      return kErrInvalidRecordDeclaration;
    }
  }
  return kErrNone;
}

}  // namespace

std::string MemoPathFor(const std::string& dataPath) { return WithExtension(dataPath, ".VMO"); }
std::string KeyPathFor(const std::string& dataPath) { return WithExtension(dataPath, ".VKY"); }

VarnakDriver& TheDriver() {
  static auto* driver = kit::KeepUntilUnload(new VarnakDriver);
  return *driver;
}

int32_t VarnakDriver::Open(FileBlock* file, uint32_t access) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  if ((access & 0x0F) > kAccessReadWrite || (access & 0xF0) > kShareDenyNone) {
    return kErrAccessDenied;
  }
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  result = CheckSupported(*file);
  if (result != kErrNone) return result;
  if (file->record == nullptr) return kErrInvalidRecordDeclaration;
  kit::FileDefinition declared;
  result = kit::DefinitionFromBlock(*file, &declared);
  if (result != kErrNone) return result;

  result = RecoverFrame(path);
  if (result != kErrNone) return result;
  auto o = std::make_unique<OpenFile>();
  o->block = file;
  o->path = path;
  o->access = access;
  bool writes = AccessWrites(access);
  o->fd = ::open(path.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (o->fd < 0) return OsError(path);
  if (!TakeSharing(o->fd, access)) return kErrAccessDenied;
  // An open that denies writing to others is the only one that can write.
  o->shared = !AccessDeniesWrite(access);
  {
    StatementLock lock(LockFd(o.get()), false);
    result = LoadHeader(o->fd, path, &o->header, &o->definition);
    if (result != kErrNone) return result;
    if (o->shared) {
      // Without the mapping every read takes the statement lock.
      o->map = MapHeader(o->fd);
    }
    if (!kit::SameStructure(o->definition, declared) || file->recordSize < o->header.recordSize ||
        file->memoCount != o->header.memoCount) {
      SetFileError(kErrInvalidRecordDeclaration,
                   path + ": the file's records are not laid out as the block declares them");
      return kErrInvalidRecordDeclaration;
    }
    // Dynamic indexes take their components from the block, as BUILD gave them.
    for (size_t k = 0; k < o->definition.keys.size(); ++k) {
      if (o->definition.keys[k].dynamic())
        o->definition.keys[k].components = declared.keys[k].components;
    }
    if (o->header.encrypted()) {
      result = Unlock(o.get(), *file);
      if (result != kErrNone) return result;
    }
    result = OpenMemoFile(o.get(), writes);
    if (result != kErrNone) return result;
    result = DefineKeys(o.get());
    if (result != kErrNone) return result;
    bool loaded = false;
    if (!o->header.encrypted()) {
      result = LoadKeyFile(o.get(), &loaded);
      if (result != kErrNone) return result;
    }
    if (!loaded) {
      result = BuildKeys(o.get());
      if (result != kErrNone) return result;
    }
  }
  o->blobs.assign(o->header.memoCount, std::string());
  o->blobLoaded.assign(o->header.memoCount, false);
  Opens().Put(file, std::move(o));
  return kErrNone;
}

int32_t VarnakDriver::Create(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  result = CheckSupported(*file);
  if (result != kErrNone) return result;
  kit::FileDefinition definition;
  result = kit::DefinitionFromBlock(*file, &definition);
  if (result != kErrNone) return result;
  if (definition.memos.size() > 255) return kErrInvalidRecordDeclaration;
  std::string description = kit::DefinitionToBytes(definition);

  Header header;
  bool encrypted = (file->flags & kFileEncrypt) != 0;
  if (encrypted && kit::TrimmedText(file->owner).empty()) {
    return Fail(kCannotHold, path + ": an encrypted file needs an owner to derive its key from");
  }
  header.flags = static_cast<uint16_t>((encrypted ? kHeaderEncrypted : 0) |
                                       ((file->flags & kFileReclaim) ? kHeaderReclaim : 0));
  header.recordSize = definition.recordSize;
  header.memoCount = static_cast<uint32_t>(definition.memos.size());
  header.slotSize = SlotSizeFor(header.recordSize, header.memoCount, encrypted);
  header.descriptionSize = static_cast<uint32_t>(description.size());
  header.descriptionCrc = Crc32(description.data(), description.size());
  header.headerSize = kFixedHeaderSize + header.descriptionSize;
  RandomBytes(header.fileId, sizeof header.fileId);
  if (encrypted) {
    RandomBytes(header.salt, sizeof header.salt);
    OpenFile probe;
    probe.header = header;
    probe.path = path;
    result = Unlock(&probe, *file);
    if (result != kErrNone && result != kErrInvalidPassword) return result;
    uint8_t sealed[kSealOverhead];
    Seal(*probe.secret, Associated(&probe, 0, 0xFF), sealed, 0, sealed);
    std::memcpy(header.checkNonce, sealed, 24);
    std::memcpy(header.checkTag, sealed + 24, 16);
  }

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENOENT) return kErrPathNotFound;
    return OsError(path);
  }
  // A file that another open is using stays as it is.
  if (!TakeSharing(fd, kAccessReadWrite | kShareDenyAll)) {
    ::close(fd);
    return kErrAccessDenied;
  }
  std::string bytes = HeaderBytes(header) + description;
  bool ok =
      ::ftruncate(fd, 0) == 0 && WriteAt(fd, bytes.data(), bytes.size(), 0) && ::fsync(fd) == 0;
  int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    errno = savedErrno;
    return OsError(path);
  }
  std::remove(KeyPathFor(path).c_str());
  std::string memoPath = MemoPathFor(path);
  if (header.memoCount > 0) {
    MemoHeader memo;
    std::memcpy(memo.fileId, header.fileId, 16);
    std::string memoBytes = MemoHeaderBytes(memo);
    memoBytes.resize(kMemoBlockSize, '\0');
    int mfd = ::open(memoPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (mfd < 0) return OsError(memoPath);
    ok = WriteAt(mfd, memoBytes.data(), memoBytes.size(), 0);
    ::close(mfd);
    if (!ok) return OsError(memoPath);
  } else {
    std::remove(memoPath.c_str());
  }
  return kErrNone;
}

int32_t VarnakDriver::Close(FileBlock* file) { return CloseOpen(file); }

int32_t VarnakDriver::SetFileOrder(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  o->order = 0;
  o->anchor.Set();
  return kErrNone;
}

int32_t VarnakDriver::SetKeyOrder(FileBlock* file, KeyBlock* key, bool fromRecordValue) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t k = KeyNumber(file, key);
  if (k == 0) return Fail(kCannotHold, "the key does not belong to the file");
  Key& index = o->keys[static_cast<size_t>(k - 1)];
  if (!index.built) return NotBuilt();
  o->order = static_cast<uint32_t>(k);
  o->anchor.Set();
  std::string value;
  if (fromRecordValue && index.values.Value(file->record, &value)) {
    o->anchor.SetAtValue({value});
  }
  return kErrNone;
}

int32_t VarnakDriver::Next(FileBlock* file) { return Step(file, true); }
int32_t VarnakDriver::Previous(FileBlock* file) { return Step(file, false); }

int32_t VarnakDriver::Get(FileBlock* file, KeyBlock* key) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  int32_t k = KeyNumber(file, key);
  if (k == 0) return Fail(kCannotHold, "the key does not belong to the file");
  Key& index = o->keys[static_cast<size_t>(k - 1)];
  std::string value;
  if (index.built && !index.values.Value(file->record, &value)) return kErrRecordNotFound;
  return ReadOptimistically(o, [o, &index, &value] {
    if (!index.built) return NotBuilt();
    auto it = index.entries.lower_bound({value, 0});
    if (it == index.entries.end() || it->first != value) return int32_t{kErrRecordNotFound};
    int32_t read = ReadSlot(o, it->second);
    if (read == kErrRecordNotFound) {
      return Fail(kDamagedKeys, o->path + ": a key names a deleted record");
    }
    return read;
  });
}

int32_t VarnakDriver::Add(FileBlock* file) {
  OpenFile* o = Find(file);
  return o == nullptr ? kErrFileNotOpen : AddRecord(o, true);
}

int32_t VarnakDriver::Append(FileBlock* file) {
  OpenFile* o = Find(file);
  return o == nullptr ? kErrFileNotOpen : AddRecord(o, false);
}

int32_t VarnakDriver::Put(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  if (result == kErrNone) result = CheckNoFrameElsewhere(o);
  if (result != kErrNone) return result;
  if (o->current == 0) return kErrRecordNotAvailable;
  if (o->held != o->current && HeldElsewhere(o->fd, o->current)) return kErrFileLocked;
  StatementLock lock(LockFd(o), true);
  result = Sync(o);
  if (result != kErrNone) return result;
  // The record as it is now: its old key values and memos, and whether it is still there.
  DropCache(o);
  uint8_t status = 0;
  const char* payload = nullptr;
  result = SlotAt(o, o->current, true, &status, &payload);
  if (result != kErrNone) return result;
  if (status != kSlotLive) return kErrRecordNotAvailable;
  std::vector<MemoRef> keep(o->header.memoCount);
  for (uint32_t m = 0; m < o->header.memoCount; ++m) keep[m] = MemoRefOf(payload, m);
  std::vector<std::string> oldValues, newValues;
  std::vector<bool> oldPresent, newPresent;
  ValuesOf(o, payload + 8 * o->header.memoCount, &oldValues, &oldPresent);
  ValuesOf(o, file->record, &newValues, &newPresent);
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (newPresent[k] && Conflicts(o->keys[k], newValues[k], o->current)) return kErrDuplicateKey;
  }
  result = BeginWrite(o);
  if (result != kErrNone) return result;
  std::string encoded;
  result = EncodePayload(o, o->current, &keep, &encoded);
  if (result != kErrNone) return result;
  result = JournalSlot(o, o->current);
  if (result != kErrNone) return result;
  result = WriteSlot(o, o->current, encoded);
  if (result != kErrNone) return result;
  result = Commit(o, true);
  if (result != kErrNone) return result;
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (oldPresent[k]) o->keys[k].entries.erase({oldValues[k], o->current});
    if (newPresent[k]) o->keys[k].entries.emplace(newValues[k], o->current);
  }
  for (uint32_t m = 0; m < o->header.memoCount; ++m)
    o->currentMemos[m] = MemoRefOf(encoded.data(), m);
  return kErrNone;
}

int32_t VarnakDriver::Delete(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  if (result == kErrNone) result = CheckNoFrameElsewhere(o);
  if (result != kErrNone) return result;
  if (o->current == 0) return kErrRecordNotAvailable;
  if (o->held != o->current && HeldElsewhere(o->fd, o->current)) return kErrFileLocked;
  StatementLock lock(LockFd(o), true);
  result = Sync(o);
  if (result != kErrNone) return result;
  DropCache(o);
  uint8_t status = 0;
  const char* payload = nullptr;
  result = SlotAt(o, o->current, true, &status, &payload);
  if (result != kErrNone) return result;
  if (status != kSlotLive) return kErrRecordNotAvailable;
  std::vector<std::string> values;
  std::vector<bool> present;
  ValuesOf(o, payload + 8 * o->header.memoCount, &values, &present);
  result = BeginWrite(o);
  if (result != kErrNone) return result;
  // The slot says deleted and names the next free slot; then the header takes it as the
  // first free one.
  uint8_t bytes[5];
  bytes[0] = kSlotDeleted;
  PutU32(bytes + 1, o->header.freeHead);
  result = JournalSlot(o, o->current);
  if (result != kErrNone) return result;
  if (!WriteAt(o->fd, bytes, 5, o->header.SlotOffset(o->current))) return OsError(o->path);
  DropCache(o);
  o->header.freeHead = o->current;
  --o->live;
  result = Commit(o, true);
  if (result != kErrNone) return result;
  for (size_t k = 0; k < o->keys.size(); ++k) {
    if (present[k]) o->keys[k].entries.erase({values[k], o->current});
  }
  // The slot may be reused by the next ADD: a hold of it would hold that record.
  if (o->held == o->current) {
    ReleaseRecord(o->fd, o->held);
    o->held = 0;
  }
  o->current = 0;
  return kErrNone;
}

int32_t VarnakDriver::Build(FileBlock* file, KeyBlock* key, const std::string* components,
                            const std::string* filter) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (filter != nullptr && filter->find_first_not_of(' ') != std::string::npos) {
    return kErrNotSupported;
  }
  if (key != nullptr) {
    int32_t k = KeyNumber(file, key);
    if (k == 0) return Fail(kCannotHold, "the key does not belong to the file");
    if (components != nullptr) {
      kit::KeyDefinition& d = o->definition.keys[static_cast<size_t>(k - 1)];
      if (!d.dynamic()) return kErrNotSupported;
      std::vector<int32_t> fields;
      if (!kit::ComponentsFromLabels(o->definition.fields, *components, &fields) ||
          !o->keys[static_cast<size_t>(k - 1)].values.Define(o->definition.fields, fields,
                                                             d.flags | kKeyDup)) {
        return kErrNoSuchField;
      }
      d.components = fields;
      if (o->order == static_cast<uint32_t>(k)) o->anchor.Set();
    }
    if (!o->keys[static_cast<size_t>(k - 1)].values.defined()) return NotBuilt();
  }
  StatementLock lock(LockFd(o), AccessWrites(o->access));
  bool wasShared = o->shared;
  o->shared = true;
  int32_t result = Sync(o);
  o->shared = wasShared;
  if (result != kErrNone) return result;
  result = BuildKeys(o);
  if (result != kErrNone) return result;
  return AccessWrites(o->access) ? SaveKeyFile(o) : kErrNone;
}

int32_t VarnakDriver::Position(FileBlock* file, KeyBlock*, std::string* position) {
  position->clear();
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (o->current == 0) return kErrRecordNotAvailable;
  *position = PositionOf(o->current);
  return kErrNone;
}

int32_t VarnakDriver::Reget(FileBlock* file, KeyBlock*, const std::string& position) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  return ReadOptimistically(o, [o, &position] {
    uint32_t slot = 0;
    int32_t decoded = DecodePosition(o, position, &slot);
    return decoded != kErrNone ? decoded : ReadSlot(o, slot);
  });
}

int32_t VarnakDriver::Reset(FileBlock* file, KeyBlock* key, const std::string& position) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  StatementLock lock(o->shared ? LockFd(o) : -1, false);
  int32_t result = Sync(o);
  if (result != kErrNone) return result;
  uint32_t slot = 0;
  result = DecodePosition(o, position, &slot);
  if (result != kErrNone) return result;
  std::vector<std::string> values;
  uint32_t order = 0;
  if (key != nullptr) {
    int32_t k = KeyNumber(file, key);
    if (k == 0) return Fail(kCannotHold, "the key does not belong to the file");
    Key& index = o->keys[static_cast<size_t>(k - 1)];
    if (!index.built) return NotBuilt();
    uint8_t status = 0;
    const char* payload = nullptr;
    result = SlotAt(o, slot, true, &status, &payload);
    if (result != kErrNone) return result;
    std::string value;
    index.values.Value(payload + 8 * o->header.memoCount, &value);
    values.push_back(value);
    order = static_cast<uint32_t>(k);
  }
  o->order = order;
  o->anchor.ResetTo(slot, values);
  return kErrNone;
}

int32_t VarnakDriver::Command(FileBlock* file, const std::string& word, std::string* reply) {
  reply->clear();
  if (word != "HOLD" && word != "RELEASE") return kErrNotSupported;
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  bool hold = word == "HOLD";
  if (hold) {
    // The lock is a write lock: only an open that writes has its file open for writing.
    int32_t result = CheckWrite(o);
    if (result != kErrNone) return result;
  }
  return kit::HoldOrRelease(hold, o->fd, o->current, &o->held);
}

int32_t VarnakDriver::Records(FileBlock* file, int32_t* count) {
  *count = 0;
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  return ReadOptimistically(o, [o, count] {
    *count = o->live > INT32_MAX ? INT32_MAX : static_cast<int32_t>(o->live);
    return int32_t{kErrNone};
  });
}

int32_t VarnakDriver::Rename(FileBlock* file, const std::string& newName) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string from;
  int32_t result = HostPathOf(file, &from);
  if (result != kErrNone) return result;
  std::string name(newName);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  if (name.empty() || name.find('\0') != std::string::npos) return kErrInvalidFileName;
  std::string to = ToHostPath(name);
  struct stat st;
  if (::stat(to.c_str(), &st) == 0) return kErrAccessDenied;
  if (::stat(from.c_str(), &st) != 0) return kErrFileNotFound;
  if (std::rename(from.c_str(), to.c_str()) != 0) return OsError(from);
  // The companions go along; a missing key file is built again at the next open.
  if (::stat(MemoPathFor(from).c_str(), &st) == 0 &&
      std::rename(MemoPathFor(from).c_str(), MemoPathFor(to).c_str()) != 0) {
    return OsError(MemoPathFor(from));
  }
  if (::stat(KeyPathFor(from).c_str(), &st) == 0) {
    std::rename(KeyPathFor(from).c_str(), KeyPathFor(to).c_str());
  }
  return kErrNone;
}

int32_t VarnakDriver::Remove(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return OsError(path);
  bool free = TakeSharing(fd, kAccessReadWrite | kShareDenyAll);
  ::close(fd);
  if (!free) return kErrAccessDenied;
  if (std::remove(path.c_str()) != 0) return OsError(path);
  std::remove(MemoPathFor(path).c_str());
  std::remove(KeyPathFor(path).c_str());
  return kErrNone;
}

int32_t VarnakDriver::ReadFileDefinition(FileBlock* file, kit::FileDefinition* definition) {
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsError(path);
  Header header;
  result = LoadHeader(fd, path, &header, definition);
  ::close(fd);
  return result;
}

namespace {

int32_t BlobAt(FileBlock* file, uint32_t position, OpenFile** open, uint32_t* index) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (position == 0 || position > o->header.memoCount || !IsBlob(o, position - 1)) {
    return kErrNotSupported;
  }
  uint32_t m = position - 1;
  *open = o;
  *index = m;
  if (o->blobLoaded[m]) return kErrNone;
  o->blobs[m].clear();
  if (o->current != 0 && m < o->currentMemos.size()) {
    int32_t result = ReadMemo(o, o->current, m, o->currentMemos[m], &o->blobs[m]);
    if (result != kErrNone) return result;
  }
  o->blobLoaded[m] = true;
  return kErrNone;
}

}  // namespace

int32_t VarnakDriver::LocateBlob(FileBlock* file, uint32_t position, bool /*forTake*/,
                                 std::string** contents) {
  OpenFile* o;
  uint32_t m;
  int32_t result = BlobAt(file, position, &o, &m);
  if (result != kErrNone) return result;
  *contents = &o->blobs[m];
  return kErrNone;
}

int32_t VarnakDriver::BeginTransaction(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (o->inFrame) return kErrTransactionActive;
  if (!AccessWrites(o->access)) return kErrNone;  // reads only: nothing to undo
  LockStatements(o->fd, true);
  bool wasShared = o->shared;
  o->shared = true;
  int32_t result = Sync(o);
  o->shared = wasShared;
  if (result == kErrNone) result = StartJournal(o);
  if (result == kErrNone) {
    o->header.flags |= kHeaderKeysDirty;
    o->header.stamp += (o->header.stamp & 1) ? 2 : 1;
    result = WriteHeader(o);
    if (result != kErrNone) {
      ::close(o->journalFd);
      o->journalFd = -1;
      std::remove(JournalPathFor(o->path).c_str());
    }
  }
  if (result != kErrNone) {
    UnlockStatements(o->fd);
    return result;
  }
  o->inFrame = true;
  ++gFramesHere;
  return kErrNone;
}

namespace {

int32_t LeaveFrame(FileBlock* file, bool commit) {
  OpenFile* o = Find(file);
  std::unique_ptr<OpenFile> closed;
  if (o == nullptr) {
    closed = FrameLeftovers().Take(file);
    o = closed.get();
  }
  if (o == nullptr) return kErrFileNotOpen;
  if (!o->inFrame) return kErrNone;
  int32_t result = EndFrame(o, commit);
  if (closed) {
    int32_t closing = FinishClose(std::move(closed));
    if (result == kErrNone) result = closing;
  }
  return result;
}

}  // namespace

int32_t VarnakDriver::CommitTransaction(FileBlock* file) { return LeaveFrame(file, true); }
int32_t VarnakDriver::RollbackTransaction(FileBlock* file) { return LeaveFrame(file, false); }

void VarnakDriver::BlockGoingAway(FileBlock* file) {
  if (Find(file) != nullptr) CloseOpen(file);
}

void VarnakDriver::CloseAll() {
  for (const FileBlock* block : Opens().Blocks()) CloseOpen(const_cast<FileBlock*>(block));
}

}  // namespace host::varnak
