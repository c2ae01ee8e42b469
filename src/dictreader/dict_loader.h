// Reading a TXD or TXR file, or one FILE definition handed over as text, into a
// DictionaryRoot. The loader opens the file (a protected report library with the password of
// the load), finds the bracketed section headers and hands each section to the reader of that
// name; a section that its reader abandons ends the whole load.
#pragma once

#include <cstdint>

#include "dictreader/line_source.h"
#include "model/dict_node.h"

namespace dynfile {

class DictionaryRoot;
class SectionReader;

// The name buffer of a load: a name that does not fit with its added extension is refused.
inline constexpr uint32_t kLoadNameCapacity = 260;

class DictLoader {
 public:
  DictLoader();  // with the nine section readers
  ~DictLoader();
  DictLoader(const DictLoader&) = delete;
  DictLoader& operator=(const DictLoader&) = delete;

  // Opens name (through the stream, which asks the password callback of a protected library)
  // and reads its sections into root. False when the file cannot be opened or a section was
  // abandoned.
  bool Load(DictionaryRoot* root, const char* name);

  // The first reader whose name matches, or null.
  SectionReader* ReaderFor(const char* name, uint32_t length);

 private:
  // Finds the headers, character by character, and reads each known section: 0 on failure.
  int32_t Dispatch(DictionaryRoot* root);

  ChildList readers_;
  StreamLineSource source_;
};

// Reads the named file into root, an empty root made by the caller (which destroys it when the
// load fails). A name whose last part has no extension gets ".TXR". password may be null or
// empty; the single character with code 1 refuses protected libraries. On success the root's
// NAME is the name read, and each file's data file location is recorded.
bool LoadFile(DictionaryRoot* root, const char* name, const char* password);

// Reads text (of length bytes) as the body of a FILES section into root: its FILE
// definitions are appended to the root's files list.
bool ReadFileText(DictionaryRoot* root, const char* text, uint32_t length);

}  // namespace dynfile
