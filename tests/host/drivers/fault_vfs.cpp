/*
 * Places a thin layer between one loaded library's SQLite and its real VFS, so that chosen writes,
 * syncs and opens can be refused. Install finds the real VFS, copies it into gShim with the calls
 * replaced, and registers the copy as the default. Open then gives each file a wrapper whose
 * methods forward to the real file, and Write, Sync and Open ask gFaults first. A connection
 * opened before Install keeps the VFS it started with, so Install has to come before the opens
 * under test.
 */
#include "tests/host/drivers/fault_vfs.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "drivers/driver_library_cache.h"

namespace spxtest {
namespace {

// The driver's own SQLite, reached through the loaded driver library.
struct DriverSqlite {
  decltype(&sqlite3_vfs_find) vfsFind = nullptr;
  decltype(&sqlite3_vfs_register) vfsRegister = nullptr;
};

FaultVfs gFaults;
// Null until Install has found the default VFS; the forwarding functions below use it without a
// check.
sqlite3_vfs* gReal = nullptr;
// Static because SQLite keeps the pointer it is given at registration and does not copy the
// struct.
sqlite3_vfs gShim;

struct ShimFile {
  // Must stay the first member: SQLite passes a sqlite3_file*, which Real casts back to the whole
  // struct.
  sqlite3_file base;
  sqlite3_file* real;  // follows this struct in the same allocation
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int Close(sqlite3_file* f) {
  sqlite3_file* r = Real(f);
  return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return Real(f)->pMethods->xRead(Real(f), buffer, amount, offset);
}
int Write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  // Refused before the real call, so a failed write leaves none of its bytes in the file.
  if (gFaults.Fails(Fault::kWrite)) return SQLITE_FULL;
  return Real(f)->pMethods->xWrite(Real(f), buffer, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  if (gFaults.Fails(Fault::kSync)) return SQLITE_IOERR_FSYNC;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  sqlite3_file* r = Real(f);
  // kMethods always claims version 3, so a real file of version 1, which has no shared memory
  // methods, has to be turned away here.
  if (r->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return r->pMethods->xShmMap(r, page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) {
  return Real(f)->pMethods->xShmUnmap(Real(f), remove);
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  sqlite3_file* r = Real(f);
  // A null pointer with SQLITE_OK tells SQLite that no mapped page is available, and it reads
  // through xRead instead.
  if (r->pMethods->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return r->pMethods->xFetch(r, offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  sqlite3_file* r = Real(f);
  if (r->pMethods->iVersion < 3) return SQLITE_OK;
  return r->pMethods->xUnfetch(r, offset, p);
}

const sqlite3_io_methods kMethods = {
    3,         Close,       Read,     Write,           Truncate,  Sync,
    FileSize,  Lock,        Unlock,   CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch,
    Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  shim->base.pMethods = nullptr;
  // The real file's bytes begin right after the wrapper, in the room that Install adds to
  // szOsFile.
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  // pMethods is still null here, so SQLite does not call xClose on a file that was never opened.
  if (gFaults.Fails(Fault::kOpen)) return SQLITE_CANTOPEN;
  int rc = gReal->xOpen(gReal, name, shim->real, flags, outFlags);
  // Follows the real file's pMethods and not rc: SQLite calls xClose even after a failed open if
  // the methods are set, and the real file needs that call.
  if (shim->real->pMethods != nullptr) shim->base.pMethods = &kMethods;
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) {
  return gReal->xDelete(gReal, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return gReal->xAccess(gReal, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return gReal->xFullPathname(gReal, name, n, out);
}
int Randomness(sqlite3_vfs*, int n, char* out) { return gReal->xRandomness(gReal, n, out); }
int Sleep(sqlite3_vfs*, int micro) { return gReal->xSleep(gReal, micro); }
int CurrentTime(sqlite3_vfs*, double* out) { return gReal->xCurrentTime(gReal, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) {
  return gReal->xGetLastError ? gReal->xGetLastError(gReal, n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return gReal->xCurrentTimeInt64(gReal, out);
}

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kWrite:
      return "write";
    case Fault::kSync:
      return "sync";
    case Fault::kOpen:
      return "open";
  }
  return "?";
}

FaultVfs* FaultVfs::Install() {
  if (gReal != nullptr) return &gFaults;
  if (dynfile::LoadDriverRecord("V60spxX.dll") == nullptr) return nullptr;
  std::string path = std::string(DYNFILE_BINARY_DIR) + "/lib/drivers/libV60spxX.so";
  // RTLD_NOLOAD gives a handle only to a library already in the process, so a second copy with its
  // own VFS list is never brought in.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  DriverSqlite sqlite;
  sqlite.vfsFind = reinterpret_cast<decltype(&sqlite3_vfs_find)>(dlsym(library, "sqlite3_vfs_find"));
  sqlite.vfsRegister =
      reinterpret_cast<decltype(&sqlite3_vfs_register)>(dlsym(library, "sqlite3_vfs_register"));
  dlclose(library);  // the driver stays loaded: the run-time holds it
  if (sqlite.vfsFind == nullptr || sqlite.vfsRegister == nullptr) return nullptr;
  // Null as the name asks for the default VFS. After registration that is the shim itself, which
  // is why a repeated call returns early above.
  sqlite3_vfs* real = sqlite.vfsFind(nullptr);
  if (real == nullptr) return nullptr;
  gReal = real;
  gShim = *real;
  // SQLite allocates szOsFile bytes for each file, which must hold the wrapper and the real file
  // behind it.
  gShim.szOsFile = static_cast<int>(sizeof(ShimFile)) + real->szOsFile;
  gShim.pNext = nullptr;
  gShim.zName = "dynfile-faults";
  gShim.pAppData = nullptr;
  gShim.xOpen = Open;
  gShim.xDelete = Delete;
  gShim.xAccess = Access;
  gShim.xFullPathname = FullPathname;
  gShim.xRandomness = Randomness;
  gShim.xSleep = Sleep;
  gShim.xCurrentTime = CurrentTime;
  gShim.xGetLastError = GetLastError;
  gShim.xCurrentTimeInt64 = real->iVersion >= 2 ? CurrentTimeInt64 : nullptr;
  // The shim keeps the real VFS's version 3 calls (system call overrides) out: it has none.
  gShim.iVersion = real->iVersion >= 2 ? 2 : 1;
  if (sqlite.vfsRegister(&gShim, 1) != SQLITE_OK) return nullptr;
  return &gFaults;
}

void FaultVfs::Count() {
  std::lock_guard<std::mutex> held(lock_);
  std::memset(counts_, 0, sizeof counts_);
  armed_ = false;
  failed_ = 0;
}

void FaultVfs::Arm(Fault kind, uint32_t n, bool once) {
  // Called before the lock is taken, since Count takes the same non-recursive mutex.
  Count();
  std::lock_guard<std::mutex> held(lock_);
  armed_ = true;
  kind_ = kind;
  at_ = n;
  once_ = once;
}

void FaultVfs::Disarm() {
  std::lock_guard<std::mutex> held(lock_);
  armed_ = false;
}

uint32_t FaultVfs::count(Fault kind) const {
  std::lock_guard<std::mutex> held(lock_);
  return counts_[static_cast<int>(kind)];
}

uint32_t FaultVfs::failed() const {
  std::lock_guard<std::mutex> held(lock_);
  return failed_;
}

bool FaultVfs::Fails(Fault kind) {
  std::lock_guard<std::mutex> held(lock_);
  // Counted before any decision, so operations of other kinds, refused ones and those while
  // disarmed count too. With Arm(kWrite, 3), writes 1 and 2 pass and 3, 4 and 5 fail: count is 5
  // and failed is 3. With once, only write 3 fails.
  uint32_t n = ++counts_[static_cast<int>(kind)];
  if (!armed_ || kind != kind_ || n < at_ || (once_ && n > at_)) return false;
  ++failed_;
  return true;
}

}  // namespace spxtest
