// Files the drivers write are read with the same values by two readers of the format that
// are installed from Debian: python3-dbfread (every column, memos included) and GDAL's ogrinfo
// (the columns it reads as values: C, N, D, L; it shows memo columns as block numbers and
// reads a Clipper character column only up to 255); and
// a file GDAL writes from a CSV is imported through the library and read with the values it
// was given.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/driver_import.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "tests/host/drivers/dbf/dbf_test_files.h"
#include "tests/support/runtime_test.h"

namespace {

using dbftest::DbfFile;
using dbftest::Day;
using dbftest::FileErrorMessage;

using dbftest::ShellQuoted;

// Every record as NAME=value lines, one blank line after each record.
const char kDbfreadScript[] = R"(
import sys, datetime, decimal, dbfread
t = dbfread.DBF(sys.argv[1], char_decode_errors='strict', encoding='latin-1')
for r in t:
    for k, v in r.items():
        if isinstance(v, bool): v = 'T' if v else 'F'
        elif isinstance(v, (datetime.datetime, datetime.date)): v = v.isoformat()
        elif isinstance(v, float): v = repr(v)
        print('%s=%s' % (k, v))
    print()
)";

using Record = std::map<std::string, std::string>;

// Turns a tool's printed text into one name-to-value map per record, in two modes chosen by
// indent. With an empty indent a blank line ends a record, as the Python script prints it;
// otherwise a line starting with OGRFeature begins one. With indent "  " and separator " = ", the
// line "  NAME (String) = Ann Smith" becomes NAME -> "Ann Smith". A record without any field is
// dropped.
std::vector<Record> Records(const std::string& text, const std::string& separator,
                            const std::string& indent) {
  std::vector<Record> records;
  std::istringstream in(text);
  std::string line;
  Record current;
  while (std::getline(in, line)) {
    if (indent.empty() ? line.empty() : line.rfind("OGRFeature", 0) == 0) {
      // The first OGRFeature line comes before any field, so the check for an empty map keeps it
      // from adding a record of its own.
      if (!current.empty()) records.push_back(current);
      current.clear();
      continue;
    }
    if (!indent.empty() && line.rfind(indent, 0) != 0) continue;
    // The first separator splits the line, so a value may itself contain the separator. A line
    // without one is skipped, which is what happens to the second line of a memo that was printed
    // over two lines.
    size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    std::string name = line.substr(indent.size(), at - indent.size());
    // ogrinfo puts the column's type in parentheses after the name; cutting it lets both tools'
    // records be looked up by the bare column name.
    size_t paren = name.find(" (");
    if (paren != std::string::npos) name.erase(paren);
    current[name] = line.substr(at + separator.size());
  }
  // Nothing follows the last ogrinfo feature to push it, so it is added here.
  if (!current.empty()) records.push_back(current);
  return records;
}

// One driver and the extra columns its definition gets: fox adds a real, a four-place decimal and
// a date-and-time group, clipper adds a character column wider than 255.
struct Flavour {
  const char* library;
  bool fox;
  bool clipper;
};

class DbfReaders : public testsupport::RuntimeTest, public testing::WithParamInterface<Flavour> {
 public:
  dbftest::ScratchDir dir;
};

// Two rows are written through the driver and the file is closed before the tools run. dbfread is
// checked first, then ogrinfo, and the Clipper flavour is finally opened again through the driver.
// Column names come out without the CUS: prefix.
TEST_P(DbfReaders, FilesWeWriteReadTheSameInDbfreadAndOgrinfo) {
  const Flavour& p = GetParam();
  std::string name = "shop.dbf";
  DbfFile f(p.library, dir.RuntimePath(name));
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddSimple(kTypeLong, "CUS:Id", nullptr);
  b.AddField(kTypeString, 20, "CUS:Name", 0, nullptr, nullptr);
  // Size counts bytes of packed decimal: 5 bytes hold 9 digits and a sign, two of the digits after
  // the point. The 10 bytes of CUS:Money below hold 19 digits in the same way.
  b.AddField(kTypeDecimal, 5, "CUS:Amount", 2, nullptr, nullptr);
  b.AddSimple(kTypeDate, "CUS:Born", nullptr);
  b.AddSimple(kTypeByte, "CUS:Active", nullptr);
  if (p.fox) {
    b.AddSimple(kTypeReal, "CUS:Ratio", nullptr);
    b.AddField(kTypeDecimal, 10, "CUS:Money", 4, nullptr, nullptr);
    // A group of a DATE and a TIME is stored as one date-and-time column named after the group,
    // which is why dbfread is asked for STAMP and not for DAY or TIME.
    b.StartGroup("CUS:Stamp", nullptr);
    b.AddSimple(kTypeDate, "CUS:Day", nullptr);
    b.AddSimple(kTypeTime, "CUS:Time", nullptr);
    b.EndGroup();
  }
  if (p.clipper) b.AddField(kTypeString, 300, "CUS:Long", 0, nullptr, nullptr);
  b.EndGroup();
  dynfile::MemoHandle* notes = b.AddMemo();
  notes->SetLabel("CUS:Notes");
  notes->SetFlags(kMemoMemo);
  notes->SetSize(1000);
  // Finish has to follow the last declaration and precede CREATE, since it fixes the layout,
  // allocates the record buffer and attaches the driver.
  f.Finish();
  Vrk$FILE_CREATE(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  Vrk$FILE_OPEN(f.block(), kAccessReadWrite | kShareDenyWrite);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  // 283 characters, so the closing "end" lies beyond position 255 and is lost if a reader takes
  // just the low byte of the length.
  std::string longText = std::string(280, 'L') + "end";
  struct Row {
    const char *id, *name, *amount;
    std::string born;
    const char* active;
    std::string notes;
  };
  // The second row holds the edge values: a negative whole number, a negative fraction with no
  // whole part, an empty date (0), a false flag, and a memo of 700 bytes, more than one 512-byte
  // dBase III memo block.
  const Row rows[] = {
      {"7", "Ann Smith", "1234.5", Day(1980, 2, 29), "1", "two\r\nlines"},
      {"-3", "Bob", "-0.07", "0", "0", std::string(700, 'm')},
  };
  for (const Row& r : rows) {
    f.Clear();
    f.Set("CUS:Id", r.id);
    f.Set("CUS:Name", r.name);
    f.Set("CUS:Amount", r.amount);
    f.Set("CUS:Born", r.born);
    f.Set("CUS:Active", r.active);
    if (p.fox) {
      f.Set("CUS:Ratio", "0.25");
      f.Set("CUS:Money", "-12.3456");
      f.Set("CUS:Day", Day(2024, 12, 31));
      // Times count hundredths of a second from midnight, plus one: 12.5 hours * 3600 * 100 + 1 =
      // 4500001.
      f.Set("CUS:Time", "4500001");  // 12:30:00
    }
    if (p.clipper) f.Set("CUS:Long", longText);
    f.SetMemo(1, r.notes);
    Vrk$FILE_ADD(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  }
  Vrk$FILE_CLOSE(f.block());

  std::string script = dir.HostPath("read.py");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script) << kDbfreadScript;
  std::string out;
  ASSERT_EQ(dbftest::Run("/usr/bin/python3 " + ShellQuoted(script) + " " + ShellQuoted(dir.HostPath(name)), &out),
            0)
      << out;
  std::vector<Record> read = Records(out, "=", "");
  // This must stop the test on a mismatch because the lines below index both records. A missing
  // column is milder: the map's operator[] yields an empty string and the comparison fails.
  ASSERT_EQ(read.size(), 2u) << out;
  EXPECT_EQ(read[0]["ID"], "7");
  EXPECT_EQ(read[0]["NAME"], "Ann Smith");
  // dbfread returns a float here and the script prints its repr, so the column's second decimal is
  // not shown; ogrinfo below prints the same value as 1234.50.
  EXPECT_EQ(read[0]["AMOUNT"], "1234.5");
  EXPECT_EQ(read[0]["BORN"], "1980-02-29");
  // The BYTE field is stored as a logical column, so 1 reads back as T and 0 as F.
  EXPECT_EQ(read[0]["ACTIVE"], "T");
  EXPECT_EQ(read[0]["NOTES"], "two\r");  // the line end splits the printed value
  EXPECT_EQ(read[1]["ID"], "-3");
  EXPECT_EQ(read[1]["AMOUNT"], "-0.07");
  // Date 0 is written as a blank date, which dbfread returns as None.
  EXPECT_EQ(read[1]["BORN"], "None");
  EXPECT_EQ(read[1]["ACTIVE"], "F");
  EXPECT_EQ(read[1]["NOTES"], std::string(700, 'm'));
  if (p.fox) {
    EXPECT_EQ(read[0]["RATIO"], "0.25");
    EXPECT_EQ(read[0]["MONEY"], "-12.3456");
    EXPECT_EQ(read[0]["STAMP"], "2024-12-31T12:30:00");
  }
  if (p.clipper) {
    EXPECT_EQ(read[0]["LONG"], longText);
  }

  // Run empties out first, so none of dbfread's text is parsed again here.
  ASSERT_EQ(dbftest::Run("ogrinfo -ro -al -q " + ShellQuoted(dir.HostPath(name)), &out), 0) << out;
  read = Records(out, " = ", "  ");
  ASSERT_EQ(read.size(), 2u) << out;
  EXPECT_EQ(read[0]["NAME"], "Ann Smith");
  EXPECT_EQ(read[0]["AMOUNT"], "1234.50");
  EXPECT_EQ(read[0]["BORN"], "1980/02/29");
  EXPECT_EQ(read[0]["ACTIVE"], "T");
  EXPECT_EQ(read[1]["AMOUNT"], "-0.07");
  // An empty date passes whether ogrinfo leaves the column out or prints it as (null).
  EXPECT_EQ(read[1].count("BORN") ? read[1]["BORN"] : "(null)", "(null)");
  // With FoxPro the Id is compared through dbfread alone, above.
  if (!p.fox) {
    EXPECT_EQ(read[0]["ID"], "7");
    EXPECT_EQ(read[1]["ID"], "-3");
  }
  // GDAL does not take a Clipper character column past 255 by its high length byte (dbfread
  // does, above); the driver reads it back whole.
  if (p.clipper) {
    Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
    Vrk$FILE_SET(f.block());
    Vrk$FILE_NEXT(f.block());
    ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
    EXPECT_EQ(f.Get("CUS:Long"), longText);
    Vrk$FILE_CLOSE(f.block());
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, DbfReaders,
                         testing::Values(Flavour{"V60db3X.dll", false, false},
                                         Flavour{"V60db4X.dll", false, false},
                                         Flavour{"V60clpX.dll", false, true},
                                         Flavour{"V60foxX.dll", true, false}),
                         [](const testing::TestParamInfo<Flavour>& info) {
                           // Takes three characters from the fourth on, so V60foxX.dll gives the
                           // test name suffix fox. googletest needs these suffixes to be unique
                           // and free of punctuation such as the dot.
                           return std::string(info.param.library).substr(3, 3);
                         });

class GdalWritten : public testsupport::RuntimeTest {
 public:
  dbftest::ScratchDir dir;
};

// The opposite direction: GDAL makes the table, the import describes its columns, and a hand-built
// definition then reads the values through the driver.
TEST_F(GdalWritten, AFileGdalWritesIsImportedAndReadWithItsValues) {
  std::ofstream(dir.HostPath("in.csv")) << "item,title,price,added,count\n"
                                           "A-1,Blue pen,1.25,2023-04-05,12\n"
                                           "B-22,Red ink,-30.5,1999-12-31,-4\n";
  std::string out;
  // Without AUTODETECT_TYPE the CSV columns would all arrive as strings; with it price, added and
  // count become real, date and integer columns, which the checks below depend on.
  ASSERT_EQ(dbftest::Run("ogr2ogr -f 'ESRI Shapefile' -oo AUTODETECT_TYPE=YES " +
                    ShellQuoted(dir.HostPath("made.dbf")) + " " + ShellQuoted(dir.HostPath("in.csv")),
                &out),
            0)
      << out;

  std::string name = dir.RuntimePath("made.dbf");
  dynfile::FileNode node(nullptr);
  ASSERT_EQ(dynfile::ImportThroughDriver(&node, "V60db3X.dll", name.c_str(), "", ""), 1)
      << Vrk$ERRORCODE() << " " << FileErrorMessage();
  dynfile::ChildList& record = node.record();
  ASSERT_EQ(record.Count(), 5u);
  // GetText may give null for a label, and a std::string must not be built from null, so that case
  // becomes an empty string.
  auto label = [&](size_t i) {
    const char* l = record.At(i)->GetText(dynfile::kPropLabel);
    return std::string(l ? l : "");
  };
  EXPECT_EQ(label(0), "item");
  EXPECT_EQ(label(2), "price");
  EXPECT_EQ(record.At(3)->kind(), dynfile::kKindDate);

  // The same file through a block laid out from the columns, as the import lays it out.
  DbfFile f("V60db3X.dll", name);
  dynfile::FileBlockBuilder& b = f.builder();
  b.StartGroup(nullptr, nullptr);
  b.AddField(kTypeString, 80, "item", 0, nullptr, nullptr);
  b.AddField(kTypeString, 80, "title", 0, nullptr, nullptr);
  b.AddSimple(kTypeReal, "price", nullptr);
  b.AddSimple(kTypeDate, "added", nullptr);
  b.AddSimple(kTypeLong, "count", nullptr);
  b.EndGroup();
  f.Finish();
  Vrk$FILE_OPEN(f.block(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  Vrk$FILE_SET(f.block());
  Vrk$FILE_NEXT(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(f.Get("item"), "A-1");
  EXPECT_EQ(f.Get("title"), "Blue pen");
  EXPECT_EQ(f.Get("price"), "1.25");
  EXPECT_EQ(f.Get("added"), Day(2023, 4, 5));
  EXPECT_EQ(f.Get("count"), "12");
  Vrk$FILE_NEXT(f.block());
  ASSERT_EQ(Vrk$ERRORCODE(), 0) << FileErrorMessage();
  EXPECT_EQ(f.Get("item"), "B-22");
  EXPECT_EQ(f.Get("price"), "-30.5");
  EXPECT_EQ(f.Get("added"), Day(1999, 12, 31));
  EXPECT_EQ(f.Get("count"), "-4");
  // A third NEXT runs past the two records and must report that, while RECORDS still counts both.
  Vrk$FILE_NEXT(f.block());
  EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
  EXPECT_EQ(Vrk$FILE_RECORDS(f.block()), 2);
  Vrk$FILE_CLOSE(f.block());
}

}  // namespace
