// No input makes the program crash or hang: dictionaries and CSV files of arbitrary bytes,
// damaged and truncated copies of the example. Each run has a time limit; a sanitizer report
// (in the sanitizer build) has an exit code of its own, and every message must have the
// program's form.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/cli/example_shop.h"

namespace clitest {
namespace {

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Text made of the dictionary's own words and punctuation in random order, which reaches far
// deeper into the reader than random bytes.
std::string DictionarySoup(std::mt19937& random, size_t words) {
  static const char* const parts[] = {"[FILES]",
                                      "[RELATIONS]",
                                      "[REPORTVIEWS]",
                                      "[DICTIONARY]",
                                      "[LIBRARY]",
                                      "FILE",
                                      "KEY",
                                      "INDEX",
                                      "MEMO",
                                      "BLOB",
                                      "RECORD",
                                      "GROUP",
                                      "END",
                                      "STRING",
                                      "LONG",
                                      "DECIMAL",
                                      "DIM",
                                      "PRE",
                                      "NAME",
                                      "OWNER",
                                      "DRIVER",
                                      "VIEW",
                                      "JOIN",
                                      "RELATION",
                                      "(",
                                      ")",
                                      ",",
                                      ":",
                                      "'",
                                      "!",
                                      "\r\n",
                                      "\n",
                                      " ",
                                      "  ",
                                      "CUS:Id",
                                      "'SPANDREX'",
                                      "Customer",
                                      "__Record",
                                      "9",
                                      "-",
                                      "0",
                                      "65535",
                                      "99999999999",
                                      "(30)",
                                      "(5,2)",
                                      "\x1a",
                                      "PROJECT",
                                      "ONE:MANY"};
  std::string text;
  for (size_t i = 0; i < words; ++i) text += parts[random() % (sizeof parts / sizeof *parts)];
  return text;
}

// The example with a few bytes replaced, dropped or doubled.
std::string Damaged(std::mt19937& random, std::string text, int changes) {
  for (int i = 0; i < changes && !text.empty(); ++i) {
    size_t at = random() % text.size();
    switch (random() % 3) {
      case 0:
        text[at] = static_cast<char>(random() & 0xFF);
        break;
      case 1:
        text.erase(at, 1 + random() % 8);
        break;
      default:
        text.insert(at, text.substr(at, 1 + random() % 16));
        break;
    }
  }
  return text;
}

class BadInput : public ExampleShop {
 protected:
  // Runs a command on damaged input: it ends by itself, with 0 or 1, and says why it failed.
  RunResult Survives(const std::vector<std::string>& args, const std::string& label) {
    RunResult r = Run(args);
    EXPECT_FALSE(r.timedOut) << label;
    EXPECT_EQ(r.signal, 0) << label;
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << label << ": exit " << r.exitCode << "\n"
                                                    << r.err;
    if (r.exitCode != 0) {
      EXPECT_TRUE(MessagesWellFormed(r)) << label;
    }
    return r;
  }
};

TEST_F(BadInput, DictionaryOfArbitraryBytesIsAFailure) {
  std::mt19937 random(20240601);
  for (int i = 0; i < 8; ++i) {
    std::string label = "junk " + std::to_string(i);
    WriteFile(Path("junk.txd"), RandomBytes(random, 1 + random() % 20000));
    std::vector<std::string> args{"files", "junk.txd"};
    if (i % 2) args = {"layout", "junk.txd", "1"};
    RunResult r = Survives(args, label);
    EXPECT_EQ(r.exitCode, 1) << label;
    EXPECT_EQ(r.out, "") << label;
  }
}

TEST_F(BadInput, DamagedAndTruncatedDictionaries) {
  std::mt19937 random(7);
  const std::string shop = ReadFile(Path("shop.txd"));
  std::vector<std::pair<std::string, std::string>> inputs;
  for (size_t cut = 0; cut < shop.size(); cut += 151) {
    inputs.emplace_back("cut at " + std::to_string(cut), shop.substr(0, cut));
  }
  for (int i = 0; i < 12; ++i) {
    inputs.emplace_back("damaged " + std::to_string(i), Damaged(random, shop, 1 + i % 6));
  }
  for (int i = 0; i < 12; ++i) {
    inputs.emplace_back("soup " + std::to_string(i), DictionarySoup(random, 40 + random() % 400));
  }
  // Each input goes through one command, the commands in turn: reading, the run-time
  // definition, the text written back, and the driver creating the file.
  const std::vector<std::vector<std::string>> commands = {
      {"text", "bad.txd", "1"},
      {"layout", "bad.txd", "1"},
      {"deftext", "bad.txd", "1", "--name", "bad.spx"},
      {"create", "bad.txd", "1", "--name", "bad.spx"},
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    WriteFile(Path("bad.txd"), inputs[i].second);
    const std::vector<std::string>& command = commands[i % commands.size()];
    Survives(command, inputs[i].first + " " + command[0]);
  }
}

// A protected library of damaged bytes and a wrong password fail cleanly too.
TEST_F(BadInput, DamagedProtectedLibrary) {
  std::mt19937 random(11);
  ASSERT_EQ(Run({"protect", "shop.txd", "shop.txr", "--password", "pw"}).exitCode, 0);
  const std::string locked = ReadFile(Path("shop.txr"));
  for (int i = 0; i < 6; ++i) {
    std::string text = locked;
    // Keep the header readable in half of the cases, so that the body is decoded.
    size_t from = i % 2 ? 80 : 0;
    for (int k = 0; k < 8; ++k) {
      text[from + random() % (text.size() - from)] = static_cast<char>(random() & 0xFF);
    }
    if (i % 3 == 0) text.resize(from + random() % (text.size() - from));
    WriteFile(Path("bad.txr"), text);
    if (i < 4) {
      Survives({"layout", "bad.txr", "1", "--password", "pw"}, "damaged " + std::to_string(i));
    } else {
      Survives({"files", "bad.txr", "--password", "nope"}, "wrong " + std::to_string(i));
    }
  }
}

// A dictionary may declare a memo or a record of up to 4 GB; moving such values through the
// value stack would end the program, so the commands that move values refuse them. The layout
// can still be shown.
TEST_F(BadInput, SizesTooLargeToMoveAreRefused) {
  const std::string shop = ReadFile(Path("shop.txd"));
  struct Case {
    std::string from, to, message;
  };
  const Case cases[] = {
      {"MEMO(200)", "MEMO(2147483647)",
       "dynfile: Customer: the memo CUS:Notes of 2147483647 bytes is larger than this program "
       "handles (at most 67108864)"},
      {"MEMO(200)", "MEMO(4294967295)",  // read as -1
       "dynfile: Customer: the memo CUS:Notes of 4294967295 bytes is larger than this program "
       "handles (at most 67108864)"},
      {"Name        STRING(30)", "Name        STRING(2000000000)",
       "dynfile: Customer: a record of 2000000126 bytes is larger than this program handles "
       "(at most 67108864)"},
  };
  ASSERT_EQ(Run({"create", "shop.txd", "Customer"}).exitCode, 0);
  for (const Case& c : cases) {
    std::string text = shop;
    text.replace(text.find(c.from), c.from.size(), c.to);
    WriteFile(Path("big.txd"), text);
    for (const char* command : {"load", "dump", "convert"}) {
      std::vector<std::string> args{command, "big.txd", "Customer"};
      if (std::string(command) == "load") args.push_back("customers.csv");
      if (std::string(command) == "convert")
        args = {"convert", "big.txd", "Customer", "customers.SPX", "--name", "big.spx"};
      RunResult r = Survives(args, c.to + " " + command);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, c.message + "\n") << command;
    }
    EXPECT_EQ(Run({"layout", "big.txd", "Customer"}).exitCode, 0) << c.to;
  }
  EXPECT_FALSE(FileExists(Path("big.spx")));
}

// 255 memos, the most a definition holds, are loaded and dumped like any other number.
TEST_F(BadInput, DefinitionWithTheMostMemos) {
  std::string text =
      "[FILES]\r\nM FILE,PRE(M),DRIVER('SPANDREX'),NAME('m'),CREATE\r\nById KEY(M:Id),PRIMARY\r\n";
  for (int i = 1; i <= 255; ++i) text += "N" + std::to_string(i) + " MEMO(10)\r\n";
  text += "__Record RECORD\r\nId   LONG\r\n   END\r\n  END\r\n";
  WriteFile(Path("many.txd"), text);
  WriteFile(Path("many.csv"), "Id,N1,N255\n1,first,last\n");
  ASSERT_EQ(Run({"create", "many.txd", "M"}).exitCode, 0);
  RunResult load = Survives({"load", "many.txd", "M", "many.csv"}, "load");
  EXPECT_EQ(load.err, "added 1, rejected 0\n");
  RunResult dump = Survives({"dump", "many.txd", "M"}, "dump");
  EXPECT_EQ(dump.out.substr(dump.out.find('\n') + 1),
            "1,first," + std::string(253, ',') + "last\n");
}

TEST_F(BadInput, CsvOfArbitraryBytesIsAFailure) {
  ASSERT_EQ(Run({"create", "shop.txd", "Customer"}).exitCode, 0);
  std::mt19937 random(99);
  for (int i = 0; i < 8; ++i) {
    std::string label = "junk " + std::to_string(i);
    WriteFile(Path("junk.csv"), RandomBytes(random, 1 + random() % 20000));
    RunResult r = Survives({"load", "shop.txd", "Customer", "junk.csv"}, label);
    EXPECT_EQ(r.exitCode, 1) << label;
  }
  // Junk rows under a good header: every row is reported, none is added.
  std::string text = "Id,Name,Since,Balance,Notes\n";
  for (int i = 0; i < 20; ++i) text += RandomBytes(random, 1 + random() % 60) + "\n";
  WriteFile(Path("rows.csv"), text);
  RunResult r = Survives({"load", "shop.txd", "Customer", "rows.csv"}, "junk rows");
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(BadInput, DamagedAndTruncatedCsv) {
  std::mt19937 random(5);
  const std::string csv = ReadFile(Path("customers.csv"));
  std::vector<std::pair<std::string, std::string>> inputs;
  for (size_t cut = 1; cut < csv.size(); cut += 53) {
    inputs.emplace_back("cut at " + std::to_string(cut), csv.substr(0, cut));
  }
  for (int i = 0; i < 10; ++i) {
    inputs.emplace_back("damaged " + std::to_string(i), Damaged(random, csv, 1 + i % 5));
  }
  // Every input is loaded into a fresh copy of one empty data file.
  ASSERT_EQ(Run({"create", "shop.txd", "Customer", "--name", "empty.spx"}).exitCode, 0);
  for (const auto& [label, text] : inputs) {
    ScratchDir data;
    WriteFile(data / "in.csv", text);
    std::string name = data / "c.spx";
    std::filesystem::copy_file(Path("empty.spx"), name);
    RunResult r =
        Survives({"load", "shop.txd", "Customer", data / "in.csv", "--name", name}, label);
    if (r.exitCode == 0) {
      // Whatever was accepted reads back.
      Survives({"dump", "shop.txd", "Customer", "--name", name}, label + " dump");
    }
  }
}

}  // namespace
}  // namespace clitest
