// A generated dictionary for the benchmarks: files of 30 fields of the common types, each file
// with a primary key, a two-component key with DUP and a memo. Written to a file of its own in
// a new directory under /tmp; the benchmark removes it at the end.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/runtime/os_paths.h"

namespace benchdict {

constexpr int kFiles = 2000;
constexpr int kFieldsPerFile = 30;

// The dictionary's text: files File0000 ... with prefixes P0000 ..., fields F00 ... F29.
inline std::string GenerateDictionary(int files = kFiles, int fieldsPerFile = kFieldsPerFile) {
  static const char* kTypes[] = {
      "LONG",          "STRING(30)", "STRING(@s20)", "DECIMAL(11,2)", "DATE",
      "TIME",          "REAL",       "SHORT",        "BYTE",          "CSTRING(40)",
      "PDECIMAL(7,2)", "ULONG",      "USHORT",       "SREAL",         "PSTRING(12)",
  };
  std::string text = "[DICTIONARY]\r\n        VERSION '1'\r\n[FILES]\r\n";
  char line[256];
  for (int f = 0; f < files; ++f) {
    std::snprintf(line, sizeof line,
                  "File%04d FILE,PRE(P%04d),DRIVER('SPANDREX'),NAME('DATA\\F%04d'),CREATE "
                  "! File number %d\r\n",
                  f, f, f, f);
    text += line;
    std::snprintf(line, sizeof line,
                  "ById     KEY(P%04d:F00),NOCASE,PRIMARY\r\n"
                  "ByName   KEY(-P%04d:F01,+P%04d:F02),DUP\r\n"
                  "Notes    MEMO(1000)\r\n"
                  "__Record RECORD\r\n",
                  f, f, f);
    text += line;
    for (int i = 0; i < fieldsPerFile; ++i) {
      std::snprintf(line, sizeof line, "F%02d        %s,PICTURE(@n10),PROMPT('Field %d:')\r\n", i,
                    kTypes[i % 15], i);
      text += line;
    }
    text += "         END\r\n       END\r\n";
  }
  return text;
}

// The dictionary written to <new directory>/big.txd, with its path in both forms.
struct DictionaryFixture {
  std::string hostPath;     // the path on this machine
  std::string runtimePath;  // the same path in the run-time's "\" form
  size_t bytes = 0;         // the size of the text

  // Writes the text; aborts when it cannot (a benchmark without its data measures nothing).
  void Write(const std::string& text, const char* directoryPattern = "/tmp/bench_dictXXXXXX") {
    std::string pattern = directoryPattern;
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    hostPath = pattern + "/big.txd";
    std::FILE* f = std::fopen(hostPath.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    bytes = text.size();
    runtimePath = host::ToRuntimePath(hostPath);
  }

  // Removes the file and its directory.
  void Remove() const {
    std::remove(hostPath.c_str());
    rmdir(hostPath.substr(0, hostPath.rfind('/')).c_str());
  }
};

}  // namespace benchdict
