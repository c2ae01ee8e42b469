// Data file names and search paths: from a FILE node's NAME, label, driver and the driver's
// extension to the file name the run-time opens, and the dictionary's record of where the
// data files lie.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "model/model_text.h"
#include "model/search_paths.h"
#include "runtime/os_files.h"

namespace dynfile {
namespace {

constexpr size_t kLabelNameLength = 8;

// Copies text into a buffer of capacity bytes, cut to fit.
void CopyOut(char* out, uint32_t capacity, std::string_view text) {
  if (out == nullptr || capacity == 0) return;
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool NoExtension(std::string_view extension) {
  return extension.empty() || extension.front() == '!';
}

// A name that refers to a variable: "!" followed by a name that does not start with "!".
bool IsVariableReference(std::string_view text) {
  return text.size() >= 2 && text[0] == '!' && text[1] != '!';
}

// Appends part at out (an empty view may have no characters to point at).
char* Put(char* out, std::string_view part) {
  if (!part.empty()) std::memcpy(out, part.data(), part.size());
  return out + part.size();
}

// Whether the last part of a path (after its drive and directory) holds a dot, as the
// run-time's fnsplit tells it.
bool HasExtension(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  size_t slash = path.rfind('\\');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.find('.') != std::string_view::npos;
}

// NAME, or the first eight characters of the label when NAME is empty.
std::string NameOrLabel(FileNode& file) {
  std::string name = file.GetText(kPropName);
  if (name.empty()) name = std::string(TextView(file.Label()).substr(0, kLabelNameLength));
  return name;
}

// The value of a named variable: the dictionary's named values, then its host.
bool ResolveVariable(DictionaryRoot* root, std::string_view name, std::string* value) {
  if (root == nullptr) return false;
  *value = root->namedValues().Lookup(name);
  if (!value->empty()) return true;
  char answer[kMaxPath] = {0};
  std::string key(name);
  if (root->NameValue(key.c_str(), answer, sizeof answer) == 0) return false;
  *value = answer;
  return true;
}

}  // namespace

bool FileNode::DataFilePath(char* path, char* suffix, uint32_t capacity) {
  // Worked on views of the node's texts and written once into path: this runs for every file
  // of a dictionary when it is loaded.
  CopyOut(suffix, capacity, "");
  std::string_view extension = GetTextView(kPropFileExtension);
  if (NoExtension(extension)) return false;
  std::string_view name = GetTextView(kPropName);
  if (!name.empty() && name.front() == '!') return false;
  if (name.empty()) name = GetTextView(kPropLabel).substr(0, kLabelNameLength);
  std::string_view result = name.substr(0, kMaxPath - 1);
  if (result.empty()) return false;

  if (SameTextNoCase(GetTextView(kPropDriver), "SPANDREX")) {
    for (size_t i = result.size(); i-- > 0;) {
      if (result[i] == '\\') break;
      if (result[i] == '!' && i > 0 && result[i - 1] == '\\') {
        CopyOut(suffix, capacity, result.substr(i - 1));
        result = result.substr(0, i - 1);
        break;
      }
    }
  }
  // The name, and a dot and the extension when its last part has none, cut to fit.
  if (path == nullptr || capacity == 0) return true;
  size_t room = capacity - 1;
  size_t n = std::min(result.size(), room);
  std::memcpy(path, result.data(), n);
  if (!HasExtension(result) && n < room) {
    path[n++] = '.';
    std::string_view added = extension.front() == '.' ? extension.substr(1) : extension;
    n = size_t(Put(path + n, added.substr(0, room - n)) - path);
  }
  path[n] = '\0';
  return true;
}

bool FileNode::FullFileName(char* out, uint32_t capacity) {
  std::string owner = GetText(kPropOwner);
  if (IsVariableReference(owner)) {
    std::string value;
    if (!ResolveVariable(dictionary_, std::string_view(owner).substr(1), &value)) return false;
    SetText(kPropOwner, value.c_str());
  }

  std::string name = NameOrLabel(*this);
  std::string extension = GetText(kPropFileExtension);
  if (NoExtension(extension)) {
    CopyOut(out, capacity, name);
    return true;
  }
  if (!name.empty() && name.front() == '!') {
    if (name.size() >= 2 && name[1] == '!') {
      SetText(kPropName, name.c_str() + 1);
      name = GetText(kPropName);
    } else {
      std::string value = dictionary_ ? dictionary_->namedValues().Lookup(name.substr(1)) : "";
      if (value.empty()) {
        std::string pattern = "*." + extension;
        for (char& c : pattern) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        char located[kMaxPath];
        CopyOut(located, sizeof located, pattern);
        std::string label = Label();
        std::string currentOwner = GetText(kPropOwner);
        if (dictionary_ == nullptr || dictionary_->LocateFile(label.c_str(), currentOwner.c_str(),
                                                              located, sizeof located) == 0) {
          return false;
        }
        value = located;
      }
      SetText(kPropName, value.c_str());
      name = value;
    }
  }

  char path[kMaxPath];
  char suffix[kMaxPath];
  if (!DataFilePath(path, suffix, kMaxPath)) {
    CopyOut(out, capacity, name);
    return false;
  }
  // A path that cannot be made absolute within the limit stays as it is.
  fnexpand(path, sizeof path);
  std::string full = path;
  full += suffix;
  CopyOut(out, capacity, full);
  return true;
}

namespace {

std::string UpperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// A name that the system expands as it stands, appended to its directory: not empty, not "."
// or "..", no drive, separator or trailing dot or blank (which some systems drop), and not a
// device name (which some systems expand to a device path).
bool PlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(":/\\") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  std::string_view base = name.substr(0, name.find('.'));
  if (base.size() == 3) {
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
      if (SameTextNoCase(base, device)) return false;
    }
  } else if (base.size() == 4) {
    std::string_view head = base.substr(0, 3);
    if (SameTextNoCase(head, "COM") || SameTextNoCase(head, "LPT")) return false;
  }
  return true;
}

}  // namespace

// The expansion of the directory last asked for: the files of a dictionary mostly lie in a
// few directories, and expanding one asks the system for the current directory.
struct DictionaryRoot::DirectoryExpansion {
  std::string directory;  // as written, ending in "\" (empty for none)
  std::string expanded;   // absolute, ending in "\"
  bool known = false;
};

// Expands path in place as fnexpand does (unchanged when the result would not fit), through
// the expansion of its directory when memo has it or can take it.
void DictionaryRoot::ExpandPath(char* path, uint32_t capacity, DirectoryExpansion* memo) {
  std::string_view whole(path);
  size_t slash = whole.rfind('\\');
  std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : whole.substr(0, slash + 1);
  std::string_view name = whole.substr(directory.size());
  if (memo == nullptr || !PlainFileName(name)) {
    fnexpand(path, capacity);
    return;
  }
  if (!memo->known || memo->directory != directory) {
    char expanded[kMaxPath];
    CopyOut(expanded, sizeof expanded, directory.empty() ? std::string_view(".\\") : directory);
    memo->known = false;
    if (fnexpand(expanded, sizeof expanded) != 0) {
      fnexpand(path, capacity);
      return;
    }
    memo->directory = directory;
    memo->expanded = expanded;
    if (memo->expanded.empty() || memo->expanded.back() != '\\') memo->expanded += '\\';
    memo->known = true;
  }
  if (memo->expanded.size() + name.size() + 1 > capacity) {
    fnexpand(path, capacity);
    return;
  }
  std::string full = memo->expanded;
  full += name;
  CopyOut(path, capacity, full);
}

void DictionaryRoot::RecordFileLocation(FileNode& file) { RecordFileLocation(file, nullptr); }

void DictionaryRoot::RecordFileLocation(FileNode& file, DirectoryExpansion* memo) {
  char path[kMaxPath];
  char suffix[kMaxPath];
  if (!file.DataFilePath(path, suffix, kMaxPath)) return;
  ExpandPath(path, sizeof path, memo);
  AddExpandedSearchPath(path);
}

void DictionaryRoot::NoteFileLocation(FileNode& file) {
  char path[kMaxPath];
  char suffix[kMaxPath];
  NotedLocation noted{&file, uint32_t(notedPaths_.size()), 0, false};
  if (file.DataFilePath(path, suffix, kMaxPath)) {
    std::string_view text(path);
    notedPaths_.append(text);
    noted.length = uint32_t(text.size());
    noted.hasPath = true;
  }
  notedLocations_.push_back(noted);
}

void DictionaryRoot::DropNotedFileLocations() {
  notedLocations_.clear();
  notedLocations_.shrink_to_fit();
  notedPaths_.clear();
  notedPaths_.shrink_to_fit();
}

void DictionaryRoot::RecordFileLocations() {
  DirectoryExpansion memo;
  // The noted files come in the order of the list (others, such as aliases, between them).
  size_t next = 0;
  for (uint32_t i = 0; i < files_.Count(); ++i) {
    auto* file = static_cast<FileNode*>(files_.At(i));
    if (next < notedLocations_.size() && notedLocations_[next].file == file) {
      const NotedLocation& noted = notedLocations_[next++];
      if (!noted.hasPath) continue;
      char path[kMaxPath];
      CopyOut(path, sizeof path, std::string_view(notedPaths_).substr(noted.offset, noted.length));
      ExpandPath(path, sizeof path, &memo);
      AddExpandedSearchPath(path);
      continue;
    }
    RecordFileLocation(*file, &memo);
  }
  DropNotedFileLocations();
}

int32_t DictionaryRoot::AddSearchPath(const char* path) {
  char expanded[kMaxPath];
  CopyOut(expanded, sizeof expanded, TextView(path));
  fnexpand(expanded, sizeof expanded);  // unchanged when it would not fit
  AddExpandedSearchPath(expanded);
  return 1;
}

void DictionaryRoot::AddExpandedSearchPath(const char* expanded) {
  // The path split as the run-time's fnsplit splits it (each part cut to its room), on views
  // of the path: one search path is recorded for every file of a dictionary being loaded.
  std::string_view rest = TextView(expanded);
  auto cut = [](std::string_view part, uint32_t room) { return part.substr(0, room - 1); };
  std::string_view drive;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = cut(rest.substr(0, 2), kMaxDrive);
    rest.remove_prefix(2);
  }
  std::string_view dir;
  size_t slash = rest.rfind('\\');
  if (slash != std::string_view::npos) {
    dir = cut(rest.substr(0, slash + 1), kMaxDir);
    rest.remove_prefix(slash + 1);
  }
  std::string_view ext;
  size_t dot = rest.rfind('.');
  if (dot != std::string_view::npos) {
    ext = cut(rest.substr(dot), kMaxExt);
    rest = rest.substr(0, dot);
  }
  std::string_view name = cut(rest, kMaxFile);
  char directoryText[kMaxDrive + kMaxDir];
  std::string_view directory(directoryText,
                             size_t(Put(Put(directoryText, drive), dir) - directoryText));
  char maskText[kMaxFile + 1 + kMaxExt];
  char* maskEnd = Put(maskText, name);
  if (ext.empty() || ext.front() != '.') *maskEnd++ = '.';
  std::string_view mask(maskText, size_t(Put(maskEnd, ext) - maskText));

  // Bring the index up with the list: entries are appended (by the reader and here); a list
  // that shrank or changed under the index is indexed afresh.
  uint32_t count = searchPaths_.Count();
  if (count < searchPathsIndexed_ ||
      (searchPathsIndexed_ > 0 &&
       searchPaths_.At(searchPathsIndexed_ - 1) != lastIndexedSearchPath_)) {
    searchPathsByMask_.clear();
    searchPathsIndexed_ = 0;
  }
  for (; searchPathsIndexed_ < count; ++searchPathsIndexed_) {
    const DictNode* node = searchPaths_.At(searchPathsIndexed_);
    searchPathsByMask_.emplace(UpperCased(static_cast<const SearchPathNode*>(node)->mask()), node);
    lastIndexedSearchPath_ = node;
  }
  std::string upperMask = UpperCased(mask);
  auto [first, last] = searchPathsByMask_.equal_range(upperMask);
  for (auto it = first; it != last; ++it) {
    auto* entry = static_cast<const SearchPathNode*>(it->second);
    if (*entry->directory() == '\0' || SameTextNoCase(entry->directory(), directory)) return;
  }
  // Recorded while the dictionary is loaded, the entry lies in its arena with the other nodes.
  ModelArena* arena = arena_.open() ? &arena_ : nullptr;
  auto* entry = new (arena) SearchPathNode(mask, directory, arena);
  searchPaths_.AdoptAndAppend(entry);
  // The index was up with the list: it takes the new entry at once.
  searchPathsByMask_.emplace(std::move(upperMask), entry);
  ++searchPathsIndexed_;
  lastIndexedSearchPath_ = entry;
}

}  // namespace dynfile
