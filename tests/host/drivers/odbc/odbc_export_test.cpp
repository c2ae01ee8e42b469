// The conversion export as a program calls it, into an ODBC table on PostgreSQL and SQLite:
// a SPANDREX file made and filled through a DynFile, the new structure a FILE with
// DRIVER('ODBC'); afterwards the engine's own client sees every record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert_file_structure.h"
#include "host/runtime/messages.h"
#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/os_files.h"
#include "runtime/queues.h"
#include "tests/host/drivers/odbc/odbc_engines.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::DynFilePtr;
using testsupport::NewDynFile;
using testsupport::Pop;
using testsupport::Push;

// Fills a source file with three records, converts it with CONVERTFILESTRUCTURE into the table
// "exported" and compares what the engine's client reads back. The fixture gives each case its own
// folder for the source file, and its bool parameter picks the engine. Text arguments of the
// DynFile calls are handed over by Push beforehand, so the order of the pushes belongs to each
// call.
const char kOld[] =
    "Item FILE,PRE(OLD),DRIVER('SPANDREX'),CREATE\r\n"
    "ById      KEY(OLD:Id),PRIMARY\r\n"
    "Notes     MEMO(40)\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Name        STRING(10)\r\n"
    "Price       DECIMAL(7,2)\r\n"
    "          END\r\n"
    "        END\r\n";

class OdbcExport : public testsupport::RuntimeTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    char pattern[] = "/tmp/odbc-export-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code e;
    std::filesystem::remove_all(dir_, e);
    host::ClearMessageLog();
    RuntimeTest::TearDown();
  }
  bool postgres() const { return GetParam(); }

  // Gives the path in the runtime's form, expanded by fnexpand in place. A path that leaves no
  // room for its closing zero in the buffer, or for which fnexpand gives a result other than 0,
  // comes back unexpanded.
  std::string Runtime(const std::string& name) const {
    std::string path = host::ToRuntimePath(dir_ + "/" + name);
    char expanded[kMaxPath];
    if (path.size() >= sizeof expanded) return path;
    std::memcpy(expanded, path.c_str(), path.size() + 1);
    return fnexpand(expanded, sizeof expanded) == 0 ? std::string(expanded) : path;
  }
  // The definition text is pushed last, after two empty strings and the name. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  static DynFilePtr Definition(const std::string& text, const std::string& name) {
    DynFilePtr f = NewDynFile();
    Push("");
    Push("");
    Push(name);
    Push(text);
    f->LoadDefinitionText(0, 0, 0);
    EXPECT_TRUE(f->Ready());
    return f;
  }
  // FieldNumber takes the pushed label and gives 0 for one it does not know; the value is pushed
  // after that, for SetField.
  static void Set(dynfile::DynFile* f, const char* label, const std::string& value) {
    Push(label);
    int32_t n = f->FieldNumber();
    ASSERT_NE(n, 0) << label;
    Push(value);
    f->SetField(n, 0);
  }
  std::string Sql(const std::string& sql) {
    bool ok = false;
    std::string out = odbctest::EngineSql(postgres(), sql, &ok);
    EXPECT_TRUE(ok) << sql << ": " << out;
    return out;
  }

  std::string dir_;
};

TEST_P(OdbcExport, ASpandrexFileConvertsIntoATableThroughTheExport) {
  std::string oldName = Runtime("old.spx");
  {
    // The inner block lets go of the old file's DynFile before the conversion, which is given just
    // the name of the file.
    DynFilePtr f = Definition(kOld, oldName);
    FileBlock* b = f->FileBlockOf();
    Vrk$FILE_CREATE(b);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_OPEN(b, kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    const char* rows[][4] = {
        {"1", "one", "1.50", "first"}, {"2", "two", "-22.25", ""}, {"3", "three", "0.01", "a, b"}};
    for (const auto& r : rows) {
      Set(f.get(), "Id", r[0]);
      Set(f.get(), "Name", r[1]);
      Set(f.get(), "Price", r[2]);
      Push(r[3]);
      f->SetMemo(1);
      Vrk$FILE_ADD(b);
      ASSERT_EQ(Vrk$ERRORCODE(), 0);
    }
    Vrk$FILE_CLOSE(b);
  }
  Sql("DROP TABLE IF EXISTS exported");
  // The new structure: the same fields on the engine, Name renamed by an assignment.
  std::string target = std::string("Item FILE,PRE(NEW),DRIVER('ODBC'),OWNER('") +
                       odbctest::DataSource(postgres()) +
                       "'),CREATE\r\n"
                       "ById      KEY(NEW:Id),PRIMARY\r\n"
                       "Notes     MEMO(40)\r\n"
                       "__Record  RECORD\r\n"
                       "Id          LONG\r\n"
                       "Title       STRING(10)\r\n"
                       "Price       DECIMAL(7,2)\r\n"
                       "          END\r\n"
                       "        END\r\n";
  DynFilePtr f = Definition(target, "exported");
  QueueBlock* queue = Vrk$NEWqueue(kAssignTextSize);
  char entry[kAssignTextSize];
  // The entry is padded with spaces to its full size; sizeof minus 1 leaves out the closing zero
  // of the assignment.
  std::memset(entry, ' ', sizeof entry);
  const char assignment[] = "NEW:Title = UPPER(OLD:Name)";
  std::memcpy(entry, assignment, sizeof assignment - 1);
  Vrk$ADDqueue(queue, entry);
  Vrk$clearerror();
  // Only Title has an assignment: Id, Price and Notes bear the same labels in both structures and
  // arrive without one.
  CONVERTFILESTRUCTURE(f->FileBlockOf(), queue, oldName.data(),
                       static_cast<uint32_t>(oldName.size()), nullptr, 0, nullptr, 0, 0, 1);
  Vrk$DISPOSEqueue(queue);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  // SQLite turns 1.50 into the number 1.5, while PostgreSQL keeps the column's two decimals. Row 2
  // ends in a space since its memo is empty text: a NULL would make the whole joined line NULL.
  EXPECT_EQ(Sql("SELECT \"Id\" || ' ' || \"Title\" || ' ' || \"Price\" || ' ' || \"Notes\" FROM "
                "exported ORDER BY \"Id\""),
            postgres() ? "1 ONE 1.50 first\n2 TWO -22.25 \n3 THREE 0.01 a, b"
                       : "1 ONE 1.5 first\n2 TWO -22.25 \n3 THREE 0.01 a, b");
  Vrk$clearerror();
}

INSTANTIATE_TEST_SUITE_P(Engines, OdbcExport, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PostgreSQL" : "SQLite");
                         });

}  // namespace
