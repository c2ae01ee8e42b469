// create, load, dump and count: the data file of a definition, made, filled from CSV, read
// back and counted, through the file statements on the definition's FileBlock. Values are
// read and written straight from the record buffer (record_values.h). Summaries and progress
// go to standard error; standard output carries data only.
//
// load adds its rows inside the run-time's transaction frame, committed every --batch rows and
// at the end: a rejected row (a bad value, a duplicate key) fails on its own and leaves the
// batch; an interrupt (SIGINT) commits what is in and ends with 130; a kill loses the open
// batch only.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dynfile/definition_model.h"
#include "host/runtime/value_stack.h"
#include "host/runtime/values/storage_types.h"
#include "runtime/binding.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/value_stack.h"
#include "tools/dynfile/commands.h"
#include "tools/dynfile/csv.h"
#include "tools/dynfile/progress.h"
#include "tools/dynfile/record_values.h"
#include "tools/dynfile/session.h"

namespace dynfile_cli {

namespace {

// The cast to unsigned char matters because std::tolower is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks and tabs at both ends, not line breaks. Text of nothing but blanks gives "", so
// callers can test the result with empty().
std::string Trimmed(const std::string& s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Turns the run-time's current error code into a CliError naming what was worked on. It has to run
// right after the statement it judges, before another one can change the code; a caller that
// expects a certain code, as BeginFrame does, tests for that first.
void CheckStatement(const std::string& what) {
  if (Vrk$ERRORCODE() != 0) {
    std::string hint = MissingTableHint(what);
    throw CliError(what, FailureReason() + hint);
  }
}

// Throws on an unknown encoding. LoadCsv and DumpData call this before they open the dictionary or
// the data file, so a mistyped option costs nothing.
ValueOptions OptionsOf(const ValueArgs& args) {
  ValueOptions options;
  options.raw = args.raw;
  options.pictures = args.pictures;
  if (!ParseEncoding(args.encoding, &options.encoding)) {
    throw CliError("--encoding", Printable(args.encoding) + " is not utf-8, latin1 or cp1252");
  }
  return options;
}

char DelimiterOf(const std::string& text) {
  // A tab can be given as the word tab or as the two characters backslash and t, since a real tab
  // is awkward to type in a shell. The size test below counts bytes, so an empty text and a
  // character of several bytes in UTF-8 are both refused.
  if (text == "\\t" || text == "tab") return '\t';
  if (text.size() != 1 || text[0] == '"' || text[0] == '\n' || text[0] == '\r') {
    throw CliError("--delimiter", "must be one character other than a quote or a line break");
  }
  return text[0];
}

// Where dump writes: one buffer, written out whenever it holds enough.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path.empty() ? "standard output" : path) {
    if (path.empty()) {
      stream_ = stdout;
    } else {
      // Opening for writing empties an existing file at once, so an Output is to be made only
      // after the arguments have been checked.
      stream_ = std::fopen(path.c_str(), "wb");
      if (stream_ == nullptr) throw CliError(path, std::strerror(errno));
      owned_ = true;
    }
    // The size is tested between rows, not within them, so the buffer can pass kFlushAt by the
    // length of a row. The extra 4096 bytes let ordinary rows do so without a reallocation.
    buffer_.reserve(kFlushAt + 4096);
  }
  ~Output() {
    // The destructor neither flushes buffer_ nor reports errors: text still in it is dropped when
    // an exception ends the dump. A normal end has to go through Close. Standard output is not
    // owned and stays open.
    if (owned_) std::fclose(stream_);
  }
  std::string& buffer() { return buffer_; }
  void MaybeFlush() {
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size()) {
      throw CliError(path_, std::string("cannot be written: ") + std::strerror(errno));
    }
    buffer_.clear();
  }
  void Close() {
    Flush();
    // fwrite may have left bytes in the stream's own buffer, so a full disk can show up as late as
    // this flush. Without it the error would surface in fclose, whose result the destructor
    // ignores.
    if (std::fflush(stream_) != 0) {
      throw CliError(path_, std::string("cannot be written: ") + std::strerror(errno));
    }
  }

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  std::string path_;
  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  std::string buffer_;
};

// The definition of a data command: the dictionary opened, the file found, its definition
// loaded (with --name and --data-dir) and its values checked for size.
struct Definition {
  DynFileHandle f;
  FileBlock* block = nullptr;
  std::string dataName;  // the data file, as this system writes it
  int32_t n = 0;         // the dictionary's file

  explicit Definition(const DictionaryArgs& d) {
    // The order matters: the file number comes from the opened dictionary, the definition is
    // loaded by that number, and the block and data file name are taken once the definition has
    // been loaded and its values checked.
    OpenDictionary(f, d.dictionary, d.password);
    n = FindFile(f, d.file, d.dictionary);
    LoadDefinition(f, n, d.dataName, d.file, d.dataDir);
    CheckValueSizes(f, d.file);
    block = f->FileBlockOf();
    // Methods of the handle that give text leave it as a result for PopResult to take. Each such
    // call needs its pop before the next one.
    f->FileName();
    dataName = HostPath(PopResult());
  }
};

std::vector<std::string> KeyLabels(DynFileHandle& f) {
  std::vector<std::string> labels;
  // Keys are numbered from 1, so 0 is free to mean no key, both in the result of KeyNumber and in
  // DumpData.
  for (int k = 1; k <= f->KeyCount(); ++k) {
    f->KeyName(static_cast<uint8_t>(k));
    labels.push_back(PopResult());
  }
  return labels;
}

// The key given by label (with or without the prefix) or number.
uint8_t FindKey(DynFileHandle& f, const std::string& given, const std::string& what) {
  int count = f->KeyCount();
  std::string counted = count == 0   ? "the file has no keys"
                        : count == 1 ? "the file has 1 key"
                                     : "the file has " + std::to_string(count) + " keys";
  char* end = nullptr;
  // A text that is a number to its last character is taken as a key number and is not tried as a
  // label: with 3 keys, "2" gives key 2 and "7" is an error. "2nd" leaves end at the "n" and goes
  // on to the label search.
  long number = std::strtol(given.c_str(), &end, 10);
  if (!given.empty() && end && *end == '\0') {
    if (number >= 1 && number <= count) return static_cast<uint8_t>(number);
    throw CliError(what, "no key " + given + " (" + counted + ")");
  }
  f->Prefix();
  std::string prefix = PopResult();
  // The label is tried as given first and then with the prefix in front, so with the prefix CUS
  // both CUS:ByName and ByName find the same key.
  PushArgs({given});
  int32_t key = f->KeyNumber();
  if (key == 0 && !prefix.empty()) {
    PushArgs({prefix + ":" + given});
    key = f->KeyNumber();
  }
  if (key != 0) return static_cast<uint8_t>(key);
  std::vector<std::string> labels = KeyLabels(f);
  // Suggestions are sought among the labels both with and without their prefix, so that a misspelt
  // name is compared with the form the user typed.
  std::vector<std::string> candidates = labels;
  for (const std::string& l : labels) {
    size_t colon = l.find(':');
    if (colon != std::string::npos) candidates.push_back(l.substr(colon + 1));
  }
  std::string all;
  for (const std::string& l : labels) all += (all.empty() ? ": " : ", ") + l;
  throw CliError(what, "no key " + Printable(given) + " (" + counted + all + ")" +
                           Suggestion(given, candidates));
}

// The column names a user may give for a column: its name, and with the prefix.
std::string ColumnKey(const std::string& name, const std::string& prefix) {
  // The name is lowered before the prefix is compared, so prefix must come in lower case already,
  // as both callers pass it. With the prefix "cus", " CUS:Name " and "name" both give "name".
  std::string key = Lower(Trimmed(name));
  if (!prefix.empty() && key.rfind(prefix + ":", 0) == 0) key = key.substr(prefix.size() + 1);
  return key;
}

// A volatile sig_atomic_t is what a signal handler may portably write. The handler does nothing
// but set it; LoadCsv looks at it between rows, so a row being added is finished first.
volatile sig_atomic_t interrupted = 0;
extern "C" void OnInterrupt(int) { interrupted = 1; }

// Catches SIGINT while it lives.
class InterruptGuard {
 public:
  InterruptGuard() {
    interrupted = 0;
    // The braces leave sa_flags at 0, without SA_RESTART, so a read that is waiting for input,
    // such as on a terminal or pipe, is broken off by the signal instead of being resumed.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &saved_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

// Opens a transaction frame over the file; false when its driver has no transactions (each
// write then stands on its own).
bool BeginFrame(FileBlock* block, const std::string& what) {
  Vrk$TRANSACTION_BEGIN(1, &block);
  // A driver without transactions is an accepted case, so its error is cleared here lest a later
  // check take it for a failure of its own. Other errors go to CheckStatement and throw.
  if (Vrk$ERRORCODE() == kErrNotSupported) {
    Vrk$clearerror();
    return false;
  }
  CheckStatement(what);
  return true;
}

void CommitFrame(const std::string& what) {
  // With no open transaction there is nothing to commit. This lets LoadCsv end with the same call
  // whether or not its driver has transactions.
  if (!Vrk$TRANSACTION_ACTIVE()) return;
  Vrk$TRANSACTION_COMMIT();
  CheckStatement(what);
}

// The text of field column c as a key value for messages ("1", "Smith").
std::string ShownValue(DynFileHandle& f, const Column& c, const char* record) {
  // Formats with default options rather than the user's, and from the record passed in. The
  // duplicate message relies on the latter, as the block's own buffer then holds the record that
  // was found.
  std::string text;
  ValueOptions options;
  FormatValue(f, c, record, options, &text);
  return Printable(text);
}

}  // namespace

void CreateDataFile(const CreateArgs& args) {
  Definition d(args.dictionary);
  // A data file that holds records is not emptied unless asked to be.
  if (!args.replace) {
    Vrk$clearerror();
    // A trial open, to learn whether there is anything to lose. A file that opens with no records
    // may be recreated, and one with another structure is refused as its contents cannot be
    // counted. Other errors, such as a file that is not there yet, fall through to FILE_CREATE,
    // whose own result decides.
    Vrk$FILE_OPEN(d.block, kAccessRead | kShareDenyNone);
    int32_t opened = Vrk$ERRORCODE();
    if (opened == kErrNone) {
      int32_t records = Vrk$FILE_RECORDS(d.block);
      Vrk$FILE_CLOSE(d.block);
      if (records > 0) {
        throw CliError(d.dataName, "holds " + std::to_string(records) +
                                       (records == 1 ? " record" : " records") +
                                       "; --replace recreates it empty");
      }
    } else if (opened == kErrInvalidRecordDeclaration) {
      throw CliError(d.dataName, "exists with another structure; --replace recreates it empty");
    }
  }
  Vrk$clearerror();
  Vrk$FILE_CREATE(d.block);
  CheckStatement(d.dataName);
  std::cerr << "created " << d.dataName << "\n";
}

int LoadCsv(const LoadArgs& args) {
  const DictionaryArgs& da = args.dictionary;
  ValueOptions options = OptionsOf(args.values);
  char delimiter = DelimiterOf(args.delimiter);
  enum class OnDuplicate { kFail, kSkip, kReplace } onDuplicate;
  std::string mode = Lower(args.onDuplicate);
  if (mode == "fail") {
    onDuplicate = OnDuplicate::kFail;
  } else if (mode == "skip") {
    onDuplicate = OnDuplicate::kSkip;
  } else if (mode == "replace") {
    onDuplicate = OnDuplicate::kReplace;
  } else {
    throw CliError("--on-duplicate", "must be fail, skip or replace");
  }
  if (args.batch == 0) throw CliError("--batch", "must be at least 1");

  std::FILE* stream = stdin;
  // unique_ptr does not call its deleter on null, so standard input is left open while a file
  // opened below is closed on each way out, exceptions included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, std::fclose);
  std::string source = args.csv == "-" ? std::string("standard input") : args.csv;
  if (args.csv != "-") {
    errno = 0;
    std::FILE* opened = std::fopen(args.csv.c_str(), "rb");
    if (opened == nullptr) throw CliError(args.csv, std::strerror(errno ? errno : ENOENT));
    owned.reset(opened);
    stream = opened;
  }

  Definition d(da);
  DynFileHandle& f = d.f;
  f->Prefix();
  std::string prefix = Lower(PopResult());
  RecordShape shape = ShapeOf(f, d.n);
  std::map<std::string, size_t> byName;
  std::vector<std::string> names;
  for (size_t i = 0; i < shape.columns.size(); ++i) {
    // Maps the lowered column name to its index in shape.columns. emplace keeps the first entry
    // should two names differ in case alone.
    byName.emplace(Lower(shape.columns[i].name), i);
    names.push_back(shape.columns[i].name);
  }

  CsvReader reader(stream, delimiter);
  reader.AllowNul(args.allowNul);
  CsvRow header;
  if (!reader.Next(&header)) {
    throw CliError(source, reader.error().empty() ? "no header line" : reader.error());
  }
  // columns[i] is the index in shape.columns of the CSV's column i, so the header may list the
  // columns in its own order and leave some out.
  std::vector<size_t> columns;
  std::map<std::string, std::string> seen;
  for (const std::string& given : header) {
    std::string name = Trimmed(given);
    std::string key = ColumnKey(name, prefix);
    auto it = byName.find(key);
    if (it == byName.end()) {
      throw CliError(source, da.file + " has no field or memo named \"" + Printable(name) + "\"" +
                                 Suggestion(name, names));
    }
    // Names are compared by their key, so a header with both Name and CUS:Name (prefix CUS) is
    // refused: both mean the same column and the second value would overwrite the first.
    if (!seen.emplace(key, name).second) {
      throw CliError(source, "the header names " + Printable(name) + " twice");
    }
    columns.push_back(it->second);
  }

  FileBlock* block = d.block;
  Vrk$clearerror();
  Vrk$FILE_OPEN(block, kAccessReadWriteShared);
  CheckStatement(d.dataName);

  // The cleared record: numbers 0, no date or time, strings blank.
  char* record = block->record;
  const uint32_t recordSize = static_cast<uint32_t>(f->RecordSize());
  std::string scratch;
  std::memset(record, 0, recordSize);
  for (const Column& c : shape.columns) {
    if (c.kind != Column::kField) continue;
    bool zero = c.type == kTypeDecimal || c.type == kTypePdecimal;
    ParseValue(f, c, zero ? "0" : "", record, options, &scratch);
  }
  // A copy is kept because record is overwritten by each row and by each GET. Starting every row
  // from this copy keeps values of an earlier row out of columns the CSV does not have.
  const std::string cleared(record, recordSize);
  std::vector<const Column*> memosAndBlobs;
  for (const Column& c : shape.columns) {
    if (c.kind != Column::kField) memosAndBlobs.push_back(&c);
  }

  // Unique keys, for naming the key a duplicate hits.
  std::vector<uint8_t> uniqueKeys;
  for (int k = 1; k <= f->KeyCount(); ++k) {
    int32_t flags = f->KeyFlags(static_cast<uint8_t>(k));
    // Keys that allow duplicates, and indexes without components, cannot be what a duplicate-key
    // error is about, so they are left out of the search.
    if ((flags & (kKeyDup | kKeyIndexWithoutComponents)) == 0) {
      uniqueKeys.push_back(static_cast<uint8_t>(k));
    }
  }
  // A field can have several columns, such as the elements of an array; the first stands for it in
  // messages. Null means the field has no column, and the message then leaves that component out.
  auto firstColumnOf = [&](int32_t field) -> const Column* {
    for (const Column& c : shape.columns) {
      if (c.kind == Column::kField && c.field == field) return &c;
    }
    return nullptr;
  };

  // From here to the end of the function an interrupt sets a flag instead of ending the program,
  // so that the open batch can be committed.
  InterruptGuard guard;
  Progress progress("load:", args.progress);
  long added = 0, rejected = 0, skipped = 0, replaced = 0;
  // Counts added and replaced rows; rejected and skipped ones do not fill a batch. With --batch 3,
  // the rows add, reject, add, replace lead to a commit after the fourth.
  uint32_t inBatch = 0;
  bool stopped = false;
  // Reports the row just read (by its line) as rejected.
  auto reject = [&](const std::string& why) {
    std::cerr << "dynfile: " << source << ": line " << reader.line() << ": " << why << "\n";
    ++rejected;
    // A limit of 0 means no limit. Setting stopped does not leave the loop by itself: the caller
    // goes on with continue, and the loop's condition ends it.
    if (args.maxErrors != 0 && rejected >= static_cast<long>(args.maxErrors)) stopped = true;
  };
  // Fills the record (and memos and blobs) from the row; empty, or why a value was refused.
  auto fill = [&](const CsvRow& row) -> std::string {
    // Everything is reset before the first value is set, so a row refused halfway leaves nothing
    // behind for the next one. Parsing stops at the first refused value.
    std::memcpy(record, cleared.data(), recordSize);
    for (const Column* c : memosAndBlobs) {
      if (c->kind == Column::kMemo) {
        // A memo with a buffer is cleared in place: zero bytes if binary, blanks if text. A memo
        // without one, and each blob, is set through the handle, which takes its value from the
        // stack.
        MemoBlock* memo = dynfile::MemoAt(*block, c->number);
        if (memo != nullptr && memo->buffer != nullptr) {
          std::memset(memo->buffer, c->binary ? 0 : ' ', memo->size);
          continue;
        }
      }
      host::PushBytes(c->kind == Column::kMemo && c->binary ? std::string(c->size, '\0')
                                                            : std::string());
      if (c->kind == Column::kMemo) {
        f->SetMemo(c->number);
      } else {
        f->SetBlob(c->number);
      }
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& c = shape.columns[columns[i]];
      std::string problem = ParseValue(f, c, row[i], record, options, &scratch);
      if (!problem.empty()) return c.name + ": " + problem;
    }
    return "";
  };

  const bool framed = BeginFrame(block, d.dataName);
  // Rows in the file for good: a commit that fails (a full disk) loses the open batch only, and
  // the message says how many rows the file keeps.
  long kept = 0;
  // Starts at the header's line, so the first batch is reported as beginning on the line after it.
  size_t keptLine = reader.line();
  auto commitBatch = [&](bool again) {
    try {
      CommitFrame(d.dataName);
      // The next frame is opened right after the commit; otherwise the following rows would be
      // written outside a transaction. The last call passes false, as no rows follow.
      if (again) BeginFrame(block, d.dataName);
    } catch (const CliError& e) {
      throw CliError(e.what_part(), e.why_part() + " (the rows of lines " +
                                        std::to_string(keptLine + 1) + " to " +
                                        std::to_string(reader.line()) +
                                        " were not committed; the file keeps the " +
                                        std::to_string(kept) + " rows committed before them)");
    }
    // Updated after the commit has succeeded, so that the message above counts committed rows and
    // not those of the failing batch.
    kept = added + replaced;
    keptLine = reader.line();
    inBatch = 0;
  };
  std::string readFailure;  // the CSV could not be read on: what was added is kept
  CsvRow row;
  std::string newRecord;
  while (!stopped) {
    if (interrupted) break;
    bool ok = reader.Next(&row);
    // Three outcomes are told apart, in this order: the stream failed, which ends the load; no row
    // and no error, which is the end of the text or an interrupted read; and no row but an error,
    // which rejects that row and reads on.
    if (reader.failed()) {
      readFailure = reader.error();
      break;
    }
    if (!ok && reader.error().empty()) break;
    progress.Tick(added + rejected + skipped);
    if (!ok) {
      reject(reader.error());
      continue;
    }
    // A blank line reads as one empty field. When the header has a single column that is a
    // legitimate empty value, so the line is loaded rather than passed over.
    if (row.size() == 1 && row[0].empty() && columns.size() != 1) continue;  // a blank line
    if (row.size() != columns.size()) {
      reject(std::to_string(row.size()) + " values for " + std::to_string(columns.size()) +
             " columns");
      continue;
    }
    std::string problem = fill(row);
    if (!problem.empty()) {
      reject(problem);
      continue;
    }
    Vrk$clearerror();
    Vrk$FILE_ADD(block);
    int32_t code = Vrk$ERRORCODE();
    if (code == kErrDuplicateKey) {
      // Which unique key already has this value: GET by each of them finds the record.
      newRecord.assign(record, recordSize);
      std::string hit;
      for (uint8_t k : uniqueKeys) {
        std::memcpy(record, newRecord.data(), recordSize);
        Vrk$clearerror();
        Vrk$FILE_GETfk(block, f->KeyBlockOf(k));
        if (Vrk$ERRORCODE() != kErrNone) continue;
        f->KeyName(k);
        hit = PopResult();
        std::string values;
        for (int c = 1; c <= f->KeyComponentCount(k); ++c) {
          const Column* column = firstColumnOf(f->KeyComponentField(k, static_cast<uint8_t>(c)));
          if (column == nullptr) continue;
          values += (values.empty() ? "" : ", ") + column->name + " " +
                    ShownValue(f, *column, newRecord.data());
        }
        // Makes, for a key on the column Number, a text like "CUS:ByNumber (Number 12)". It is
        // taken from the new row, not from the record found.
        if (!values.empty()) hit += " (" + values + ")";
        break;
      }
      // The row is dropped and the existing record stays as it is. The record buffer may now hold
      // that record, which does no harm as the next fill starts from the cleared copy.
      if (onDuplicate == OnDuplicate::kSkip) {
        ++skipped;
        continue;
      }
      // An empty hit means no GET found the other record, so there is no current record to replace
      // and the row is rejected below.
      if (onDuplicate == OnDuplicate::kReplace && !hit.empty()) {
        // The record that GET found is current: it takes the row's values.
        fill(row);
        Vrk$clearerror();
        Vrk$FILE_PUT(block);
        if (Vrk$ERRORCODE() == kErrNone) {
          ++replaced;
          if (++inBatch >= args.batch && framed) commitBatch(true);
          continue;
        }
        // PUT can still be refused, for instance when the row also clashes with a different record
        // on a second unique key.
        reject("replacing the record with " + hit + ": " + FailureReason());
        continue;
      }
      reject(hit.empty() ? "a unique key's value exists already"
                         : "a record with " + hit + " exists already");
      continue;
    }
    if (code != kErrNone) {
      reject(FailureReason());
      continue;
    }
    ++added;
    if (++inBatch >= args.batch && framed) commitBatch(true);
  }
  progress.Done();
  // Commits the rows since the last full batch, however the loop ended: end of text, interrupt,
  // too many errors or a read failure. It has to come before the close and before the summary that
  // calls the rows committed.
  commitBatch(false);
  Vrk$clearerror();
  Vrk$FILE_CLOSE(block);
  CheckStatement(d.dataName);

  std::string summary = "added " + std::to_string(added);
  if (replaced) summary += ", replaced " + std::to_string(replaced);
  if (skipped) summary += ", skipped " + std::to_string(skipped);
  summary += ", rejected " + std::to_string(rejected);
  // Thrown this late so that the rows read before the failure are already committed and the file
  // closed; the summary is printed first because the exception ends the function.
  if (!readFailure.empty()) {
    std::cerr << summary << "\n";
    throw CliError(source, readFailure);
  }
  if (interrupted) {
    std::cerr << "dynfile: load: interrupted; " << summary << " (committed)\n";
    return 130;
  }
  if (stopped) {
    std::cerr << "dynfile: load: stopped after " << rejected << " rejected rows (--max-errors)\n";
  }
  std::cerr << summary << "\n";
  // Skipped and replaced rows count as success; a single rejected row makes the exit code a
  // failure, though the other rows are in the file.
  return rejected == 0 ? kExitOk : kExitFailure;
}

void DumpData(const DumpArgs& args) {
  const DictionaryArgs& da = args.dictionary;
  std::string format = Lower(args.format.empty() ? std::string("csv") : args.format);
  if (format != "csv" && format != "json" && format != "jsonl") {
    throw CliError("--format", "must be csv, json or jsonl");
  }
  ValueOptions options = OptionsOf(args.values);
  char delimiter = DelimiterOf(args.delimiter);
  // Refused here, so further down a set hasFrom or hasTo means that there is a key.
  if ((args.hasFrom || args.hasTo) && args.key.empty()) {
    throw CliError("--from/--to", "need the key they are values of (--key)");
  }

  Definition d(da);
  DynFileHandle& f = d.f;
  FileBlock* block = d.block;
  f->Prefix();
  std::string prefix = Lower(PopResult());
  RecordShape shape = ShapeOf(f, d.n);

  // The chosen columns: all, or those named (a field or group by its label takes every
  // element and member of it).
  std::vector<size_t> chosen;
  std::vector<const ShapeNode*> chosenNodes;
  if (args.columns.empty()) {
    // The choice is kept in two forms: chosen lists column indexes for CSV, and chosenNodes lists
    // whole top-level fields and groups for JSON, which nests them.
    for (size_t i = 0; i < shape.columns.size(); ++i) chosen.push_back(i);
    for (const ShapeNode& n : shape.root.children) chosenNodes.push_back(&n);
  } else {
    std::vector<std::string> names;
    for (const ShapeNode& n : shape.root.children) names.push_back(n.name);
    for (const Column& c : shape.columns) names.push_back(c.name);
    for (const std::string& list : args.columns) {
      size_t at = 0;
      while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string name =
            Trimmed(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        // One past the end of the list marks the last name as done, since the loop still runs at
        // at == size. Empty names are skipped, so "a,,b" gives a and b.
        at = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (name.empty()) continue;
        std::string key = ColumnKey(name, prefix);
        const ShapeNode* node = nullptr;
        for (const ShapeNode& n : shape.root.children) {
          if (Lower(n.name) == key) node = &n;
        }
        if (node != nullptr) {
          chosenNodes.push_back(node);
          std::vector<const ShapeNode*> stack{node};
          std::vector<size_t> under;
          while (!stack.empty()) {
            const ShapeNode* n = stack.back();
            stack.pop_back();
            if (n->kind == ShapeNode::kValue) under.push_back(n->column);
            // The children go on the stack in reverse, so the first is popped first and the
            // columns come out in the order of the shape: for a group of A and B, B is pushed,
            // then A, and A is taken next.
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
              stack.push_back(&*it);
          }
          chosen.insert(chosen.end(), under.begin(), under.end());
          continue;
        }
        bool found = false;
        for (size_t i = 0; i < shape.columns.size() && !found; ++i) {
          if (Lower(shape.columns[i].name) == key) {
            chosen.push_back(i);
            found = true;
          }
        }
        if (!found) {
          throw CliError("--columns", da.file + " has no field or memo named \"" + Printable(name) +
                                          "\"" + Suggestion(name, names));
        }
        // A single element or nested member is a column of its own in CSV but has no top-level
        // node for JSON to write, so it is refused there.
        if (format != "csv") {
          throw CliError("--columns", "JSON takes whole fields and groups; " + Printable(name) +
                                          " is part of one");
        }
      }
    }
  }

  uint8_t key = args.key.empty() ? 0 : FindKey(f, args.key, da.file);
  const Column* bound = nullptr;  // the key's first component, for --from and --to
  bool descending = false, nocase = false;
  std::vector<char> toRecord;
  if (args.hasFrom || args.hasTo) {
    int32_t field = f->KeyComponentField(key, 1);
    descending = f->KeyComponentDescending(key, 1) != 0;
    nocase = (f->KeyFlags(key) & kKeyNocase) != 0;
    for (const Column& c : shape.columns) {
      if (c.kind == Column::kField && c.field == field && bound == nullptr) bound = &c;
    }
    if (bound == nullptr) throw CliError("--key", "the key has no field to start or end at");
  }

  Vrk$clearerror();
  Vrk$FILE_OPEN(block, kAccessRead | kShareDenyNone);
  CheckStatement(d.dataName);
  char* record = block->record;
  const uint32_t recordSize = static_cast<uint32_t>(f->RecordSize());
  std::string scratch;
  if (bound != nullptr && args.hasTo) {
    // The limit needs a buffer of its own, because each NEXT overwrites record. Just the key's
    // first component is filled in, and beyondTo compares nothing else.
    toRecord.assign(recordSize, 0);
    std::string problem = ParseValue(f, *bound, args.to, toRecord.data(), options, &scratch);
    if (!problem.empty()) throw CliError("--to", bound->name + ": " + problem);
  }
  if (key && args.hasFrom) {
    std::memset(record, 0, recordSize);
    // The other fields get empty values, so the position depends on --from alone and not on what
    // the buffer held before.
    for (const Column& c : shape.columns) {
      if (c.kind == Column::kField) ParseValue(f, c, "", record, options, &scratch);
    }
    std::string problem = ParseValue(f, *bound, args.from, record, options, &scratch);
    if (!problem.empty()) throw CliError("--from", bound->name + ": " + problem);
    KeyBlock* keyBlock = f->KeyBlockOf(key);
    Vrk$FILE_SETkk(keyBlock, keyBlock);
  } else if (key) {
    f->SetByKey(key);
  } else {
    Vrk$FILE_SET(block);
  }
  CheckStatement(d.dataName);

  // Past --to in the key's order.
  auto beyondTo = [&]() -> bool {
    if (toRecord.empty()) return false;
    int order = 0;
    double a = 0, b = 0;
    // Numbers are compared as numbers, since as text "9" would come after "10". If either side
    // does not give a number, both are formatted and compared as text, without regard to case when
    // the key ignores it.
    if (host::StorageNumber(record + bound->offset, bound->type, bound->places, bound->size, &a) &&
        host::StorageNumber(toRecord.data() + bound->offset, bound->type, bound->places,
                            bound->size, &b)) {
      order = a < b ? -1 : a > b ? 1 : 0;
    } else {
      std::string x, y;
      FormatValue(f, *bound, record, ValueOptions(), &x);
      FormatValue(f, *bound, toRecord.data(), ValueOptions(), &y);
      if (nocase) {
        x = Lower(x);
        y = Lower(y);
      }
      order = x.compare(y) < 0 ? -1 : x == y ? 0 : 1;
    }
    // The limit itself is included, as order 0 gives false both ways. With --to 20, an ascending
    // key ends at 21 and a descending one at 19.
    return descending ? order < 0 : order > 0;
  };

  // The fields and memos are bound with and without the prefix: 'CUS:Balance > 100' or
  // 'Balance > 100'. A faulty expression is refused before the first record is read, also when
  // there is none.
  if (!args.where.empty()) {
    PushArgs({""});
    f->BindFields(0);
    PushArgs({""});
    f->BindMemos(0);
    if (!prefix.empty()) {
      // Prefix leaves its result on the stack and BindFields takes it from there as its argument,
      // just as it takes the empty text pushed above. That is why it is called again before each
      // bind.
      f->Prefix();
      f->BindFields(0);
      f->Prefix();
      f->BindMemos(0);
    }
    Vrk$clearerror();
    // A trial run made before the output file is opened, so a faulty expression does not empty an
    // existing file. Only a bad expression or an unknown name counts here, as no record has been
    // read yet for the values to mean anything.
    host::PushBytes(args.where);
    Vrk$Evaluate();
    // The result is not wanted, but it must be taken off the stack.
    host::PopBytes();
    int32_t code = Vrk$ERRORCODE();
    if (code == kErrBadExpression || code == kErrUnknownName) {
      throw CliError("--where", Printable(args.where) + ": " + FailureReason());
    }
  }
  // True when the record passes --where; a faulty expression ends the dump.
  auto passes = [&]() -> bool {
    if (args.where.empty()) return true;
    Vrk$clearerror();
    host::PushBytes(args.where);
    Vrk$Evaluate();
    std::string result = host::PopBytes();
    int32_t code = Vrk$ERRORCODE();
    if (code != kErrNone) {
      throw CliError("--where", Printable(args.where) + ": " + FailureReason());
    }
    std::string t = Trimmed(result);
    // An empty or blank result is false, and so is a number equal to zero, such as "0" or "0.00".
    // Other numbers, and text that is not a number, are true.
    if (t.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end && *end == '\0') return v != 0;
    return true;
  };

  Output out(args.output);
  std::string& buffer = out.buffer();
  std::string text;
  if (format == "csv") {
    for (size_t i = 0; i < chosen.size(); ++i) {
      if (i) buffer.push_back(delimiter);
      AppendCsvField(&buffer, shape.columns[chosen[i]].name, delimiter);
    }
    buffer.push_back('\n');
  } else if (format == "json") {
    buffer.append("[");
  }

  // JSON of one node of the shape.
  std::function<void(const ShapeNode&)> writeNode = [&](const ShapeNode& node) {
    if (node.kind == ShapeNode::kValue) {
      const Column& c = shape.columns[node.column];
      JsonKind kind = FormatValue(f, c, record, options, &text);
      if (kind == JsonKind::kNull) {
        buffer.append("null");
      } else if (kind == JsonKind::kNumber) {
        buffer.append(text);
      } else {
        scratch.clear();
        // Binary values go to AppendJsonString byte for byte; text is first converted from the
        // file's encoding to UTF-8.
        if (c.binary) {
          scratch = text;
        } else {
          AppendUtf8(&scratch, text, options.encoding);
        }
        AppendJsonString(&buffer, scratch);
      }
      return;
    }
    bool object = node.kind == ShapeNode::kObject;
    buffer.push_back(object ? '{' : '[');
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (i) buffer.push_back(',');
      if (object) {
        AppendJsonString(&buffer, node.children[i].name);
        buffer.push_back(':');
      }
      writeNode(node.children[i]);
    }
    buffer.push_back(object ? '}' : ']');
  };

  Progress progress("dump:", args.progress);
  int64_t written = 0;
  long read = 0;
  // A negative limit means none. written counts the records put out, not those read, so --where
  // with a limit of 10 reads on until 10 have passed.
  while (args.limit < 0 || written < args.limit) {
    Vrk$clearerror();
    Vrk$FILE_NEXT(block);
    // This code is the normal end of the records, so it is tested before CheckStatement, which
    // would throw on it.
    if (Vrk$ERRORCODE() == kErrRecordNotAvailable) break;
    CheckStatement(d.dataName);
    progress.Tick(++read);
    // Records come in the key's order, so the first one past the limit ends the dump. A record
    // that fails --where is merely skipped, as later ones may pass.
    if (beyondTo()) break;
    if (!passes()) continue;
    if (format == "csv") {
      for (size_t i = 0; i < chosen.size(); ++i) {
        if (i) buffer.push_back(delimiter);
        const Column& c = shape.columns[chosen[i]];
        FormatValue(f, c, record, options, &text);
        AppendCsvField(&buffer, text, delimiter);
      }
      buffer.push_back('\n');
    } else {
      // The separator goes before each record, as it is not known whether another will follow. Two
      // records give "[", a line for each with a comma after the first, and "]"; with none the
      // output is "[]".
      if (format == "json") buffer.append(written ? ",\n" : "\n");
      buffer.push_back('{');
      for (size_t i = 0; i < chosenNodes.size(); ++i) {
        if (i) buffer.push_back(',');
        AppendJsonString(&buffer, chosenNodes[i]->name);
        buffer.push_back(':');
        writeNode(*chosenNodes[i]);
      }
      buffer.push_back('}');
      if (format == "jsonl") buffer.push_back('\n');
    }
    ++written;
    out.MaybeFlush();
  }
  progress.Done();
  if (format == "json") buffer.append(written ? "\n]\n" : "]\n");
  Vrk$clearerror();
  Vrk$FILE_CLOSE(block);
  if (!args.where.empty()) {
    PushArgs({""});
    f->BindFields(1);
    PushArgs({""});
    f->BindMemos(1);
    if (!prefix.empty()) {
      f->Prefix();
      f->BindFields(1);
      f->Prefix();
      f->BindMemos(1);
    }
  }
  // Writes what is left in the buffer and reports a failed write, which the destructor would not.
  out.Close();
}

void CountRecords(const DictionaryArgs& args) {
  Definition d(args);
  Vrk$clearerror();
  Vrk$FILE_OPEN(d.block, kAccessRead | kShareDenyNone);
  CheckStatement(d.dataName);
  int32_t records = Vrk$FILE_RECORDS(d.block);
  // Checked before printing, so a failed count gives an error and no number on standard output.
  CheckStatement(d.dataName);
  Vrk$FILE_CLOSE(d.block);
  std::cout << records << "\n";
}

}  // namespace dynfile_cli
