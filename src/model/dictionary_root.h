// DictionaryRoot: the root of one dictionary (TXD) or report library (TXR), owning the whole
// tree: its files (FILES and ALIASES), relations, views, source dictionaries, search paths
// and externals, each list owning its nodes. It is also the factory of the model's nodes
// (CreateNode) and the place where an interactive host could answer questions (the hooks);
// every hook of this library declines.
//
// Also here: the table of named values that "!name" references consult, and the two small
// node kinds that only the root lists hold (DICTIONARY information and EXTERNAL items).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/dict_node.h"
#include "model/model_arena.h"

namespace dynfile {

class FieldType;
class FileNode;
class KeyNode;
class ViewNode;

// Names (compared without regard to case) with text values.
class NamedValues {
 public:
  // The value, or the empty text when the name is absent.
  const char* Lookup(std::string_view name) const;
  // Adds or replaces a value.
  void Set(std::string_view name, std::string_view value);

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

class DictionaryRoot : public DictNode {
 public:
  DictionaryRoot();
  ~DictionaryRoot() override;

  // Only DESCRIPTION('...') and CR LF, nothing when the description is empty.
  void WriteText(DynStr& out, uint32_t flags) override;

  // Virtual operations following the base's, in slot order.
  // The factory: a new node of a factory kind, owned by nobody (FILE, VIEW and DICTIONARY
  // nodes get this root as their dictionary). Any other code is the fatal System Error #42.
  virtual DictNode* CreateNode(int32_t kind);
  // The host hooks. 1: ask for a password (1 when one was entered into out).
  virtual int32_t AskPassword(char* out, uint32_t capacity);
  // 2: locate a data file: path (a pattern such as "*.spx" on entry) receives the chosen
  // path; 1 when the host supplied one.
  virtual int32_t LocateFile(const char* label, const char* owner, char* path, uint32_t capacity);
  // 3: the value of a named variable; 1 when the host supplied one into value.
  virtual int32_t NameValue(const char* name, char* value, uint32_t capacity);
  // 4: ask the user to confirm; 1 for yes.
  virtual int32_t Confirm(const char* text);
  // 5: show progress.
  virtual void ShowProgress(const char* text);
  // 6: whether work may go on (1) or the user asked to stop (0).
  virtual int32_t MayContinue();
  // 7: progress has ended.
  virtual void EndProgress();

  ChildList& files() { return files_; }
  ChildList& relations() { return relations_; }
  ChildList& views() { return views_; }
  ChildList& dictionaries() { return dictionaries_; }
  ChildList& searchPaths() { return searchPaths_; }
  ChildList& externals() { return externals_; }
  NamedValues& namedValues() { return namedValues_; }
  // The memory of the nodes made while the dictionary is loaded (open for the load's length).
  ModelArena& arena() { return arena_; }

  // Typed shorthands of CreateNode.
  FileNode* NewFile();
  FieldType* NewField(int32_t kind);  // kind must be a field kind (fatal otherwise)
  KeyNode* NewKey(bool index);

  // The first FILE (VIEW) whose label equals label, without regard to case; null for an
  // empty label.
  FileNode* FindFile(std::string_view label);
  ViewNode* FindView(std::string_view label);
  // The file that a qualified name "PRE:Name" belongs to: the file with the longest prefix
  // that qualifies the name, else the first file without a prefix.
  FileNode* FindFileFor(std::string_view name);
  FieldType* FindQualifiedField(std::string_view name);
  KeyNode* FindQualifiedKey(std::string_view name);

  // Drops (destroys) every relation whose files, keys or related-to-key fields can no longer
  // be found by name.
  void CheckRelations();

  // Adds the directory of file's data file to the search paths (nothing when the file has
  // no data file path).
  void RecordFileLocation(FileNode& file);
  // The same for every file of the files list, in order. A file noted below takes the data
  // file path worked out when it was noted.
  void RecordFileLocations();
  // While a dictionary is read, the reader notes each file as it adopts it: the file's data
  // file path is worked out then, while the node is at hand (the files of a large dictionary
  // are out of the cache by the time the load ends). REQUIRES: until RecordFileLocations or
  // DropNotedFileLocations, the file stays in the files list and its NAME, label, driver and
  // extension do not change (the reader sets them before it notes the file).
  void NoteFileLocation(FileNode& file);
  // Forgets the noted files (a load that failed).
  void DropNotedFileLocations();
  // Adds a search path entry for path (its file name as mask, its directory) unless an equal
  // entry, or one for the same mask without directory, is there. Always 1.
  int32_t AddSearchPath(const char* path);

 private:
  struct DirectoryExpansion;
  static void ExpandPath(char* path, uint32_t capacity, DirectoryExpansion* memo);
  void RecordFileLocation(FileNode& file, DirectoryExpansion* memo);
  // AddSearchPath for a path already made absolute.
  void AddExpandedSearchPath(const char* expanded);

  // First: it outlives the lists below, which destroy the nodes that lie in it.
  ModelArena arena_;
  ChildList files_;
  ChildList relations_;
  ChildList views_;
  ChildList dictionaries_;
  ChildList searchPaths_;
  ChildList externals_;
  NamedValues namedValues_;
  // The search paths by upper-cased mask, kept up with the list as it grows, so that
  // recording the location of every file of a large dictionary stays linear.
  std::unordered_multimap<std::string, const DictNode*> searchPathsByMask_;
  uint32_t searchPathsIndexed_ = 0;
  const DictNode* lastIndexedSearchPath_ = nullptr;
  // The files noted during a load, in order, with their data file paths (in notedPaths_, one
  // after the other; a file without a data file path has none).
  struct NotedLocation {
    const FileNode* file;
    uint32_t offset;
    uint32_t length;
    bool hasPath;
  };
  std::vector<NotedLocation> notedLocations_;
  std::string notedPaths_;
};

// The factory without a root: what DictionaryRoot::CreateNode makes, with dictionary as the
// dictionary of the nodes that have one. Unknown codes are the fatal System Error #42.
DictNode* CreateModelNode(int32_t kind, DictionaryRoot* dictionary);

// A DICTIONARY line: version, password, date, time and name of a (source) dictionary.
class DictionaryInfoNode final : public DictNode {
 public:
  explicit DictionaryInfoNode(DictionaryRoot* dictionary);
  uint32_t KeywordId() const override;
  DictionaryRoot* dictionary() const { return dictionary_; }

 private:
  DictionaryRoot* dictionary_;
};

// An EXTERNAL item: a label, its size (64) and the library (DLL, 104) it lives in.
class ExternalNode final : public DictNode {
 public:
  ExternalNode();
  uint32_t KeywordId() const override;
  // The size as a number, also when 0.
  void WriteArguments(DynStr& out) override;
};

}  // namespace dynfile
