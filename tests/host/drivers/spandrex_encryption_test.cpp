// OWNER and ENCRYPT on SPANDREX files: an encrypted file holds none of its records (or its
// owner) in its bytes and opens with its owner only; OWNER alone is a password checked against
// a hash; a file without them stays a plain SQLite file; a conversion keeps the encryption.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/convert_file_structure.h"
#include "host/runtime/messages.h"
#include "host/runtime/os_paths.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/queues.h"
#include "tests/support/runtime_test.h"

namespace {

using testsupport::DynFilePtr;
using testsupport::NewDynFile;
using testsupport::Pop;
using testsupport::Push;

// Definition text carries this between single quotes, so the value must not contain a quote
// itself.
constexpr const char kOwner[] = "Tr0ub4dor&3";
// At 19 characters it fits STRING(30), and with "memo " in front (24) it fits MEMO(60), so it is
// stored whole. It has to be distinctive, because the tests search raw file bytes for it.
constexpr const char kSecretValue[] = "PlainTextMarker4711";

// attributes goes straight after CREATE, so it is either empty or starts with its own comma.
// prefix changes PRE and the key component together; the fields stay the same, which lets a
// conversion match old and new structure.
std::string Definition(const std::string& attributes, const char* prefix = "SEC") {
  std::string p(prefix);
  return "Vault FILE,PRE(" + p + "),DRIVER('SPANDREX'),CREATE" + attributes +
         "\r\n"
         "ById      KEY(" +
         p + ":Id)\r\nNotes     MEMO(60)\r\n__Record  RECORD\r\nId          LONG\r\n" +
         "Name        STRING(30)\r\n          END\r\n        END\r\n";
}

class SpandrexEncryption : public testsupport::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/spandrex-crypt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    host::ClearMessageLog();
    Vrk$clearerror();
    RuntimeTest::TearDown();
  }
  std::string Runtime(const std::string& name) const {
    return host::ToRuntimePath(dir_ + "/" + name);
  }
  // Reads the main file followed by its write-ahead log, since SQLite can leave committed pages in
  // "-wal". A log that does not exist adds nothing. The main file comes first, so offset 0 of the
  // result is its header.
  std::string Bytes(const std::string& name) const {
    std::string all;
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(dir_ + "/" + name + suffix, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  // The arguments travel on the value stack, so the order of the pushes is part of the call, with
  // the definition text on top. EXPECT is used because ASSERT cannot return from a function that
  // yields a value.
  static DynFilePtr Load(const std::string& text, const std::string& name) {
    DynFilePtr f = NewDynFile();
    Push("");
    Push("");
    Push(name);
    Push(text);
    f->LoadDefinitionText(0, 0, 0);
    EXPECT_TRUE(f->Ready());
    return f;
  }
  // Replaces whatever owner the definition text gave. The block holds a malloc'ed copy without a
  // terminator, so length alone marks its end; an empty owner becomes a null pointer with length
  // 0.
  static void SetOwner(FileBlock* b, const std::string& owner) {
    std::free(b->owner.text);
    b->owner.text = owner.empty() ? nullptr : static_cast<char*>(std::malloc(owner.size()));
    if (!owner.empty()) std::memcpy(b->owner.text, owner.data(), owner.size());
    b->owner.length = static_cast<uint32_t>(owner.size());
  }
  static void Set(dynfile::DynFile* f, const std::string& label, const std::string& value) {
    Push(label);
    int32_t n = f->FieldNumber();
    ASSERT_NE(n, 0) << label;
    Push(value);
    f->SetField(n, 0);
  }

  // Creates the file and adds records 1..3, the second holding the marker in a field and a memo.
  void Make(const std::string& text, const std::string& name) {
    DynFilePtr f = Load(text, Runtime(name));
    FileBlock* b = f->FileBlockOf();
    Vrk$clearerror();
    // The owner used here comes from the definition text alone, as Make does not call SetOwner.
    Vrk$FILE_CREATE(b);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    Vrk$FILE_OPEN(b, kAccessReadWriteShared);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    for (int id = 1; id <= 3; ++id) {
      Set(f.get(), "Id", std::to_string(id));
      Set(f.get(), "Name", id == 2 ? kSecretValue : "name");
      Push(id == 2 ? std::string("memo ") + kSecretValue : "memo");
      f->SetMemo(1);
      Vrk$FILE_ADD(b);
      ASSERT_EQ(Vrk$ERRORCODE(), 0);
    }
    Vrk$FILE_CLOSE(b);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
  }

  // Opens the file with owner and reads it; the error code of the open, and the names read.
  int32_t Read(const std::string& text, const std::string& name, const std::string& owner,
               std::vector<std::string>* names = nullptr) {
    DynFilePtr f = Load(text, Runtime(name));
    FileBlock* b = f->FileBlockOf();
    // Overrides the owner in text even when owner is empty, so one definition can be tried with
    // right, wrong and missing owners.
    SetOwner(b, owner);
    Vrk$clearerror();
    Vrk$FILE_OPEN(b, kAccessRead | kShareDenyNone);
    // Kept at once, because later statements set the error code anew.
    int32_t code = Vrk$ERRORCODE();
    if (code != 0) return code;
    Vrk$FILE_SET(b);
    for (;;) {
      Vrk$FILE_NEXT(b);
      if (Vrk$ERRORCODE() != 0) break;
      Push("Name");
      int32_t n = f->FieldNumber();
      f->GetField(n, 0, nullptr);
      std::string value = Pop();
      while (!value.empty() && value.back() == ' ') value.pop_back();
      if (names) names->push_back(value);
    }
    // The loop stops on any error, so this tells the normal end of the file from a failed read.
    EXPECT_EQ(Vrk$ERRORCODE(), kErrRecordNotAvailable);
    Vrk$clearerror();
    Vrk$FILE_CLOSE(b);
    return 0;
  }

  std::string dir_;
};

const std::vector<std::string> kNames = {"name", kSecretValue, "name"};

TEST_F(SpandrexEncryption, AnEncryptedFileHoldsNoRecordInItsBytesAndOpensWithItsOwnerOnly) {
  const std::string text = Definition(std::string(",OWNER('") + kOwner + "'),ENCRYPT");
  Make(text, "vault.spx");
  std::string bytes = Bytes("vault.spx");
  // The searches below would all pass on an empty or unreadable file; this rules that out.
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.find(kSecretValue), std::string::npos);
  EXPECT_EQ(bytes.find(kOwner), std::string::npos);
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(bytes.find("spandrex_tables"), std::string::npos);

  std::vector<std::string> names;
  EXPECT_EQ(Read(text, "vault.spx", kOwner, &names), 0);
  EXPECT_EQ(names, kNames);
  // The last case is the right owner plus one character, which catches a comparison that looks
  // only at the leading part.
  for (const std::string& owner : {std::string("wrong"), std::string(""),
                                   std::string(kOwner) + "x"}) {
    EXPECT_EQ(Read(text, "vault.spx", owner), kErrInvalidPassword) << "owner '" << owner << "'";
  }

  // While the right owner has the file open in this process, a wrong one is still refused.
  DynFilePtr open = Load(text, Runtime("vault.spx"));
  Vrk$FILE_OPEN(open->FileBlockOf(), kAccessRead | kShareDenyNone);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  EXPECT_EQ(Read(text, "vault.spx", "wrong"), kErrInvalidPassword);
  EXPECT_EQ(Read(text, "vault.spx", kOwner), 0);
  Vrk$FILE_CLOSE(open->FileBlockOf());
}

TEST_F(SpandrexEncryption, OwnerWithoutEncryptIsAPasswordKeptAsAHash) {
  const std::string text = Definition(std::string(",OWNER('") + kOwner + "')");
  Make(text, "owned.spx");
  std::string bytes = Bytes("owned.spx");
  // rfind with position 0 can match only at the very start, so this is a "starts with" test.
  EXPECT_EQ(bytes.rfind("SQLite format 3", 0), 0u);  // a plain SQLite file
  EXPECT_EQ(bytes.find(kOwner), std::string::npos);
  // Encoded Argon2 hashes begin with this text, so the hash is shown to be stored, not just the
  // password to be absent.
  EXPECT_NE(bytes.find("$argon2"), std::string::npos);
  std::vector<std::string> names;
  EXPECT_EQ(Read(text, "owned.spx", kOwner, &names), 0);
  EXPECT_EQ(names, kNames);
  EXPECT_EQ(Read(text, "owned.spx", "wrong"), kErrInvalidPassword);
  // An empty owner is refused like a wrong one; it does not skip the check.
  EXPECT_EQ(Read(text, "owned.spx", ""), kErrInvalidPassword);
}

TEST_F(SpandrexEncryption, AFileWithoutEncryptStaysAPlainSqliteFile) {
  const std::string text = Definition("");
  Make(text, "plain.spx");
  std::string bytes = Bytes("plain.spx");
  EXPECT_EQ(bytes.rfind("SQLite format 3", 0), 0u);
  // The counterpart of the encrypted case: the same search does find the marker in a plain file,
  // so finding nothing there means something.
  EXPECT_NE(bytes.find(kSecretValue), std::string::npos);
  EXPECT_EQ(Read(text, "plain.spx", ""), 0);
}

TEST_F(SpandrexEncryption, AConversionOfAnEncryptedFileKeepsItsRecordsAndItsEncryption) {
  const std::string oldText = Definition(std::string(",OWNER('") + kOwner + "'),ENCRYPT");
  Make(oldText, "vault.spx");
  // The new structure says nothing of an owner: it keeps the old file's.
  const std::string newText = Definition("", "NEW");
  // Both passes read vault.spx. The copy goes first, while that file still has the old structure;
  // the second pass then converts it onto itself.
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "to a new name");
    std::string target = inPlace ? "vault.spx" : "copy.spx";
    DynFilePtr f = Load(newText, Runtime(target));
    QueueBlock* queue = Vrk$NEWqueue(kAssignTextSize);
    std::string old = Runtime("vault.spx");
    Vrk$clearerror();
    CONVERTFILESTRUCTURE(f->FileBlockOf(), queue, old.data(), static_cast<uint32_t>(old.size()),
                         kOwner, static_cast<uint32_t>(std::strlen(kOwner)), nullptr, 0, 0, 1);
    // Disposed before the ASSERT, which would leave the test and skip it.
    Vrk$DISPOSEqueue(queue);
    ASSERT_EQ(Vrk$ERRORCODE(), 0);
    std::string bytes = Bytes(target);
    EXPECT_EQ(bytes.find(kSecretValue), std::string::npos);
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    std::vector<std::string> names;
    // newText has no OWNER, so the password reaches the open only through SetOwner in Read.
    // Success with kOwner and refusal of "wrong" show that the old owner was carried over.
    EXPECT_EQ(Read(newText, target, kOwner, &names), 0);
    EXPECT_EQ(names, kNames);
    EXPECT_EQ(Read(newText, target, "wrong"), kErrInvalidPassword);
  }
}

}  // namespace
