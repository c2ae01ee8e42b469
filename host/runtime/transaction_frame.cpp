// The run-time's transaction frame: one at a time, over the files named when it begins. The
// frame only keeps the list of its files and their drivers; each driver keeps its own part of
// the transaction (a driver may end its store's transaction only with the last of its files).
//
// The driver is remembered with the file at BEGIN, so that a file closed inside the frame (its
// block no longer points at a driver) still has its part committed or rolled back.
#include <cstdint>
#include <vector>

#include "host/runtime/file_driver.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace {

struct Member {
  FileBlock* file;
  host::FileDriver* driver;
};

struct Frame {
  bool open = false;
  std::vector<Member> members;
};

Frame& TheFrame() {
  static auto* frame = new Frame;
  return *frame;
}

// Rolls back every member from `from` on; the first failure's code, or kErrNone.
int32_t RollBackFrom(const std::vector<Member>& members, size_t from) {
  int32_t first = kErrNone;
  for (size_t i = from; i < members.size(); ++i) {
    int32_t result = members[i].driver->RollbackTransaction(members[i].file);
    if (first == kErrNone) first = result;
  }
  return first;
}

}  // namespace

extern "C" {

void Vrk$TRANSACTION_BEGIN(uint32_t count, FileBlock* const* files) {
  Frame& frame = TheFrame();
  if (frame.open) {
    Vrk$seterror(kErrTransactionActive);
    return;
  }
  std::vector<Member> members;
  for (uint32_t i = 0; i < count; ++i) {
    FileBlock* file = files ? files[i] : nullptr;
    bool listed = false;
    for (const Member& m : members) listed = listed || m.file == file;
    if (listed) continue;
    host::FileDriver* driver = host::DriverOf(file);
    int32_t result = driver ? driver->BeginTransaction(file) : kErrFileNotOpen;
    if (result != kErrNone) {
      // No frame: the files that joined leave it again. The error is the refusing file's.
      RollBackFrom(members, 0);
      Vrk$seterror(result);
      return;
    }
    members.push_back({file, driver});
  }
  frame.members = std::move(members);
  frame.open = true;
  Vrk$seterror(kErrNone);
}

void Vrk$TRANSACTION_COMMIT() {
  Frame& frame = TheFrame();
  if (!frame.open) {
    Vrk$seterror(kErrNoTransaction);
    return;
  }
  std::vector<Member> members = std::move(frame.members);
  frame.members.clear();
  frame.open = false;
  for (size_t i = 0; i < members.size(); ++i) {
    int32_t result = members[i].driver->CommitTransaction(members[i].file);
    if (result != kErrNone) {
      RollBackFrom(members, i + 1);
      Vrk$seterror(result);
      return;
    }
  }
  Vrk$seterror(kErrNone);
}

void Vrk$TRANSACTION_ROLLBACK() {
  Frame& frame = TheFrame();
  if (!frame.open) {
    Vrk$seterror(kErrNoTransaction);
    return;
  }
  std::vector<Member> members = std::move(frame.members);
  frame.members.clear();
  frame.open = false;
  Vrk$seterror(RollBackFrom(members, 0));
}

int32_t Vrk$TRANSACTION_ACTIVE() { return TheFrame().open ? 1 : 0; }

}  // extern "C"
