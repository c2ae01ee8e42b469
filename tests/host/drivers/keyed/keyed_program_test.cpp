// The keyed drivers through the command-line program: a 100,000-record SPANDREX file with keys
// and a memo converted into the driver's file (a new dictionary whose FILE names the driver)
// dumps the same in file and key order, and comes back into SPANDREX through dump and load
// with nothing lost.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/drivers/keyed/keyed_files.h"

namespace {

// Drives the command-line program through a shell to carry 100,000 generated records from a
// SPANDREX file into the driver's file and back, comparing whole dumps byte by byte. Dictionary
// declares three files with the same fields, Old, New and Back; Program runs one command in the
// scratch folder. The steps depend on each other: Old is loaded from a CSV, New is converted from
// it, and Back is loaded from New's dump. Quoted wraps text in single quotes for the shell and
// writes an inner quote as '\''.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Target {
  const char* driver;  // as DRIVER() names it
  const char* file;    // the data file's name
};
std::ostream& operator<<(std::ostream& out, const Target& t) { return out << t.driver; }

class KeyedProgram : public testing::TestWithParam<Target> {
 protected:
  keyedtest::ScratchDir dir;

  // Returns the exit code, or -1 when the shell could not be started or did not exit normally.
  // Without stdoutFile, out receives stdout and stderr together.
  int Program(const std::string& args, std::string* out, const std::string& stdoutFile = "") {
    std::string line = "cd " + Quoted(dir.HostPath("")) + " && " + DYNFILE_PROGRAM + " " + args +
                       (stdoutFile.empty() ? "" : " >" + Quoted(dir.HostPath(stdoutFile))) +
                       " 2>&1";
    out->clear();
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) { return keyedtest::ReadBytes(dir.HostPath(name)); }

  std::string Dictionary() const {
    std::string fields = R"(ById      KEY(@:Id),PRIMARY
ByName    KEY(@:Name,-@:Amount),DUP,NOCASE
Notes     MEMO(100)
__Record  RECORD
Id          LONG
Name        STRING(20)
Amount      DECIMAL(9,2)
Born        DATE
Active      BYTE
          END
        END
)";
    auto file = [&](const char* label, const char* pre, const char* driver, const char* name) {
      std::string body = fields;
      // Puts the file's prefix in place of each @, so "@:Id" becomes "OLD:Id". The loop ends
      // because no prefix contains an @ itself.
      for (size_t at; (at = body.find('@')) != std::string::npos;) body.replace(at, 1, pre);
      return std::string(label) + " FILE,PRE(" + pre + "),DRIVER('" + driver + "'),NAME('" + name +
             "'),CREATE\n" + body + "\n";
    };
    return "[DICTIONARY]\nVERSION('1.0')\n\n[FILES]\n" + file("Old", "OLD", "SPANDREX", "old.spx") +
           file("New", "NEW", GetParam().driver, GetParam().file) +
           file("Back", "BAK", "SPANDREX", "back.spx");
  }
};

TEST_P(KeyedProgram, AHundredThousandRecordsGoInAndBackWithNothingLost) {
  std::ofstream(dir.HostPath("conv.txd")) << Dictionary();
  {
    // The inner block closes the stream, so the CSV is completely written before load reads it.
    std::ofstream csv(dir.HostPath("old.csv"));
    csv << "Id,Name,Amount,Born,Active,Notes\n";
    for (int i = 1; i <= 100000; ++i) {
      char born[16];
      // The day stays within 1 to 28, so it exists in every month: i = 1 gives 1801-02-02.
      std::snprintf(born, sizeof born, "%04d-%02d-%02d", 1800 + i % 200, 1 + i % 12, 1 + i % 28);
      // 100003 is prime and i stays below it, so no id repeats, as the primary key needs: i = 12
      // gives 95028 and i = 13 gives 2944.
      int id = (i * 7919) % 100003;  // not in id order
      csv << id << ",Name " << i % 5000 << "," << (i % 100000 - 50000) << "." << (i % 10) << (i % 7)
          << "," << (i % 97 == 0 ? "" : born) << "," << i % 2 << ","
          << (i % 50 == 0 ? "\"note " + std::to_string(i) + " with, a comma\"" : "") << "\n";
    }
  }
  std::string out;
  ASSERT_EQ(Program("create conv.txd Old", &out), 0) << out;
  ASSERT_EQ(Program("load conv.txd Old old.csv", &out), 0) << out;
  ASSERT_EQ(Program("convert conv.txd New old.spx", &out), 0) << out;
  for (const char* key : {"", "ById", "ByName"}) {
    std::string order = *key ? std::string(" --key ") + key : std::string();
    ASSERT_EQ(Program("dump conv.txd Old" + order, &out, "old.dump"), 0) << out;
    ASSERT_EQ(Program("dump conv.txd New" + order, &out, "new.dump"), 0) << out;
    std::string original = Read("old.dump");
    // Keeps two empty or cut dumps from passing as equal: 100,000 records need over 30 bytes each
    // on average.
    ASSERT_GT(original.size(), 3000000u);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of dump.
    EXPECT_TRUE(original == Read("new.dump")) << "dumps differently in order '" << key << "'";
  }
  ASSERT_EQ(Program("count conv.txd New", &out), 0) << out;
  EXPECT_NE(out.find("100000"), std::string::npos) << out;

  // And back into SPANDREX through load.
  ASSERT_EQ(Program("dump conv.txd Old", &out, "old.dump"), 0) << out;
  // The loop left both dumps in ByName order; they are made again in file order, which is how Back
  // is dumped below.
  ASSERT_EQ(Program("dump conv.txd New", &out, "new.dump"), 0) << out;
  ASSERT_EQ(Program("create conv.txd Back", &out), 0) << out;
  ASSERT_EQ(Program("load conv.txd Back new.dump", &out), 0) << out;
  ASSERT_EQ(Program("dump conv.txd Back", &out, "back.dump"), 0) << out;
  EXPECT_TRUE(Read("old.dump") == Read("back.dump")) << "the file loaded back dumps differently";
}

INSTANTIATE_TEST_SUITE_P(Drivers, KeyedProgram,
                         testing::Values(Target{"VARNAK", "new.dat"}, Target{"BTRIEVE", "new.DAT"}),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.driver);
                         });

}  // namespace
