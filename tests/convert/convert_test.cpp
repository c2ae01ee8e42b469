// CONVERTFILESTRUCTURE on real SPANDREX files, as a 4GL program calls it: the old file made
// and filled through a DynFile, the new structure from definition text, the assignments in a
// queue; afterwards every record and key of the result is read back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/convert_file_structure.h"
#include "drivers/driver_library_cache.h"
#include "host/runtime/file_driver.h"
#include "host/runtime/messages.h"
#include "host/runtime/os_paths.h"
#include "runtime/file_statements.h"
#include "runtime/os_files.h"
#include "runtime/queues.h"
#include "runtime/value_wrappers.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::DynFilePtr;
using testsupport::NewDynFile;
using testsupport::Pop;
using testsupport::Push;

// The old structure: a customer with a group, an array, a decimal and a memo.
const char kOldDefinition[] =
    "Customer FILE,PRE(CUS),DRIVER('SPANDREX'),CREATE\r\n"
    "ById      KEY(CUS:Id),PRIMARY\r\n"
    "ByName    KEY(CUS:Name),DUP,NOCASE\r\n"
    "Notes     MEMO(40)\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Name        STRING(20)\r\n"
    "Code        STRING(4)\r\n"
    "Price       DECIMAL(7,2)\r\n"
    "Qty         SHORT\r\n"
    "Address     GROUP\r\n"
    "City          STRING(10)\r\n"
    "Zip           STRING(5)\r\n"
    "            END\r\n"
    "Dropped     STRING(8)\r\n"
    "          END\r\n"
    "        END\r\n";

// The new structure: Name renamed to FullName (by assignment), Code retyped to LONG, Total
// added (by expression), the group kept under another label, Address taking the old group's
// bytes, a new group with the label of the old Dropped (which a group never takes), a new key.
const char kNewDefinition[] =
    "Customer FILE,PRE(NEW),DRIVER('SPANDREX'),CREATE\r\n"
    "ById      KEY(NEW:Id),PRIMARY\r\n"
    "ByTotal   KEY(-NEW:Total,NEW:Id),DUP\r\n"
    "Notes     MEMO(40)\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "FullName    STRING(24)\r\n"
    "Code        LONG\r\n"
    "Price       DECIMAL(9,2)\r\n"
    "Qty         SHORT\r\n"
    "Total       DECIMAL(11,2)\r\n"
    "Place       GROUP\r\n"
    "City          STRING(10)\r\n"
    "Zip           STRING(5)\r\n"
    "            END\r\n"
    "Address     STRING(15)\r\n"
    "Dropped     GROUP\r\n"
    "Inner         STRING(8)\r\n"
    "            END\r\n"
    "          END\r\n"
    "        END\r\n";

// One old record as the test writes it. Dropped is missing here because MakeOldFile gives it the
// same text in each record.
struct Customer {
  int32_t id;
  const char* name;
  // Chosen for the change to LONG: "0042" becomes 42, "0100" becomes 100, and "x7", which is no
  // number, becomes 0.
  const char* code;
  const char* price;
  int32_t qty;
  const char* city;
  const char* zip;
  const char* notes;
};

// Price times Qty gives 37.5, 32.5 and 100, so the descending ByTotal order is 3, 1, 2 and cannot
// be mistaken for the order of Id.
const Customer kCustomers[] = {
    {1, "Ada", "0042", "12.50", 3, "London", "N1", "first"},
    {2, "bob", "x7", "3.25", 10, "Leeds", "LS1", ""},
    {3, "Cy", "0100", "100", 1, "York", "Y01", "third"},
};

// Gives each test a scratch folder and the steps that the tests share: make the old file, convert
// it, read a file back as lines of text. Tests use bare file names, and Runtime puts the folder
// before them for the library.
class ConvertTest : public testsupport::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // mkdtemp writes the final name over the six X, so this must be a writable array.
    char pattern[] = "/tmp/dynfile-convert-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    // The log is not part of the fixture; messages left in it would be counted by the next test
    // that looks.
    host::ClearMessageLog();
    RuntimeTest::TearDown();
  }

  // The name as the library expands it (on Windows with the drive).
  std::string Runtime(const std::string& name) const {
    std::string path = host::ToRuntimePath(dir_ + "/" + name);
    char expanded[kMaxPath];
    // A path that does not fit is returned unexpanded. Equal length does not fit either, because
    // the end mark needs a byte too.
    if (path.size() >= sizeof expanded) return path;
    std::memcpy(expanded, path.c_str(), path.size() + 1);
    return fnexpand(expanded, sizeof expanded) == 0 ? std::string(expanded) : path;
  }
  // Asks the file system and not the library, so it can tell whether a file is there but not
  // whether a table is inside one.
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }

  // A DynFile with a definition read from text, for the data file name.
  static DynFilePtr Definition(const char* text, const std::string& name) {
    DynFilePtr f = NewDynFile();
    // LoadDefinitionText takes its texts from the stack, so the order of the pushes matters: the
    // definition goes last and lies on top, with the data file's name below it.
    Push("");
    Push("");
    Push(name);
    Push(text);
    f->LoadDefinitionText(0, 0, 0);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing.
    EXPECT_TRUE(f->Ready());
    return f;
  }
  // Goes by label: the first push is used up by FieldNumber, the second by SetField, so the two
  // pushes must not be joined.
  static void Set(dynfile::DynFile* f, const char* label, const std::string& value) {
    Push(label);
    int32_t n = f->FieldNumber();
    // A label that is not found gives 0. ASSERT leaves only this function, and the calling test
    // carries on.
    ASSERT_NE(n, 0) << label;
    Push(value);
    f->SetField(n, 0);
  }
  // Strips the blanks at the end, so that a STRING padded to its length compares equal to the
  // short text. Blanks inside the value stay, which the test of Address relies on.
  static std::string Get(dynfile::DynFile* f, const char* label) {
    Push(label);
    int32_t n = f->FieldNumber();
    EXPECT_NE(n, 0) << label;
    f->GetField(n, 0, nullptr);
    std::string value = Pop();
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }

  // The old file, made and filled with the customers.
  void MakeOldFile(const std::string& name) {
    DynFilePtr f = Definition(kOldDefinition, Runtime(name));
    FileBlock* b = f->FileBlockOf();
    // CREATE only makes the file; it has to be opened before records can be added.
    Vrk$FILE_CREATE(b);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_OPEN(b, kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    for (const Customer& c : kCustomers) {
      Set(f.get(), "Id", std::to_string(c.id));
      Set(f.get(), "Name", c.name);
      Set(f.get(), "Code", c.code);
      Set(f.get(), "Price", c.price);
      Set(f.get(), "Qty", std::to_string(c.qty));
      Set(f.get(), "City", c.city);
      Set(f.get(), "Zip", c.zip);
      // Filled on purpose: if the new group labelled Dropped wrongly took the old field, "gone"
      // would turn up in Inner.
      Set(f.get(), "Dropped", "gone");
      // A memo is set by its number and not by a label; 1 is Notes, the only memo.
      Push(c.notes);
      f->SetMemo(1);
      Vrk$FILE_ADD(b);
      ASSERT_EQ(Vrk$ERRORCODE(), 0);
    }
    Vrk$FILE_CLOSE(b);
  }

  // Runs the conversion with the assignments.
  void Convert(FileBlock* newFile, const std::string& oldName,
               const std::vector<std::string>& assignments, bool replace, bool quiet) {
    // Entries have the fixed length kAssignTextSize and are padded with blanks, without an end
    // mark. An assignment must fit in that length, since the copy takes all of it.
    QueueBlock* queue = Vrk$NEWqueue(kAssignTextSize);
    for (const std::string& a : assignments) {
      char entry[kAssignTextSize];
      std::memset(entry, ' ', sizeof entry);
      std::memcpy(entry, a.data(), a.size());
      Vrk$ADDqueue(queue, entry);
    }
    // Clears what earlier steps left, so that a code read after the call comes from the
    // conversion. The tests read it only after the queue is disposed of.
    Vrk$clearerror();
    CONVERTFILESTRUCTURE(newFile, queue, oldName.data(), static_cast<uint32_t>(oldName.size()),
                         nullptr, 0, nullptr, 0, replace ? 1 : 0, quiet ? 1 : 0);
    Vrk$DISPOSEqueue(queue);
  }

  // The records of a data file in the order of key k, one text line each.
  std::vector<std::string> Records(const char* definition, const std::string& name, uint8_t k,
                                   const std::vector<const char*>& labels) {
    DynFilePtr f = Definition(definition, Runtime(name));
    FileBlock* b = f->FileBlockOf();
    Vrk$FILE_OPEN(b, kAccessRead | kShareDenyNone);
    EXPECT_EQ(Vrk$ERRORCODE(), 0) << name;
    // Puts NEXT at the start of key k. Keys are numbered from 1 in the order of the definition, so
    // 2 is ByTotal in the new structure.
    f->SetByKey(k);
    std::vector<std::string> lines;
    for (;;) {
      Vrk$FILE_NEXT(b);
      // Any error ends the loop; the check after it makes sure that the error was the end of the
      // records and not a failed read.
      if (Vrk$ERRORCODE() != 0) break;
      std::string line;
      for (const char* label : labels) line += Get(f.get(), label) + "|";
      // The memo comes last with no bar after it, so a line ending in "|" means an empty memo or a
      // structure without one.
      f->GetMemo(1);
      std::string memo = Pop();
      while (!memo.empty() && memo.back() == ' ') memo.pop_back();
      lines.push_back(line + memo);
    }
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
    Vrk$FILE_CLOSE(b);
    // Reaching the end sets an error code too, which a later check would otherwise take for its
    // own.
    Vrk$clearerror();
    return lines;
  }

  // Reads with the old definition, so it also proves that a backup still has the old structure.
  std::vector<std::string> OldRecords(const std::string& name) {
    return Records(kOldDefinition, name, 1, {"Id", "Name", "Code", "Price", "Qty", "City"});
  }

  std::string dir_;
};

const std::vector<std::string> kOriginal = {
    "1|Ada|0042|12.5|3|London|first", "2|bob|x7|3.25|10|Leeds|", "3|Cy|0100|100|1|York|third"};

// Brings together the ways a new field gets its value: from an assignment, with or without the
// NEW: prefix, or from the old field of the same label, changed to the new type. City and Zip are
// found by label although their group is now called Place. In record 2, Total is 3.25 * 10 = 32.5.
TEST_F(ConvertTest, ToANewStructureUnderAnotherName) {
  MakeOldFile("old.spx");
  DynFilePtr target = Definition(kNewDefinition, Runtime("new.spx"));
  // The last entry has no equals sign and is expected to be passed over without an error or a
  // message.
  Convert(target->FileBlockOf(), Runtime("old.spx"),
          {"NEW:FullName = UPPER(CLIP(OLD:Name)) & '!'", "Total = OLD:Price * OLD:Qty",
           "Address = CLIP(OLD:City) & ' ' & OLD:Zip", "No assignment here"},
          false, false);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  // quiet is off, so an empty log means that there was nothing to report.
  EXPECT_TRUE(host::MessageLog().empty());
  // In Total order (descending), with every field where it belongs.
  EXPECT_EQ(Records(kNewDefinition, "new.spx", 2,
                    {"Id", "FullName", "Code", "Price", "Qty", "Total", "City", "Zip", "Address"}),
            (std::vector<std::string>{"3|CY!|100|100|1|100|York|Y01|York Y01|third",
                                      "1|ADA!|42|12.5|3|37.5|London|N1|London N1|first",
                                      "2|BOB!|0|3.25|10|32.5|Leeds|LS1|Leeds LS1|"}));
  EXPECT_EQ(OldRecords("old.spx"), kOriginal);  // replace 0: the old file is left as it was
}

// Fields that keep their type, size and places are copied as they stand; a field of the same
// size whose places or type differ must still be converted by value.
TEST_F(ConvertTest, OnlyFieldsOfTheSameStorageAreCopiedAsBytes) {
  // Rate has seven digits in both structures but another number of places: its bytes taken over
  // unchanged would turn 12.50 into 1.250. Day turns from a DATE into a LONG and must arrive as
  // the number 80355.
  const char kOld[] =
      "Rates FILE,PRE(OLD),DRIVER('SPANDREX'),CREATE\r\n"
      "ById      KEY(OLD:Id),PRIMARY\r\n"
      "__Record  RECORD\r\n"
      "Id          LONG\r\n"
      "Rate        DECIMAL(7,2)\r\n"
      "Same        DECIMAL(7,2)\r\n"
      "Day         DATE\r\n"
      "Tag         STRING(4)\r\n"
      "Gap         STRING(2)\r\n"
      "Note        STRING(3)\r\n"
      "Last        LONG\r\n"
      "          END\r\n"
      "        END\r\n";
  // Tag and Note lie side by side in the new record only (Gap is dropped), Note and Last in
  // both: moved together, they must still take only their own bytes.
  const char kNew[] =
      "Rates FILE,PRE(NEW),DRIVER('SPANDREX'),CREATE\r\n"
      "ById      KEY(NEW:Id),PRIMARY\r\n"
      "__Record  RECORD\r\n"
      "Id          LONG\r\n"
      "Rate        DECIMAL(7,3)\r\n"
      "Same        DECIMAL(7,2)\r\n"
      "Day         LONG\r\n"
      "Tag         STRING(4)\r\n"
      "Note        STRING(3)\r\n"
      "Last        LONG\r\n"
      "          END\r\n"
      "        END\r\n";
  {
    // f lives only in this inner block, so the test no longer holds the old file when the
    // conversion starts.
    DynFilePtr f = Definition(kOld, Runtime("rates.spx"));
    FileBlock* b = f->FileBlockOf();
    Vrk$FILE_CREATE(b);
    Vrk$FILE_OPEN(b, kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    // In order Id, Rate (also used for Same), Day, Tag, Note and Last. The texts of the second row
    // fill their fields, so a copy that is a byte too long or too short shows in a neighbour.
    const char* rows[][6] = {{"1", "12.50", "80355", "ab", "n1", "7"},
                             {"2", "-0.07", "1", "wxyz", "xyz", "-2"}};
    for (const auto& r : rows) {
      Set(f.get(), "Id", r[0]);
      Set(f.get(), "Rate", r[1]);
      Set(f.get(), "Same", r[1]);
      Set(f.get(), "Day", r[2]);
      Set(f.get(), "Tag", r[3]);
      // Copying seven bytes from Tag on, as the new record would suggest, gives Note "zzx" in the
      // second row instead of "xyz".
      Set(f.get(), "Gap", "zz");
      Set(f.get(), "Note", r[4]);
      Set(f.get(), "Last", r[5]);
      Vrk$FILE_ADD(b);
      ASSERT_EQ(Vrk$ERRORCODE(), 0);
    }
    Vrk$FILE_CLOSE(b);
  }
  DynFilePtr target = Definition(kNew, Runtime("rates2.spx"));
  Convert(target->FileBlockOf(), Runtime("rates.spx"), {}, false, true);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Records(kNew, "rates2.spx", 1, {"Id", "Rate", "Same", "Day", "Tag", "Note", "Last"}),
            (std::vector<std::string>{"1|12.5|12.5|80355|ab|n1|7|",
                                      "2|-0.07|-0.07|1|wxyz|xyz|-2|"}));
}

// With replace on, the result ends up under the old file's name and its own name disappears. The
// old file is kept under a backup name, in which a dollar sign and a digit stand for the first
// character: old.spx becomes $0ld.spx.
TEST_F(ConvertTest, WithReplaceTheNewFileTakesTheOldOnesPlace) {
  MakeOldFile("old.spx");
  DynFilePtr target = Definition(kNewDefinition, Runtime("new.spx"));
  Convert(target->FileBlockOf(), Runtime("old.spx"), {}, true, false);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_FALSE(Exists("new.spx"));
  EXPECT_EQ(OldRecords("$0ld.spx"), kOriginal);
  // Fields that nothing assigns are cleared; Address takes the old group's bytes; the group
  // labelled like the old Dropped is no target, so its member stays blank.
  EXPECT_EQ(
      Records(kNewDefinition, "old.spx", 1, {"Id", "FullName", "Code", "City", "Address", "Inner"}),
      (std::vector<std::string>{"1||42|London|London    N1||first", "2||0|Leeds|Leeds     LS1||",
                                "3||100|York|York      Y01||third"}));
}

TEST_F(ConvertTest, InPlaceTheOldFileIsKeptUnderTheFirstFreeBackupName) {
  MakeOldFile("cust.spx");
  MakeOldFile("$0ust.spx");  // taken: the backup is $1ust.spx
  DynFilePtr target = Definition(kNewDefinition, Runtime("cust.spx"));
  // Old and new name are the same, so the result is first built as $$conv and gets its name only
  // once the old file has been moved to its backup.
  Convert(target->FileBlockOf(), Runtime("cust.spx"), {"Total = OLD:Qty"}, false, false);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(OldRecords("$1ust.spx"), kOriginal);
  EXPECT_FALSE(Exists("$$conv"));
  // The order is that of Total, descending: 10, 3, 1.
  EXPECT_EQ(Records(kNewDefinition, "cust.spx", 2, {"Id", "Total"}),
            (std::vector<std::string>{"2|10|", "1|3|first", "3|1|third"}));
}

// The digit in a backup name runs from 0 to 9, so ten files use up the names. The old file then
// cannot be moved aside and must keep its name, which leaves the finished result no place but its
// temporary one.
TEST_F(ConvertTest, WhenEveryBackupNameIsTakenTheRenameFailsAndNothingIsLost) {
  MakeOldFile("cust.spx");
  for (int i = 0; i <= 9; ++i) MakeOldFile("$" + std::to_string(i) + "ust.spx");
  DynFilePtr target = Definition(kNewDefinition, Runtime("cust.spx"));
  Convert(target->FileBlockOf(), Runtime("cust.spx"), {}, false, false);
  EXPECT_NE(Vrk$ERRORCODE(), 0);
  ASSERT_EQ(host::MessageLog().size(), 1u);
  EXPECT_EQ(host::MessageLog()[0].caption, "Cannot Rename File");
  EXPECT_EQ(OldRecords("cust.spx"), kOriginal);  // still under its own name
  EXPECT_TRUE(Exists("$$conv"));                 // the new file keeps its temporary name
}

// For a table inside a file the backup name is made from the table's name after the \! mark; the
// file db.spx keeps its own.
TEST_F(ConvertTest, ATableOfAMultiTableFileInPlace) {
  MakeOldFile("db.spx\\!cust");
  DynFilePtr target = Definition(kNewDefinition, Runtime("db.spx\\!cust"));
  Convert(target->FileBlockOf(), Runtime("db.spx\\!cust"), {}, false, true);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(OldRecords("db.spx\\!$0ust"), kOriginal);
  EXPECT_EQ(Records(kNewDefinition, "db.spx\\!cust", 1, {"Id", "Code"}),
            (std::vector<std::string>{"1|42|first", "2|0|", "3|100|third"}));
}

TEST_F(ConvertTest, AMissingOldFileStopsBeforeAnythingIsCreated) {
  DynFilePtr target = Definition(kNewDefinition, Runtime("cust.spx"));
  Convert(target->FileBlockOf(), Runtime("cust.spx"), {}, false, false);
  EXPECT_NE(Vrk$ERRORCODE(), 0);
  ASSERT_EQ(host::MessageLog().size(), 1u);
  EXPECT_EQ(host::MessageLog()[0].caption, "Cannot Open original File");
  EXPECT_FALSE(Exists("cust.spx"));
  EXPECT_FALSE(Exists("$$conv"));

  // The same failure again with quiet on: the error code is still set, but no message is logged.
  host::ClearMessageLog();
  Convert(target->FileBlockOf(), Runtime("cust.spx"), {}, false, true);  // quiet
  EXPECT_NE(Vrk$ERRORCODE(), 0);
  EXPECT_TRUE(host::MessageLog().empty());
  Vrk$clearerror();
}

// The SPANDREX driver, but for one operation that fails at its n-th call.
class FailingDriver : public host::FileDriver {
 public:
  // inner is borrowed and must outlive this object. failNext chooses Next or else Append as the
  // operation that fails, and failAt counts its calls from 1.
  FailingDriver(host::FileDriver* inner, bool failNext, int failAt)
      : inner_(inner), failNext_(failNext), failAt_(failAt) {}
  const char* Name() const override { return inner_->Name(); }
  int32_t Next(FileBlock* f) override {
    // The count goes up only for the chosen operation, because the && stops before it otherwise.
    // Only the one call fails; later ones reach the real driver again.
    if (failNext_ && ++count_ == failAt_) return kErrFileSystem;
    return inner_->Next(f);
  }
  int32_t Append(FileBlock* f) override {
    // With failAt 2 the first record is written and the second refused, so the conversion stops
    // with a partly filled new file.
    if (!failNext_ && ++count_ == failAt_) return kErrFileSystem;
    return inner_->Append(f);
  }
  // From here on calls are passed through unchanged. An operation added to the driver interface
  // needs a line here as well, or it will not reach the real driver.
  int32_t Open(FileBlock* f, uint32_t a) override { return inner_->Open(f, a); }
  int32_t Create(FileBlock* f) override { return inner_->Create(f); }
  int32_t Close(FileBlock* f) override { return inner_->Close(f); }
  int32_t SetFileOrder(FileBlock* f) override { return inner_->SetFileOrder(f); }
  int32_t SetKeyOrder(FileBlock* f, KeyBlock* k, bool v) override {
    return inner_->SetKeyOrder(f, k, v);
  }
  int32_t Previous(FileBlock* f) override { return inner_->Previous(f); }
  int32_t Get(FileBlock* f, KeyBlock* k) override { return inner_->Get(f, k); }
  int32_t Add(FileBlock* f) override { return inner_->Add(f); }
  int32_t Put(FileBlock* f) override { return inner_->Put(f); }
  int32_t Delete(FileBlock* f) override { return inner_->Delete(f); }
  int32_t Build(FileBlock* f, KeyBlock* k, const std::string* c, const std::string* x) override {
    return inner_->Build(f, k, c, x);
  }
  int32_t Position(FileBlock* f, KeyBlock* k, std::string* p) override {
    return inner_->Position(f, k, p);
  }
  int32_t Reget(FileBlock* f, KeyBlock* k, const std::string& p) override {
    return inner_->Reget(f, k, p);
  }
  int32_t Reset(FileBlock* f, KeyBlock* k, const std::string& p) override {
    return inner_->Reset(f, k, p);
  }
  int32_t Records(FileBlock* f, int32_t* n) override { return inner_->Records(f, n); }
  int32_t Rename(FileBlock* f, const std::string& n) override { return inner_->Rename(f, n); }
  int32_t Remove(FileBlock* f) override { return inner_->Remove(f); }
  int32_t Send(FileBlock* f, const std::string& c, std::string* r) override {
    return inner_->Send(f, c, r);
  }
  int32_t Describe(FileBlock* f) override { return inner_->Describe(f); }
  int32_t Destroy(FileBlock* f, int32_t flag) override { return inner_->Destroy(f, flag); }
  void Deactivate(FileBlock* f) override { inner_->Deactivate(f); }
  int32_t BlobSize(FileBlock* f, uint32_t p, int32_t* s) override {
    return inner_->BlobSize(f, p, s);
  }
  int32_t BlobYield(FileBlock* f, uint32_t p, std::string* c) override {
    return inner_->BlobYield(f, p, c);
  }
  int32_t BlobTake(FileBlock* f, uint32_t p, const std::string& c) override {
    return inner_->BlobTake(f, p, c);
  }
  int32_t BlobGetProperty(FileBlock* f, uint32_t p, int32_t i, std::string* v) override {
    return inner_->BlobGetProperty(f, p, i, v);
  }
  int32_t BlobSetProperty(FileBlock* f, uint32_t p, int32_t i, int32_t v) override {
    return inner_->BlobSetProperty(f, p, i, v);
  }

 private:
  host::FileDriver* inner_;
  bool failNext_;
  int failAt_;
  // Counts for the life of the object, so each case makes a new FailingDriver.
  int count_ = 0;
};

TEST_F(ConvertTest, AFailedReadOrAppendStopsBeforeTheOldFileIsTouched) {
  DriverRecord* record = dynfile::LoadDriverRecord("V60spxX.dll");
  ASSERT_NE(record, nullptr);
  // Kept so that the entry can be put back: the record is shared with later users of the driver,
  // while the failing one lives for a single turn of the loop.
  host::FileDriver* spandrex = static_cast<host::FileDriver*>(record->entry);
  struct Case {
    bool failNext;
    const char* title;
  };
  for (Case c : {Case{true, "Cannot Read original File"}, Case{false, "Cannot Write new File"}}) {
    SCOPED_TRACE(c.title);
    MakeOldFile("cust.spx");
    // Made before the driver is exchanged, so that the definition is loaded with the real one in
    // place.
    DynFilePtr target = Definition(kNewDefinition, Runtime("cust.spx"));
    FailingDriver failing(spandrex, c.failNext, 2);
    // The old file gets its driver from the driver's record; the new one is the test's block.
    if (c.failNext) {
      record->entry = &failing;
    } else {
      target->FileBlockOf()->driver = &failing;
    }
    host::ClearMessageLog();
    Convert(target->FileBlockOf(), Runtime("cust.spx"), {}, false, false);
    // Must come before the checks, because OldRecords opens a file through the same driver record
    // and failing is gone at the end of the turn.
    record->entry = spandrex;
    target->FileBlockOf()->driver = spandrex;
    // The driver's own code has to survive whatever the conversion does to clean up after the
    // failure.
    EXPECT_EQ(Vrk$ERRORCODE(), kErrFileSystem);
    ASSERT_EQ(host::MessageLog().size(), 1u);
    EXPECT_EQ(host::MessageLog()[0].caption, c.title);
    EXPECT_EQ(OldRecords("cust.spx"), kOriginal);  // under its own name, every record
    EXPECT_FALSE(Exists("$0ust.spx"));
    // Frees the names for the next case. Removing a file that is not there only returns false, so
    // it does not matter whether $$conv was left.
    std::filesystem::remove(dir_ + "/cust.spx");
    std::filesystem::remove(dir_ + "/$$conv");
  }
}

// Arrays: a LONG and a STRING array, copied into the same, a wider and a narrower array.
std::string GridDefinition(int elements, int width) {
  return "Grid FILE,PRE(G),DRIVER('SPANDREX'),CREATE\r\n"
         "ById      KEY(G:Id),PRIMARY\r\n"
         "__Record  RECORD\r\n"
         "Id          LONG\r\n"
         "Nums        LONG,DIM(" +
         std::to_string(elements) +
         ")\r\n"
         "Names       STRING(" +
         std::to_string(width) + "),DIM(" + std::to_string(elements) +
         ")\r\n"
         "          END\r\n"
         "        END\r\n";
}

// Adds filling and reading of arrays to the fixture. Both use GridDefinition, so a file must be
// read with the element count and width it was made with.
class ConvertArrayTest : public ConvertTest {
 protected:
  // Two records: 11, 22, 33 / Ada, Bob, Cy and 44, 55, 66 / Dee, Eve, Flo.
  void MakeGrid(const std::string& name) {
    DynFilePtr f = Definition(GridDefinition(3, 15).c_str(), Runtime(name));
    FileBlock* b = f->FileBlockOf();
    Vrk$FILE_CREATE(b);
    Vrk$FILE_OPEN(b, kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    const char* names[2][3] = {{"Ada", "Bob", "Cy"}, {"Dee", "Eve", "Flo"}};
    for (int r = 0; r < 2; ++r) {
      // Element 0 stands for a field without dimensions.
      SetAt(f.get(), "Id", 0, std::to_string(r + 1));
      for (int e = 1; e <= 3; ++e) {
        // 11 * (3 * r + e) gives 11, 22, 33 and then 44, 55, 66. No number occurs twice, so a
        // wrong index shows at once.
        SetAt(f.get(), "Nums", e, std::to_string(11 * (3 * r + e)));
        SetAt(f.get(), "Names", e, names[r][e - 1]);
      }
      Vrk$FILE_ADD(b);
      ASSERT_EQ(Vrk$ERRORCODE(), 0);
    }
    Vrk$FILE_CLOSE(b);
  }
  // Like Set, but for one element, counted from 1. The label must be one of the definition's.
  static void SetAt(dynfile::DynFile* f, const char* label, int element, const std::string& v) {
    Push(label);
    int32_t n = f->FieldNumber();
    Push(v);
    f->SetField(n, element);
  }
  // Each record as "id|n1,n2,...|name1,name2,...".
  std::vector<std::string> Grid(const std::string& name, int elements, int width) {
    DynFilePtr f = Definition(GridDefinition(elements, width).c_str(), Runtime(name));
    FileBlock* b = f->FileBlockOf();
    Vrk$FILE_OPEN(b, kAccessRead | kShareDenyNone);
    EXPECT_EQ(Vrk$ERRORCODE(), 0) << name;
    f->SetByKey(1);
    std::vector<std::string> lines;
    for (;;) {
      Vrk$FILE_NEXT(b);
      if (Vrk$ERRORCODE() != 0) break;
      std::string line = Get(f.get(), "Id") + "|";
      for (const char* label : {"Nums", "Names"}) {
        Push(label);
        int32_t n = f->FieldNumber();
        for (int e = 1; e <= elements; ++e) {
          f->GetField(n, e, nullptr);
          std::string v = Pop();
          while (!v.empty() && v.back() == ' ') v.pop_back();
          // A comma follows each element but the last, which gets the bar, so an empty element
          // still shows: "Ada,Bob,Cy,,|" has five.
          line += v + (e < elements ? "," : "|");
        }
      }
      lines.push_back(line);
    }
    Vrk$FILE_CLOSE(b);
    Vrk$clearerror();
    return lines;
  }
};

// Elements that the old array lacks come out as 0 or blank, and those beyond the new one are
// dropped. With width 10 the second name starts at byte 10 instead of 15, so copying the array as
// one block would garble it.
TEST_F(ConvertArrayTest, ArraysAreCopiedElementByElement) {
  const std::vector<std::string> original = {"1|11,22,33|Ada,Bob,Cy|", "2|44,55,66|Dee,Eve,Flo|"};
  struct Case {
    int elements;
    int width;
    std::vector<std::string> expected;
  };
  for (const Case& c :
       {Case{3, 15, original},
        Case{5, 10, {"1|11,22,33,0,0|Ada,Bob,Cy,,|", "2|44,55,66,0,0|Dee,Eve,Flo,,|"}},
        Case{2, 15, {"1|11,22|Ada,Bob|", "2|44,55|Dee,Eve|"}}}) {
    SCOPED_TRACE(c.elements);
    MakeGrid("grid.spx");
    DynFilePtr target = Definition(GridDefinition(c.elements, c.width).c_str(), Runtime("new.spx"));
    Convert(target->FileBlockOf(), Runtime("grid.spx"), {}, false, true);
    EXPECT_EQ(Vrk$ERRORCODE(), 0);
    EXPECT_EQ(Grid("new.spx", c.elements, c.width), c.expected);
    // Both names are used again in the next turn, which makes its files from the start.
    std::filesystem::remove(dir_ + "/grid.spx");
    std::filesystem::remove(dir_ + "/new.spx");
  }
  // In place into the same structure: the backup and the new file hold the same records.
  MakeGrid("grid.spx");
  DynFilePtr same = Definition(GridDefinition(3, 15).c_str(), Runtime("grid.spx"));
  Convert(same->FileBlockOf(), Runtime("grid.spx"), {}, false, true);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Grid("$0rid.spx", 3, 15), original);
  EXPECT_EQ(Grid("grid.spx", 3, 15), original);
}

// Every failure path leaves the failed operation's error for the caller, and the old file as
// it was under its own name.
TEST_F(ConvertTest, AFailedCreateKeepsItsErrorAndTheOldFile) {
  struct Case {
    const char* what;
    const char* newName;  // in the scratch folder; the old file is cust.spx
  };
  // The first case fails because the folder of the new name is missing. The second converts in
  // place, and its scratch name is held by a file that the driver cannot use.
  for (Case c : {Case{"a folder that does not exist", "nodir\\new.spx"},
                 Case{"a foreign file under the scratch name", "cust.spx"}}) {
    SCOPED_TRACE(c.what);
    MakeOldFile("cust.spx");
    std::ofstream(dir_ + "/$$conv") << "not a data file of any kind\n";
    DynFilePtr target = Definition(kNewDefinition, Runtime(c.newName));
    host::ClearMessageLog();
    Convert(target->FileBlockOf(), Runtime("cust.spx"), {}, false, false);
    EXPECT_NE(Vrk$ERRORCODE(), 0);
    ASSERT_EQ(host::MessageLog().size(), 1u);
    EXPECT_EQ(host::MessageLog()[0].caption, "Cannot Create new File");
    // The report names the phase in the same words as the message, for callers that read it
    // instead.
    EXPECT_EQ(dynfile::LastConversionReport().phase, "Cannot Create new File");
    EXPECT_EQ(OldRecords("cust.spx"), kOriginal);
    // Moving the old file to its backup must come after the creation, or a failure here would
    // leave nothing under the old name.
    EXPECT_FALSE(Exists("$0ust.spx"));
    std::filesystem::remove(dir_ + "/cust.spx");
    Vrk$clearerror();
  }
}

// An old file named through a link, and its real name as the new one: one file, converted in
// place, every old record kept in the backup.
TEST_F(ConvertTest, TheSameFileUnderTwoNamesIsConvertedInPlace) {
  struct Case {
    const char* what;
    bool symbolic;
    const char* table;  // the table inside the file, or empty for a file of its own
    // Made from the real name cust.spx, not from the link; for a table it is the table's name that
    // changes.
    const char* backup;
  };
#if defined(_WIN32)  // Windows programs under Wine cannot make symbolic links
  std::vector<Case> cases = {Case{"hard link", false, "", "$0ust.spx"}};
#else
  std::vector<Case> cases = {Case{"symbolic link", true, "", "$0ust.spx"},
                             Case{"hard link", false, "", "$0ust.spx"},
                             Case{"table through a link", true, "\\!cust", "cust.spx\\!$0ust"}};
#endif
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    MakeOldFile(std::string("cust.spx") + c.table);
    std::string link = dir_ + "/link.spx";
    if (c.symbolic) {
      // The target is given as an absolute path, because a relative one would be resolved from the
      // folder of the link.
      std::filesystem::create_symlink(dir_ + "/cust.spx", link);
    } else {
      std::filesystem::create_hard_link(dir_ + "/cust.spx", link);
    }
    DynFilePtr target = Definition(kNewDefinition, Runtime(std::string("cust.spx") + c.table));
    // The names differ as text but lead to the same file. Compared as text only, they would pass
    // for two files, and the new one would be created over the old records.
    Convert(target->FileBlockOf(), Runtime(std::string("link.spx") + c.table), {"Total = OLD:Qty"},
            false, true);
    EXPECT_EQ(Vrk$ERRORCODE(), 0);
    EXPECT_EQ(dynfile::LastConversionReport().backup, Runtime(c.backup));
    EXPECT_EQ(OldRecords(c.backup), kOriginal);
    EXPECT_EQ(Records(kNewDefinition, std::string("cust.spx") + c.table, 2, {"Id", "Total"}),
              (std::vector<std::string>{"2|10|", "1|3|first", "3|1|third"}));
    // Removing a symbolic link takes away the link and not its target. In the table case there is
    // no $0ust.spx, since that backup lies inside cust.spx.
    for (const char* name : {"cust.spx", "link.spx", "$0ust.spx"}) {
      std::filesystem::remove(dir_ + "/" + name);
    }
  }
}

// An expression that the evaluator refuses stops the conversion before anything is created;
// a fault of one record's values (a division by zero) gives that record an empty value.
TEST_F(ConvertTest, AnExpressionThatCannotBeEvaluatedStopsBeforeAnythingIsWritten) {
  struct Case {
    // The only assignment of its run, so the error can come from nothing else.
    const char* assignment;
    int32_t error;
  };
  // An operator without its right side, an unknown function and an index on a field without
  // dimensions count as bad expressions; a field that does not exist has an error code of its own.
  for (Case c : {Case{"Total = OLD:Price +", kErrBadExpression},
                 Case{"Total = NOSUCH(OLD:Price)", kErrBadExpression},
                 Case{"Total = OLD:Price[2]", kErrBadExpression},
                 Case{"Total = OLD:Nothing * 2", kErrUnknownName}}) {
    SCOPED_TRACE(c.assignment);
    MakeOldFile("cust.spx");
    DynFilePtr target = Definition(kNewDefinition, Runtime("cust.spx"));
    host::ClearMessageLog();
    Convert(target->FileBlockOf(), Runtime("cust.spx"), {c.assignment}, false, false);
    EXPECT_EQ(Vrk$ERRORCODE(), c.error);
    ASSERT_EQ(host::MessageLog().size(), 1u);
    EXPECT_EQ(host::MessageLog()[0].caption, "Cannot Evaluate Expression");
    EXPECT_EQ(OldRecords("cust.spx"), kOriginal);
    EXPECT_FALSE(Exists("$$conv"));
    EXPECT_FALSE(Exists("$0ust.spx"));
    std::filesystem::remove(dir_ + "/cust.spx");
    Vrk$clearerror();
  }
  MakeOldFile("cust.spx");
  DynFilePtr target = Definition(kNewDefinition, Runtime("cust.spx"));
  // With Qty 3, 10 and 1 this gives 30 / -7 = -4.29, a division by zero and 30 / -9 = -3.33. Only
  // the second record gets the empty value, 0, and the conversion still succeeds.
  Convert(target->FileBlockOf(), Runtime("cust.spx"), {"Total = 30 / (OLD:Qty - 10)"}, false, true);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Records(kNewDefinition, "cust.spx", 1, {"Id", "Total"}),
            (std::vector<std::string>{"1|-4.29|first", "2|0|", "3|-3.33|third"}));
}

// Narrow on purpose: Qty holds at most 255 and Name two characters, so ordinary old values do not
// fit.
const char kByteDefinition[] =
    "Customer FILE,PRE(NEW),DRIVER('SPANDREX'),CREATE\r\n"
    "ById      KEY(NEW:Id),PRIMARY\r\n"
    "__Record  RECORD\r\n"
    "Id          LONG\r\n"
    "Qty         BYTE\r\n"
    "Name        STRING(2)\r\n"
    "          END\r\n"
    "        END\r\n";

// With lossless assignment on, a value that its new field would change stops the conversion
// before the rename phase and names the record and the field; off, the run-time's rule holds.
TEST_F(ConvertTest, LosslessAssignmentStopsAtAValueThatDoesNotFit) {
  struct Case {
    std::vector<std::string> assignments;
    // Part of the message that is expected, or null where the conversion should succeed.
    const char* detail;
  };
  // In the first case record 1 gives 3 * 30 = 90, which fits, and record 2 gives 300, which does
  // not. The last case assigns no Name, so "Ada" would have to be cut to two characters and record
  // 1 already stops it.
  for (const Case& c :
       {Case{{"Name = 'ab'", "Qty = OLD:Qty * 30"}, "record 2, field NEW:Qty"},
        Case{{"Name = 'ab'", "Qty = 1"}, nullptr}, Case{{"Qty = 1"}, "record 1, field NEW:Name"}}) {
    SCOPED_TRACE(c.assignments[0]);
    MakeOldFile("cust.spx");
    DynFilePtr target = Definition(kByteDefinition, Runtime("cust.spx"));
    host::ClearMessageLog();
    // The switch is the run-time's and not this conversion's, so it is on for this one call only.
    // It goes off before the checks, because a failed ASSERT leaves the test and would otherwise
    // leave it on.
    Vrk$SetLosslessAssign(1);
    Convert(target->FileBlockOf(), Runtime("cust.spx"), c.assignments, false, false);
    Vrk$SetLosslessAssign(0);
    if (c.detail == nullptr) {
      EXPECT_EQ(Vrk$ERRORCODE(), 0);
      EXPECT_TRUE(host::MessageLog().empty());
    } else {
      EXPECT_EQ(Vrk$ERRORCODE(), kErrValueChanged);
      ASSERT_EQ(host::MessageLog().size(), 1u);
      EXPECT_EQ(host::MessageLog()[0].caption, "Cannot Assign Field");
      EXPECT_NE(host::MessageLog()[0].text.find(c.detail), std::string::npos)
          << host::MessageLog()[0].text;
      EXPECT_EQ(OldRecords("cust.spx"), kOriginal);
      // The unfinished result stays under its scratch name, and the report tells the caller where
      // to find it.
      EXPECT_EQ(dynfile::LastConversionReport().newData, Runtime("$$conv"));
    }
    std::filesystem::remove(dir_ + "/cust.spx");
    std::filesystem::remove(dir_ + "/$0ust.spx");
    std::filesystem::remove(dir_ + "/$$conv");
    Vrk$clearerror();
  }
  // Off: the run-time's rule, clamped values and cut texts.
  MakeOldFile("cust.spx");
  DynFilePtr target = Definition(kByteDefinition, Runtime("cust.spx"));
  // Nothing stops this run: 300 is clamped to 255, and "Ada" and "bob" are cut to "Ad" and "bo".
  Convert(target->FileBlockOf(), Runtime("cust.spx"), {"Qty = OLD:Qty * 30"}, false, true);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Records(kByteDefinition, "cust.spx", 1, {"Id", "Qty", "Name"}),
            (std::vector<std::string>{"1|90|Ad|", "2|255|bo|", "3|30|Cy|"}));
}

}  // namespace
