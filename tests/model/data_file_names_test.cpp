// Data file names from FILE nodes, and the dictionary's search paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "model/search_paths.h"
#include "runtime/os_files.h"
#include "tests/model/model_builders.h"

namespace {

using namespace dynfile;
using modeltest::AddFile;

// Expected full names are computed here rather than written out, because a relative path expands
// by the current drive and directory of the machine that runs the test.
std::string Expanded(const char* path) {
  char buffer[kMaxPath];
  std::snprintf(buffer, sizeof buffer, "%s", path);
  fnexpand(buffer, sizeof buffer);
  return buffer;
}

// What a FILE node needs to form its data file's name. The tests give an empty name where the
// label should stand in for it.
struct FileSpec {
  const char* label;
  const char* name;
  const char* driver;
  const char* extension;
};

// Adds the node to root and sets all four texts, empty ones included. The tests use the returned
// pointer while root lives and don't delete it.
FileNode* MakeFile(DictionaryRoot& root, const FileSpec& spec) {
  FileNode* file = AddFile(root, spec.label);
  file->SetText(kPropName, spec.name);
  file->SetText(kPropDriver, spec.driver);
  file->SetText(kPropFileExtension, spec.extension);
  return file;
}

TEST(DataFileNamesTest, DataFilePaths) {
  struct Case {
    FileSpec spec;
    bool ok;
    const char* path;
    const char* suffix;
  };
  // An empty name falls back to the label cut to eight characters, "Customers" to "Customer". Only
  // SPANDREX, in any case, splits a table off at "\\!"; a bare "!" inside a name doesn't split.
  // The extension is added when the last part of the path has no dot, so "report." stays as it is
  // and the dot in "a.b\\report" doesn't count. An extension of "!" or "", or a name that starts
  // with "!", gives no path.
  const Case cases[] = {
      {{"Customers", "", "SPANDREX", "SPX"}, true, "Customer.SPX", ""},
      {{"C", "data\\cust.spx\\!orders", "spandrex", "SPX"}, true, "data\\cust.spx", "\\!orders"},
      {{"C", "data\\cust.spx\\!orders", "DOS", "DAT"}, true, "data\\cust.spx\\!orders.DAT", ""},
      {{"C", "data\\x!y", "SPANDREX", "SPX"}, true, "data\\x!y.SPX", ""},
      {{"C", "report", "DOS", "SPX"}, true, "report.SPX", ""},
      {{"C", "report", "DOS", ".SPX"}, true, "report.SPX", ""},
      {{"C", "report.", "DOS", "SPX"}, true, "report.", ""},
      {{"C", "a.b\\report", "DOS", "DAT"}, true, "a.b\\report.DAT", ""},
      {{"C", "report", "DOS", "!"}, false, "", ""},
      {{"C", "report", "DOS", ""}, false, "", ""},
      {{"C", "!Var", "DOS", "DAT"}, false, "", ""},
      {{"", "", "DOS", "DAT"}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.name);
    DictionaryRoot root;
    FileNode* file = MakeFile(root, c.spec);
    char path[kMaxPath] = "";
    // Filled beforehand, so that an empty suffix afterwards shows that the call cleared it, also
    // where it returns false.
    char suffix[kMaxPath] = "x";
    EXPECT_EQ(file->DataFilePath(path, suffix, kMaxPath), c.ok);
    if (c.ok) {
      EXPECT_STREQ(path, c.path);
    }
    EXPECT_STREQ(suffix, c.suffix);
  }
}

TEST(DataFileNamesTest, FullFileNames) {
  DictionaryRoot root;
  char out[kMaxPath];

  FileNode* customers = MakeFile(root, {"Customers", "", "SPANDREX", "SPX"});
  EXPECT_TRUE(customers->FullFileName(out, sizeof out));
  EXPECT_EQ(std::string(out), Expanded("Customer.SPX"));

  FileNode* table = MakeFile(root, {"T", "data\\cust.spx\\!orders", "SPANDREX", "SPX"});
  EXPECT_TRUE(table->FullFileName(out, sizeof out));
  // Only the file's part is expanded; the table's suffix is put back behind it unchanged.
  EXPECT_EQ(std::string(out), Expanded("data\\cust.spx") + "\\!orders");

  FileNode* noExtension = MakeFile(root, {"LongerLabel", "", "ODBC", "!"});
  EXPECT_TRUE(noExtension->FullFileName(out, sizeof out));
  // No data file path can be formed with the extension "!", so the name itself is the answer,
  // unexpanded: the first eight characters of the label.
  EXPECT_STREQ(out, "LongerLa");

  // A variable the host does not know: the whole operation fails and out is left alone.
  FileNode* variable = MakeFile(root, {"V", "!CustFile", "DOS", "DAT"});
  // A known text in out, so that the check below can tell a buffer left alone from one that was
  // cleared.
  std::snprintf(out, sizeof out, "untouched");
  EXPECT_FALSE(variable->FullFileName(out, sizeof out));
  EXPECT_STREQ(out, "untouched");
  // One the dictionary knows.
  root.namedValues().Set("custfile", "cust.dat");
  EXPECT_TRUE(variable->FullFileName(out, sizeof out));
  EXPECT_EQ(std::string(out), Expanded("cust.dat"));
  // Resolving writes the value into the node, so later calls see a plain name and no variable. The
  // value was found although it was set as "custfile" and the node says "CustFile".
  EXPECT_STREQ(variable->GetText(kPropName), "cust.dat");

  FileNode* odd = MakeFile(root, {"O", "!!odd", "DOS", "DAT"});
  // With two marks, one is taken off and the rest is no variable to look up. The call returns
  // false, yet out and the node's name both become "!odd".
  EXPECT_FALSE(odd->FullFileName(out, sizeof out));
  EXPECT_STREQ(out, "!odd");
  EXPECT_STREQ(odd->GetText(kPropName), "!odd");

  // The owner is resolved first.
  FileNode* owned = MakeFile(root, {"W", "w.dat", "DOS", "DAT"});
  owned->SetText(kPropOwner, "!Secret");
  // w.dat alone would resolve, so out staying as it was shows that the unknown owner stops the
  // call before any name is written.
  std::snprintf(out, sizeof out, "untouched");
  EXPECT_FALSE(owned->FullFileName(out, sizeof out));
  EXPECT_STREQ(out, "untouched");
  root.namedValues().Set("Secret", "pw");
  EXPECT_TRUE(owned->FullFileName(out, sizeof out));
  EXPECT_STREQ(owned->GetText(kPropOwner), "pw");
  owned->SetText(kPropOwner, "!!x");
  // An owner with two marks doesn't stop the call and, unlike a name, keeps both of them.
  EXPECT_TRUE(owned->FullFileName(out, sizeof out));
  EXPECT_STREQ(owned->GetText(kPropOwner), "!!x");
}

// A host that answers every question.
class AnsweringRoot : public DictionaryRoot {
 public:
  int32_t LocateFile(const char* label, const char* owner, char* path, uint32_t capacity) override {
    // On entry path holds the pattern to look for, on return the file found. It is saved before
    // snprintf overwrites it.
    lastPattern = path;
    lastLabel = label;
    lastOwner = owner;
    std::snprintf(path, capacity, "located.dat");
    return 1;
  }
  int32_t NameValue(const char* name, char* value, uint32_t capacity) override {
    std::snprintf(value, capacity, "value-of-%s", name);
    return 1;
  }
  // Copies of the last question, because path is a buffer that gets overwritten.
  std::string lastPattern, lastLabel, lastOwner;
};

TEST(DataFileNamesTest, TheHostIsAskedForUnknownVariables) {
  AnsweringRoot root;
  FileNode* file = MakeFile(root, {"V", "!CustFile", "DOS", "DAT"});
  file->SetText(kPropOwner, "!Pw");
  char out[kMaxPath];
  EXPECT_TRUE(file->FullFileName(out, sizeof out));
  EXPECT_STREQ(file->GetText(kPropOwner), "value-of-Pw");
  // The pattern is made from the node's extension, DAT, in lower case.
  EXPECT_EQ(root.lastPattern, "*.dat");
  EXPECT_EQ(root.lastLabel, "V");
  // The owner was resolved before the file was looked for, so LocateFile gets its value and not
  // "!Pw".
  EXPECT_EQ(root.lastOwner, "value-of-Pw");
  EXPECT_STREQ(file->GetText(kPropName), "located.dat");
  EXPECT_EQ(std::string(out), Expanded("located.dat"));
}

TEST(DataFileNamesTest, SearchPathsRecordEachLocationOnce) {
  DictionaryRoot root;
  FileNode* a = MakeFile(root, {"A", "C:\\DATA\\A.SPX", "SPANDREX", "SPX"});
  FileNode* b = MakeFile(root, {"B", "C:\\DATA\\B.SPX", "SPANDREX", "SPX"});
  FileNode* none = MakeFile(root, {"N", "C:\\DATA\\N", "ODBC", "!"});
  root.RecordFileLocation(*a);
  root.RecordFileLocation(*b);
  root.RecordFileLocation(*a);
  root.RecordFileLocation(*none);
  // Four calls leave two entries: the repeated A adds nothing, and N has no data file path because
  // of its "!" extension. A and B share a directory but differ in their mask, so each has its own
  // entry.
  ASSERT_EQ(root.searchPaths().Count(), 2u);
  std::string directory = Expanded("C:\\DATA\\A.SPX");
  // The recorded directory keeps its final backslash, so the cut is made behind it.
  directory.erase(directory.find_last_of('\\') + 1);
  auto* first = static_cast<SearchPathNode*>(root.searchPaths().At(0));
  auto* second = static_cast<SearchPathNode*>(root.searchPaths().At(1));
  EXPECT_STREQ(first->mask(), "A.SPX");
  EXPECT_EQ(first->directory(), directory);
  EXPECT_STREQ(second->mask(), "B.SPX");
  // An entry for the mask without a directory covers every directory.
  root.searchPaths().AdoptAndAppend(new SearchPathNode("c.spx", ""));
  // Returns 1 though nothing is added: the entry "c.spx" covers C.SPX, since case doesn't matter.
  // The count stays at 3.
  EXPECT_EQ(root.AddSearchPath("\\OTHER\\C.SPX"), 1);
  EXPECT_EQ(root.searchPaths().Count(), 3u);
  EXPECT_EQ(root.AddSearchPath("\\OTHER\\D"), 1);
  // A name without an extension gets a mask that ends in a dot.
  EXPECT_STREQ(static_cast<SearchPathNode*>(root.searchPaths().At(3))->mask(), "D.");
  // An entry taken out of the list no longer counts.
  delete root.searchPaths().RemoveAt(0);
  root.RecordFileLocation(*a);
  // Three entries were left after the removal. A is recorded anew at the end, not in its old place
  // at the front.
  ASSERT_EQ(root.searchPaths().Count(), 4u);
  EXPECT_STREQ(static_cast<SearchPathNode*>(root.searchPaths().At(3))->mask(), "A.SPX");
}

// A recorded location is split as the run-time's fnsplit splits the path: the mask is the
// name and the extension (a dot when there is none), the directory the drive and directory,
// each part cut to its room (a directory of 256 characters keeps 255).
TEST(DataFileNamesTest, SearchPathsSplitAsTheRunTimeSplitsThePath) {
  // 1 + 254 + 1 = 256 characters of directory, one more than fits, so the cut takes the final
  // backslash.
  const std::string longest = "\\" + std::string(254, 'd') + "\\F.X";
  const std::string paths[] = {"\\A\\B.SPX", "\\A\\B",       "\\A\\B.",  "\\A\\.hidden",
                               "\\A.B\\C",   "\\A\\B.TAR.GZ", "\\NAME.X", longest};
  for (const std::string& path : paths) {
    DictionaryRoot root;
    EXPECT_EQ(root.AddSearchPath(path.c_str()), 1);
    ASSERT_EQ(root.searchPaths().Count(), 1u) << path;
    std::string expanded = Expanded(path.c_str());
    char drive[kMaxDrive], dir[kMaxDir], name[kMaxFile], ext[kMaxExt];
    // The expected parts come from the same fnsplit, so names such as ".hidden" or "B.TAR.GZ" need
    // no rule of their own here.
    fnsplit(expanded.c_str(), drive, dir, name, ext);
    // ext brings its own dot when there is one, so a dot is added only when it is empty: "B" gives
    // "B.", "B.SPX" stays.
    std::string mask = std::string(name) + (ext[0] != '.' ? "." : "") + ext;
    auto* entry = static_cast<SearchPathNode*>(root.searchPaths().At(0));
    EXPECT_EQ(entry->mask(), mask) << path;
    EXPECT_EQ(entry->directory(), std::string(drive) + dir) << path;
  }
}

// Recording every file at once shares the expansion of a directory among its files; the
// entries must be those that recording the files one by one gives, whatever the names.
TEST(DataFileNamesTest, RecordingAllFilesGivesTheEntriesOfRecordingEachAlone) {
  // Long enough that the three names built from it below are relative paths of 221, 231 and 241
  // characters, before the current directory and the extension are added.
  const std::string deep(200, 'd');
  // Chosen to break a shared expansion: the same directory in another case, parent and current
  // directory parts, paths relative to a drive, device names, a trailing dot, an empty name and
  // two repeats (DATA\\F1 and F5).
  const char* names[] = {
      "DATA\\F1",     "DATA\\F2", "data\\F3",    "..\\UP\\F4", "F5",
      "C:DRIVE\\F6",  "C:F7",     "\\ABS\\F8",   "DATA\\NUL",  "DATA\\com1.x",
      "DATA\\trail.", "DATA\\..", "DATA\\.\\F9", "DATA\\F1",   "F5",
      "DATA\\sp ace", "",         "DATA\\F10",
  };
  DictionaryRoot together;
  DictionaryRoot alone;
  std::vector<std::string> long_names;
  for (int i = 0; i < 3; ++i) long_names.push_back(deep + "\\" + std::string(20 + i * 10, 'n'));
  std::vector<const char*> all(std::begin(names), std::end(names));
  // all keeps pointers into long_names, so that vector must not change any more from here on.
  for (const std::string& n : long_names) all.push_back(n.c_str());
  int i = 0;
  for (const char* name : all) {
    // Labels differ for each file because an empty name falls back to its label, here L16.
    std::string label = "L" + std::to_string(i++);
    MakeFile(together, {label.c_str(), name, "DOS", "DAT"});
    FileNode* file = MakeFile(alone, {label.c_str(), name, "DOS", "DAT"});
    alone.RecordFileLocation(*file);
  }
  // Called once, after all files exist, while alone recorded each file as it was made.
  together.RecordFileLocations();
  ASSERT_EQ(together.searchPaths().Count(), alone.searchPaths().Count());
  // Equal lists prove little when they are nearly empty, so a minimum is required.
  EXPECT_GT(alone.searchPaths().Count(), 10u);
  for (uint32_t n = 0; n < alone.searchPaths().Count(); ++n) {
    auto* a = static_cast<SearchPathNode*>(alone.searchPaths().At(n));
    auto* t = static_cast<SearchPathNode*>(together.searchPaths().At(n));
    EXPECT_STREQ(t->mask(), a->mask()) << n;
    EXPECT_STREQ(t->directory(), a->directory()) << n;
  }
}

}  // namespace
