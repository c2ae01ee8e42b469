// Keyed reading of each keyed driver's file (VARNAK, BTRIEVE) against the same work on a
// SPANDREX file in the same run: 1,000,000 GETs (or DYNFILE_BENCH_LOOKUPS) by a unique LONG key
// at random ids (each record copied out), and a full scan in key order (SET, NEXT to the end).
// Every file holds the same N records of 100 bytes (N is 1,000,000, or DYNFILE_BENCH_RECORDS),
// all are opened for reading with others allowed to write (so each statement looks for other
// writers), and each driver and SPANDREX run in turn, round after round (bench/fair.h).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/fair.h"
#include "drivers/driver_library_cache.h"
#include "dynfile/file_block_builder.h"
#include "dynfile/library_entry.h"
#include "host/runtime/os_paths.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace {

// Sum of the field sizes BenchFile declares: 4 + 40 + 30 + 4 + 4 + 18 = 100. MakeRecord's fixed
// offsets and the copy buffers in Lookups and Scan rely on the same layout, so a changed field
// means changing them all together.
constexpr uint32_t kRecordSize = 100;

void Die(const char* what) {
  std::fprintf(stderr, "bench_keyed_get: %s (error %d)\n", what, Vrk$ERRORCODE());
  std::exit(1);
}

// Writes the fields at their byte offsets: Id at 0, Name at 4, City at 44, Qty at 74, Day at 78;
// the filler from 82 stays blank. Id 1000 gives "City 23", quantity 0 and day 71000.
void MakeRecord(int32_t id, char* record) {
  // Blanks go in first because the texts are copied without their terminating zero, which leaves
  // short strings padded with spaces.
  std::memset(record, ' ', kRecordSize);
  std::memcpy(record, &id, 4);
  char text[48];
  int n = std::snprintf(text, sizeof text, "Customer %d of the benchmark", id);
  // The cap keeps a long text from running into the next field.
  std::memcpy(record + 4, text, std::min(n, 40));
  n = std::snprintf(text, sizeof text, "City %d", id % 977);
  std::memcpy(record + 44, text, std::min(n, 30));
  int32_t qty = id % 100, day = 70000 + id % 3650;
  std::memcpy(record + 74, &qty, 4);
  std::memcpy(record + 78, &day, 4);
}

// Id LONG, Name STRING(40), City STRING(30), Qty LONG, Day LONG, Filler STRING(18); key on Id.
class BenchFile {
 public:
  BenchFile(const char* library, const std::string& path) : builder_(1) {
    builder_.SetName(host::ToRuntimePath(path).c_str());
    builder_.StartGroup(nullptr, nullptr);
    builder_.AddSimple(kTypeLong, "B:Id", nullptr);
    builder_.AddField(kTypeString, 40, "B:Name", 0, nullptr, nullptr);
    builder_.AddField(kTypeString, 30, "B:City", 0, nullptr, nullptr);
    builder_.AddSimple(kTypeLong, "B:Qty", nullptr);
    builder_.AddSimple(kTypeLong, "B:Day", nullptr);
    builder_.AddField(kTypeString, 18, "B:Filler", 0, nullptr, nullptr);
    builder_.EndGroup();
    dynfile::KeyHandle* key = builder_.AddKey(kKeyPrimary);
    key->SetLabel("B:ById");
    key->AddComponent(1, 1);
    builder_.EndDeclaration();
    builder_.SetRecordSize(kRecordSize);
    builder_.AllocateRecord();
    DriverRecord* driver = dynfile::LoadDriverRecord(library);
    if (driver == nullptr) Die(library);
    // The declaration is the same for each library; this entry alone decides which driver serves
    // the block, so it is set before any file statement.
    block()->driver = driver->entry;
  }
  ~BenchFile() {
    // The record buffer outlives this call and is freed after it. The pointer is then cleared
    // because builder_ is destroyed after this body and would otherwise still hold a dangling
    // address.
    VRK$FILE_DESTROY(block(), 0);
    std::free(block()->record);
    block()->record = nullptr;
  }
  FileBlock* block() { return builder_.Block(); }
  KeyBlock* key() { return block()->keys[0]; }

 private:
  dynfile::FileBlockBuilder builder_;
};

// Appends the records in the order of ids, which main has shuffled, so key order differs from the
// order of writing. BUILD follows the last APPEND, so that the key covers the whole file before
// Lookups and Scan use it.
void Fill(const char* library, const std::string& path, const std::vector<int32_t>& ids) {
  BenchFile f(library, path);
  Vrk$FILE_CREATE(f.block());
  if (Vrk$ERRORCODE() != 0) Die("CREATE");
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  if (Vrk$ERRORCODE() != 0) Die("OPEN");
  for (int32_t id : ids) {
    MakeRecord(id, f.block()->record);
    Vrk$FILE_APPEND(f.block());
  }
  if (Vrk$ERRORCODE() != 0) Die("APPEND");
  Vrk$FILE_BUILD(f.block());
  if (Vrk$ERRORCODE() != 0) Die("BUILD");
  Vrk$FILE_CLOSE(f.block());
  if (Vrk$ERRORCODE() != 0) Die("CLOSE");
}

double Lookups(BenchFile& f, const std::vector<int32_t>& lookup) {
  char copy[kRecordSize];
  uint64_t sum = 0;
  double seconds = benchfair::Seconds([&] {
    for (int32_t id : lookup) {
      // The GET takes its key value from the record buffer, so the id is placed in the Id field
      // first. The record read then overwrites the buffer.
      std::memcpy(f.block()->record, &id, 4);
      Vrk$FILE_GETfk(f.block(), f.key());
      // Ids are drawn from 1 to the record count and all exist in the file, so a failed GET is
      // fatal, not a miss to be counted.
      if (Vrk$ERRORCODE() != 0) Die("GET");
      std::memcpy(copy, f.block()->record, kRecordSize);
      // Byte 4 is the first letter of Name, "C" (67) in each record. Summing it makes the copy
      // count as used and leaves the sum above zero after a real read.
      sum += static_cast<uint8_t>(copy[4]);
    }
  });
  if (sum == 0) Die("nothing read");
  return seconds;
}

double Scan(BenchFile& f, uint32_t records) {
  char copy[kRecordSize];
  uint32_t n = 0;
  double seconds = benchfair::Seconds([&] {
    Vrk$FILE_SETk(f.key());
    // The loop stops on any error, be it the end of the file or a real failure; the count checked
    // after the timing tells the two apart.
    for (Vrk$FILE_NEXT(f.block()); Vrk$ERRORCODE() == 0; Vrk$FILE_NEXT(f.block())) {
      std::memcpy(copy, f.block()->record, kRecordSize);
      ++n;
    }
    // Reaching the end leaves an error code set, which is cleared before later statements are
    // checked.
    Vrk$clearerror();
  });
  if (n != records) Die("the scan missed records");
  return seconds;
}

}  // namespace

namespace {

// A keyed driver under measurement: its name in messages, its library, its file's name in the
// scratch folder and the prefix of its ratio lines.
struct KeyedDriver {
  const char* name;
  const char* library;
  const char* file;
  const char* ratio;
};
// main runs one full comparison per row; the prefix "vnk" yields the lines "vnk_get" and
// "vnk_scan".
constexpr KeyedDriver kDrivers[] = {
    {"VARNAK", "V60vnkX", "varnak.dat", "vnk"},
    {"BTRIEVE", "V60btrX", "btrieve.DAT", "btr"},
};

// An unset variable gives the fallback. Text that does not start with a number gives 0, which main
// rejects.
uint32_t EnvCount(const char* name, uint32_t fallback) {
  const char* n = std::getenv(name);
  return n ? static_cast<uint32_t>(std::strtoul(n, nullptr, 10)) : fallback;
}

}  // namespace

int main() {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  // Line buffering shows each progress line at once, even when the output goes to a pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint32_t records = EnvCount("DYNFILE_BENCH_RECORDS", 1000000);
  const uint32_t lookups = EnvCount("DYNFILE_BENCH_LOOKUPS", 1000000);
  if (records == 0 || lookups == 0) Die("DYNFILE_BENCH_RECORDS and _LOOKUPS must be positive");
  char pattern[] = "/tmp/bench-keyed-XXXXXX";
  std::string dir = ::mkdtemp(pattern) ? pattern : "";
  if (dir.empty()) Die("no scratch folder");

  // The fixed seed repeats the same record order and lookups from run to run, given equal counts
  // and the same standard library.
  std::mt19937 random(20261224);
  std::vector<int32_t> ids(records);
  for (uint32_t i = 0; i < records; ++i) ids[i] = static_cast<int32_t>(i + 1);
  std::shuffle(ids.begin(), ids.end(), random);
  std::vector<int32_t> lookup(lookups);
  std::uniform_int_distribution<int32_t> pick(1, static_cast<int32_t>(records));
  for (int32_t& id : lookup) id = pick(random);

  std::string spx = dir + "/bench.spx";
  // Made once and reused as the reference for each driver in the loop.
  double made = benchfair::Seconds([&] { Fill("V60spxX", spx, ids); });
  std::printf("SPANDREX file of %u records made in %.2f s\n", records, made);

  for (const KeyedDriver& d : kDrivers) {
    std::string path = dir + "/" + d.file;
    made = benchfair::Seconds([&] { Fill(d.library, path, ids); });
    std::printf("%s file of %u records made in %.2f s\n", d.name, records, made);

    // Both objects live for one pass of the loop, so they are destroyed before the scratch folder
    // is removed and the library detached.
    BenchFile v(d.library, path), s("V60spxX", spx);
    Vrk$FILE_OPEN(v.block(), kAccessRead | kShareDenyNone);
    if (Vrk$ERRORCODE() != 0) Die((std::string("OPEN ") + d.name).c_str());
    Vrk$FILE_OPEN(s.block(), kAccessRead | kShareDenyNone);
    if (Vrk$ERRORCODE() != 0) Die("OPEN SPANDREX");

    constexpr int kRounds = 5;
    // With the warm-up, each side runs 6 times over the same lookup list: 6,000,000 GETs a side by
    // default.
    benchfair::Comparison get = benchfair::Compare(
        kRounds, [&] { return Lookups(v, lookup); }, [&] { return Lookups(s, lookup); });
    // Medians are seconds per round; 2.5 s for 1,000,000 lookups prints as 2500 ns.
    std::printf("GET: %s %.0f ns, SPANDREX %.0f ns a lookup\n", d.name,
                get.job.median * 1e9 / lookups, get.reference.median * 1e9 / lookups);
    benchfair::Comparison scan = benchfair::Compare(
        kRounds, [&] { return Scan(v, records); }, [&] { return Scan(s, records); });
    std::printf("scan: %s %.0f ns, SPANDREX %.0f ns a record\n", d.name,
                scan.job.median * 1e9 / records, scan.reference.median * 1e9 / records);

    Vrk$FILE_CLOSE(v.block());
    Vrk$FILE_CLOSE(s.block());
    benchfair::PrintRatio((std::string(d.ratio) + "_get").c_str(), "spandrex_get", get);
    benchfair::PrintRatio((std::string(d.ratio) + "_scan").c_str(), "spandrex_scan", scan);
  }
  std::error_code ignored;
  // The error_code overload does not throw, so a failed clean-up cannot spoil a finished run.
  std::filesystem::remove_all(dir, ignored);
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
