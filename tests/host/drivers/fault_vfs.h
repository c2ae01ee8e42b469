// A VFS shim for fault injection in the SPANDREX driver's SQLite: it becomes the default VFS of
// the SQLite compiled into the driver library (found through the loaded library itself, so the
// shim wraps that copy and no other), passes every call to the real VFS, counts the writes,
// syncs and opens, and when armed fails the n-th operation of one kind and every later one, as
// a full disk does: a write answers SQLITE_FULL, a sync SQLITE_IOERR_FSYNC, an open
// SQLITE_CANTOPEN. The driver writes from a thread of its own at times: the counts are guarded.
#pragma once

#include <cstdint>
#include <mutex>

namespace spxtest {

enum class Fault { kWrite, kSync, kOpen };
inline constexpr Fault kFaults[] = {Fault::kWrite, Fault::kSync, Fault::kOpen};
const char* FaultName(Fault fault);

class FaultVfs {
 public:
  // Installs the shim (once; the driver library must be loaded) and gives it. Null when the
  // driver's SQLite cannot be found, which fails the calling test.
  static FaultVfs* Install();

  // Counts from zero again and fails nothing.
  void Count();
  // Counts from zero again; the n-th operation of the kind (1-based) and every later one fail,
  // or with once the n-th alone (a passing fault: the disk has room again after it).
  void Arm(Fault kind, uint32_t n, bool once = false);
  // Fails nothing more (the counts go on).
  void Disarm();

  // Operations of the kind since the last Count or Arm.
  uint32_t count(Fault kind) const;
  // Operations refused since the last Count or Arm.
  uint32_t failed() const;

  // Called by the shim for each operation: true when it is to fail.
  bool Fails(Fault kind);

 private:
  mutable std::mutex lock_;
  uint32_t counts_[3] = {};
  bool armed_ = false;
  Fault kind_ = Fault::kWrite;
  uint32_t at_ = 0;
  bool once_ = false;
  uint32_t failed_ = 0;
};

}  // namespace spxtest
