// The BTRIEVE driver's statements.
#include "host/drivers/btrieve/btrieve_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/drivers/btrieve/btrieve_keys.h"
#include "host/drivers/btrieve/btrieve_sharing.h"
#include "host/drivers/btrieve/btrieve_store.h"
#include "host/drivers/kit/file_paths.h"
#include "host/drivers/kit/anchor.h"
#include "host/drivers/kit/block_states.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/kit/positioned_io.h"  // O_CLOEXEC on Windows
#include "host/runtime/error_state.h"
#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace host::btrieve {

namespace {

// Carries out a program's file statements on an LMDB environment that holds records by id, memos
// by record and number, and one database per key. Each open FileBlock has an OpenFile; the
// statements look it up, check access, then work inside the environment's Read or Write callback.
// NEXT and PREVIOUS go from the open's anchor, while PUT and DELETE act on its current record,
// which LoadRecord and Insert set. A record, its memos, its key entries and the record counter
// change in one transaction, so they stay in step.
const char kDriverName[] = "BTRIEVE";

// The largest key value LMDB keeps (its compiled-in limit).
constexpr uint32_t kMaxKeyBytes = 511;

// A key position: the record id, then this byte, the key's number and the key value.
constexpr char kKeyPosition = 'K';

// Where the next NEXT or PREVIOUS reads from; the one value is the key value (none in file
// order), the id the record's.
using Anchor = kit::Anchor<std::string>;

// The contents of one blob field, fetched lazily. LoadRecord marks it unread and notes the record,
// LoadBlob fetches it on first use, and StoreMemos writes it. It starts as loaded and empty, so an
// ADD before any read stores no blob instead of looking for one under record 0.
struct BlobState {
  bool loaded = true;  // contents hold the blob (else it is still in the file)
  uint32_t id = 0;     // the record whose blob it is
  std::string contents;
};

// What one open of a FileBlock needs between statements. The destructor closes only the
// descriptor; the environment is given back separately with ReleaseEnvironment, as CloseOpen and
// CloseAll do.
struct OpenFile {
  FileBlock* block = nullptr;
  Environment* env = nullptr;
  uint32_t access = 0;
  // Carries the sharing mode taken at Open and the record holds, so it must stay open as long as
  // the file is.
  int lockFd = -1;
  uint32_t batchSize = kDefaultBatchSize;
  uint32_t current = 0;  // the record that PUT and DELETE act on (0: none)
  uint32_t held = 0;     // the record this open holds for update (0: none)
  uint32_t order = 0;    // 0: file order; k: key k
  Anchor anchor;
  std::vector<BlobState> blobs;  // one per memo entry; used for blobs only
  // Reused buffer for text memos on their way between the file and the block; its contents last
  // only until the next memo is handled.
  std::string scratch;

  ~OpenFile() {
    if (lockFd >= 0) ::close(lockFd);
  }
};

kit::BlockStates<OpenFile>& Opens() {
  static auto* opens = kit::KeepUntilUnload(new kit::BlockStates<OpenFile>);
  return *opens;
}

// The blocks in the run-time's transaction frame and the file each joined.
std::unordered_map<const FileBlock*, Environment*>& FrameMembers() {
  static auto* members =
      kit::KeepUntilUnload(new std::unordered_map<const FileBlock*, Environment*>);
  return *members;
}

OpenFile* Find(const FileBlock* file) { return Opens().Find(file); }

// Fixed-length program strings arrive padded, so trailing spaces and NULs are dropped. A null or
// zero-length string gives an empty one.
std::string Trimmed(const CountedString& s) {
  std::string text = s.text && s.length ? std::string(s.text, s.length) : std::string();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

using kit::HostPathOf;

// "BATCH=n" in the driver string.
uint32_t BatchSizeOption(const std::string& options) {
  // Upper-cases a copy so that the option is found in either case. "batch=500" gives 500.
  std::string upper(options);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  size_t at = upper.find("BATCH=");
  if (at == std::string::npos) return kDefaultBatchSize;
  // The 6 skips "BATCH=". strtol stops at the first character that is no digit and gives 0 when
  // there is no number, so a missing, zero, negative or over-large value falls back to the
  // default.
  long n = std::strtol(upper.c_str() + at + 6, nullptr, 10);
  return n >= 1 && n <= 10000000 ? static_cast<uint32_t>(n) : kDefaultBatchSize;
}

// Finds the key by the address of its block, not by its name. Numbers start at 1, which leaves 0
// free for "not a key of this file" here and for file order in OpenFile.
int32_t KeyNumber(const FileBlock* file, const KeyBlock* key) {
  if (key == nullptr || file->keys == nullptr) return 0;
  for (uint32_t i = 0; i < file->keyCount; ++i) {
    if (file->keys[i] == key) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int32_t NotOurKey() { return Fail(kCannotHold, "the key does not belong to the file"); }
int32_t NotBuilt() { return Fail(kCannotHold, "the index has not been built"); }
int32_t BadPosition() { return Fail(kCannotHold, "not a position of this file"); }

int32_t CheckRead(const OpenFile* o) {
  return AccessReads(o->access) ? kErrNone : kErrAccessDenied;
}
// The open may ask for writing while the environment itself can only be read, so both are looked
// at.
int32_t CheckWrite(const OpenFile* o) {
  if (!AccessWrites(o->access) || o->env->readOnly) return kErrAccessDenied;
  return kErrNone;
}

// The key k (1-based) of the open, when it can be used; else an error.
int32_t UsableKey(const OpenFile* o, const FileBlock* file, const KeyBlock* key, uint32_t* k) {
  int32_t n = KeyNumber(file, key);
  // The second test keeps the index below within the environment's own key list, which is separate
  // from the block's.
  if (n == 0 || static_cast<size_t>(n) > o->env->keys.size()) return NotOurKey();
  if (!o->env->keyUsable[static_cast<size_t>(n - 1)]) return NotBuilt();
  *k = static_cast<uint32_t>(n);
  return kErrNone;
}

// Borrows the string's bytes without copying them. The string must outlive the MDB_val, which is
// why callers keep IdBytes and MemoKey results in named locals and do not pass temporaries.
MDB_val Val(const std::string& s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }

// ---- Records ----

// The record's bytes from "records"; kErrRecordNotFound when there is none.
int32_t FetchRecord(Environment* e, MDB_txn* txn, uint32_t id, MDB_val* record) {
  // The result points into LMDB's own pages: it is good only inside this transaction and until the
  // next write in it. Callers copy out or derive what they need before then.
  std::string key = IdBytes(id);
  MDB_val k = Val(key);
  int rc = mdb_get(txn, e->records, &k, record);
  if (rc == MDB_NOTFOUND) return kErrRecordNotFound;
  if (rc != MDB_SUCCESS) return e->Error(rc, "a record cannot be read");
  // LoadRecord copies mv_size bytes into the block's buffer, and Open only made sure that the
  // buffer holds the definition's record size. This check keeps that copy within bounds.
  if (record->mv_size != e->definition.recordSize) {
    return Fail(kDamagedFile, e->path + ": record " + std::to_string(id) + " is " +
                                  std::to_string(record->mv_size) +
                                  " bytes long, not the record size of the layout record");
  }
  return kErrNone;
}

// The contents of memo i (0-based) of record id; empty when it has none.
int32_t FetchMemo(Environment* e, MDB_txn* txn, uint32_t id, size_t i, std::string* contents) {
  // Cleared first, so a memo without an entry comes back as empty and not as the previous contents
  // of a reused buffer.
  contents->clear();
  // Memo numbers are 1-based in the stored key although i counts from 0; StoreMemos and Delete
  // build the key the same way.
  std::string key = MemoKey(id, static_cast<uint32_t>(i + 1));
  MDB_val k = Val(key), v;
  int rc = mdb_get(txn, e->memos, &k, &v);
  if (rc == MDB_NOTFOUND) return kErrNone;
  if (rc != MDB_SUCCESS) return e->Error(rc, "a memo cannot be read");
  contents->assign(static_cast<const char*>(v.mv_data), v.mv_size);
  return kErrNone;
}

// Puts a record that was read into the block: its bytes, its text memos; blobs are read when
// they are asked for.
int32_t LoadRecord(OpenFile* o, MDB_txn* txn, uint32_t id, const MDB_val& record) {
  FileBlock* block = o->block;
  // Relies on the caller having compared the record's size with the definition, as FetchRecord and
  // Step do.
  std::memcpy(block->record, record.mv_data, record.mv_size);
  const kit::FileDefinition& d = o->env->definition;
  for (size_t i = 0; i < d.memos.size(); ++i) {
    if (d.memos[i].blob()) continue;
    MemoBlock* memo = block->memos ? block->memos[i] : nullptr;
    if (memo == nullptr || memo->buffer == nullptr) continue;
    int32_t result = FetchMemo(o->env, txn, id, i, &o->scratch);
    if (result != kErrNone) return result;
    // Cuts stored text to the block's buffer and pads the rest. A 12-byte text in a 40-byte memo
    // copies 12 bytes and adds 28 spaces; a binary memo gets zero bytes instead.
    size_t n = o->scratch.size() < memo->size ? o->scratch.size() : memo->size;
    if (n) std::memcpy(memo->buffer, o->scratch.data(), n);
    std::memset(memo->buffer + n, (memo->flags & kMemoBinary) ? 0 : ' ', memo->size - n);
  }
  // From here on PUT and DELETE act on this record.
  o->current = id;
  // Drops the blobs of the record read before, changed or not, and points each at the new record
  // for LoadBlob to fetch later.
  for (BlobState& b : o->blobs) {
    b.loaded = false;
    b.id = id;
    b.contents.clear();
  }
  return kErrNone;
}

// Reads the blob from the record noted in its state, not from the current one. Once loaded, the
// contents stay, with the program's changes, until another record is read.
int32_t LoadBlob(OpenFile* o, size_t i) {
  BlobState& b = o->blobs[i];
  if (b.loaded) return kErrNone;
  int32_t result =
      o->env->Read([&](MDB_txn* txn) { return FetchMemo(o->env, txn, b.id, i, &b.contents); });
  if (result != kErrNone) return result;
  b.loaded = true;
  return kErrNone;
}

// Writes the block's memos and blobs for record id. A blob that was not read keeps what the
// file holds for it when keepUnloaded (PUT); otherwise (ADD) it is read from its record first.
int32_t StoreMemos(OpenFile* o, MDB_txn* txn, uint32_t id, bool keepUnloaded) {
  Environment* e = o->env;
  const kit::FileDefinition& d = e->definition;
  FileBlock* block = o->block;
  for (size_t i = 0; i < d.memos.size(); ++i) {
    // Points at whichever string holds this memo's bytes: the shared scratch for a text memo, the
    // open's own state for a blob.
    std::string* contents = &o->scratch;
    if (d.memos[i].blob()) {
      BlobState& b = o->blobs[i];
      if (!b.loaded) {
        // A PUT to the same record has nothing to write for a blob nobody asked for; going on
        // would only read it and write it back.
        if (keepUnloaded && b.id == id) continue;
        // An ADD copies the record last read, unread blobs included. After reading record 5 and
        // adding it as 9, the blob is fetched under 5 here and written under 9 below.
        int32_t result = FetchMemo(e, txn, b.id, i, &b.contents);
        if (result != kErrNone) return result;
        b.loaded = true;
      }
      contents = &b.contents;
    } else {
      MemoBlock* memo = block->memos ? block->memos[i] : nullptr;
      o->scratch.clear();
      if (memo != nullptr && memo->buffer != nullptr) {
        // A text memo is kept without its padding, which reading puts back.
        char pad = (memo->flags & kMemoBinary) ? '\0' : ' ';
        // Counts back over the padding: "abc" in a 40-byte memo is stored as 3 bytes, and a memo
        // of padding alone as none.
        size_t n = memo->size;
        while (n > 0 && memo->buffer[n - 1] == pad) --n;
        o->scratch.assign(memo->buffer, n);
      }
    }
    std::string key = MemoKey(id, static_cast<uint32_t>(i + 1));
    MDB_val k = Val(key);
    int rc;
    // An empty memo has no entry, so an old one is deleted; finding none to delete is fine.
    // FetchMemo reads the missing entry as empty again.
    if (contents->empty()) {
      rc = mdb_del(txn, e->memos, &k, nullptr);
      if (rc == MDB_NOTFOUND) rc = MDB_SUCCESS;
    } else {
      MDB_val v = Val(*contents);
      rc = mdb_put(txn, e->memos, &k, &v, 0);
    }
    if (rc != MDB_SUCCESS) return e->Error(rc, "a memo cannot be written");
  }
  // The blobs now belong to the record just written, so a later PUT to it may skip those still
  // unread.
  for (BlobState& b : o->blobs) b.id = id;
  return kErrNone;
}

// The values of every key for a record; present[k] false when an OPT key leaves it out (or
// the key is an index without components).
void KeyValues(const Environment* e, const char* record, std::vector<std::string>* values,
               std::vector<bool>* present) {
  // Both lists get one slot per key, usable or not, so that position k means the same key here as
  // in e->keys and e->codecs.
  values->assign(e->keys.size(), std::string());
  present->assign(e->keys.size(), false);
  for (size_t k = 0; k < e->keys.size(); ++k) {
    if (!e->keyUsable[k]) continue;
    (*present)[k] = e->codecs[k].Value(record, &(*values)[k]);
  }
}

// The id that holds value in the unique key k, or 0.
int32_t UniqueHolder(Environment* e, MDB_txn* txn, size_t k, const std::string& value,
                     uint32_t* id) {
  *id = 0;
  // Ids start at 1, so 0 can stand for "nobody holds this value". The caller decides whether a
  // holder is a conflict: ADD refuses any, PUT allows the record itself.
  MDB_val key = Val(value), data;
  int rc = mdb_get(txn, e->keys[k], &key, &data);
  if (rc == MDB_NOTFOUND) return kErrNone;
  if (rc != MDB_SUCCESS) return e->Error(rc, "a key cannot be read");
  // IdFrom takes four bytes, so the length is checked before it reads them.
  if (data.mv_size != 4) return Fail(kDamagedFile, e->path + ": a key entry is damaged");
  *id = IdFrom(data.mv_data);
  return kErrNone;
}

// Adds one entry from key value to record id. A unique key holds one id per value, other keys hold
// several ids under the same value.
int32_t PutKeyEntry(Environment* e, MDB_txn* txn, size_t k, const std::string& value, uint32_t id) {
  if (value.size() > kMaxKeyBytes) {
    e->lastRc = -1;  // the record may be written already: the transaction must not be kept
    return Fail(kCannotHold,
                e->path + ": a value of key " + std::to_string(k + 1) + " is too long");
  }
  std::string idBytes = IdBytes(id);
  MDB_val key = Val(value), data = Val(idBytes);
  // MDB_KEYEXIST means different things under the two flags. In a unique key the value is taken,
  // which is an error; in any other key the very same pair of value and id is already there, which
  // counts as done.
  unsigned flags = e->codecs[k].unique() ? MDB_NOOVERWRITE : MDB_NODUPDATA;
  int rc = mdb_put(txn, e->keys[k], &key, &data, flags);
  if (rc == MDB_KEYEXIST) {
    if (e->codecs[k].unique()) {
      e->lastRc = -1;  // written in part: the transaction must not be kept
      return kErrDuplicateKey;
    }
    return kErrNone;
  }
  if (rc != MDB_SUCCESS) return e->Error(rc, "a key cannot be written");
  return kErrNone;
}

int32_t DeleteKeyEntry(Environment* e, MDB_txn* txn, size_t k, const std::string& value,
                       uint32_t id) {
  std::string idBytes = IdBytes(id);
  MDB_val key = Val(value), data = Val(idBytes);
  // In a unique key the value alone names the entry. In a key with equal values the id must be
  // given too, because mdb_del without data removes every record's entry under that value.
  int rc = mdb_del(txn, e->keys[k], &key, e->codecs[k].unique() ? nullptr : &data);
  // An entry that is already gone is what the caller wanted, so it counts as success.
  if (rc == MDB_NOTFOUND) return kErrNone;
  if (rc != MDB_SUCCESS) return e->Error(rc, "a key cannot be written");
  return kErrNone;
}

// ADD and APPEND: the block's record as a new record with the next id.
int32_t Insert(OpenFile* o, bool append) {
  // Key values come from the block before the transaction starts. Inside it the order is: unique
  // checks, the counter, the record, its memos, its key entries, then the counter moved on.
  Environment* e = o->env;
  const char* record = o->block->record;
  std::vector<std::string> values;
  std::vector<bool> present;
  KeyValues(e, record, &values, &present);
  uint32_t added = 0;
  // Asks for room by an estimate of 64 bytes per memo, whatever its real length: a 100-byte record
  // with 2 memos asks for 228.
  if (append) e->MakeRoomInBatch(e->definition.recordSize + e->definition.memos.size() * 64);
  int32_t result = e->Write(append, [&](MDB_txn* txn) -> int32_t {
    // Every check comes before the first write, so that a refused record leaves the
    // transaction (a frame's or a batch's too) as it was.
    for (size_t k = 0; k < e->keys.size(); ++k) {
      if (!present[k] || !e->codecs[k].unique()) continue;
      uint32_t holder;
      int32_t r = UniqueHolder(e, txn, k, values[k], &holder);
      if (r != kErrNone) return r;
      if (holder != 0) return kErrDuplicateKey;
    }
    // "next" holds the id for the coming record as four bytes, lowest first.
    MDB_val nextKey{4, const_cast<char*>("next")}, next;
    int rc = mdb_get(txn, e->meta, &nextKey, &next);
    if (rc != MDB_SUCCESS || next.mv_size != 4) {
      return rc == MDB_SUCCESS || rc == MDB_NOTFOUND
                 ? Fail(kDamagedFile, e->path + ": the record counter is damaged")
                 : e->Error(rc, "the record counter cannot be read");
    }
    const uint8_t* n = static_cast<const uint8_t*>(next.mv_data);
    uint32_t id = n[0] | n[1] << 8 | n[2] << 16 | static_cast<uint32_t>(n[3]) << 24;
    // 0 means "no record" throughout, and UINT32_MAX plus one would wrap to it. The highest id
    // given out is therefore UINT32_MAX - 1, which also lets Step use UINT32_MAX as an id past all
    // others.
    if (id == 0 || id == UINT32_MAX)
      return Fail(kCannotHold, e->path + ": the file is full of records");
    std::string idBytes = IdBytes(id);
    MDB_val key = Val(idBytes), data{e->definition.recordSize, const_cast<char*>(record)};
    // Ids only grow, so a new record goes after the last one.
    rc = mdb_put(txn, e->records, &key, &data, MDB_APPEND);
    // With MDB_APPEND, LMDB refuses a key that does not sort after the last one. That happens only
    // when the counter names an id at or below one in use, so the file is reported as damaged and
    // no record is overwritten.
    if (rc == MDB_KEYEXIST) return Fail(kDamagedFile, e->path + ": the record counter is behind");
    if (rc != MDB_SUCCESS) return e->Error(rc, "a record cannot be written");
    int32_t r = StoreMemos(o, txn, id, false);
    if (r != kErrNone) return r;
    for (size_t k = 0; k < e->keys.size(); ++k) {
      if (!present[k]) continue;
      r = PutKeyEntry(e, txn, k, values[k], id);
      if (r != kErrNone) return r;
    }
    // Written back in the byte order it was read in: after id 255 the bytes are 0, 1, 0, 0, which
    // is 256.
    uint8_t following[4] = {static_cast<uint8_t>(id + 1), static_cast<uint8_t>((id + 1) >> 8),
                            static_cast<uint8_t>((id + 1) >> 16),
                            static_cast<uint8_t>((id + 1) >> 24)};
    MDB_val nextValue{4, following};
    rc = mdb_put(txn, e->meta, &nextKey, &nextValue, 0);
    if (rc != MDB_SUCCESS) return e->Error(rc, "the record counter cannot be written");
    // Handed out through a local so that the current record moves only after Write as a whole has
    // succeeded.
    added = id;
    return kErrNone;
  });
  if (result != kErrNone) return result;
  o->current = added;
  // A row is counted only while a batch is open. The count is kept in the environment but compared
  // with this open's own batch size, and the row that reaches it commits the batch.
  if (append && e->batch != nullptr && ++e->batchRows >= o->batchSize) return e->CommitBatch();
  return kErrNone;
}

// ---- Orders ----

// The record id of the entry the cursor is at, in file order (k 0) or in key k.
uint32_t EntryId(uint32_t k, const MDB_val& key, const MDB_val& data) {
  // The records database has the id as its key, a key's database has it as its data. Any length
  // other than 4 gives 0, which Step reports as damage.
  const MDB_val& v = k == 0 ? key : data;
  return v.mv_size == 4 ? IdFrom(v.mv_data) : 0;
}

// Tells whether the cursor is on exactly the entry asked for or on a neighbour. In file order the
// id alone settles it; in a key the value must match too, since one record's value may have
// changed.
bool SameEntry(uint32_t k, const MDB_val& key, const MDB_val& data, const std::string& value,
               uint32_t id) {
  if (EntryId(k, key, data) != id) return false;
  return k == 0 ||
         (key.mv_size == value.size() && std::memcmp(key.mv_data, value.data(), value.size()) == 0);
}

// Puts the cursor at the first entry at or after (value, id); MDB_NOTFOUND when there is none.
int SeekAtOrAfter(MDB_cursor* cursor, bool dup, uint32_t k, const std::string& value, uint32_t id,
                  MDB_val* key, MDB_val* data) {
  // Example for a key with equal values, holding A/3, A/7 and B/2: seeking A/5 gives A/7 through
  // MDB_GET_BOTH_RANGE. Seeking A/9 finds nothing there, MDB_SET_RANGE then lands on A/3, and
  // MDB_NEXT_NODUP goes on to B/2.
  std::string idBytes = IdBytes(id);
  *key = Val(value);
  if (dup) {
    *data = Val(idBytes);
    int rc = mdb_cursor_get(cursor, key, data, MDB_GET_BOTH_RANGE);
    // MDB_NOTFOUND here covers two cases, the value being absent and the value having only lower
    // ids, which the steps below tell apart.
    if (rc != MDB_NOTFOUND) return rc;
    *key = Val(value);
    rc = mdb_cursor_get(cursor, key, data, MDB_SET_RANGE);
    if (rc != MDB_SUCCESS) return rc;
    // The value exists, but all its ids are lower than the one sought, so the answer is the first
    // entry of the next value.
    if (key->mv_size == value.size() &&
        std::memcmp(key->mv_data, value.data(), value.size()) == 0) {
      return mdb_cursor_get(cursor, key, data, MDB_NEXT_NODUP);
    }
    return MDB_SUCCESS;
  }
  int rc = mdb_cursor_get(cursor, key, data, MDB_SET_RANGE);
  if (rc != MDB_SUCCESS) return rc;
  // A unique key has one id per value, so one step passes an entry whose id is too low. File order
  // needs no such step: the id is the key itself.
  if (k != 0 && key->mv_size == value.size() &&
      std::memcmp(key->mv_data, value.data(), value.size()) == 0 && EntryId(k, *key, *data) < id) {
    return mdb_cursor_get(cursor, key, data, MDB_NEXT);
  }
  return MDB_SUCCESS;
}

// NEXT and PREVIOUS in the open's order.
int32_t Step(OpenFile* o, bool forward) {
  // The anchor decides where the read starts, the cursor finds the entry, the record is loaded
  // into the block, and only then does the anchor move to it. The place is sought again by value
  // and id each time, so no cursor is kept between statements.
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  kit::ReadStart start;
  if (!o->anchor.StartOf(forward, &start)) return kErrRecordNotAvailable;
  Environment* e = o->env;
  uint32_t k = o->order;
  MDB_dbi dbi = k == 0 ? e->records : e->keys[k - 1];
  // Only a database with several ids per value allows the dup operations of LMDB, so the seek must
  // know which kind it has.
  bool dup = k != 0 && !e->codecs[k - 1].unique();
  std::string value;
  uint32_t anchorId = static_cast<uint32_t>(o->anchor.id);
  if (k == 0) {
    value = IdBytes(anchorId);
  } else if (!o->anchor.values.empty()) {
    value = o->anchor.values[0];
  }
  return e->Read([&](MDB_txn* txn) -> int32_t {
    MDB_cursor* cursor = nullptr;
    int rc = mdb_cursor_open(txn, dbi, &cursor);
    if (rc != MDB_SUCCESS) return e->Error(rc, "cannot be read");
    MDB_val key, data;
    switch (start) {
      case kit::ReadStart::kFirst:
        rc = mdb_cursor_get(cursor, &key, &data, forward ? MDB_FIRST : MDB_LAST);
        break;
      case kit::ReadStart::kAfter:
      case kit::ReadStart::kAtOrAfter: {
        rc = SeekAtOrAfter(cursor, dup, k, value, anchorId, &key, &data);
        // False when the anchor's entry has been deleted or its key value changed since; the
        // cursor is then on the next entry after that place.
        bool at = rc == MDB_SUCCESS && SameEntry(k, key, data, value, anchorId);
        if (forward) {
          // Steps on only from the anchor's own entry. If it is gone, the cursor already stands on
          // the following one, and another step would skip a record.
          if (at && start == kit::ReadStart::kAfter)
            rc = mdb_cursor_get(cursor, &key, &data, MDB_NEXT);
        } else if (rc == MDB_NOTFOUND) {
          rc = mdb_cursor_get(cursor, &key, &data, MDB_LAST);
        } else if (rc == MDB_SUCCESS && !(at && start == kit::ReadStart::kAtOrAfter)) {
          rc = mdb_cursor_get(cursor, &key, &data, MDB_PREV);
        }
        break;
      }
      case kit::ReadStart::kAtValue:
        // Ids 0 and UINT32_MAX lie outside those in use, so they stand before and after all
        // records of the value. With A/3, A/7 and B/2, forward from A finds A/3; backward the seek
        // gives B/2 and one step back gives A/7, the last of the As.
        rc = SeekAtOrAfter(cursor, dup, k, value, forward ? 0 : UINT32_MAX, &key, &data);
        if (!forward) {
          // Backward from a value: the entry before the first one past the value.
          if (rc == MDB_NOTFOUND) {
            rc = mdb_cursor_get(cursor, &key, &data, MDB_LAST);
          } else if (rc == MDB_SUCCESS) {
            rc = mdb_cursor_get(cursor, &key, &data, MDB_PREV);
          }
        }
        break;
    }
    if (rc == MDB_NOTFOUND) {
      // Tells the anchor which end was reached. The block's record and the current record stay as
      // they were, since nothing was loaded.
      mdb_cursor_close(cursor);
      o->anchor.RanOut(forward);
      return kErrRecordNotAvailable;
    }
    if (rc != MDB_SUCCESS) {
      mdb_cursor_close(cursor);
      return e->Error(rc, "cannot be read");
    }
    uint32_t id = EntryId(k, key, data);
    // Copied because the anchor keeps the value after the transaction, when LMDB's memory may no
    // longer be read.
    std::string keyValue =
        k == 0 ? std::string() : std::string(static_cast<const char*>(key.mv_data), key.mv_size);
    mdb_cursor_close(cursor);
    if (id == 0) return Fail(kDamagedFile, e->path + ": an entry of the file is damaged");
    // In file order the entry's data is the record itself; in a key it is only the id, and the
    // record is fetched below.
    MDB_val record = data;
    if (k != 0) {
      int32_t r = FetchRecord(e, txn, id, &record);
      // A key entry without its record means the two databases disagree. It is reported as damage,
      // so that a program does not take it for the ordinary end of the file.
      if (r == kErrRecordNotFound) {
        return Fail(kDamagedFile, e->path + ": key " + std::to_string(k) + " names record " +
                                      std::to_string(id) + ", which is not there");
      }
      if (r != kErrNone) return r;
    } else if (record.mv_size != e->definition.recordSize) {
      return Fail(kDamagedFile, e->path + ": record " + std::to_string(id) +
                                    " disagrees with the record size of the layout record");
    }
    int32_t r = LoadRecord(o, txn, id, record);
    if (r != kErrNone) return r;
    std::vector<std::string> values;
    if (k != 0) values.push_back(std::move(keyValue));
    // Last, so a read that failed leaves the anchor where it was and the same statement can be
    // tried again.
    o->anchor.ReadRecord(id, std::move(values));
    return kErrNone;
  });
}

// Loads a record without touching the order or the anchor, so a NEXT after REGET goes on from
// where sequential reading stood.
int32_t ReadById(OpenFile* o, uint32_t id) {
  Environment* e = o->env;
  return e->Read([&](MDB_txn* txn) -> int32_t {
    MDB_val record;
    int32_t r = FetchRecord(e, txn, id, &record);
    if (r != kErrNone) return r;
    return LoadRecord(o, txn, id, record);
  });
}

// A position taken apart. The value is filled only for a position in a key.
struct DecodedPosition {
  uint32_t id = 0;
  uint32_t key = 0;  // 0: a position in file order
  std::string value;
};

// The layout is four bytes of id, then for a key position the marker, one byte of key number and
// the value. Record 7 in key 2 with a 5-byte value takes 11 bytes. Positions come from the
// program, so each part is checked before use.
int32_t DecodePosition(const OpenFile* o, const std::string& bytes, DecodedPosition* out) {
  if (bytes.size() < 4) return BadPosition();
  out->id = IdFrom(bytes.data());
  if (out->id == 0) return BadPosition();
  // Four bytes alone are a position in file order, with the key left at 0.
  if (bytes.size() == 4) return kErrNone;
  if (bytes.size() < 6 || bytes[4] != kKeyPosition) return BadPosition();
  out->key = static_cast<uint8_t>(bytes[5]);
  // The key number must be one of this file's, because Reset compares it with the key it is given.
  if (out->key == 0 || out->key > o->env->keys.size()) return BadPosition();
  out->value = bytes.substr(6);
  return kErrNone;
}

// Sorted entries of a key are written in order (LMDB appends them to its last page), unless
// they would take more memory than this; then they go in record order.
constexpr uint64_t kSortedBuildBytes = 64u << 20;

// BUILD of key k: its database emptied and filled again from the records.
int32_t RebuildKey(Environment* e, MDB_txn* txn, size_t k) {
  // The 0 empties the database but keeps it and its handle, which e->keys goes on using.
  int rc = mdb_drop(txn, e->keys[k], 0);
  if (rc != MDB_SUCCESS) return e->Error(rc, "a key cannot be written");
  MDB_stat stat;
  rc = mdb_stat(txn, e->records, &stat);
  if (rc != MDB_SUCCESS) return e->Error(rc, "cannot be read");
  const KeyCodec& codec = e->codecs[k];
  size_t width = codec.width();
  // An estimate from all records, including those an OPT key leaves out. With a width of 12 each
  // entry takes 16 bytes, so up to 4,194,304 records are sorted in memory.
  bool sorted = static_cast<uint64_t>(stat.ms_entries) * (width + 4) <= kSortedBuildBytes;
  std::string entries;  // value, then the id (big-endian), per record
  MDB_cursor* cursor = nullptr;
  rc = mdb_cursor_open(txn, e->records, &cursor);
  if (rc != MDB_SUCCESS) return e->Error(rc, "cannot be read");
  MDB_val mkey, data;
  std::string value;
  int32_t r = kErrNone;
  for (rc = mdb_cursor_get(cursor, &mkey, &data, MDB_FIRST); rc == MDB_SUCCESS;
       rc = mdb_cursor_get(cursor, &mkey, &data, MDB_NEXT)) {
    // The codec reads fields at their places in the record, so a record of another length must not
    // reach it.
    if (mkey.mv_size != 4 || data.mv_size != e->definition.recordSize) {
      r = Fail(kDamagedFile, e->path + ": a record disagrees with the layout record");
      break;
    }
    if (!codec.Value(static_cast<const char*>(data.mv_data), &value)) continue;
    // Entries lie end to end in one string and are found by multiplying, so a value of another
    // width would shift all that follow.
    if (value.size() != width) {
      r = Fail(kCannotHold, e->path + ": a value of key " + std::to_string(k + 1) + " is damaged");
      break;
    }
    if (sorted) {
      entries.append(value);
      entries.append(static_cast<const char*>(mkey.mv_data), 4);
    } else {
      // Written one by one in record order. PutKeyEntry finds a repeated value of a unique key
      // itself.
      r = PutKeyEntry(e, txn, k, value, IdFrom(mkey.mv_data));
      if (r != kErrNone) break;
    }
  }
  mdb_cursor_close(cursor);
  // A break above leaves rc at success, so r is looked at first. After that only MDB_NOTFOUND
  // means that every record was seen.
  if (r != kErrNone) return r;
  if (rc != MDB_NOTFOUND) return e->Error(rc, "cannot be read");
  if (!sorted || entries.empty()) return kErrNone;
  size_t step = width + 4, count = entries.size() / step;
  // Sorts small indexes and leaves the entries in place, so no value is moved.
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  const char* base = entries.data();
  // Value, then id: equal values in id order, as the database keeps them.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    // Comparing width + 4 bytes at once works because the id is stored highest byte first: under
    // equal values, id 2 (0,0,0,2) sorts before id 256 (0,0,1,0).
    return std::memcmp(base + a * step, base + b * step, step) < 0;
  });
  bool unique = codec.unique();
  for (size_t i = 0; i < count; ++i) {
    const char* entry = base + static_cast<size_t>(order[i]) * step;
    // After sorting, equal values are neighbours, so one look back finds every duplicate. Only
    // width bytes are compared, since the ids always differ.
    if (unique && i > 0 &&
        std::memcmp(entry, base + static_cast<size_t>(order[i - 1]) * step, width) == 0) {
      return kErrDuplicateKey;
    }
    MDB_val key{width, const_cast<char*>(entry)}, id{4, const_cast<char*>(entry + width)};
    // The append flags skip the search for a place but require each entry to sort after the last,
    // which the sort and the duplicate check provide.
    rc = mdb_put(txn, e->keys[k], &key, &id, unique ? MDB_APPEND : MDB_APPENDDUP);
    if (rc != MDB_SUCCESS) return e->Error(rc, "a key cannot be written");
  }
  return kErrNone;
}

// Taken out of the table first, so the block counts as closed even when the last commit fails;
// that error is still returned.
int32_t CloseOpen(FileBlock* file) {
  std::unique_ptr<OpenFile> o = Opens().Take(file);
  if (o == nullptr) return kErrFileNotOpen;
  Environment* e = o->env;
  // Appended rows may still wait in the batch, so they are committed while this open still has its
  // environment.
  int32_t result = e->CommitBatch();
  o.reset();
  ReleaseEnvironment(e);
  return result;
}

}  // namespace

BtrieveDriver& TheBtrieveDriver() {
  static auto* driver = kit::KeepUntilUnload(new BtrieveDriver);
  return *driver;
}

BtrieveDriver::BtrieveDriver()
    : kit::Driver(kDriverName, kit::kCapKeys | kit::kCapMemos | kit::kCapBlobs | kit::kCapImport |
                                   kit::kCapTransactions) {}

int32_t BtrieveDriver::Open(FileBlock* file, uint32_t access) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  // The low four bits are the access, the next four the sharing; values beyond the known ones are
  // refused.
  if ((access & 0x0F) > kAccessReadWrite || (access & 0xF0) > kShareDenyNone) {
    return kErrAccessDenied;
  }
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  Environment* e = nullptr;
  // From here on each failure must give the environment back, so later steps run only while result
  // is still good and all failures leave through one exit.
  result = AcquireEnvironment(path, &e);
  if (result != kErrNone) return result;
  kit::FileDefinition declared;
  result = kit::DefinitionFromBlock(*file, &declared);
  // The program's declaration has to match the structure kept in the file, because records are
  // copied between the two byte for byte.
  if (result == kErrNone && !kit::SameStructure(declared, e->definition)) {
    result = kErrInvalidRecordDeclaration;
  }
  // LoadRecord and Insert copy a whole record to and from this buffer, so it must exist and be at
  // least that long.
  if (result == kErrNone && (file->record == nullptr || file->recordSize < declared.recordSize)) {
    result = kErrInvalidRecordDeclaration;
  }
  if (result == kErrNone && AccessWrites(access) && e->readOnly) result = kErrAccessDenied;
  int fd = -1;
  if (result == kErrNone) {
    // Opened for writing by a writer, whose record holds are write locks.
    fd = ::open(path.c_str(), (AccessWrites(access) ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      result = Fail(kOsFailure, path + ": " + std::strerror(errno));
    } else if (!TakeSharing(fd, access)) {
      result = kErrAccessDenied;
    }
  }
  if (result != kErrNone) {
    if (fd >= 0) ::close(fd);
    ReleaseEnvironment(e);
    return result;
  }
  auto o = std::make_unique<OpenFile>();
  o->block = file;
  o->env = e;
  o->access = access;
  // The descriptor now belongs to the OpenFile, whose destructor closes it.
  o->lockFd = fd;
  o->batchSize = BatchSizeOption(Trimmed(file->driverString));
  // One state per memo entry, text memos included, so that the same index serves the definition
  // and this list.
  o->blobs.resize(e->definition.memos.size());
  Opens().Put(file, std::move(o));
  return kErrNone;
}

int32_t BtrieveDriver::Create(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  result = CheckSupported(*file);
  if (result != kErrNone) return result;
  kit::FileDefinition definition;
  result = kit::DefinitionFromBlock(*file, &definition);
  if (result != kErrNone) return result;
  if (definition.fileFlags & kFileEncrypt) {
    return Fail(kCannotHold, path + ": BTRIEVE files are not encrypted");
  }
  // A position stores the key's number in a single byte.
  if (definition.keys.size() > 255) return Fail(kCannotHold, path + ": more than 255 keys");
  for (size_t k = 0; k < definition.keys.size(); ++k) {
    const kit::KeyDefinition& key = definition.keys[k];
    // An index without fixed components has no value layout to check.
    if (key.dynamic()) continue;
    KeyCodec codec;
    if (!codec.Define(definition.fields, key.components, key.flags)) {
      return kErrInvalidRecordDeclaration;
    }
    // Refused when the file is made, so that a key too wide for LMDB does not first show up at an
    // ADD.
    if (codec.width() > kMaxKeyBytes) {
      return Fail(kCannotHold, path + ": key " + key.label + " takes " +
                                   std::to_string(codec.width()) + " bytes, at most " +
                                   std::to_string(kMaxKeyBytes) + " can be kept");
    }
  }
  if (OpenEnvironmentFor(path) != nullptr) return kErrAccessDenied;  // open in this process
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // Another process that has the file open keeps it.
    bool free = TakeSharing(fd, kAccessReadWrite | kShareDenyAll);
    ::close(fd);
    if (!free) return kErrAccessDenied;
  }
  return CreateFile(path, definition);
}

int32_t BtrieveDriver::Close(FileBlock* file) { return CloseOpen(file); }

int32_t BtrieveDriver::SetFileOrder(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  o->order = 0;
  // An anchor's id and value mean something only in the order they were made for, so it is set
  // anew whenever the order changes.
  o->anchor.Set();
  return kErrNone;
}

int32_t BtrieveDriver::SetKeyOrder(FileBlock* file, KeyBlock* key, bool fromRecordValue) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  uint32_t k = 0;
  int32_t result = UsableKey(o, file, key, &k);
  if (result != kErrNone) return result;
  o->order = k;
  o->anchor.Set();
  if (fromRecordValue) {
    std::string value;
    // The value comes from the fields now in the program's record buffer, and reading then starts
    // at that value in either direction.
    o->env->codecs[k - 1].Value(file->record, &value);
    o->anchor.SetAtValue({value});
  }
  return kErrNone;
}

int32_t BtrieveDriver::Next(FileBlock* file) {
  OpenFile* o = Find(file);
  return o == nullptr ? kErrFileNotOpen : Step(o, true);
}

int32_t BtrieveDriver::Previous(FileBlock* file) {
  OpenFile* o = Find(file);
  return o == nullptr ? kErrFileNotOpen : Step(o, false);
}

int32_t BtrieveDriver::Get(FileBlock* file, KeyBlock* key) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  uint32_t k = 0;
  result = UsableKey(o, file, key, &k);
  if (result != kErrNone) return result;
  Environment* e = o->env;
  std::string value;
  // A record that an OPT key leaves out has no entry, so there is nothing to look for.
  if (!e->codecs[k - 1].Value(file->record, &value)) return kErrRecordNotFound;
  return e->Read([&](MDB_txn* txn) -> int32_t {
    MDB_val mkey = Val(value), data;
    int rc = mdb_get(txn, e->keys[k - 1], &mkey, &data);  // the first of equal values
    if (rc == MDB_NOTFOUND) return kErrRecordNotFound;
    if (rc != MDB_SUCCESS) return e->Error(rc, "a key cannot be read");
    if (data.mv_size != 4) return Fail(kDamagedFile, e->path + ": a key entry is damaged");
    uint32_t id = IdFrom(data.mv_data);
    MDB_val record;
    int32_t r = FetchRecord(e, txn, id, &record);
    if (r == kErrRecordNotFound) {
      return Fail(kDamagedFile, e->path + ": key " + std::to_string(k) + " names record " +
                                    std::to_string(id) + ", which is not there");
    }
    if (r != kErrNone) return r;
    // The anchor is left alone: GET changes the current record but not the place of NEXT and
    // PREVIOUS.
    return LoadRecord(o, txn, id, record);
  });
}

int32_t BtrieveDriver::Add(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  return result != kErrNone ? result : Insert(o, false);
}

int32_t BtrieveDriver::Append(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  return result != kErrNone ? result : Insert(o, true);
}

int32_t BtrieveDriver::Put(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  if (o->current == 0) return kErrRecordNotAvailable;
  // This open's own hold does not stand in its way; only a hold by somebody else refuses the
  // change.
  if (o->held != o->current && HeldElsewhere(o->lockFd, o->current)) return kErrFileLocked;
  Environment* e = o->env;
  uint32_t id = o->current;
  const char* record = file->record;
  std::vector<std::string> newValues;
  std::vector<bool> newPresent;
  KeyValues(e, record, &newValues, &newPresent);
  return e->Write(false, [&](MDB_txn* txn) -> int32_t {
    MDB_val old;
    int32_t r = FetchRecord(e, txn, id, &old);
    if (r == kErrRecordNotFound) return kErrRecordNotAvailable;  // deleted meanwhile
    if (r != kErrNone) return r;
    std::vector<std::string> oldValues;
    std::vector<bool> oldPresent;
    // The old values are worked out as copies before the first write, because a write may make the
    // bytes that old points to invalid.
    KeyValues(e, static_cast<const char*>(old.mv_data), &oldValues, &oldPresent);
    std::vector<bool> changed(e->keys.size(), false);
    for (size_t k = 0; k < e->keys.size(); ++k) {
      // A key whose value stays the same is not touched. If an OPT key had a value and the new
      // record leaves it out, old is present and new is not, so the entry is only deleted.
      changed[k] = oldPresent[k] != newPresent[k] || oldValues[k] != newValues[k];
      if (!changed[k] || !newPresent[k] || !e->codecs[k].unique()) continue;
      uint32_t holder;
      r = UniqueHolder(e, txn, k, newValues[k], &holder);
      if (r != kErrNone) return r;
      // All unique keys are checked before the first change, so a refused PUT leaves the
      // transaction as it was.
      if (holder != 0 && holder != id) return kErrDuplicateKey;
    }
    for (size_t k = 0; k < e->keys.size(); ++k) {
      if (!changed[k]) continue;
      if (oldPresent[k]) {
        r = DeleteKeyEntry(e, txn, k, oldValues[k], id);
        if (r != kErrNone) return r;
      }
      if (newPresent[k]) {
        r = PutKeyEntry(e, txn, k, newValues[k], id);
        if (r != kErrNone) return r;
      }
    }
    std::string idBytes = IdBytes(id);
    MDB_val key = Val(idBytes), data{e->definition.recordSize, const_cast<char*>(record)};
    int rc = mdb_put(txn, e->records, &key, &data, 0);
    if (rc != MDB_SUCCESS) return e->Error(rc, "a record cannot be written");
    // Blobs of this record that were not read keep what the file has.
    return StoreMemos(o, txn, id, true);
  });
}

int32_t BtrieveDriver::Delete(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  if (o->current == 0) return kErrRecordNotAvailable;
  if (o->held != o->current && HeldElsewhere(o->lockFd, o->current)) return kErrFileLocked;
  Environment* e = o->env;
  uint32_t id = o->current;
  result = e->Write(false, [&](MDB_txn* txn) -> int32_t {
    MDB_val old;
    int32_t r = FetchRecord(e, txn, id, &old);
    if (r == kErrRecordNotFound) return kErrRecordNotAvailable;
    if (r != kErrNone) return r;
    std::vector<std::string> values;
    std::vector<bool> present;
    // Taken from the stored record, not from the block: the program may have changed its buffer
    // since reading, and the entries to remove are those of the stored values.
    KeyValues(e, static_cast<const char*>(old.mv_data), &values, &present);
    for (size_t k = 0; k < e->keys.size(); ++k) {
      if (!present[k]) continue;
      r = DeleteKeyEntry(e, txn, k, values[k], id);
      if (r != kErrNone) return r;
    }
    // Goes through every memo number, blobs too; a record without an entry for one is normal.
    for (size_t i = 0; i < e->definition.memos.size(); ++i) {
      std::string memoKey = MemoKey(id, static_cast<uint32_t>(i + 1));
      MDB_val mk = Val(memoKey);
      int rc = mdb_del(txn, e->memos, &mk, nullptr);
      if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return e->Error(rc, "a memo cannot be removed");
    }
    std::string idBytes = IdBytes(id);
    MDB_val key = Val(idBytes);
    int rc = mdb_del(txn, e->records, &key, nullptr);
    if (rc != MDB_SUCCESS) return e->Error(rc, "a record cannot be removed");
    return kErrNone;
  });
  if (result == kErrNone) {
    // The hold is let go only after the record is really gone.
    if (o->held == id) {
      ReleaseRecord(o->lockFd, id);
      o->held = 0;
    }
    // A second DELETE or a PUT now finds no current record. The anchor stays, and Step copes with
    // its missing entry, so NEXT reads the record after the deleted one.
    o->current = 0;
  }
  return result;
}

int32_t BtrieveDriver::Build(FileBlock* file, KeyBlock* key, const std::string* components,
                             const std::string* filter) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  // Indexes whose components come with BUILD are not kept by this driver.
  if (components != nullptr ||
      (filter != nullptr && filter->find_first_not_of(' ') != std::string::npos)) {
    return kErrNotSupported;
  }
  Environment* e = o->env;
  std::vector<size_t> keys;
  if (key == nullptr) {
    // Without a key, all built keys are done; indexes that are not usable are passed over.
    for (size_t k = 0; k < e->keys.size(); ++k) {
      if (e->keyUsable[k]) keys.push_back(k);
    }
  } else {
    uint32_t k = 0;
    result = UsableKey(o, file, key, &k);
    if (result != kErrNone) return result;
    keys.push_back(k - 1);
  }
  return e->Write(false, [&](MDB_txn* txn) -> int32_t {
    // All keys are rebuilt in one transaction, so a duplicate in the last one also undoes those
    // before it.
    for (size_t k : keys) {
      int32_t r = RebuildKey(e, txn, k);
      if (r != kErrNone) {
        // A duplicate found after sorting sets no LMDB error, though the key was already emptied.
        // Setting one marks the transaction as not to be kept; a real LMDB error is left in place.
        if (e->lastRc == 0) e->lastRc = -1;  // written in part
        return r;
      }
    }
    return kErrNone;
  });
}

int32_t BtrieveDriver::Position(FileBlock* file, KeyBlock* key, std::string* position) {
  position->clear();
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (o->current == 0) return kErrRecordNotAvailable;
  *position = IdBytes(o->current);
  if (key == nullptr) return kErrNone;
  uint32_t k = 0;
  int32_t result = UsableKey(o, file, key, &k);
  if (result != kErrNone) return result;
  Environment* e = o->env;
  std::string value;
  result = e->Read([&](MDB_txn* txn) -> int32_t {
    MDB_val record;
    int32_t r = FetchRecord(e, txn, o->current, &record);
    if (r == kErrRecordNotFound) return kErrRecordNotAvailable;
    if (r != kErrNone) return r;
    // The value is that of the record in the file, so changes the program has not written do not
    // get into the position.
    e->codecs[k - 1].Value(static_cast<const char*>(record.mv_data), &value);
    return kErrNone;
  });
  if (result != kErrNone) {
    position->clear();
    return result;
  }
  position->push_back(kKeyPosition);
  // Fits in one byte, as Create allows at most 255 keys.
  position->push_back(static_cast<char>(k));
  position->append(value);
  return kErrNone;
}

int32_t BtrieveDriver::Reget(FileBlock* file, KeyBlock*, const std::string& position) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  DecodedPosition p;
  result = DecodePosition(o, position, &p);
  if (result != kErrNone) return result;
  // Only the id is used, so positions from any key and from file order serve alike.
  return ReadById(o, p.id);
}

int32_t BtrieveDriver::Reset(FileBlock* file, KeyBlock* key, const std::string& position) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  DecodedPosition p;
  int32_t result = DecodePosition(o, position, &p);
  if (result != kErrNone) return result;
  if (key == nullptr) {
    o->order = 0;
    // A position taken in a key will do here too, because file order needs just its id.
    o->anchor.ResetTo(p.id, {});
    return kErrNone;
  }
  uint32_t k = 0;
  result = UsableKey(o, file, key, &k);
  if (result != kErrNone) return result;
  if (p.key == 0) {
    // A position in file order: the record gives the key's value.
    Environment* e = o->env;
    result = e->Read([&](MDB_txn* txn) -> int32_t {
      MDB_val record;
      int32_t r = FetchRecord(e, txn, p.id, &record);
      // A file-order position needs its record to be there still. A key position carries the value
      // itself, so it works even after the record was deleted.
      if (r != kErrNone) return r;
      e->codecs[k - 1].Value(static_cast<const char*>(record.mv_data), &p.value);
      return kErrNone;
    });
    if (result != kErrNone) return result;
  } else if (p.key != k) {
    // The value was encoded for another key and would mean nothing in this one.
    return BadPosition();
  }
  o->order = k;
  o->anchor.ResetTo(p.id, {p.value});
  return kErrNone;
}

int32_t BtrieveDriver::Records(FileBlock* file, int32_t* count) {
  *count = 0;
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  Environment* e = o->env;
  size_t entries = 0;
  int32_t result = e->Read([&](MDB_txn* txn) -> int32_t {
    MDB_stat stat;
    int rc = mdb_stat(txn, e->records, &stat);
    if (rc != MDB_SUCCESS) return e->Error(rc, "cannot be read");
    // LMDB keeps this count, so no records are read. It may be wider than the result type, so it
    // is capped at INT32_MAX below.
    entries = stat.ms_entries;
    return kErrNone;
  });
  if (result != kErrNone) return result;
  *count = entries > INT32_MAX ? INT32_MAX : static_cast<int32_t>(entries);
  return kErrNone;
}

int32_t BtrieveDriver::Rename(FileBlock* file, const std::string& newName) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string from;
  int32_t result = HostPathOf(file, &from);
  if (result != kErrNone) return result;
  std::string name(newName);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  // A NUL inside the name would cut it short once it is passed on as a C string.
  if (name.empty() || name.find('\0') != std::string::npos) return kErrInvalidFileName;
  std::string to = ToHostPath(name);
  struct stat st;
  // rename replaces an existing target without asking on POSIX systems, so one that exists is
  // refused first.
  if (::stat(to.c_str(), &st) == 0) return kErrAccessDenied;
  if (::stat(from.c_str(), &st) != 0) return kErrFileNotFound;
  if (OpenEnvironmentFor(from) != nullptr) return kErrFileAlreadyOpen;
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // Succeeds only when no one else has the file open; the lock ends with the descriptor.
    bool free = TakeSharing(fd, kAccessReadWrite | kShareDenyAll);
    ::close(fd);
    if (!free) return kErrAccessDenied;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(kOsFailure, from + ": " + std::strerror(errno));
  }
  // LMDB makes the lock file again when it is missing.
  std::remove(LockPathFor(from).c_str());
  return kErrNone;
}

int32_t BtrieveDriver::Remove(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  if (OpenEnvironmentFor(path) != nullptr) return kErrFileAlreadyOpen;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? kErrFileNotFound
                           : Fail(kOsFailure, path + ": " + std::strerror(errno));
  bool free = TakeSharing(fd, kAccessReadWrite | kShareDenyAll);
  ::close(fd);
  if (!free) return kErrAccessDenied;
  if (std::remove(path.c_str()) != 0) return Fail(kOsFailure, path + ": " + std::strerror(errno));
  // The result does not matter: the data file is already gone, and there may be no lock file.
  std::remove(LockPathFor(path).c_str());
  return kErrNone;
}

int32_t BtrieveDriver::ReadFileDefinition(FileBlock* file, kit::FileDefinition* definition) {
  std::string path;
  int32_t result = HostPathOf(file, &path);
  if (result != kErrNone) return result;
  Environment* e = nullptr;
  result = AcquireEnvironment(path, &e);
  if (result != kErrNone) return result;
  *definition = e->definition;
  // Only after the definition was copied, since the environment it belongs to may go away here.
  ReleaseEnvironment(e);
  return kErrNone;
}

int32_t BtrieveDriver::Command(FileBlock* file, const std::string& word, std::string* reply) {
  reply->clear();
  if (word != "HOLD" && word != "RELEASE") return kErrNotSupported;
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  bool hold = word == "HOLD";
  // Holding is a step towards changing a record, so it needs write access; releasing does not.
  if (hold) {
    int32_t result = CheckWrite(o);
    if (result != kErrNone) return result;
  }
  return kit::HoldOrRelease(hold, o->lockFd, o->current, &o->held);
}

void BtrieveDriver::BlockGoingAway(FileBlock* file) {
  // There is no caller to take a result, so an error from the last commit is dropped.
  if (Find(file) != nullptr) CloseOpen(file);
}

void BtrieveDriver::CloseAll() {
  for (const FileBlock* block : Opens().Blocks()) {
    std::unique_ptr<OpenFile> o = Opens().Take(block);
    if (o != nullptr) ReleaseEnvironment(o->env);
  }
  // The entries point to environments that were just released, so none may stay behind.
  FrameMembers().clear();
}

namespace {}  // namespace

int32_t BtrieveDriver::LocateBlob(FileBlock* file, uint32_t position, bool forTake,
                                  std::string** contents) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  const kit::FileDefinition& d = o->env->definition;
  // Positions are 1-based and count all memo entries, text ones too, so the entry must also be a
  // blob.
  if (position == 0 || position > d.memos.size() || !d.memos[position - 1].blob()) {
    return kErrNotSupported;
  }
  BlobState& b = o->blobs[position - 1];
  if (forTake) {
    b.loaded = true;  // replaced whole: nothing to read first
  } else {
    int32_t result = LoadBlob(o, position - 1);
    if (result != kErrNone) return result;
  }
  *contents = &b.contents;
  return kErrNone;
}

int32_t BtrieveDriver::BeginTransaction(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  // A block joins once however often it is named, so each JoinFrame is matched by one LeaveFrame.
  if (FrameMembers().count(file) != 0) return kErrNone;
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  result = o->env->JoinFrame();
  if (result != kErrNone) return result;
  // Noted only after joining worked; otherwise LeaveFrame would leave a frame the block is not in.
  FrameMembers()[file] = o->env;
  return kErrNone;
}

namespace {

int32_t LeaveFrame(FileBlock* file, bool commit) {
  auto it = FrameMembers().find(file);
  // A block that never joined, or has left already, has nothing to commit or undo.
  if (it == FrameMembers().end()) return kErrNone;
  Environment* e = it->second;
  // Taken out before the frame is left, so the block is no longer a member even if the commit
  // fails.
  FrameMembers().erase(it);
  return e->LeaveFrame(commit);
}

}  // namespace

int32_t BtrieveDriver::CommitTransaction(FileBlock* file) { return LeaveFrame(file, true); }

int32_t BtrieveDriver::RollbackTransaction(FileBlock* file) { return LeaveFrame(file, false); }

}  // namespace host::btrieve
