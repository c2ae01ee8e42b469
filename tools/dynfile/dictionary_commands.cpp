// files, text, layout and deftext: what a dictionary defines, and the run-time definition that
// the library makes from it.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/dynfile/commands.h"
#include "tools/dynfile/field_names.h"
#include "tools/dynfile/session.h"
#include "tools/dynfile/table.h"

namespace dynfile_cli {

namespace {

// Dictionary text ends its lines with CR LF; the last line gets its line end here.
void PrintText(const std::string& text) {
  std::cout << text;
  if (!text.empty() && text.back() != '\n') std::cout << "\r\n";
}

// The library call leaves its text to be fetched by PopResult, so the two must follow each other
// directly, with no other call that yields a text in between.
std::string FieldLabel(DynFileHandle& f, int32_t n) {
  f->FieldName(n);
  return PopResult();
}

// The depth of every field: a group's members are one deeper than the group.
std::vector<int> FieldDepths(DynFileHandle& f, int32_t count) {
  // One element more than there are fields, so that field numbers, which start at 1, index it
  // directly. Element 0 stays unused.
  std::vector<int> depth(static_cast<size_t>(count) + 1, 0);
  std::vector<int32_t> groupEnds;  // field number of each open group's last member
  for (int32_t n = 1; n <= count; ++n) {
    while (!groupEnds.empty() && n > groupEnds.back()) groupEnds.pop_back();
    depth[static_cast<size_t>(n)] = static_cast<int>(groupEnds.size());
    // Members are taken to follow their group directly: if field 2 is a group of 3, its end is 5,
    // fields 3 to 5 get depth 1, and field 6 closes it again.
    int32_t members = f->FieldCount(n);
    if (members > 0) groupEnds.push_back(n + members);
  }
  return depth;
}

// Gives "3x4" for an array of 3 by 4 and an empty text for a field that is no array. The first
// size of 0 ends the list, and at most four dimensions are asked for.
std::string Dimensions(DynFileHandle& f, int32_t n) {
  std::string dims;
  for (int32_t d = 1; d <= 4; ++d) {
    int32_t size = f->FieldDimension(n, d);
    if (size == 0) break;
    if (!dims.empty()) dims += "x";
    dims += std::to_string(size);
  }
  return dims;
}

}  // namespace

void ListFiles(const DictionaryArgs& args) {
  DynFileHandle f;
  OpenDictionary(f, args.dictionary, args.password);
  int32_t count = f->DictionaryFileCount();
  for (int32_t n = 1; n <= count; ++n) {
    f->DictionaryFileName(n);
    std::cout << n << "  " << PopResult() << "\n";
  }
}

void ShowText(const DictionaryArgs& args) {
  DynFileHandle f;
  OpenDictionary(f, args.dictionary, args.password);
  int32_t n = FindFile(f, args.file, args.dictionary);
  f->DictionaryFileText(n);
  PrintText(PopResult());
}

void ShowDefinitionText(const DictionaryArgs& args) {
  DynFileHandle f;
  OpenDictionary(f, args.dictionary, args.password);
  int32_t n = FindFile(f, args.file, args.dictionary);
  // The definition must be loaded into the handle first, since DefinitionText writes back what the
  // handle holds and not the dictionary's own text.
  LoadDefinition(f, n, args.dataName, args.file);
  f->DefinitionText();
  std::string text = PopResult();
  // An empty result stands for a failure here, so it ends in an error with the library's reason
  // instead of an empty listing with exit code 0.
  if (text.empty()) throw CliError(args.file, FailureReason());
  PrintText(text);
}

// Loads the definition, then prints the file's head, its fields, keys, memos and blobs. The last
// three sections are left out when their count is 0.
void ShowLayout(const DictionaryArgs& args) {
  DynFileHandle f;
  OpenDictionary(f, args.dictionary, args.password);
  int32_t n = FindFile(f, args.file, args.dictionary);
  LoadDefinition(f, n, args.dataName, args.file);

  f->FileName();
  std::string name = PopResult();
  f->Prefix();
  std::string prefix = PopResult();
  std::cout << "file:        " << HostPath(name) << "\n";
  std::cout << "prefix:      " << prefix << "\n";
  std::cout << "record size: " << f->RecordSize() << "\n";

  // Field number 0 asks for the count of the whole file, while FieldDepths passes a field's own
  // number to get the members of a group.
  int32_t count = f->FieldCount(0);
  std::vector<int> depth = FieldDepths(f, count);
  TextTable fields({"no", "label", "type", "size", "places", "dim"});
  for (int32_t i = 1; i <= count; ++i) {
    int32_t size = 0, places = 0;
    int32_t type = f->GetFieldType(i, &size, &places);
    // Labels are indented by two blanks for each level, so a field at depth 2 starts after four.
    // This makes groups visible in a flat table.
    fields.Add({std::to_string(i),
                std::string(2 * static_cast<size_t>(depth[static_cast<size_t>(i)]), ' ') +
                    FieldLabel(f, i),
                TypeName(type), std::to_string(size), std::to_string(places), Dimensions(f, i)});
  }
  std::cout << "\nfields (" << count << "):\n" << fields.Render("  ");

  int32_t keys = f->KeyCount();
  if (keys > 0) {
    TextTable table({"no", "label", "flags", "components"});
    for (int32_t k = 1; k <= keys; ++k) {
      uint8_t key = static_cast<uint8_t>(k);
      f->KeyName(key);
      // The key's label is fetched before the components are walked, because FieldLabel fetches
      // texts through PopResult too.
      std::string label = PopResult();
      std::string components;
      int32_t parts = f->KeyComponentCount(key);
      for (int32_t c = 1; c <= parts; ++c) {
        int32_t field = f->KeyComponentField(key, static_cast<uint8_t>(c));
        bool descending = f->KeyComponentDescending(key, static_cast<uint8_t>(c)) != 0;
        if (!components.empty()) components += ",";
        // The direction is written out for ascending parts as well, as in "+Name,-Balance". A key
        // without components shows "-".
        components += (descending ? "-" : "+") + FieldLabel(f, field);
      }
      table.Add({std::to_string(k), label, KeyFlagNames(f->KeyFlags(key)),
                 components.empty() ? "-" : components});
    }
    std::cout << "\nkeys (" << keys << "):\n" << table.Render("  ");
  }

  int32_t memos = f->MemoCount();
  if (memos > 0) {
    TextTable table({"no", "label", "size", "binary"});
    for (int32_t m = 1; m <= memos; ++m) {
      uint8_t memo = static_cast<uint8_t>(m);
      f->MemoName(memo);
      // A braced list is evaluated from left to right, so PopResult takes the memo's name before
      // MemoSize and MemoIsBinary are called.
      table.Add({std::to_string(m), PopResult(), std::to_string(f->MemoSize(memo)),
                 f->MemoIsBinary(memo) ? "yes" : "no"});
    }
    std::cout << "\nmemos (" << memos << "):\n" << table.Render("  ");
  }

  int32_t blobs = f->BlobCount();
  if (blobs > 0) {
    TextTable table({"no", "label"});
    for (int32_t b = 1; b <= blobs; ++b) {
      f->BlobName(static_cast<uint8_t>(b));
      table.Add({std::to_string(b), PopResult()});
    }
    std::cout << "\nblobs (" << blobs << "):\n" << table.Render("  ");
  }
}

}  // namespace dynfile_cli
