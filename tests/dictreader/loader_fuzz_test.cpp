// Mutated copies of the fixture dictionaries through LoadFile and ReadFileText: whatever the
// bytes, a load ends with a result, and a failed one with the corrupt-file message at most.
// Under the sanitizer preset this also shows that no byte is read out of bounds and that
// nothing leaks.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dictreader/name_table.h"
#include "dictreader/section_reader.h"
#include "tests/dictreader/loader_test_support.h"
#include "tests/dictreader/reader_test_support.h"

namespace {

using readertest::LoaderTest;

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(DYNFILE_FIXTURES) + "/dictionaries/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Mutate(const std::string& original, std::mt19937& rng) {
  static const char kInteresting[] = "[]()',!@~:-+.\r\n\x1a\0 FILEENDKEYGROUPJOIN";
  std::string s = original;
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    size_t at = rng() % s.size();
    switch (rng() % 6) {
      case 0:  // one byte replaced
        s[at] = rng() % 2 ? char(rng()) : kInteresting[rng() % (sizeof kInteresting - 1)];
        break;
      case 1:  // bytes inserted
        s.insert(at, std::string(1 + rng() % 4, kInteresting[rng() % (sizeof kInteresting - 1)]));
        break;
      case 2:  // a run removed
        s.erase(at, 1 + rng() % 40);
        break;
      case 3:  // cut off
        s.resize(at);
        break;
      case 4: {  // a run copied elsewhere (repeats lines, nests blocks)
        size_t length = 1 + rng() % 200;
        std::string run = s.substr(at, length);
        s.insert(rng() % s.size(), run);
        break;
      }
      default:  // a very long line
        s.insert(at, std::string(7990 + rng() % 20, char('A' + rng() % 26)));
        break;
    }
  }
  return s;
}

TEST_F(LoaderTest, MutatedFixturesAlwaysEndCleanly) {
  std::vector<std::string> fixtures;
  for (const char* name : {"sales.txd", "cut_off.txd", "label_without_file.txd",
                           "newer_library.txr", "view_junk.txr", "file_line_last.txd"}) {
    fixtures.push_back(ReadFixture(name));
    ASSERT_FALSE(fixtures.back().empty()) << name;
  }
  std::mt19937 rng(20261222);
  readertest::TempFile file("mutated.txd");
  const int rounds = 2500;
  for (int round = 0; round < rounds; ++round) {
    // Mutated names fill the process's name table: start a new one now and then.
    if (round % 200 == 0) dynfile::StartNameTable();
    std::string text = Mutate(fixtures[rng() % fixtures.size()], rng);
    {
      std::ofstream out(file.hostPath(), std::ios::binary | std::ios::trunc);
      out.write(text.data(), std::streamsize(text.size()));
    }
    readertest::Loaded loaded = readertest::LoadPath(file.runtimePath());
    readertest::Loaded fromText = readertest::LoadText(text);
    for (const std::string& m : readertest::Messages()) {
      ASSERT_TRUE(m == dynfile::kCorruptFileMessage || m.rfind("Newer Version (", 0) == 0)
          << "round " << round << ": " << m;
    }
    host::ClearMessageLog();
    dynfile::ResetLibrarySettings();
  }
}

}  // namespace
