// BTRIEVE files as LMDB environments.
#include "host/drivers/btrieve/btrieve_store.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#undef CreateFile  // windows.h's name for CreateFileA; this file has a CreateFile of its own
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "host/drivers/btrieve/btrieve_layout.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/runtime/error_state.h"
#include "runtime/error_code.h"

namespace host::btrieve {

namespace {

// The map starts at this size (or twice the file) and doubles whenever a write finds it more
// than half full, or runs out of it. The address space of a 32-bit process is small, so the
// map is not made large up front.
constexpr size_t kInitialMap = 32u << 20;
constexpr size_t kLargestMap = 1536u << 20;
// Databases per file: meta, records, memos and at most 255 keys.
constexpr MDB_dbi kMaxDatabases = 260;

using FileIdentity = std::pair<uint64_t, uint64_t>;  // device, inode
using EnvironmentTable = std::map<FileIdentity, Environment*>;

EnvironmentTable& Environments() {
  static auto* table = kit::KeepUntilUnload(new EnvironmentTable);
  return *table;
}

// The identity of the file that st describes (path's). Windows' C library gives no inode: there
// the volume's serial number and the file's index on it tell one file from another.
bool IdentityOf(const std::string& path, const struct stat& st, FileIdentity* id) {
#ifdef _WIN32
  (void)st;
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return false;
  *id = {info.dwVolumeSerialNumber,
         (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
#else
  (void)path;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
#endif
}

long PageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return static_cast<long>(info.dwPageSize);
#else
  return ::sysconf(_SC_PAGESIZE);
#endif
}

std::string KeyDatabaseName(size_t k) { return "k" + std::to_string(k + 1); }

size_t MapSizeOf(const Environment& e) {
  MDB_envinfo info;
  mdb_env_info(e.env, &info);
  return info.me_mapsize;
}

// Bytes the committed pages take.
uint64_t UsedBytes(const Environment& e) {
  MDB_envinfo info;
  MDB_stat stat;
  mdb_env_info(e.env, &info);
  mdb_env_stat(e.env, &stat);
  return (static_cast<uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
}

// Grows the map (no transaction of the process may be active on the file).
bool Grow(Environment* e) {
  if (e->reader != nullptr) {
    mdb_txn_abort(e->reader);
    e->reader = nullptr;
  }
  size_t now = MapSizeOf(*e);
  if (now >= kLargestMap) return false;
  size_t next = now * 2 > kLargestMap ? kLargestMap : now * 2;
  return mdb_env_set_mapsize(e->env, next) == MDB_SUCCESS;
}

// Begins a transaction, adopting a map that another process has grown.
int BeginTxn(Environment* e, unsigned flags, MDB_txn** txn) {
  int rc = mdb_txn_begin(e->env, nullptr, flags, txn);
  if (rc == MDB_MAP_RESIZED) {
    if (e->reader != nullptr) {
      mdb_txn_abort(e->reader);
      e->reader = nullptr;
    }
    mdb_env_set_mapsize(e->env, 0);
    rc = mdb_txn_begin(e->env, nullptr, flags, txn);
  }
  return rc;
}

// A write transaction of the file's own, after the map was grown when it is more than half
// used.
int BeginWrite(Environment* e, MDB_txn** txn) {
  if (UsedBytes(*e) * 2 > MapSizeOf(*e)) Grow(e);
  return BeginTxn(e, 0, txn);
}

int32_t Damaged(const std::string& path, const std::string& why) {
  return Fail(kDamagedFile, path + ": " + why);
}

// Opens the databases the layout record names and checks them against it.
int32_t LoadDatabases(Environment* e) {
  MDB_txn* txn = nullptr;
  int rc = BeginTxn(e, MDB_RDONLY, &txn);
  if (rc != MDB_SUCCESS) return e->Error(rc, "cannot be read");
  auto fail = [&](int32_t result) {
    mdb_txn_abort(txn);
    return result;
  };
  rc = mdb_dbi_open(txn, "meta", 0, &e->meta);
  if (rc == MDB_NOTFOUND)
    return fail(Damaged(e->path, "not a BTRIEVE file (it has no layout record)"));
  if (rc != MDB_SUCCESS) return fail(e->Error(rc, "cannot be read"));
  MDB_val key{6, const_cast<char*>("layout")}, value;
  rc = mdb_get(txn, e->meta, &key, &value);
  if (rc == MDB_NOTFOUND)
    return fail(Damaged(e->path, "not a BTRIEVE file (it has no layout record)"));
  if (rc != MDB_SUCCESS) return fail(e->Error(rc, "cannot be read"));
  std::string bytes(static_cast<const char*>(value.mv_data), value.mv_size);
  std::string problem = DecodeLayout(bytes, &e->definition, &e->version);
  if (!problem.empty()) return fail(Damaged(e->path, problem));
  MDB_val nextKey{4, const_cast<char*>("next")};
  rc = mdb_get(txn, e->meta, &nextKey, &value);
  if (rc != MDB_SUCCESS || value.mv_size != 4) {
    return fail(Damaged(e->path, "the file has no record counter"));
  }

  for (const char* name : {"records", "memos"}) {
    MDB_dbi* dbi = std::strcmp(name, "records") == 0 ? &e->records : &e->memos;
    rc = mdb_dbi_open(txn, name, 0, dbi);
    if (rc == MDB_NOTFOUND) {
      return fail(Damaged(e->path, std::string("the database \"") + name + "\" is missing"));
    }
    if (rc != MDB_SUCCESS) return fail(e->Error(rc, "cannot be read"));
  }
  const kit::FileDefinition& d = e->definition;
  e->keys.assign(d.keys.size(), 0);
  e->codecs.assign(d.keys.size(), KeyCodec());
  e->keyUsable.assign(d.keys.size(), false);
  for (size_t k = 0; k < d.keys.size(); ++k) {
    std::string name = KeyDatabaseName(k);
    rc = mdb_dbi_open(txn, name.c_str(), 0, &e->keys[k]);
    if (rc == MDB_NOTFOUND) {
      return fail(Damaged(e->path, "the layout record names key " + std::to_string(k + 1) +
                                       ", whose database is missing"));
    }
    if (rc != MDB_SUCCESS) return fail(e->Error(rc, "cannot be read"));
    unsigned flags = 0;
    mdb_dbi_flags(txn, e->keys[k], &flags);
    bool dup = (d.keys[k].flags & kKeyDup) != 0 || d.keys[k].dynamic();
    if (((flags & MDB_DUPSORT) != 0) != dup) {
      return fail(Damaged(e->path, "key " + std::to_string(k + 1) +
                                       " is kept differently from what the layout record says"));
    }
    if (d.keys[k].dynamic()) continue;
    if (!e->codecs[k].Define(d.fields, d.keys[k].components, d.keys[k].flags)) {
      return fail(Damaged(e->path, "the layout record has a key on a field that is not there"));
    }
    if (e->codecs[k].width() > static_cast<uint32_t>(mdb_env_get_maxkeysize(e->env))) {
      return fail(Damaged(e->path, "key " + std::to_string(k + 1) +
                                       " of the layout record is longer than LMDB keeps"));
    }
    e->keyUsable[k] = true;
  }
  // The first and the last record must have the layout's size.
  MDB_cursor* cursor = nullptr;
  rc = mdb_cursor_open(txn, e->records, &cursor);
  if (rc != MDB_SUCCESS) return fail(e->Error(rc, "cannot be read"));
  for (MDB_cursor_op op : {MDB_FIRST, MDB_LAST}) {
    MDB_val k, v;
    rc = mdb_cursor_get(cursor, &k, &v, op);
    if (rc == MDB_NOTFOUND) break;
    if (rc != MDB_SUCCESS) {
      mdb_cursor_close(cursor);
      return fail(e->Error(rc, "cannot be read"));
    }
    if (k.mv_size != 4 || v.mv_size != d.recordSize) {
      mdb_cursor_close(cursor);
      return fail(Damaged(e->path, "its records disagree with the record size " +
                                       std::to_string(d.recordSize) + " of its layout record"));
    }
  }
  mdb_cursor_close(cursor);
  rc = mdb_txn_commit(txn);  // keeps the database handles
  if (rc != MDB_SUCCESS) return e->Error(rc, "cannot be read");
  return kErrNone;
}

#ifdef _WIN32
// The Windows build's LMDB keeps the data file as long as its map (32 MiB and more) while the
// file is open. When the last environment of the file in any process has closed, the file is cut
// back to its pages: LMDB writes nothing past its last page, and the next open makes the file
// as long as its map again. That no process has an environment of the file open is known from
// LMDB's lock file, on whose first byte every open environment holds a shared lock: the cut
// takes it exclusively for its time, so an environment being opened meanwhile waits, and no
// file is cut while anyone has it open.
void TrimToPages(const std::string& path) {
  HANDLE lock = ::CreateFileA(LockPathFor(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return;
  if (!::LockFile(lock, 0, 0, 1, 0)) {
    ::CloseHandle(lock);
    return;
  }
  uint64_t bytes = 0;
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) == MDB_SUCCESS) {
    // The lock file is held: LMDB is told to leave it alone.
    if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOLOCK | MDB_NOTLS, 0644) ==
        MDB_SUCCESS) {
      MDB_envinfo info;
      MDB_stat stat;
      if (mdb_env_info(env, &info) == MDB_SUCCESS && mdb_env_stat(env, &stat) == MDB_SUCCESS) {
        bytes = (static_cast<uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
      }
    }
    mdb_env_close(env);
  }
  if (bytes > 0) {
    HANDLE data = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size, end;
    end.QuadPart = static_cast<LONGLONG>(bytes);
    if (data != INVALID_HANDLE_VALUE && ::GetFileSizeEx(data, &size) &&
        size.QuadPart > end.QuadPart && ::SetFilePointerEx(data, end, nullptr, FILE_BEGIN)) {
      ::SetEndOfFile(data);
    }
    if (data != INVALID_HANDLE_VALUE) ::CloseHandle(data);
  }
  ::UnlockFile(lock, 0, 0, 1, 0);
  ::CloseHandle(lock);
}
#endif

void CloseEnvironment(Environment* e) {
  if (e->batch) mdb_txn_commit(e->batch);
  if (e->frame) mdb_txn_abort(e->frame);
  if (e->reader) mdb_txn_abort(e->reader);
  e->batch = e->frame = e->reader = nullptr;
  if (e->env) mdb_env_close(e->env);
  e->env = nullptr;
#ifdef _WIN32
  if (!e->readOnly) TrimToPages(e->path);
#endif
  delete e;
}

}  // namespace

int32_t Fail(int32_t driverCode, const std::string& message) {
  SetFileError(driverCode, message);
  return kErrFileSystem;
}

std::string LockPathFor(const std::string& path) { return path + "-lock"; }

std::string IdBytes(uint32_t id) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((id >> (8 * (3 - i))) & 0xFF);
  return b;
}

uint32_t IdFrom(const void* bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string MemoKey(uint32_t id, uint32_t memoNumber) {
  return IdBytes(id) + static_cast<char>(memoNumber & 0xFF);
}

int32_t Environment::Error(int rc, const std::string& what) const {
  lastRc = rc;
  if (rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND || rc == MDB_INVALID ||
      rc == MDB_INCOMPATIBLE || rc == MDB_BAD_VALSIZE) {
    return Damaged(path, std::string("is damaged (") + mdb_strerror(rc) + ")");
  }
  if (rc == MDB_MAP_FULL)
    return Fail(kFileFull, path + ": the file is full (" + mdb_strerror(rc) + ")");
  if (rc == EACCES || rc == EROFS || rc == EPERM) return kErrAccessDenied;
  return Fail(kStoreFailure, path + ": " + what + ": " + mdb_strerror(rc));
}

int32_t Environment::Read(const std::function<int32_t(MDB_txn*)>& body) {
  if (frame != nullptr) return body(frame);
  if (batch != nullptr) return body(batch);
  int rc = MDB_SUCCESS;
  if (reader != nullptr) {
    rc = mdb_txn_renew(reader);
    if (rc != MDB_SUCCESS) {
      mdb_txn_abort(reader);
      reader = nullptr;
    }
  }
  if (reader == nullptr) {
    rc = BeginTxn(this, MDB_RDONLY, &reader);
    if (rc != MDB_SUCCESS) {
      reader = nullptr;
      return Error(rc, "cannot be read");
    }
  }
  int32_t result = body(reader);
  if (reader != nullptr) mdb_txn_reset(reader);
  return result;
}

int32_t Environment::Write(bool append, const std::function<int32_t(MDB_txn*)>& body) {
  if (readOnly) return kErrAccessDenied;
  if (frame != nullptr) {
    lastRc = 0;
    int32_t result = body(frame);
    // A failed LMDB write leaves the transaction unusable: the frame can only roll back.
    if (result != kErrNone && lastRc != 0) frameFailed = true;
    return result;
  }
  if (append) {
    if (batch == nullptr) {
      int rc = BeginWrite(this, &batch);
      if (rc != MDB_SUCCESS) {
        batch = nullptr;
        return Error(rc, "cannot be written");
      }
      batchRows = 0;
    }
    lastRc = 0;
    int32_t result = body(batch);
    if (result == kErrNone) return kErrNone;
    // A write that was refused (a duplicate) wrote nothing and the batch goes on; one that
    // LMDB failed leaves the batch unusable, and the records appended since its last commit
    // are lost with it.
    if (lastRc != 0) {
      mdb_txn_abort(batch);
      batch = nullptr;
    }
    return result;
  }
  int32_t committed = CommitBatch();
  if (committed != kErrNone) return committed;
  for (int attempt = 0;; ++attempt) {
    MDB_txn* txn = nullptr;
    int rc = BeginWrite(this, &txn);
    if (rc != MDB_SUCCESS) return Error(rc, "cannot be written");
    lastRc = 0;
    int32_t result = body(txn);
    if (result != kErrNone) {
      mdb_txn_abort(txn);
      if (lastRc == MDB_MAP_FULL && attempt < 8 && Grow(this)) continue;
      return result;
    }
    rc = mdb_txn_commit(txn);
    if (rc == MDB_MAP_FULL && attempt < 8 && Grow(this)) continue;
    if (rc != MDB_SUCCESS) return Error(rc, "cannot be written");
    return kErrNone;
  }
}

int32_t Environment::CommitBatch() {
  if (batch == nullptr) return kErrNone;
  MDB_txn* txn = batch;
  batch = nullptr;
  batchRows = 0;
  batchBytes = 0;
  int rc = mdb_txn_commit(txn);
  if (rc != MDB_SUCCESS) return Error(rc, "the appended records cannot be written");
  return kErrNone;
}

void Environment::MakeRoomInBatch(size_t bytes) {
  if (batch == nullptr) return;
  // Keys, page headers and half-filled pages: a record may take several times its bytes.
  batchBytes += (static_cast<uint64_t>(bytes) + 64 * keys.size()) * 4;
  if (UsedBytes(*this) + batchBytes > MapSizeOf(*this) / 2) CommitBatch();
}

int32_t Environment::JoinFrame() {
  if (frame == nullptr) {
    if (readOnly) return kErrAccessDenied;
    int32_t result = CommitBatch();
    if (result != kErrNone) return result;
    int rc = BeginWrite(this, &frame);
    if (rc != MDB_SUCCESS) {
      frame = nullptr;
      return Error(rc, "cannot begin a transaction");
    }
    frameMembers = 0;
    frameFailed = false;
    ++users;  // the frame keeps the file until it ends
  }
  ++frameMembers;
  return kErrNone;
}

int32_t Environment::LeaveFrame(bool commit) {
  if (frame == nullptr || frameMembers <= 0) return kErrNone;
  if (!commit) frameFailed = true;
  if (--frameMembers > 0) return kErrNone;
  MDB_txn* txn = frame;
  frame = nullptr;
  int32_t result = kErrNone;
  if (frameFailed) {
    mdb_txn_abort(txn);
    if (commit)
      result =
          Fail(kStoreFailure, path + ": a write of the transaction failed; it was rolled back");
  } else {
    int rc = mdb_txn_commit(txn);
    if (rc != MDB_SUCCESS) result = Error(rc, "the transaction cannot be committed");
  }
  frameFailed = false;
  ReleaseEnvironment(this);  // the frame's hold; may close the file
  return result;
}

Environment* OpenEnvironmentFor(const std::string& path) {
  struct stat st;
  FileIdentity id;
  if (::stat(path.c_str(), &st) != 0 || !IdentityOf(path, st, &id)) return nullptr;
  auto it = Environments().find(id);
  return it == Environments().end() ? nullptr : it->second;
}

int32_t AcquireEnvironment(const std::string& path, Environment** out) {
  *out = nullptr;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return kErrFileNotFound;
    if (errno == EACCES) return kErrAccessDenied;
    return Fail(kOsFailure, path + ": " + std::strerror(errno));
  }
  FileIdentity id;
  if (!IdentityOf(path, st, &id)) return Fail(kOsFailure, path + ": its identity cannot be read");
  auto it = Environments().find(id);
  if (it != Environments().end()) {
    ++it->second->users;
    *out = it->second;
    return kErrNone;
  }
  if (!S_ISREG(st.st_mode)) return Damaged(path, "not a BTRIEVE file (not a plain file)");
  // LMDB maps the file: pages past its end would fault, so a file shorter than two pages
  // (the meta pages) is refused before LMDB sees it, and one shorter than its pages after.
  long page = PageSize();
  if (st.st_size < 2 * page) return Damaged(path, "not a BTRIEVE file (too short)");

  auto* e = new Environment;
  e->path = path;
  e->device = id.first;
  e->inode = id.second;
  auto fail = [&](int32_t result) {
    if (e->env) mdb_env_close(e->env);
    delete e;
    return result;
  };
  int rc = mdb_env_create(&e->env);
  if (rc != MDB_SUCCESS) {
    e->env = nullptr;
    return fail(e->Error(rc, "cannot be opened"));
  }
  // Room for the file to grow to twice its size. The Windows build's LMDB makes the file as
  // long as its map (cmake/windows.cmake), so there the map only has to hold the file: twice
  // would double the file at every open.
#ifdef _WIN32
  const uint64_t room = static_cast<uint64_t>(st.st_size);
#else
  const uint64_t room = static_cast<uint64_t>(st.st_size) * 2;
#endif
  size_t map = kInitialMap;
  while (map < room && map < kLargestMap) map *= 2;
  mdb_env_set_mapsize(e->env, map);
  mdb_env_set_maxdbs(e->env, kMaxDatabases);
  e->readOnly = ::access(path.c_str(), W_OK) != 0;
  unsigned flags = MDB_NOSUBDIR | MDB_NOTLS | (e->readOnly ? MDB_RDONLY : 0);
  rc = mdb_env_open(e->env, path.c_str(), flags, 0644);
  if (rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH) {
    return fail(Damaged(path,
                        "not a BTRIEVE file (not an LMDB environment of this build's "
                        "word size)"));
  }
  if (rc == EACCES && !e->readOnly) {
    // The lock file cannot be written: such a file is read only.
    mdb_env_close(e->env);
    e->env = nullptr;
    rc = mdb_env_create(&e->env);
    if (rc == MDB_SUCCESS) {
      mdb_env_set_mapsize(e->env, map);
      mdb_env_set_maxdbs(e->env, kMaxDatabases);
      e->readOnly = true;
      rc = mdb_env_open(e->env, path.c_str(), flags | MDB_RDONLY, 0644);
    }
  }
  if (rc != MDB_SUCCESS) return fail(e->Error(rc, "cannot be opened"));
  // The pages of the last commit first, the file's length after them: another process may
  // commit between the stat above and the open, and its commit's pages are written before its
  // meta page, so a length taken after the meta was read holds them all unless the file was
  // cut short. The Windows build's LMDB makes the file as long as its map when it opens it,
  // so there only the length from before the open tells.
  uint64_t used = UsedBytes(*e);
  uint64_t length = static_cast<uint64_t>(st.st_size);
#ifndef _WIN32
  struct stat now;
  mdb_filehandle_t dataFd = -1;
  if (mdb_env_get_fd(e->env, &dataFd) == MDB_SUCCESS && ::fstat(dataFd, &now) == 0) {
    length = static_cast<uint64_t>(now.st_size);
  }
#endif
  if (used > length) {
    return fail(Damaged(path, "the file is shorter than its pages (cut short at " +
                                  std::to_string(length) + " bytes)"));
  }
  // Reader slots of processes that were killed would keep old pages from being reused.
  int dead = 0;
  mdb_reader_check(e->env, &dead);
  int32_t result = LoadDatabases(e);
  if (result != kErrNone) return fail(result);
  e->users = 1;
  Environments()[{e->device, e->inode}] = e;
  *out = e;
  return kErrNone;
}

void ReleaseEnvironment(Environment* e) {
  if (e == nullptr || --e->users > 0) return;
  // The last open went: what it appended is committed.
  e->CommitBatch();
  Environments().erase({e->device, e->inode});
  CloseEnvironment(e);
}

void CloseAllEnvironments() {
  EnvironmentTable& table = Environments();
  for (auto& [id, e] : table) CloseEnvironment(e);
  table.clear();
}

int32_t CreateFile(const std::string& path, const kit::FileDefinition& definition) {
  std::remove(path.c_str());
  std::remove(LockPathFor(path).c_str());
  MDB_env* env = nullptr;
  Environment scratch;  // for its error texts
  scratch.path = path;
  int rc = mdb_env_create(&env);
  if (rc != MDB_SUCCESS) return scratch.Error(rc, "cannot be made");
  mdb_env_set_mapsize(env, kInitialMap);
  mdb_env_set_maxdbs(env, kMaxDatabases);
  rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644);
  MDB_txn* txn = nullptr;
  if (rc == MDB_SUCCESS) rc = mdb_txn_begin(env, nullptr, 0, &txn);
  auto fail = [&](int code) {
    if (txn) mdb_txn_abort(txn);
    mdb_env_close(env);
    std::remove(path.c_str());
    std::remove(LockPathFor(path).c_str());
    if (code == ENOENT) return static_cast<int32_t>(kErrPathNotFound);
    return scratch.Error(code, "cannot be made");
  };
  if (rc != MDB_SUCCESS) return fail(rc);
  MDB_dbi dbi;
  for (const char* name : {"meta", "records", "memos"}) {
    rc = mdb_dbi_open(txn, name, MDB_CREATE, &dbi);
    if (rc != MDB_SUCCESS) return fail(rc);
    if (std::strcmp(name, "meta") != 0) continue;
    std::string layout = EncodeLayout(definition);
    MDB_val key{6, const_cast<char*>("layout")}, value{layout.size(), layout.data()};
    rc = mdb_put(txn, dbi, &key, &value, 0);
    if (rc != MDB_SUCCESS) return fail(rc);
    uint8_t next[4] = {1, 0, 0, 0};
    MDB_val nextKey{4, const_cast<char*>("next")}, nextValue{4, next};
    rc = mdb_put(txn, dbi, &nextKey, &nextValue, 0);
    if (rc != MDB_SUCCESS) return fail(rc);
  }
  for (size_t k = 0; k < definition.keys.size(); ++k) {
    const kit::KeyDefinition& key = definition.keys[k];
    unsigned flags = MDB_CREATE;
    if ((key.flags & kKeyDup) != 0 || key.dynamic()) flags |= MDB_DUPSORT | MDB_DUPFIXED;
    rc = mdb_dbi_open(txn, KeyDatabaseName(k).c_str(), flags, &dbi);
    if (rc != MDB_SUCCESS) return fail(rc);
  }
  rc = mdb_txn_commit(txn);
  txn = nullptr;
  if (rc != MDB_SUCCESS) return fail(rc);
  mdb_env_close(env);
#ifdef _WIN32
  TrimToPages(path);
#endif
  return kErrNone;
}

}  // namespace host::btrieve
