// SPANDREX under faults: a load, a conversion in place and a conversion to a new name, run once
// to count their writes, syncs and opens, and then once for every n up to that count with the
// n-th operation of the kind and every later one failing (a disk that fills up, a sync or an
// open that fails). After each run the fault is gone and the files are checked: a job either
// reports an error, and then the old file is as it was (conversion) or holds exactly the
// records that were reported added (load); or it reports success, and then its result is
// complete. Every file opens afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convert/convert_file_structure.h"
#include "host/runtime/messages.h"
#include "host/runtime/os_paths.h"
#include "runtime/file_statements.h"
#include "runtime/queues.h"
#include "tests/host/drivers/fault_vfs.h"
#include "tests/support/runtime_test.h"

namespace {

using spxtest::Fault;
using spxtest::FaultVfs;
using testsupport::DynFilePtr;
using testsupport::NewDynFile;
using testsupport::Pop;
using testsupport::Push;

const char kOld[] =
    "Item FILE,PRE(OLD),DRIVER('SPANDREX'),CREATE\r\n"
    "ById      KEY(OLD:Id),PRIMARY\r\n"
    "ByName    KEY(OLD:Name),DUP,NOCASE\r\n"
    "Notes     MEMO(40)\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Name        STRING(20)\r\n"
    "Price       DECIMAL(7,2)\r\n"
    "          END\r\n"
    "        END\r\n";

const char kNew[] =
    "Item FILE,PRE(NEW),DRIVER('SPANDREX'),CREATE\r\n"
    "ById      KEY(NEW:Id),PRIMARY\r\n"
    "ByTotal   KEY(-NEW:Total,NEW:Id),DUP\r\n"
    "Notes     MEMO(40)\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Name        STRING(24)\r\n"
    "Total       DECIMAL(9,2)\r\n"
    "          END\r\n"
    "        END\r\n";

// The new structure without the memo: a file that the conversion fills with its rows grouped.
const char kNewPlain[] =
    "Item FILE,PRE(NEW),DRIVER('SPANDREX'),CREATE\r\n"
    "ById      KEY(NEW:Id),PRIMARY\r\n"
    "ByTotal   KEY(-NEW:Total,NEW:Id),DUP\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Name        STRING(24)\r\n"
    "Total       DECIMAL(9,2)\r\n"
    "          END\r\n"
    "        END\r\n";

constexpr int kRecords = 20;

class SpandrexFaults : public testsupport::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    faults_ = FaultVfs::Install();
    ASSERT_NE(faults_, nullptr) << "the fault shim could not reach the driver's SQLite";
    char pattern[] = "/tmp/spandrex-faults-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (faults_) faults_->Count();
    std::filesystem::remove_all(dir_);
    host::ClearMessageLog();
    Vrk$clearerror();
    RuntimeTest::TearDown();
  }

  std::string Runtime(const std::string& name) const {
    return host::ToRuntimePath(dir_ + "/" + name);
  }
  void Clean() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::filesystem::remove_all(entry.path());
    }
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("$$", 0) == 0) names.push_back(name);
    }
    return names;
  }

  static DynFilePtr Definition(const char* text, const std::string& name) {
    DynFilePtr f = NewDynFile();
    Push("");
    Push("");
    Push(name);
    Push(text);
    f->LoadDefinitionText(0, 0, 0);
    EXPECT_TRUE(f->Ready());
    return f;
  }
  static void Set(dynfile::DynFile* f, const char* label, const std::string& value) {
    Push(label);
    int32_t n = f->FieldNumber();
    ASSERT_NE(n, 0) << label;
    Push(value);
    f->SetField(n, 0);
  }
  static std::string Get(dynfile::DynFile* f, const char* label) {
    Push(label);
    int32_t n = f->FieldNumber();
    EXPECT_NE(n, 0) << label;
    f->GetField(n, 0, nullptr);
    std::string value = Pop();
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }
  static std::string Name(int id) { return "item " + std::to_string(id); }

  // Adds the records 1..kRecords to an existing file; answers the ids reported added, and
  // whether any statement reported an error.
  std::set<int> Load(const std::string& name, bool* failed) {
    std::set<int> added;
    *failed = false;
    DynFilePtr f = Definition(kOld, Runtime(name));
    FileBlock* b = f->FileBlockOf();
    Vrk$clearerror();
    Vrk$FILE_OPEN(b, kAccessReadWriteShared);
    if (Vrk$ERRORCODE() != 0) {
      *failed = true;
      return added;
    }
    for (int id = 1; id <= kRecords; ++id) {
      Set(f.get(), "Id", std::to_string(id));
      Set(f.get(), "Name", Name(id));
      Set(f.get(), "Price", std::to_string(id) + ".25");
      Push("note " + std::to_string(id));
      f->SetMemo(1);
      Vrk$clearerror();
      Vrk$FILE_ADD(b);
      if (Vrk$ERRORCODE() == 0) {
        added.insert(id);
      } else {
        *failed = true;
      }
    }
    Vrk$clearerror();
    Vrk$FILE_CLOSE(b);
    if (Vrk$ERRORCODE() != 0) *failed = true;
    Vrk$clearerror();
    return added;
  }

  void Create(const std::string& name) {
    DynFilePtr f = Definition(kOld, Runtime(name));
    Vrk$clearerror();
    Vrk$FILE_CREATE(f->FileBlockOf());
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
  }

  // The records of a file as "id|name|price or total|memo", in key 1 order; opened says
  // whether the file could be opened and read to its end.
  std::vector<std::string> Records(const char* definition, const std::string& name,
                                   const char* third, bool* opened) {
    std::vector<std::string> lines;
    DynFilePtr f = Definition(definition, Runtime(name));
    FileBlock* b = f->FileBlockOf();
    Vrk$clearerror();
    Vrk$FILE_OPEN(b, kAccessRead | kShareDenyNone);
    *opened = Vrk$ERRORCODE() == 0;
    if (!*opened) {
      Vrk$clearerror();
      return lines;
    }
    f->SetByKey(1);
    bool memos = std::strstr(definition, "MEMO(") != nullptr;
    for (;;) {
      Vrk$FILE_NEXT(b);
      if (Vrk$ERRORCODE() != 0) break;
      std::string memo;
      if (memos) {
        f->GetMemo(1);
        memo = Pop();
      }
      while (!memo.empty() && memo.back() == ' ') memo.pop_back();
      lines.push_back(Get(f.get(), "Id") + "|" + Get(f.get(), "Name") + "|" +
                      Get(f.get(), third) + "|" + memo);
    }
    *opened = Vrk$ERRORCODE() == kErrRecordNotAvailable;
    Vrk$clearerror();
    Vrk$FILE_CLOSE(b);
    Vrk$clearerror();
    return lines;
  }

  static std::vector<std::string> Expected(const std::set<int>& ids, bool memos = true) {
    std::vector<std::string> lines;
    for (int id : ids) {
      lines.push_back(std::to_string(id) + "|" + Name(id) + "|" + std::to_string(id) + ".25|" +
                      (memos ? "note " + std::to_string(id) : ""));
    }
    return lines;
  }
  static std::set<int> All() {
    std::set<int> ids;
    for (int id = 1; id <= kRecords; ++id) ids.insert(id);
    return ids;
  }

  // Converts old into the new structure under newName (the same name converts in place).
  bool Convert(const std::string& oldName, const std::string& newName,
               const char* newDefinition = kNew) {
    DynFilePtr target = Definition(newDefinition, Runtime(newName));
    QueueBlock* queue = Vrk$NEWqueue(kAssignTextSize);
    char entry[kAssignTextSize];
    std::memset(entry, ' ', sizeof entry);
    const char assign[] = "Total = OLD:Price";
    std::memcpy(entry, assign, sizeof assign - 1);
    Vrk$ADDqueue(queue, entry);
    std::string old = Runtime(oldName);
    Vrk$clearerror();
    CONVERTFILESTRUCTURE(target->FileBlockOf(), queue, old.data(),
                         static_cast<uint32_t>(old.size()), nullptr, 0, nullptr, 0, 0, 1);
    bool failed = Vrk$ERRORCODE() != 0;
    lastMessage_ = dynfile::LastConversionReport().message;
    Vrk$DISPOSEqueue(queue);
    Vrk$clearerror();
    host::ClearMessageLog();
    return failed;
  }

  // Runs job once counting, then for every n up to its count of each kind with the fault
  // armed at n; check(kind, n, failed) judges each run.
  template <typename Prepare, typename Job, typename Check>
  void ForEveryFault(Prepare prepare, Job job, Check check) {
    for (Fault kind : spxtest::kFaults) {
      Clean();
      prepare();
      faults_->Count();
      bool failed = job();
      uint32_t total = faults_->count(kind);
      ASSERT_FALSE(failed) << "the job fails without a fault";
      check(kind, 0u, failed);
      for (uint32_t n = 1; n <= total; ++n) {
        Clean();
        prepare();
        faults_->Arm(kind, n);
        failed = job();
        faults_->Disarm();
        SCOPED_TRACE(std::string("failing ") + spxtest::FaultName(kind) + " " +
                     std::to_string(n) + " of " + std::to_string(total));
        check(kind, n, failed);
        if (HasFatalFailure() || HasFailure()) return;  // one broken path is enough to show
      }
    }
  }

  FaultVfs* faults_ = nullptr;
  std::string dir_;
  std::string lastMessage_;  // the message of the last conversion that failed

  // A conversion to a new name under every fault: the old file stays as it was; a failed
  // conversion removes the new file, unless opens fail (the file then cannot be told from
  // another one and stays); a successful one holds every record in the new structure.
  void ConvertsToANewNameUnderEveryFault(const char* newDefinition, bool memos) {
    ForEveryFault(
        [&] {
          Create("old.spx");
          bool failed = false;
          ASSERT_EQ(Load("old.spx", &failed), All());
        },
        [&] { return Convert("old.spx", "new.spx", newDefinition); },
        [&](Fault kind, uint32_t, bool failed) {
          bool opened = false;
          if (failed && kind == Fault::kWrite) {
            EXPECT_NE(lastMessage_.find("disk is full"), std::string::npos) << lastMessage_;
          }
          EXPECT_EQ(Records(kOld, "old.spx", "Price", &opened), Expected(All()));
          EXPECT_TRUE(opened);
          if (failed && kind != Fault::kOpen) {
            EXPECT_FALSE(std::filesystem::exists(dir_ + "/new.spx"));
          } else if (!failed) {
            EXPECT_EQ(Records(newDefinition, "new.spx", "Total", &opened), Expected(All(), memos));
            EXPECT_TRUE(opened);
          }
          EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        });
  }
};

TEST_F(SpandrexFaults, ALoadKeepsExactlyTheRecordsReportedAdded) {
  std::set<int> added;
  ForEveryFault([&] { Create("load.spx"); },
                [&] {
                  bool failed = false;
                  added = Load("load.spx", &failed);
                  return failed;
                },
                [&](Fault, uint32_t, bool failed) {
                  bool opened = false;
                  std::vector<std::string> records = Records(kOld, "load.spx", "Price", &opened);
                  EXPECT_TRUE(opened);
                  EXPECT_EQ(records, Expected(added));
                  if (!failed) {
                    EXPECT_EQ(added, All());
                  }
                });
}

TEST_F(SpandrexFaults, AConversionToANewNameLeavesTheOldFileAsItWas) {
  ConvertsToANewNameUnderEveryFault(kNew, true);
}

// The same into a structure without memos, whose rows wait in groups on their way in.
TEST_F(SpandrexFaults, AConversionWithGroupedRowsLeavesTheOldFileAsItWas) {
  ConvertsToANewNameUnderEveryFault(kNewPlain, false);
}

TEST_F(SpandrexFaults, AConversionInPlaceFailsWithTheOldFileInItsPlace) {
  ForEveryFault(
      [&] {
        Create("item.spx");
        bool failed = false;
        ASSERT_EQ(Load("item.spx", &failed), All());
      },
      [&] { return Convert("item.spx", "item.spx"); },
      [&](Fault kind, uint32_t, bool failed) {
        bool opened = false;
        // The message names the failed write, whichever step met it.
        if (failed && kind == Fault::kWrite) {
          EXPECT_NE(lastMessage_.find("disk is full"), std::string::npos) << lastMessage_;
        }
        if (failed) {
          EXPECT_EQ(Records(kOld, "item.spx", "Price", &opened), Expected(All()));
          EXPECT_TRUE(opened);
        } else {
          EXPECT_EQ(Records(kNew, "item.spx", "Total", &opened), Expected(All()));
          EXPECT_TRUE(opened);
          EXPECT_EQ(Records(kOld, "$0tem.spx", "Price", &opened), Expected(All()));
          EXPECT_TRUE(opened);
        }
        // The temporary file goes on a full disk too; while opens fail it cannot be told
        // from another file and stays.
        if (kind != Fault::kOpen) {
          EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        }
      });
}

// A file filled alone, whose full groups of rows and batch commits go to the driver's writer
// thread, under a disk that fills up or a sync that fails (from some point on, or once) at
// points spread over the whole fill:
// a failure is reported (by an APPEND, the BUILD or the CLOSE), never lost on the writer's
// thread, and the file holds whole committed batches of the rows reported appended, in order;
// a fill reported whole holds every row.
TEST_F(SpandrexFaults, AFillWhoseWritesBehindItFailReportsItAndKeepsWholeBatches) {
  constexpr int32_t kRows = 6000;
  constexpr int32_t kBatch = 1000;
  std::string text = kNewPlain;
  text.replace(text.find("DRIVER('SPANDREX')"), 18, "DRIVER('SPANDREX','/BATCH=1000')");
  // Answers the rows reported appended; failed when any statement reported an error.
  auto fill = [&](bool* failed, std::string* message) {
    *failed = false;
    DynFilePtr f = Definition(text.c_str(), Runtime("fill.spx"));
    FileBlock* b = f->FileBlockOf();
    int32_t appended = 0;
    auto check = [&] {
      if (Vrk$ERRORCODE() == 0) return true;
      if (!*failed) {
        Vrk$FILEERRORMSG();
        *message = Pop();
      }
      *failed = true;
      return false;
    };
    Vrk$clearerror();
    Vrk$FILE_CREATE(b);
    if (!check()) return appended;
    Vrk$FILE_OPEN(b, kAccessReadWrite | kShareDenyAll);
    if (!check()) return appended;
    for (int32_t id = 1; id <= kRows; ++id) {
      Set(f.get(), "Id", std::to_string(id));
      Set(f.get(), "Name", Name(id));
      Set(f.get(), "Total", std::to_string(id) + ".25");
      Vrk$FILE_APPEND(b);
      if (!check()) break;
      appended = id;
    }
    Vrk$clearerror();
    Vrk$FILE_BUILD(b);
    check();
    Vrk$clearerror();
    Vrk$FILE_CLOSE(b);
    check();
    Vrk$clearerror();
    return appended;
  };
  bool failed = false;
  std::string message;
  faults_->Count();
  ASSERT_EQ(fill(&failed, &message), kRows);
  ASSERT_FALSE(failed) << message;
  const uint32_t totals[] = {faults_->count(Fault::kWrite), faults_->count(Fault::kSync)};
  for (auto [kind, once] : {std::pair{Fault::kWrite, false}, std::pair{Fault::kWrite, true},
                            std::pair{Fault::kSync, false}, std::pair{Fault::kSync, true}}) {
    uint32_t total = totals[kind == Fault::kWrite ? 0 : 1];
    for (uint32_t step = 1; step <= 12; ++step) {
      uint32_t n = std::max<uint32_t>(1, total * step / 12);
      SCOPED_TRACE(std::string("failing ") + spxtest::FaultName(kind) + " " + std::to_string(n) +
                   " of " + std::to_string(total) + (once ? " alone" : " and all after"));
      Clean();
      faults_->Arm(kind, n, once);
      int32_t appended = fill(&failed, &message);
      faults_->Disarm();
      if (kind == Fault::kWrite && !once) {
        ASSERT_TRUE(failed) << "a failed write was reported as success";
        EXPECT_NE(message.find("disk is full"), std::string::npos) << message;
      }
      // What the file holds: ids 1..m in order, m a whole number of batches.
      DynFilePtr f = Definition(text.c_str(), Runtime("fill.spx"));
      FileBlock* b = f->FileBlockOf();
      Vrk$clearerror();
      Vrk$FILE_OPEN(b, kAccessRead | kShareDenyNone);
      if (Vrk$ERRORCODE() != 0) {
        // The fill failed before the file held a table: nothing was kept, nothing is lost.
        Vrk$clearerror();
        continue;
      }
      Vrk$FILE_SET(b);
      int32_t held = 0;
      for (;;) {
        Vrk$FILE_NEXT(b);
        if (Vrk$ERRORCODE() != 0) break;
        ++held;
        ASSERT_EQ(Get(f.get(), "Id"), std::to_string(held));
        ASSERT_EQ(Get(f.get(), "Name"), Name(held));
      }
      EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
      Vrk$clearerror();
      Vrk$FILE_CLOSE(b);
      Vrk$clearerror();
      if (failed) {
        EXPECT_EQ(held % kBatch, 0) << held << " rows";
        EXPECT_LE(held, appended);
      } else {
        // A sync that failed after everything was safe (the log's copy back into the file,
        // at the last close, which keeps the log): a success holds every row.
        EXPECT_EQ(held, kRows);
      }
    }
  }
}

// The same jobs on a disk that is really full: a small tmpfs mounted for the test (mounting
// needs root; without it the shim above stands for the full disk).
class SpandrexFullDisk : public SpandrexFaults {
 protected:
  void SetUp() override {
    SpandrexFaults::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root; the VFS shim covers this";
    ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(umount2(dir_.c_str(), MNT_DETACH), 0);
    }
    SpandrexFaults::TearDown();
  }
  // Shrinks the tmpfs to what it holds now and extra bytes more.
  void LeaveFree(uint64_t extra) {
    struct statvfs st;
    ASSERT_EQ(statvfs(dir_.c_str(), &st), 0);
    uint64_t used = uint64_t(st.f_blocks - st.f_bfree) * st.f_frsize;
    std::string size = "size=" + std::to_string((used + extra + 4095) / 4096 * 4) + "k";
    ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, size.c_str()), 0)
        << std::strerror(errno);
  }
  // Bytes still free on the tmpfs.
  uint64_t Free() const {
    struct statvfs st;
    return statvfs(dir_.c_str(), &st) == 0 ? uint64_t(st.f_bavail) * st.f_frsize : 0;
  }
  // Adds records until one fails or limit are added; answers the ids added.
  std::set<int> Fill(const std::string& name, int limit, bool* failed) {
    std::set<int> added;
    *failed = false;
    DynFilePtr f = Definition(kOld, Runtime(name));
    FileBlock* b = f->FileBlockOf();
    Vrk$clearerror();
    Vrk$FILE_OPEN(b, kAccessReadWriteShared);
    if (Vrk$ERRORCODE() != 0) {
      *failed = true;
      return added;
    }
    for (int id = 1; id <= limit; ++id) {
      Set(f.get(), "Id", std::to_string(id));
      Set(f.get(), "Name", Name(id));
      Set(f.get(), "Price", std::to_string(id) + ".25");
      Push("note " + std::to_string(id));
      f->SetMemo(1);
      Vrk$clearerror();
      Vrk$FILE_ADD(b);
      if (Vrk$ERRORCODE() != 0) {
        *failed = true;
        break;
      }
      added.insert(id);
    }
    Vrk$clearerror();
    Vrk$FILE_CLOSE(b);
    if (Vrk$ERRORCODE() != 0) *failed = true;
    Vrk$clearerror();
    return added;
  }

  bool mounted_ = false;
};

TEST_F(SpandrexFullDisk, ALoadUntilTheDiskIsFullKeepsWhatWasReportedAdded) {
  Create("load.spx");
  LeaveFree(256 * 1024);
  bool failed = false;
  std::set<int> added = Fill("load.spx", 100000, &failed);
  EXPECT_TRUE(failed) << "the disk never filled up";
  EXPECT_FALSE(added.empty());
  bool opened = false;
  EXPECT_EQ(Records(kOld, "load.spx", "Price", &opened), Expected(added));
  EXPECT_TRUE(opened);
}

TEST_F(SpandrexFullDisk, AConversionThatRunsOutOfSpaceReportsItAndKeepsTheOldFile) {
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "to a new name");
    Clean();
    Create("old.spx");
    bool failed = false;
    LeaveFree(64 << 20);
    std::set<int> added = Fill("old.spx", 3000, &failed);
    ASSERT_FALSE(failed);
    // Room for half a copy of the old file: the conversion cannot fit.
    LeaveFree(std::filesystem::file_size(dir_ + "/old.spx") / 2);
    EXPECT_TRUE(Convert("old.spx", inPlace ? "old.spx" : "new.spx")) << "reported success";
    bool opened = false;
    EXPECT_EQ(Records(kOld, "old.spx", "Price", &opened), Expected(added));
    EXPECT_TRUE(opened);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
