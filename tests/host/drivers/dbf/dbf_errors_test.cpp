// What the .DBF drivers refuse: a definition the flavour cannot hold is refused at CREATE with
// the field named; a damaged file (cut short, header lengths that disagree with it or with
// the file, a memo pointer past the memo file, a missing memo file) is error 90 with a text
// that says what is wrong, never a crash or a read past a buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/dbf/dbf_test_files.h"
#include "tests/support/runtime_test.h"

namespace {

using dbftest::DbfFile;
using dbftest::FileErrorMessage;

// Drives the .DBF drivers through the runtime's file statements and checks the error code and the
// driver's message. One test declares fields and calls CREATE. The other two write a sound file,
// close it, change its bytes on disk and open it again through a new DbfFile with the same
// declaration. The error code outlives a statement, so it is cleared before the one under test.
// Each fixture has a scratch folder, and names within it are numbered or carry a letter of the
// library so that cases don't share files.
class DbfErrors : public testsupport::RuntimeTest {
 protected:
  dbftest::ScratchDir dir;
};

struct Refusal {
  const char* library;
  std::function<void(dynfile::FileBlockBuilder&)> declare;
  const char* reason;  // part of the driver's message; null: CREATE succeeds
};

TEST_F(DbfErrors, DefinitionsAFlavourCannotHoldAreRefusedAtCreateWithTheFieldNamed) {
  // Some definitions appear twice to show that the limit belongs to the flavour: the 300-character
  // string is refused by V60db3X.dll and accepted by V60clpX.dll, and the binary blob is refused
  // by V60db3X.dll and accepted by V60db4X.dll.
  const Refusal cases[] = {
      {"V60db3X.dll",
       [](auto& b) { b.AddField(kTypeString, 5, "CUS:CustomerName", 0, nullptr, nullptr); },
       "CUS:CustomerName"},
      {"V60db3X.dll", [](auto& b) { b.AddSimple(kTypeTime, "At", nullptr); },
       "the field At (TIME) has no column type in dBase3 files"},
      {"V60db3X.dll", [](auto& b) { b.AddField(kTypeString, 300, "Text", 0, nullptr, nullptr); },
       "at most 254"},
      {"V60clpX.dll", [](auto& b) { b.AddField(kTypeString, 300, "Text", 0, nullptr, nullptr); },
       nullptr},
      {"V60db4X.dll", [](auto& b) { b.AddField(kTypeDecimal, 16, "Big", 2, nullptr, nullptr); },
       "the field Big (DECIMAL) needs a numeric column of 33 characters"},
      {"V60db3X.dll",
       [](auto& b) {
         // The dimension is given before the field it applies to, so this order makes Totals the
         // array.
         b.AddArray(3);
         b.AddSimple(kTypeLong, "Totals", nullptr);
       },
       "the field Totals is an array"},
      {"V60db3X.dll",
       [](auto& b) {
         b.AddSimple(kTypeLong, "Id", nullptr);
         dynfile::MemoHandle* m = b.AddMemo();
         m->SetLabel("Photo");
         m->SetFlags(kMemoBlob | kMemoBinary);
       },
       "the blob Photo holds binary data"},
      {"V60db4X.dll",
       [](auto& b) {
         b.AddSimple(kTypeLong, "Id", nullptr);
         dynfile::MemoHandle* m = b.AddMemo();
         m->SetLabel("Photo");
         m->SetFlags(kMemoBlob | kMemoBinary);
       },
       nullptr},
      {"V60db3X.dll",
       [](auto& b) {
         // The labels differ, but the column name is the part after the prefix, so both fields
         // would become Id.
         b.AddSimple(kTypeLong, "A:Id", nullptr);
         b.AddSimple(kTypeLong, "B:Id", nullptr);
       },
       "the field B:Id: a second column named Id"},
  };
  int n = 0;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(n);
    // The counter moves on here, after the trace has taken its value, so case 0 is traced as 0 and
    // uses r0.dbf.
    DbfFile f(c.library, dir.RuntimePath("r" + std::to_string(n++) + ".dbf"));
    f.builder().StartGroup(nullptr, nullptr);
    c.declare(f.builder());
    f.builder().EndGroup();
    f.Finish();
    Vrk$clearerror();
    Vrk$FILE_CREATE(f.block());
    if (c.reason == nullptr) {
      EXPECT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
      continue;
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    EXPECT_NE(FileErrorMessage().find(c.reason), std::string::npos) << FileErrorMessage();
  }
}

// Binary mode keeps every byte as it is on disk. A file that can't be opened gives an empty
// string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters for the cases that shorten a file: without it the old tail would stay. The
// temporary stream closes at the end of the statement, so the bytes are written before a driver
// opens the file.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One way to spoil a sound file. The function edits the two files' bytes in memory; setting memo
// to "<gone>" has the memo file removed instead of rewritten.
struct Damage {
  const char* library;
  const char* what;
  std::function<void(std::string& dbf, std::string& memo)> damage;
  bool atOpen;         // else when the first record is read
  const char* reason;  // part of the driver's message
};

TEST_F(DbfErrors, DamagedFilesAreError90WithWhatIsWrong) {
  // Stores a 16-bit value low byte first, as the header keeps its lengths: 60000 is 0xEA60, so
  // 0x60 goes to the first byte and 0xEA to the next. The cases use it at offset 8 for the header
  // length and 10 for the record length.
  auto put16 = [](std::string& b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  // The memo cuts keep the first 512 bytes and at most 20 more, too few for the 21-character memo
  // text written below. OPEN accepts these files, and the error comes when a record is read.
  const Damage cases[] = {
      {"V60db3X.dll", "cut inside the header", [](auto& d, auto&) { d.resize(20); }, true,
       "shorter than a header"},
      {"V60db3X.dll", "header length past the end",
       [&](auto& d, auto&) { put16(d, 8, 60000); }, true, "past the end of the"},
      {"V60db3X.dll", "header length too small", [&](auto& d, auto&) { put16(d, 8, 10); }, true,
       "is too small"},
      {"V60db3X.dll", "record length that disagrees", [&](auto& d, auto&) { put16(d, 10, 7); },
       true, "disagrees with its columns"},
      {"V60db3X.dll", "records cut off",
       [](auto& d, auto&) { d.resize(d.size() - 30); }, true, "shorter than its header says"},
      {"V60db3X.dll", "no end of the descriptors",
       [](auto& d, auto&) {
         // Overwrites everything after the first 32 bytes, so no end mark is left for the column
         // descriptors. The empty reason is found in any message, which leaves the error code as
         // the check.
         for (size_t i = 32; i < d.size(); ++i) d[i] = 'N';
       },
       true, ""},
      {"V60db3X.dll", "memo pointer past the memo file",
       [](auto&, auto& m) { m.resize(512); }, false, "past the end of the memo file"},
      {"V60db4X.dll", "memo length past the memo file",
       [](auto&, auto& m) { m.resize(512 + 20); }, false, "past the end of the memo file"},
      {"V60foxX.dll", "memo length past the memo file",
       [](auto&, auto& m) { m.resize(512 + 12); }, false, "past the end of the memo file"},
      {"V60db3X.dll", "memo file missing", [](auto&, auto& m) { m = "<gone>"; }, true,
       "is missing"},
  };
  int n = 0;
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    std::string base = "d" + std::to_string(n++);
    bool fox = std::string(c.library) == "V60foxX.dll";
    std::string dbfPath = dir.HostPath(base + ".dbf");
    std::string memoPath = dir.HostPath(base + (fox ? ".fpt" : ".dbt"));
    // Used for writing and for opening again, so a disagreement between file and definition can
    // come from the damage alone.
    auto declare = [](DbfFile& f) {
      dynfile::FileBlockBuilder& b = f.builder();
      b.StartGroup(nullptr, nullptr);
      b.AddSimple(kTypeLong, "Id", nullptr);
      b.AddField(kTypeString, 8, "Name", 0, nullptr, nullptr);
      b.EndGroup();
      dynfile::MemoHandle* m = b.AddMemo();
      m->SetLabel("Notes");
      m->SetFlags(kMemoMemo);
      m->SetSize(100);
      f.Finish();
    };
    {
      // The block ends this DbfFile after its CLOSE, before the files are read and changed.
      DbfFile f(c.library, dir.RuntimePath(base + ".dbf"));
      declare(f);
      Vrk$FILE_CREATE(f.block());
      Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
      for (int i = 1; i <= 2; ++i) {
        f.Clear();
        f.Set("Id", std::to_string(i));
        f.SetMemo(1, "a memo of some length");
        Vrk$FILE_ADD(f.block());
        ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
      }
      Vrk$FILE_CLOSE(f.block());
    }
    std::string dbf = ReadAll(dbfPath), memo = ReadAll(memoPath);
    c.damage(dbf, memo);
    WriteAll(dbfPath, dbf);
    if (memo == "<gone>") {
      std::filesystem::remove(memoPath);
    } else {
      WriteAll(memoPath, memo);
    }
    DbfFile f(c.library, dir.RuntimePath(base + ".dbf"));
    declare(f);
    Vrk$clearerror();
    Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
    // For damage found at OPEN no further statement runs, so the code checked below is OPEN's own.
    // Otherwise OPEN must succeed and the first NEXT must fail.
    if (!c.atOpen) {
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
      Vrk$FILE_SET(f.block());
      Vrk$FILE_NEXT(f.block());
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    EXPECT_NE(FileErrorMessage().find(c.reason), std::string::npos) << FileErrorMessage();
    Vrk$FILE_CLOSE(f.block());
  }
}

}  // namespace

namespace {

// Bytes changed at random in the header, the records and the memo file: every open and read
// ends with a result, sound or an error, and never reads outside the file or a buffer (which
// the sanitizer build would report).
TEST_F(DbfErrors, RandomDamageNeverCrashes) {
  for (const char* library : {"V60db3X.dll", "V60db4X.dll", "V60foxX.dll"}) {
    SCOPED_TRACE(library);
    bool fox = std::string(library) == "V60foxX.dll";
    // Character 5 of the library name tells the files apart: fuzz3.dbf, fuzz4.dbf and fuzzx.dbf.
    // The memo path swaps the last three letters for the flavour's extension.
    std::string dbfPath = dir.HostPath(std::string("fuzz") + library[5] + ".dbf");
    std::string memoPath = dbfPath.substr(0, dbfPath.size() - 3) + (fox ? "fpt" : "dbt");
    auto declare = [](DbfFile& f) {
      dynfile::FileBlockBuilder& b = f.builder();
      b.StartGroup(nullptr, nullptr);
      b.AddSimple(kTypeLong, "Id", nullptr);
      b.AddField(kTypeString, 12, "Name", 0, nullptr, nullptr);
      b.AddField(kTypeDecimal, 4, "Amount", 2, nullptr, nullptr);
      b.AddSimple(kTypeDate, "Born", nullptr);
      b.EndGroup();
      dynfile::KeyHandle* k = b.AddKey(kKeyDup);
      k->SetLabel("ByName");
      k->AddComponent(2, 1);
      dynfile::MemoHandle* m = b.AddMemo();
      m->SetLabel("Notes");
      m->SetFlags(kMemoMemo);
      m->SetSize(300);
      f.Finish();
    };
    {
      DbfFile f(library, host::ToRuntimePath(dbfPath));
      declare(f);
      Vrk$FILE_CREATE(f.block());
      Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyNone);
      ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
      for (int i = 1; i <= 8; ++i) {
        f.Clear();
        f.Set("Id", std::to_string(i));
        f.Set("Name", "name " + std::to_string(i * 37));
        f.Set("Amount", std::to_string(i * 3) + ".25");
        f.Set("Born", std::to_string(70000 + i));
        // Memo texts grow by 40 characters a record, from 40 of 'b' to 320 of 'i', so the memo
        // file holds entries of different lengths.
        f.SetMemo(1, std::string(static_cast<size_t>(i * 40), static_cast<char>('a' + i)));
        Vrk$FILE_ADD(f.block());
        ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
      }
      Vrk$FILE_CLOSE(f.block());
    }
    // Every round starts from these sound copies, so damage doesn't pile up from one round to the
    // next.
    const std::string dbf = ReadAll(dbfPath), memo = ReadAll(memoPath);
    uint32_t seed = 12345;
    // A fixed seed gives the same sequence in every run, so a failing round can be repeated. The
    // shift drops the low bits, which repeat after few steps in a generator of this kind.
    auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    for (int round = 0; round < 150; ++round) {
      std::string d = dbf, m = memo;
      for (int k = 0; k < 4; ++k) {
        // About one change in three goes to the memo file, the rest to the .DBF file.
        std::string& target = next() % 3 == 0 ? m : d;
        // Most changes in the headers, where the lengths and pointers are.
        size_t limit = next() % 2 ? std::min<size_t>(target.size(), 64) : target.size();
        target[next() % limit] = static_cast<char>(next());
      }
      // About one round in eight also cuts the .DBF file, to a length from 0 up to one byte less
      // than it had.
      if (next() % 8 == 0) d.resize(next() % d.size());
      WriteAll(dbfPath, d);
      WriteAll(memoPath, m);
      DbfFile f(library, host::ToRuntimePath(dbfPath));
      declare(f);
      Vrk$clearerror();
      Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
      // A refused OPEN is an accepted outcome, and the round ends there.
      if (Vrk$ERRORCODE() != 0) continue;
      // Reads the file twice, first in file order and then by the ByName key, which goes through
      // the key built on damaged names.
      for (int order = 0; order < 2; ++order) {
        if (order == 0) {
          Vrk$FILE_SET(f.block());
        } else {
          Vrk$FILE_SETk(f.key(1));
        }
        // Eight records were written, but a damaged file may claim more, so the walk stops after
        // 100 reads if no error or end of file comes first.
        for (int guard = 0; guard < 100 && Vrk$ERRORCODE() == 0; ++guard) {
          Vrk$FILE_NEXT(f.block());
        }
        // The walk usually ends with an error code set; left in place, it would keep the second
        // walk from starting.
        Vrk$clearerror();
      }
      Vrk$FILE_RECORDS(f.block());
      Vrk$FILE_CLOSE(f.block());
      Vrk$clearerror();
    }
  }
}

}  // namespace
