// check: a pass of its own over a text dictionary's [FILES] section that reports, with line
// numbers, what the library's reader passes over without a word: attributes it does not know,
// field types it does not know, key components that name no field of the file (the reader
// drops such a key), drivers it does not know, and NAMEs that cannot resolve (a variable, or a
// folder that does not exist). The reader itself is not changed; this pass only reads the text.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "dictreader/dict_stream.h"
#include "dictreader/password_blocks.h"
#include "drivers/driver_registry.h"
#include "tools/dynfile/commands.h"
#include "tools/dynfile/session.h"
#include "tools/protect/protected_library.h"

namespace dynfile_cli {

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values, and a
// byte above 127 is negative where char is signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Text without anything but blanks gives an empty string. CR is in the set because CheckDictionary
// cuts lines at LF, so CR LF text would otherwise keep a CR on its last word.
std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The line without its comment (a "!" outside quotes).
std::string WithoutComment(const std::string& line) {
  // A doubled quote inside a text flips the flag twice and so leaves it as it was: in 'it''s!' the
  // "!" still counts as quoted and the line stays whole.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\'') quoted = !quoted;
    if (line[i] == '!' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Splits at commas outside quotes and parentheses.
std::vector<std::string> SplitTop(const std::string& text) {
  // "KEY(CUS:Name,CUS:Id),DUP" gives "KEY(CUS:Name,CUS:Id)" and "DUP". Empty text gives one empty
  // part, so the result has at least one element and Line may read parts[0] without a test.
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    if (!quoted && depth == 0 && c == ',') {
      parts.push_back(Trim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(Trim(part));
  return parts;
}

// "NAME('x')" -> word NAME, argument 'x'.
struct Item {
  std::string word;      // upper case
  std::string argument;  // inside the parentheses, as written
  bool hasArgument = false;
};

// Takes the first "(" and the last ")", so inner parentheses stay in the argument: "decimal(7,2)"
// gives DECIMAL and "7,2". Without a closing parenthesis the argument runs to the end of the text.
Item ItemOf(const std::string& text) {
  Item item;
  size_t open = text.find('(');
  item.word = Upper(Trim(text.substr(0, open)));
  if (open != std::string::npos) {
    size_t close = text.rfind(')');
    item.argument =
        Trim(text.substr(open + 1, close == std::string::npos || close < open ? std::string::npos
                                                                              : close - open - 1));
    item.hasArgument = true;
  }
  return item;
}

// Entries in these sets must be upper case, because ItemOf upper-cases a word before it is looked
// up here.
const std::set<std::string> kFileAttributes = {"CREATE", "RECLAIM", "ENCRYPT", "OEM", "HIDE",
                                               "NAME",   "DRIVER",  "OWNER",   "PRE"};
const std::set<std::string> kFieldAttributes = {"BINARY", "HIDE",   "NAME", "PRE", "PICTURE",
                                                "PROMPT", "HEADER", "LINK", "DIM", "OVER"};
const std::set<std::string> kKeyAttributes = {"DUP", "HIDE", "NAME", "NOCASE", "OPT", "PRIMARY"};
// RECORD, KEY, INDEX, MEMO, BLOB and END are missing on purpose: Line handles them before it looks
// a word up as a field type.
const std::set<std::string> kFieldTypes = {
    "BYTE",    "SHORT",    "USHORT",  "LONG",    "ULONG",  "DATE",    "TIME",    "SREAL", "REAL",
    "DECIMAL", "PDECIMAL", "BFLOAT4", "BFLOAT8", "STRING", "CSTRING", "PSTRING", "GROUP"};

// A key waits here until its file ends, because it may stand before the fields it names. The line
// number is kept so that a late warning still points at the key.
struct PendingKey {
  size_t line;
  std::string label;
  std::vector<std::string> components;
};

// A small state machine fed one line at a time, in text order, and closed by Finish. inFiles_
// tells whether the section is [FILES], inFile_ whether a FILE is open, and depth_ how many
// RECORDs and GROUPs are open in it.
class Checker {
 public:
  Checker(const std::string& name) : name_(name) {}

  void Line(size_t number, const std::string& raw) {
    std::string text = Trim(WithoutComment(raw));
    if (text.empty()) return;
    // A section header also ends a file that was still open, so its keys are checked before the
    // state changes. The comparison looks at the start of the line, so text after "[FILES]" does
    // no harm.
    if (text.front() == '[') {
      EndFile(number);
      inFiles_ = Upper(text).rfind("[FILES]", 0) == 0;
      return;
    }
    if (!inFiles_) return;
    std::vector<std::string> parts = SplitTop(text);
    // The head: an optional label, then the word that says what the line declares.
    std::string head = parts[0];
    std::string label;
    // A blank before any parenthesis ends a label: "ByName KEY(CUS:Name)" gives ByName and
    // KEY(CUS:Name). In "KEY(A, B)" the blank comes after the parenthesis, so there is no label.
    size_t blank = head.find_first_of(" \t");
    size_t paren = head.find('(');
    if (blank != std::string::npos && (paren == std::string::npos || blank < paren)) {
      label = head.substr(0, blank);
      head = Trim(head.substr(blank));
    }
    Item what = ItemOf(head);
    std::vector<Item> attributes;
    for (size_t i = 1; i < parts.size(); ++i) attributes.push_back(ItemOf(parts[i]));

    // Handled before the inFile_ test, since this word is what opens a file. EndFile first reports
    // on the keys of a file that had no END of its own.
    if (what.word == "FILE") {
      EndFile(number);
      StartFile(number, label, attributes);
      return;
    }
    if (!inFile_) return;
    // With FILE, RECORD and GROUP open, depth_ is 2: the first END closes the group, the second
    // the record, and the third, at depth 0, the file.
    if (what.word == "END") {
      if (depth_ == 0) {
        EndFile(number);
      } else {
        --depth_;
        if (!groupPrefixes_.empty()) groupPrefixes_.pop_back();
      }
      return;
    }
    // The empty prefix keeps groupPrefixes_ as long as depth_. Without it, the END of a record
    // would take away an entry of another level.
    if (what.word == "RECORD") {
      ++depth_;
      groupPrefixes_.push_back("");
      return;
    }
    if (what.word == "KEY" || what.word == "INDEX") {
      CheckAttributes(number, attributes, kKeyAttributes, "key " + label);
      PendingKey key{number, label, {}};
      // SplitTop returns one empty part for empty text, so KEY() without components must be kept
      // out or it would be looked up as a nameless field. Signs stay on the components until
      // EndFile.
      if (what.hasArgument && !what.argument.empty()) {
        for (const std::string& c : SplitTop(what.argument)) key.components.push_back(c);
      }
      keys_.push_back(std::move(key));
      return;
    }
    // Tested before the depth, because a memo or blob may be declared outside the record, where
    // other words are reported as unknown. Its label counts as a name a key component can match.
    if (what.word == "MEMO" || what.word == "BLOB") {
      CheckAttributes(number, attributes, kFieldAttributes, what.word + " " + label);
      AddLabel(label);
      return;
    }
    if (depth_ == 0) {
      Warn(number, "unknown declaration " + what.word + " in file " + file_);
      return;
    }
    // The label is not added to labels_, so a key over such a field is reported too, in line with
    // a reader that passes the field over.
    if (kFieldTypes.count(what.word) == 0) {
      Warn(number, "unknown field type " + what.word + " of " + label +
                       " (the reader passes the field over)");
      return;
    }
    // The group's own label is added before its prefix is pushed, so the prefix applies to the
    // members and not to the group itself. A group without PRE pushes an empty prefix to keep the
    // stack in step with depth_.
    CheckAttributes(number, attributes, kFieldAttributes, "field " + label);
    AddLabel(label);
    if (what.word == "GROUP") {
      ++depth_;
      std::string prefix;
      for (const Item& a : attributes) {
        if (a.word == "PRE") prefix = Upper(a.argument);
      }
      groupPrefixes_.push_back(prefix);
    }
  }

  void Finish(size_t lastLine) { EndFile(lastLine); }
  size_t warnings() const { return warnings_; }

 private:
  void Warn(size_t line, const std::string& text) {
    std::cout << name_ << ":" << line << ": " << Printable(text) << "\n";
    ++warnings_;
  }

  // An empty word comes from a trailing or doubled comma and is passed over. The known names also
  // serve as the candidates for the suggested spelling.
  void CheckAttributes(size_t line, const std::vector<Item>& attributes,
                       const std::set<std::string>& known, const std::string& of) {
    for (const Item& a : attributes) {
      if (a.word.empty()) continue;
      if (known.count(a.word) == 0) {
        std::vector<std::string> names(known.begin(), known.end());
        Warn(line, "unknown attribute " + a.word + " of " + of + Suggestion(a.word, names));
      }
    }
  }

  // Stores the spellings under which a key may name the field. For Name in a group with PRE(ADR),
  // in a file with PRE(CUS), these are NAME, ADR:NAME and CUS:NAME. Prefixes of outer groups count
  // as well as the innermost one.
  void AddLabel(const std::string& label) {
    std::string upper = Upper(label);
    labels_.insert(upper);
    for (const std::string& p : groupPrefixes_) {
      if (!p.empty()) labels_.insert(p + ":" + upper);
    }
    if (!prefix_.empty()) labels_.insert(prefix_ + ":" + upper);
  }

  // Clears what the previous file left, above all labels_, or a key could be matched by a field of
  // another file.
  void StartFile(size_t line, const std::string& label, const std::vector<Item>& attributes) {
    inFile_ = true;
    file_ = label;
    depth_ = 0;
    prefix_.clear();
    labels_.clear();
    keys_.clear();
    groupPrefixes_.clear();
    CheckAttributes(line, attributes, kFileAttributes, "file " + label);
    for (const Item& a : attributes) {
      if (a.word == "PRE") prefix_ = Upper(a.argument);
      if (a.word == "DRIVER") {
        std::string driver = a.argument;
        if (driver.size() >= 2 && driver.front() == '\'')
          driver = driver.substr(1, driver.size() - 2);
        if (dynfile::FindDriver(driver.c_str()) < 0) {
          Warn(line, "unknown driver " + driver + " of file " + label);
        }
      }
      if (a.word == "NAME") CheckName(line, label, a.argument);
    }
  }

  void CheckName(size_t line, const std::string& label, const std::string& argument) {
    if (argument.empty() || argument.front() != '\'') {
      Warn(line, "NAME(" + argument + ") of file " + label +
                     " names a variable, which only a program can give a value");
      return;
    }
    // Drops the quotes, then cuts a table part: 'data\shop.spx\!Lines' becomes data\shop.spx,
    // whose folder is data. A lone quote gives an empty path.
    std::string path = argument.substr(1, argument.size() >= 2 ? argument.size() - 2 : 0);
    size_t table = path.find("\\!");
    if (table != std::string::npos) path.resize(table);
    // Backslashes become slashes because std::filesystem treats a backslash as an ordinary
    // character on hosts other than Windows, and parent_path would find no folder.
    for (char& c : path) c = c == '\\' ? '/' : c;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    // A bare file name has no folder and is not checked. The overload with an error code returns
    // false, instead of throwing, when the folder cannot be examined.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
      Warn(line,
           "NAME of file " + label + " is in a folder that does not exist: " + folder.string());
    }
  }

  // Runs from a section header, a new FILE, the closing END and Finish. Clearing inFile_ at the
  // end makes a further call do nothing, so a key is not reported twice.
  void EndFile(size_t) {
    if (!inFile_) return;
    for (const PendingKey& key : keys_) {
      for (std::string component : key.components) {
        // A sign gives the sort direction and is no part of the name: "-CUS:Balance" is looked up
        // as CUS:BALANCE.
        if (!component.empty() && (component[0] == '+' || component[0] == '-')) {
          component = Trim(component.substr(1));
        }
        if (labels_.count(Upper(component)) == 0) {
          std::vector<std::string> names(labels_.begin(), labels_.end());
          Warn(key.line, "key " + key.label + " of file " + file_ + ": " + component +
                             " names no field, so the reader drops the key" +
                             Suggestion(Upper(component), names));
          // One missing component costs the whole key, so the rest of its components are not
          // reported.
          break;
        }
      }
    }
    inFile_ = false;
  }

  std::string name_;
  bool inFiles_ = false;
  bool inFile_ = false;
  std::string file_;
  std::string prefix_;
  int depth_ = 0;
  std::vector<std::string> groupPrefixes_;
  std::set<std::string> labels_;
  std::vector<PendingKey> keys_;
  size_t warnings_ = 0;
};

// The text of a protected library (its 80-byte header, then the text in encoded blocks filled
// up with Ctrl-Z). The password is the one that opened it, or that password without its
// trailing blanks; the check block tells which.
bool DecodeProtected(std::string* bytes, const std::string& given) {
  using namespace dynfile;
  if (bytes->size() < kProtectedHeaderSize) return false;
  std::string clipped = given;
  while (!clipped.empty() && clipped.back() == ' ') clipped.pop_back();
  for (const std::string& password : {given, clipped}) {
    BlockKey key = MakeBlockKey(password);
    uint8_t check[kBlockSize];
    // The check block is decoded in a copy, so a password that does not fit leaves the bytes as
    // they were for the next try.
    std::memcpy(check, bytes->data() + kProtectedCheckBlockOffset, kBlockSize);
    DecodeBlock(key, check);
    if (std::memcmp(check + 4, kEncryptedLibrarySignature, kProtectedSignatureLength) != 0) {
      continue;
    }
    std::string body = bytes->substr(kProtectedHeaderSize);
    // Rounds down to whole blocks, since a shorter tail cannot be decoded. It is cut off before
    // the search for the end mark.
    size_t whole = body.size() / kBlockSize * kBlockSize;
    DecodeBlocks(key, reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(whole));
    body.resize(whole);
    size_t end = body.find(kEndOfText);
    if (end != std::string::npos) body.resize(end);
    *bytes = std::move(body);
    return true;
  }
  return false;
}

}  // namespace

// Returns kExitOk without warnings and kExitFailure with at least one, so a script can act on the
// exit code. Warnings go to standard output and the summary to standard error.
int CheckDictionary(const DictionaryArgs& args) {
  std::string text = ReadWholeFile(args.dictionary);
  // The library must read it at all; what it reads in silence is this pass's matter.
  {
    DynFileHandle f;
    OpenDictionary(f, args.dictionary, args.password);
  }
  // Decoding comes before the lines are counted, so the reported numbers are those of the plain
  // text.
  if (protect::IsProtectedLibrary(text)) {
    std::string password = ResolvePassword(args.dictionary, args.password);
    if (!DecodeProtected(&text, password)) {
      throw CliError(args.dictionary, "the protected library does not decode with its password");
    }
  }
  Checker checker(args.dictionary);
  size_t number = 0, at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    checker.Line(++number, line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  checker.Finish(number);
  if (checker.warnings() == 0) {
    std::cerr << "checked " << args.dictionary << ": nothing to report\n";
    return kExitOk;
  }
  std::cerr << "checked " << args.dictionary << ": " << checker.warnings()
            << (checker.warnings() == 1 ? " warning\n" : " warnings\n");
  return kExitFailure;
}

}  // namespace dynfile_cli
