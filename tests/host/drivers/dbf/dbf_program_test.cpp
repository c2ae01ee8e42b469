// The .DBF drivers through the command-line program: a 100,000-record SPANDREX file converted
// into a dBase3 file (a new dictionary whose FILE has DRIVER('dBase3')) dumps the same, and
// comes back through dump and load with nothing lost; a file GDAL wrote is described by
// import and dumped with its values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/host/drivers/dbf/dbf_test_files.h"

namespace {

using dbftest::ShellQuoted;

class DbfProgram : public testing::Test {
 protected:
  dbftest::ScratchDir dir;

  // The program in the scratch folder; its exit code, with what it wrote to standard output
  // in *out (and standard error after it).
  int Program(const std::string& args, std::string* out, const std::string& stdoutFile = "") {
    std::string line = "cd " + ShellQuoted(dir.HostPath("")) + " && " + DYNFILE_PROGRAM + " " +
                       args + (stdoutFile.empty() ? "" : " >" + ShellQuoted(stdoutFile));
    return dbftest::Run(line, out);
  }

  std::string Read(const std::string& name) {
    std::ifstream in(dir.HostPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

const char kDictionary[] = R"([DICTIONARY]
VERSION('1.0')

[FILES]
Old FILE,PRE(OLD),DRIVER('SPANDREX'),NAME('old.spx'),CREATE
Notes     MEMO(100)
__Record  RECORD
Id          LONG
Name        STRING(20)
Amount      DECIMAL(9,2)
Born        DATE
Active      BYTE
          END
        END

New FILE,PRE(NEW),DRIVER('dBase3'),NAME('new.dbf'),CREATE
Notes     MEMO(100)
__Record  RECORD
Id          LONG
Name        STRING(20)
Amount      DECIMAL(9,2)
Born        DATE
Active      BYTE
          END
        END

Back FILE,PRE(BAK),DRIVER('SPANDREX'),NAME('back.spx'),CREATE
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

TEST_F(DbfProgram, AHundredThousandRecordsGoIntoDbase3AndBackWithNothingLost) {
  std::ofstream(dir.HostPath("conv.txd")) << kDictionary;
  {
    std::ofstream csv(dir.HostPath("old.csv"));
    csv << "Id,Name,Amount,Born,Active,Notes\n";
    for (int i = 1; i <= 100000; ++i) {
      char born[16];
      std::snprintf(born, sizeof born, "%04d-%02d-%02d", 1800 + i % 200, 1 + i % 12, 1 + i % 28);
      csv << i << ",Name " << i * 7 << "," << (i % 100000 - 50000) << "." << (i % 10) << (i % 7)
          << "," << (i % 97 == 0 ? "" : born) << "," << i % 2 << ","
          << (i % 50 == 0 ? "\"note " + std::to_string(i) + " with, a comma\"" : "") << "\n";
    }
  }
  std::string out;
  ASSERT_EQ(Program("create conv.txd Old", &out), 0) << out;
  ASSERT_EQ(Program("load conv.txd Old old.csv", &out), 0) << out;
  ASSERT_EQ(Program("convert conv.txd New old.spx", &out), 0) << out;
  ASSERT_EQ(Program("dump conv.txd Old", &out, dir.HostPath("old.dump")), 0) << out;
  ASSERT_EQ(Program("dump conv.txd New", &out, dir.HostPath("new.dump")), 0) << out;
  std::string original = Read("old.dump");
  ASSERT_GT(original.size(), 3000000u);
  EXPECT_TRUE(original == Read("new.dump")) << "the dBase3 file dumps differently";

  // And back into SPANDREX through load.
  ASSERT_EQ(Program("create conv.txd Back", &out), 0) << out;
  ASSERT_EQ(Program("load conv.txd Back new.dump", &out), 0) << out;
  ASSERT_EQ(Program("dump conv.txd Back", &out, dir.HostPath("back.dump")), 0) << out;
  EXPECT_TRUE(original == Read("back.dump")) << "the file loaded back dumps differently";

  // The header counts every record, and the records are where it says.
  std::string dbf = Read("new.dbf");
  ASSERT_GT(dbf.size(), 32u);
  uint32_t count = static_cast<uint8_t>(dbf[4]) | static_cast<uint8_t>(dbf[5]) << 8 |
                   static_cast<uint8_t>(dbf[6]) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(dbf[7])) << 24;
  uint32_t header = static_cast<uint8_t>(dbf[8]) | static_cast<uint8_t>(dbf[9]) << 8;
  uint32_t record = static_cast<uint8_t>(dbf[10]) | static_cast<uint8_t>(dbf[11]) << 8;
  EXPECT_EQ(count, 100000u);
  EXPECT_EQ(dbf.size(), header + uint64_t{count} * record + 1);
  EXPECT_EQ(dbf.back(), '\x1A');
}

TEST_F(DbfProgram, AFileGdalWroteIsImportedAndDumped) {
  // "code" is a reserved word: the import renames its label and keeps the column's name.
  std::ofstream(dir.HostPath("in.csv")) << "code,title,price,added,count\n"
                                           "A-1,Blue pen,1.25,2023-04-05,12\n"
                                           "B-22,Red ink,-30.5,1999-12-31,-4\n";
  std::string out;
  ASSERT_EQ(dbftest::Run("ogr2ogr -f 'ESRI Shapefile' -oo AUTODETECT_TYPE=YES " +
                             ShellQuoted(dir.HostPath("made.dbf")) + " " +
                             ShellQuoted(dir.HostPath("in.csv")),
                         &out),
            0)
      << out;
  ASSERT_EQ(Program("import made.dbf --driver dBase3", &out, dir.HostPath("made.def")), 0) << out;
  std::string definition = Read("made.def");
  EXPECT_NE(definition.find("FILE,DRIVER('dBase3'"), std::string::npos) << definition;
  EXPECT_NE(definition.find("title       STRING(80)"), std::string::npos) << definition;
  EXPECT_NE(definition.find("added       DATE"), std::string::npos) << definition;
  std::ofstream(dir.HostPath("made.txd")) << "[DICTIONARY]\nVERSION('1.0')\n\n[FILES]\n"
                                          << definition;
  ASSERT_EQ(Program("dump made.txd made", &out, dir.HostPath("made.csv")), 0) << out;
  EXPECT_EQ(Read("made.csv"),
            "code,title,price,added,count\n"
            "A-1,Blue pen,1.250000000000000,2023-04-05,12\n"
            "B-22,Red ink,-30.500000000000000,1999-12-31,-4\n");
}

}  // namespace
