// The ODBC driver's statements.
#include "host/drivers/odbc/odbc_driver.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <memory>

#include "host/drivers/kit/anchor.h"
#include "host/drivers/kit/block_states.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/odbc/odbc_columns.h"
#include "host/drivers/odbc/odbc_connection.h"
#include "host/drivers/odbc/odbc_tables.h"
#include "host/runtime/error_state.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace host::odbc {
namespace {

constexpr uint32_t kDefaultBatch = 1000;
constexpr uint32_t kFirstFetch = 16;

using RowAnchor = kit::Anchor<Cell>;

// A row as read: the values of the current order (the identity last), then every column.
struct Row {
  std::vector<Cell> order;
  std::vector<Cell> values;
};

// Rows read ahead, handed out from the front. The rows' storage stays and is filled again by
// the next batch, so that once the first batches are read a batch costs no allocation.
class RowQueue {
 public:
  bool empty() const { return next_ == end_; }
  void clear() { next_ = end_ = 0; }
  // A row at the back, holding old values to be overwritten.
  Row& Add() {
    if (end_ == rows_.size()) rows_.emplace_back();
    return rows_[end_++];
  }
  Row& front() { return rows_[next_]; }
  Row& back() { return rows_[end_ - 1]; }
  void pop_front() { ++next_; }

 private:
  std::vector<Row> rows_;
  size_t next_ = 0, end_ = 0;
};

// The next batch of packed rows, read by the connection's reader while the block goes through
// the batch before it: the server makes the next batch while this process uses the last. It
// is taken only by a read that would run the very same statement.
struct ReadAhead {
  std::string sql;
  std::vector<Cell> values;
  int32_t result = kErrNone;
  Cell text;
};

// One range of rows in order, read on a connection's reader while the block goes through the
// rows before it. Two are under way at a time, one on the block's connection and one on its
// side (Connection::Side), so that the server reads two ranges at once. A range ends at a
// border that its reader finds first (the row a batch past its start, BuildBorder) and hands
// to the range after it as that one's start: the ranges follow each other without a gap and
// without overlap, whatever the rows in them are by the time each is read. Each is read as one
// statement of its own, as a batch of the keyset cursor is.
struct RangeRead {
  enum State { kPending, kBordered, kToTheEnd, kFailed };
  Connection* on = nullptr;
  // The range before, whose border is this one's start (until the reader has it), or the
  // start itself.
  std::shared_ptr<RangeRead> before;
  std::vector<Cell> after;
  // Set by the reader as soon as it knows, under lock: kBordered with the border in last, or
  // kToTheEnd (fewer than a batch left: the range has no border and is read up to a batch).
  std::mutex lock;
  std::condition_variable decided;
  State state = kPending;
  std::vector<Cell> last;
  // Read after the reader's work has ended.
  int32_t result = kErrNone;
  Cell text;

  void Decide(State to, std::vector<Cell> border = {}) {
    std::lock_guard<std::mutex> held(lock);
    last = std::move(border);
    state = to;
    decided.notify_all();
  }
  // REQUIRES: the range's reader is at work or done, or it was never started (kFailed).
  State Wait(std::vector<Cell>* border) {
    std::unique_lock<std::mutex> held(lock);
    decided.wait(held, [this] { return state != kPending; });
    if (border != nullptr) *border = last;
    return state;
  }
};

// The statements of ranges on one connection, prepared once for their text.
struct RangeStatements {
  std::unique_ptr<Statement> border, rows;
  std::string borderSql, rowsSql;
};

struct OpenTable {
  Connection* connection = nullptr;
  TableShape shape;
  uint32_t access = 0;
  uint32_t batch = kDefaultBatch;
  int order = 0;  // 0 table order, k the block's key k
  RowAnchor anchor;
  RowQueue ahead;  // rows read ahead in the direction of aheadForward
  bool aheadForward = true;
  uint32_t nextFetch = kFirstFetch;
  // Shared with the reader thread until it ends.
  std::shared_ptr<ReadAhead> next;
  // The reader's statement of batches, prepared once for its text.
  std::shared_ptr<Statement> batchSelect;
  std::string batchSql;
  // Ranges under way (RangeRead), the next first; they go on from the anchor chainAnchor in
  // the direction chainForward of the order chainOrder, with the shape chainShape.
  std::deque<std::shared_ptr<RangeRead>> chain;
  std::vector<Cell> chainAnchor;
  bool chainForward = true;
  int chainOrder = 0;
  std::shared_ptr<const TableShape> chainShape;
  // The ranges' statements: on the block's connection, on its side.
  std::shared_ptr<RangeStatements> rangeStatements[2];
  bool hasCurrent = false;
  Row current;  // in the order of currentOrder
  int currentOrder = 0;
  bool inFrame = false;
  std::unique_ptr<Statement> insert;
  // ADDs of the open group (their values), written again if a later ADD of the group fails.
  std::vector<std::vector<Cell>> group;
  std::vector<std::vector<Cell>> appends;
  // The INSERT of a full batch of APPENDs, prepared once; appendRows rows each.
  std::unique_ptr<Statement> appendInsert;
  uint32_t appendRows = 0;
  // The connection's open group is of APPENDs (else of ADDs).
  bool groupOfAppends = false;
  // The blobs' bytes, by memo index (empty for a memo that is no blob).
  std::vector<std::string> blobs;
};

// A column's value for a statement: a blob's from the driver's copy, else from the block.
Cell ValueOfColumn(const OpenTable& o, const Column& c, const FileBlock& file) {
  if (c.type == kBlobColumn) return o.blobs[static_cast<size_t>(c.memo)];
  return ValueOf(c, file);
}

kit::BlockStates<OpenTable>& Opens() {
  static auto* opens = kit::KeepUntilUnload(new kit::BlockStates<OpenTable>);
  return *opens;
}

// The transaction frames' parts: a block's connection, kept until its part ends.
std::map<const FileBlock*, Connection*>& FrameParts() {
  static auto* parts = kit::KeepUntilUnload(new std::map<const FileBlock*, Connection*>);
  return *parts;
}

// The block whose ADD group holds each connection's open transaction.
std::map<Connection*, OpenTable*>& Groups() {
  static auto* groups = kit::KeepUntilUnload(new std::map<Connection*, OpenTable*>);
  return *groups;
}

int32_t Fail(const std::string& text) {
  SetFileError(kErrFileSystem, text);
  return kErrFileSystem;
}

bool Reads(uint32_t access) { return (access & 0x0F) != kAccessWrite; }
bool Writes(uint32_t access) { return (access & 0x0F) != kAccessRead; }

uint32_t BatchOption(const FileBlock& file) {
  std::string options = kit::TrimmedText(file.driverString);
  for (char& c : options) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  size_t at = options.find("BATCH=");
  if (at == std::string::npos) return kDefaultBatch;
  long n = std::strtol(options.c_str() + at + 6, nullptr, 10);
  return n > 0 && n <= 100000 ? static_cast<uint32_t>(n) : kDefaultBatch;
}

// Commits the ADD group open on the connection (another statement is about to run).
int32_t Settle(Connection* connection) {
  auto it = Groups().find(connection);
  if (it == Groups().end()) return kErrNone;
  OpenTable* owner = it->second;
  Groups().erase(it);
  owner->group.clear();
  return connection->End(true);
}

int32_t FlushAppends(OpenTable* o);

// Every statement but ADD starts here: pending APPENDs go out, an ADD group is committed.
int32_t BeforeStatement(OpenTable* o) {
  int32_t result = FlushAppends(o);
  int32_t settled = Settle(o->connection);
  return result != kErrNone ? result : settled;
}

int32_t CloseOpen(const FileBlock* file) {
  OpenTable* o = Opens().Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = BeforeStatement(o);
  std::unique_ptr<OpenTable> state = Opens().Take(file);
  // Its statements go before the connection may.
  state->insert.reset();
  state->appendInsert.reset();
  state->next.reset();
  state->batchSelect.reset();
  state->chain.clear();
  for (auto& statements : state->rangeStatements) statements.reset();
  Connection::Release(state->connection);
  return result;
}

OpenTable* Mine(const FileBlock* file) { return Opens().Find(file); }

// A dynamic index that has no components yet cannot order or find.
int32_t NotBuilt() {
  SetErrorWithText(kErrNotSupported,
                   "the dynamic index has no components yet: BUILD it with them first");
  return kErrNotSupported;
}

int KeyNumber(const FileBlock* file, const KeyBlock* key) {
  for (uint32_t k = 0; key != nullptr && k < file->keyCount; ++k) {
    if (file->keys[k] == key) return static_cast<int>(k + 1);
  }
  return 0;
}

// Starts reading the batch after the row with order values after, in the direction, on the
// connection's reader thread.
void StartReadAhead(OpenTable* o, bool forward, const std::vector<Cell>& after) {
  auto next = std::make_shared<ReadAhead>();
  SelectStatement select = BuildSelect(o->shape, o->connection->dialect(), o->order, forward,
                                       kit::ReadStart::kAfter, after, o->nextFetch);
  next->sql = std::move(select.sql);
  next->values = std::move(select.values);
  Connection* connection = o->connection;
  // Batches past the first few run the same statement: the server plans it once.
  bool prepare = !o->batchSelect || o->batchSql != next->sql;
  if (prepare) {
    o->batchSelect = std::make_shared<Statement>(connection);
    o->batchSql = next->sql;
  }
  bool started = connection->StartReader(
      [next, prepare, statement = o->batchSelect, types = std::move(select.types)] {
        next->result = prepare ? statement->Prepare(next->sql) : kErrNone;
        if (next->result == kErrNone) next->result = statement->Execute(types, next->values);
        std::vector<Cell> cells;
        if (next->result == kErrNone && statement->Fetch(&cells, &next->result) &&
            !cells.empty()) {
          next->text = std::move(cells[0]);
        }
        if (next->result != kErrNone) next->text.reset();
        statement->CloseCursor();
      });
  if (started) {
    o->next = std::move(next);
  } else if (prepare) {
    o->batchSelect.reset();
  }
}

// Starts reading the range after the range before (or, with none, after the order values
// after) on the connection on, a batch long.
std::shared_ptr<RangeRead> StartRange(OpenTable* o, Connection* on,
                                      std::shared_ptr<RangeRead> before,
                                      const std::vector<Cell>& after) {
  auto range = std::make_shared<RangeRead>();
  range->on = on;
  range->before = std::move(before);
  if (!range->before) range->after = after;
  std::shared_ptr<RangeStatements>& statements =
      o->rangeStatements[on == o->connection ? 0 : 1];
  if (!statements) statements = std::make_shared<RangeStatements>();
  bool side = on != o->connection;
  bool started = on->StartReader([range, statements, side, shape = o->chainShape,
                                  dialect = o->connection->dialect(), key = o->chainOrder,
                                  forward = o->chainForward, rows = o->batch] {
    // Whatever happens here, the range after this one learns how this one ends.
    struct Undecided {
      RangeRead* range;
      ~Undecided() {
        if (range->state == RangeRead::kPending) range->Decide(RangeRead::kFailed);
      }
    } undecided{range.get()};
    std::vector<Cell> after = std::move(range->after);
    if (range->before) {
      RangeRead::State before = range->before->Wait(&after);
      range->before.reset();
      if (before != RangeRead::kBordered) {
        range->result = kErrFileSystem;  // the range before reaches the end, or failed
        return;
      }
    }
    range->result = side && !range->on->ConnectSide() ? kErrFileSystem : kErrNone;
    auto run = [&](std::unique_ptr<Statement>* statement, std::string* sql,
                   const SelectStatement& select, std::vector<Cell>* cells) {
      if (!*statement || *sql != select.sql) {
        *statement = std::make_unique<Statement>(range->on);
        *sql = select.sql;
        range->result = (*statement)->Prepare(select.sql);
      }
      if (range->result == kErrNone) range->result = (*statement)->Execute(select.types,
                                                                           select.values);
      bool got = range->result == kErrNone && (*statement)->Fetch(cells, &range->result);
      (*statement)->CloseCursor();
      if (range->result != kErrNone) sql->clear();  // prepared again next time
      return got && range->result == kErrNone;
    };
    std::vector<Cell> border;
    if (range->result == kErrNone) {
      SelectStatement select = BuildBorder(*shape, dialect, key, forward, after, rows);
      std::vector<Cell> cells;
      bool got = run(&statements->border, &statements->borderSql, select, &cells);
      if (range->result != kErrNone) return;
      if (got && !cells.empty() && cells[0]) {
        const std::string& text = *cells[0];
        size_t at = 0;
        std::vector<Cell> none;
        if (!ReadPackedRow(text.data(), text.size(), &at, after.size(), &border, 0, &none) ||
            at != text.size()) {
          range->result = kErrFileSystem;
          return;
        }
      }
    }
    if (range->result != kErrNone) return;
    range->Decide(border.empty() ? RangeRead::kToTheEnd : RangeRead::kBordered, border);
    SelectStatement select = BuildRange(*shape, dialect, key, forward, after, border, rows);
    std::vector<Cell> cells;
    if (run(&statements->rows, &statements->rowsSql, select, &cells) && !cells.empty()) {
      range->text = std::move(cells[0]);
    }
    if (range->result != kErrNone) range->text.reset();
  });
  if (!started) range->Decide(RangeRead::kFailed);
  return range;
}

// Ranges are read two at a time only by a block that reads in order with packed rows outside
// a transaction (the side sees only what is committed), once its batches are full.
bool CanReadRanges(OpenTable* o) {
  return o->shape.packedRows && !o->connection->inTransaction() && o->nextFetch >= o->batch &&
         o->connection->Side() != nullptr;
}

// Starts the ranges after the order values after: one on the block's connection, the next on
// its side. Otherwise the next batch is read ahead on the block's connection alone.
void StartRanges(OpenTable* o, bool forward, const std::vector<Cell>& after) {
  o->chain.clear();
  if (!CanReadRanges(o)) {
    StartReadAhead(o, forward, after);
    return;
  }
  o->next.reset();
  o->chainShape = std::make_shared<const TableShape>(o->shape);
  o->chainForward = forward;
  o->chainOrder = o->order;
  o->chainAnchor = after;
  o->chain.push_back(StartRange(o, o->connection, nullptr, after));
  o->chain.push_back(StartRange(o, o->connection->Side(), o->chain.back(), {}));
}

// The next range under way, when the read goes on from where the ranges go on (*bounded: it
// has a border, and the rows past it are read already or under way); null otherwise, and then
// the ranges are dropped. Ranges that came empty are passed over; as each one is taken the one
// after the last under way is started on its connection.
std::shared_ptr<RangeRead> TakeRange(OpenTable* o, bool forward, kit::ReadStart start,
                                     bool* bounded) {
  if (o->chain.empty()) return nullptr;
  if (start != kit::ReadStart::kAfter || forward != o->chainForward || o->order != o->chainOrder ||
      o->anchor.values != o->chainAnchor || o->connection->inTransaction()) {
    o->chain.clear();
    return nullptr;
  }
  while (!o->chain.empty()) {
    std::shared_ptr<RangeRead> range = std::move(o->chain.front());
    o->chain.pop_front();
    range->on->WaitForReader();
    RangeRead::State state = range->Wait(nullptr);
    if (range->result != kErrNone || state == RangeRead::kFailed) break;
    *bounded = state == RangeRead::kBordered;
    if (*bounded && !o->chain.empty()) {
      o->chain.push_back(StartRange(o, range->on, o->chain.back(), {}));
    }
    if (range->text && !range->text->empty()) return range;
    if (!*bounded) break;  // no rows up to the end
  }
  // Read here instead: a failure is reported as the engine gives it, and the rows past the
  // anchor are read as they are now.
  o->chain.clear();
  *bounded = false;
  return nullptr;
}

// Reads up to limit rows from the anchor in the direction.
int32_t FetchBatch(OpenTable* o, bool forward, uint32_t limit) {
  kit::ReadStart start;
  o->ahead.clear();
  o->aheadForward = forward;
  if (!o->anchor.StartOf(forward, &start)) return kErrNone;
  SelectStatement select = BuildSelect(o->shape, o->connection->dialect(), o->order, forward, start,
                                       o->anchor.values, limit);
  size_t orderCount = OrderWidth(o->shape, o->order);
  std::vector<Cell> cells;
  int32_t result = kErrNone;
  if (o->shape.packedRows) {
    // One value: the batch's rows, a line each, with their order values first; read ahead
    // by the connection's reader if the same statement was started there.
    Cell text;
    bool bounded = false;
    std::shared_ptr<RangeRead> range = TakeRange(o, forward, start, &bounded);
    std::shared_ptr<ReadAhead> next = std::move(o->next);
    if (next && !range) {
      o->connection->WaitForReader();
      if (next->result != kErrNone || next->sql != select.sql || next->values != select.values) {
        next.reset();  // read here instead: a failure is reported as the engine gives it
      }
    }
    if (range) {
      text = std::move(range->text);
      // A range without a border was the last one: what follows it starts from its rows.
      if (!bounded) o->chain.clear();
    } else if (next) {
      text = std::move(next->text);
    } else {
      Statement statement(o->connection);
      result = statement.Run(select.sql, select.types, select.values);
      if (result != kErrNone) return result;
      bool got = statement.Fetch(&cells, &result);
      if (result != kErrNone) return result;
      if (got && !cells.empty()) text = std::move(cells[0]);
    }
    if (!text || text->empty()) return kErrNone;  // no row past the anchor
    const char* t = text->data();
    size_t length = text->size(), columns = o->shape.columns.size(), rows = 0;
    if (bounded && !o->chain.empty()) {
      // The ranges after this one are under way already: the rows are read in one pass, and
      // the last one is where the ranges go on from.
      bool ok = true;
      for (size_t at = 0; ok && at < length;) {
        Row& row = o->ahead.Add();
        ok = ReadPackedRow(t, length, &at, orderCount, &row.order, columns, &row.values);
      }
      if (!ok) {
        o->ahead.clear();
        o->chain.clear();
        return Fail("a batch of rows came as a text the driver cannot split: " +
                    text->substr(0, 60));
      }
      o->chainAnchor = o->ahead.back().order;
      return kErrNone;
    }
    size_t lastAt = LastPackedRow(t, length, &rows);
    Row last;
    size_t at = lastAt;
    bool ok = ReadPackedRow(t, length, &at, orderCount, &last.order, columns, &last.values) &&
              at == length;
    // A full batch, or a range with a border whose ranges after it were not started: the next
    // ones start after its last row and are read while this one is used.
    if (ok && (bounded || rows >= (range ? o->batch : limit))) {
      StartRanges(o, forward, last.order);
    }
    for (at = 0; ok && at < lastAt;) {
      Row& row = o->ahead.Add();
      ok = ReadPackedRow(t, length, &at, orderCount, &row.order, columns, &row.values);
    }
    if (!ok || at != lastAt) {
      o->ahead.clear();
      o->next.reset();
      o->chain.clear();
      return Fail("a batch of rows came as a text the driver cannot split: " + text->substr(0, 60));
    }
    std::swap(o->ahead.Add(), last);
    return kErrNone;
  }
  Statement statement(o->connection);
  if (o->shape.readInPieces) statement.ReadInPieces();
  result = statement.Run(select.sql, select.types, select.values);
  if (result != kErrNone) return result;
  for (;;) {
    bool got = statement.Fetch(&cells, &result);
    if (result != kErrNone) return result;
    if (!got) break;
    if (statement.truncated() && !o->shape.readInPieces) {
      statement.CloseCursor();
      o->shape.readInPieces = true;
      return FetchBatch(o, forward, limit);
    }
    Row& row = o->ahead.Add();
    auto split = cells.begin() + static_cast<long>(orderCount);
    row.order.assign(std::make_move_iterator(cells.begin()), std::make_move_iterator(split));
    row.values.assign(std::make_move_iterator(split), std::make_move_iterator(cells.end()));
  }
  return kErrNone;
}

// Runs a select of one row and reads it into *cells (*got false: no row).
int32_t SelectOne(OpenTable* o, const SelectStatement& select, std::vector<Cell>* cells,
                  bool* got) {
  for (;;) {
    Statement statement(o->connection);
    if (o->shape.readInPieces) statement.ReadInPieces();
    int32_t result = statement.Run(select.sql, select.types, select.values);
    if (result != kErrNone) return result;
    *got = statement.Fetch(cells, &result);
    if (result != kErrNone || !statement.truncated() || o->shape.readInPieces) return result;
    o->shape.readInPieces = true;
  }
}

void Load(OpenTable* o, FileBlock* file, const Row& row) {
  for (size_t i = 0; i < o->shape.columns.size() && i < row.values.size(); ++i) {
    const Column& c = o->shape.columns[i];
    if (c.type == kBlobColumn) {
      o->blobs[static_cast<size_t>(c.memo)] = row.values[i] ? *row.values[i] : std::string();
    } else {
      StoreValue(c, row.values[i], file);
    }
  }
}

int32_t Step(OpenTable* o, FileBlock* file, bool forward) {
  if (!Reads(o->access)) return kErrAccessDenied;
  int32_t result = BeforeStatement(o);
  if (result != kErrNone) return result;
  if (o->ahead.empty() || o->aheadForward != forward) {
    // Batches grow from a few rows (a GET-like read costs little) to the batch size.
    uint32_t limit = o->nextFetch;
    if (o->nextFetch < o->batch) o->nextFetch = std::min(o->batch, o->nextFetch * 4);
    result = FetchBatch(o, forward, limit);
    if (result != kErrNone) return result;
  }
  if (o->ahead.empty()) {
    o->anchor.RanOut(forward);
    return kErrRecordNotAvailable;
  }
  // The row becomes the current one; the queue's slot keeps the last one's storage.
  std::swap(o->current, o->ahead.front());
  o->ahead.pop_front();
  std::vector<Cell> anchor = std::move(o->anchor.values);
  anchor.assign(o->current.order.begin(), o->current.order.end());
  o->anchor.ReadRecord(0, std::move(anchor));
  Load(o, file, o->current);
  o->currentOrder = o->order;
  o->hasCurrent = true;
  return kErrNone;
}

void Forget(OpenTable* o) {
  o->ahead.clear();
  o->next.reset();
  o->chain.clear();
  o->nextFetch = std::min(kFirstFetch, o->batch);
}

// The identity of the current row (the last cells of its order values).
std::vector<Cell> CurrentIdentity(const OpenTable& o) {
  size_t n = o.shape.identity.size();
  return std::vector<Cell>(o.current.order.end() - static_cast<long>(n), o.current.order.end());
}

// Error 40 for a unique key that would be duplicated, else the engine's error as it stands.
int32_t WriteFailed(int32_t result, const Statement& statement) {
  if (result != kErrNone && IsDuplicateKey(statement.lastState(), FileErrorMessage())) {
    return kErrDuplicateKey;
  }
  return result;
}

int32_t InsertRow(OpenTable* o, const std::vector<Cell>& values, std::vector<Cell>* identity) {
  if (!o->insert) {
    o->insert = std::make_unique<Statement>(o->connection);
    int32_t result = o->insert->Prepare(InsertSql(o->shape, o->connection->dialect(), 1));
    if (result != kErrNone) {
      o->insert.reset();
      return result;
    }
  }
  int32_t result = o->insert->Execute(ColumnTypes(o->shape), values);
  if (result != kErrNone) return WriteFailed(result, *o->insert);
  identity->clear();
  if (o->shape.rowColumn && o->connection->dialect() == Dialect::kPostgres) {
    std::vector<Cell> row;
    if (o->insert->Fetch(&row, &result) && !row.empty()) identity->push_back(row[0]);
    o->insert->CloseCursor();
  } else if (o->shape.rowColumn && o->connection->dialect() == Dialect::kSqlite) {
    Statement last(o->connection);
    if (last.Run("SELECT last_insert_rowid()", {}, {}) == kErrNone) {
      std::vector<Cell> row;
      if (last.Fetch(&row, &result) && !row.empty()) identity->push_back(row[0]);
    }
  } else if (!o->shape.rowColumn) {
    for (size_t c : o->shape.identityColumns) identity->push_back(values[c]);
  }
  return kErrNone;
}

uint32_t AppendRowsPerStatement(const OpenTable& o) {
  size_t columns = o.shape.columns.size() ? o.shape.columns.size() : 1;
  size_t byParameters = 30000 / columns;  // below every engine's parameter limit
  size_t rows = o.batch < byParameters ? o.batch : byParameters;
  return rows ? static_cast<uint32_t>(rows) : 1;
}

// Sends the APPENDs held back as one INSERT. A failed statement takes only its own rows with it:
// both engines' drivers roll back the failed statement alone, not the transaction.
int32_t FlushAppends(OpenTable* o) {
  if (o->appends.empty()) return kErrNone;
  std::vector<std::vector<Cell>> rows;
  rows.swap(o->appends);
  const std::vector<ParamType>& one = ColumnTypes(o->shape);
  std::vector<ParamType> types;
  std::vector<Cell> values;
  types.reserve(one.size() * rows.size());
  values.reserve(one.size() * rows.size());
  for (auto& row : rows) {
    types.insert(types.end(), one.begin(), one.end());
    for (Cell& cell : row) values.push_back(std::move(cell));
  }
  Dialect dialect = o->connection->dialect();
  Statement tail(o->connection);
  Statement* statement = &tail;
  int32_t result = kErrNone;
  if (rows.size() == o->appendRows && o->appendInsert) {
    statement = o->appendInsert.get();
  } else if (rows.size() == AppendRowsPerStatement(*o)) {
    o->appendInsert = std::make_unique<Statement>(o->connection);
    o->appendRows = static_cast<uint32_t>(rows.size());
    result = o->appendInsert->Prepare(
        InsertSql(o->shape, dialect, static_cast<uint32_t>(rows.size()), false));
    statement = o->appendInsert.get();
    if (result != kErrNone) o->appendInsert.reset();
  } else {
    result = tail.Prepare(InsertSql(o->shape, dialect, static_cast<uint32_t>(rows.size()), false));
  }
  if (result == kErrNone) {
    result = statement->Execute(types, values);
    if (result != kErrNone) {
      std::string text = FileErrorMessage();
      result = WriteFailed(result, *statement);
      SetFileError(kErrFileSystem,
                   std::to_string(rows.size()) + " appended records were not added: " + text);
      return result == kErrDuplicateKey ? kErrDuplicateKey : kErrFileSystem;
    }
  }
  if (result != kErrNone) {
    SetFileError(kErrFileSystem, std::to_string(rows.size()) +
                                     " appended records were not added: " + FileErrorMessage());
  }
  return result;
}

// PUT and DELETE: the row the block read, if no other program changed it since.
int32_t ChangeCurrent(OpenTable* o, FileBlock* file, bool remove) {
  if (!Writes(o->access)) return kErrAccessDenied;
  if (!o->hasCurrent) return kErrRecordNotAvailable;
  int32_t result = BeforeStatement(o);
  if (result != kErrNone) return result;
  if (o->shape.identity.empty()) {
    return Fail(
        "the table has no row column and the file no unique key: a row cannot be "
        "addressed");
  }
  std::vector<Cell> fresh;
  for (const Column& c : o->shape.columns) fresh.push_back(ValueOfColumn(*o, c, *file));
  // A NULL another program left reads as the field's empty value (0, blanks); a field the
  // program left so keeps the table's NULL instead of the empty value taking its place.
  std::vector<char> scratch(file->recordSize);
  for (size_t i = 0; i < fresh.size() && i < o->current.values.size(); ++i) {
    const Column& c = o->shape.columns[i];
    if (o->current.values[i] || !fresh[i] || c.memo >= 0) continue;
    StoreValue(c, std::nullopt, scratch.data());
    if (ValueOf(c, scratch.data()) == fresh[i]) fresh[i].reset();
  }
  ChangeStatement change = BuildChange(o->shape, o->connection->dialect(), remove, fresh,
                                       CurrentIdentity(*o), o->current.values);
  Statement statement(o->connection);
  result = statement.Run(change.sql, change.types, change.values);
  if (result != kErrNone) return WriteFailed(result, statement);
  Forget(o);
  if (statement.RowCount() == 0) {
    return Fail(
        "the record was changed or removed by another program since it was read; "
        "read it again");
  }
  if (remove) {
    o->hasCurrent = false;
  } else {
    o->current.values = fresh;
  }
  return kErrNone;
}

// Positions: cells as (length + 1) in 4 bytes little-endian, then the bytes; 0 for NULL.
std::string EncodeCells(const std::vector<Cell>& cells) {
  std::string out;
  for (const Cell& c : cells) {
    uint32_t n = c ? static_cast<uint32_t>(c->size()) + 1 : 0;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i));
    if (c) out += *c;
  }
  return out;
}

bool DecodeCells(const std::string& bytes, size_t count, std::vector<Cell>* cells) {
  cells->clear();
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    at += 4;
    if (n == 0) {
      cells->push_back(std::nullopt);
      continue;
    }
    if (bytes.size() - at < n - 1) return false;
    cells->push_back(bytes.substr(at, n - 1));
    at += n - 1;
  }
  return cells->size() == count;
}

}  // namespace

OdbcDriver& TheDriver() {
  static auto* driver = kit::KeepUntilUnload(new OdbcDriver);
  return *driver;
}

OdbcDriver::OdbcDriver()
    : kit::Driver("ODBC", kit::kCapKeys | kit::kCapMemos | kit::kCapBlobs | kit::kCapImport |
                              kit::kCapTransactions) {}

namespace {

// The driver's copy of the bytes of the block's blob at position (1-based among the memos).
int32_t BlobAt(FileBlock* file, uint32_t position, std::string** contents) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  for (const Column& c : o->shape.columns) {
    if (c.type == kBlobColumn && static_cast<uint32_t>(c.memo) + 1 == position) {
      *contents = &o->blobs[static_cast<size_t>(c.memo)];
      return kErrNone;
    }
  }
  return kErrNotSupported;
}

}  // namespace

int32_t OdbcDriver::LocateBlob(FileBlock* file, uint32_t position, bool /*forTake*/,
                               std::string** contents) {
  return BlobAt(file, position, contents);
}

int32_t OdbcDriver::Create(FileBlock* file) {
  if (Mine(file) != nullptr) return kErrFileAlreadyOpen;
  int32_t result = CheckSupported(*file);
  if (result != kErrNone) return result;
  Connection* connection = nullptr;
  result = Connection::Acquire(kit::TrimmedText(file->owner), &connection);
  if (result != kErrNone) return result;
  TableShape shape;
  result = ShapeOfBlock(*file, &shape);
  if (result == kErrNone) result = Settle(connection);
  if (result == kErrNone) {
    bool own = !connection->inTransaction();
    if (own) result = connection->Begin();
    for (const std::string& sql : CreateSql(shape, connection->dialect())) {
      if (result != kErrNone) break;
      result = connection->Execute(sql);
    }
    if (own) {
      int32_t ended = connection->End(result == kErrNone);
      if (result == kErrNone) result = ended;
    }
  }
  Connection::Release(connection);
  return result;
}

int32_t OdbcDriver::Open(FileBlock* file, uint32_t access) {
  if (Mine(file) != nullptr) return kErrFileAlreadyOpen;
  if ((access & 0x0F) > kAccessReadWrite) return kErrAccessDenied;
  int32_t result = CheckSupported(*file);
  if (result != kErrNone) return result;
  auto o = std::make_unique<OpenTable>();
  result = ShapeOfBlock(*file, &o->shape);
  if (result != kErrNone) return result;
  result = Connection::Acquire(kit::TrimmedText(file->owner), &o->connection);
  if (result != kErrNone) return result;
  result = Settle(o->connection);
  if (result == kErrNone) result = MatchTable(o->connection, &o->shape);
  if (result != kErrNone) {
    Connection::Release(o->connection);
    return result;
  }
  o->access = access;
  o->batch = BatchOption(*file);
  o->nextFetch = std::min(kFirstFetch, o->batch);
  o->blobs.assign(file->memoCount, std::string());
  Opens().Put(file, std::move(o));
  return kErrNone;
}

int32_t OdbcDriver::Close(FileBlock* file) { return CloseOpen(file); }

int32_t OdbcDriver::SetFileOrder(FileBlock* file) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  o->order = 0;
  o->anchor.Set();
  Forget(o);
  return kErrNone;
}

int32_t OdbcDriver::SetKeyOrder(FileBlock* file, KeyBlock* key, bool fromRecordValue) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  int k = KeyNumber(file, key);
  if (k == 0) return Fail("the key does not belong to the file");
  if (o->shape.keys[static_cast<size_t>(k - 1)].columns.empty()) return NotBuilt();
  o->order = k;
  Forget(o);
  if (fromRecordValue) {
    std::vector<Cell> values;
    for (size_t c : o->shape.keys[static_cast<size_t>(k - 1)].columns) {
      values.push_back(ValueOfColumn(*o, o->shape.columns[c], *file));
    }
    o->anchor.SetAtValue(values);
  } else {
    o->anchor.Set();
  }
  return kErrNone;
}

int32_t OdbcDriver::Next(FileBlock* file) {
  OpenTable* o = Mine(file);
  return o ? Step(o, file, true) : kErrFileNotOpen;
}

int32_t OdbcDriver::Previous(FileBlock* file) {
  OpenTable* o = Mine(file);
  return o ? Step(o, file, false) : kErrFileNotOpen;
}

int32_t OdbcDriver::Get(FileBlock* file, KeyBlock* key) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (!Reads(o->access)) return kErrAccessDenied;
  int k = KeyNumber(file, key);
  if (k == 0) return Fail("the key does not belong to the file");
  if (o->shape.keys[static_cast<size_t>(k - 1)].columns.empty()) return NotBuilt();
  int32_t result = BeforeStatement(o);
  if (result != kErrNone) return result;
  std::vector<Cell> values;
  for (size_t c : o->shape.keys[static_cast<size_t>(k - 1)].columns) {
    values.push_back(ValueOfColumn(*o, o->shape.columns[c], *file));
  }
  SelectStatement select = BuildGet(o->shape, o->connection->dialect(), k, values);
  std::vector<Cell> cells;
  bool got = false;
  result = SelectOne(o, select, &cells, &got);
  if (result != kErrNone) return result;
  if (!got) return kErrRecordNotFound;
  size_t orderCount = OrderWidth(o->shape, k);
  Row row;
  row.order.assign(cells.begin(), cells.begin() + static_cast<long>(orderCount));
  row.values.assign(cells.begin() + static_cast<long>(orderCount), cells.end());
  Load(o, file, row);
  o->order = k;
  Forget(o);
  o->anchor.ReadRecord(0, row.order);
  o->current = std::move(row);
  o->currentOrder = k;
  o->hasCurrent = true;
  return kErrNone;
}

int32_t OdbcDriver::Add(FileBlock* file) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (!Writes(o->access)) return kErrAccessDenied;
  int32_t result = FlushAppends(o);
  if (result != kErrNone) return result;
  Connection* connection = o->connection;
  auto group = Groups().find(connection);
  if (group != Groups().end() && (group->second != o || o->groupOfAppends)) {
    result = Settle(connection);
    if (result != kErrNone) return result;
    group = Groups().end();
  }
  // Outside a frame, ADDs share a transaction of up to a batch of rows.
  if (group == Groups().end() && !connection->inTransaction()) {
    result = connection->Begin();
    if (result != kErrNone) return result;
    Groups()[connection] = o;
    o->groupOfAppends = false;
  }
  std::vector<Cell> values;
  for (const Column& c : o->shape.columns) values.push_back(ValueOfColumn(*o, c, *file));
  std::vector<Cell> identity;
  result = InsertRow(o, values, &identity);
  Forget(o);
  if (result != kErrNone) {
    if (Groups().count(connection) != 0) {
      // The failed row took the group's transaction with it in some engines: write the
      // earlier rows of the group again, then report the failure.
      int32_t code = FileErrorCode();
      std::string text = FileErrorMessage();
      std::vector<std::vector<Cell>> earlier;
      earlier.swap(o->group);
      Groups().erase(connection);
      connection->End(false);
      int32_t again = kErrNone;
      std::vector<Cell> ignored;
      for (const auto& row : earlier) {
        if (again != kErrNone) break;
        again = InsertRow(o, row, &ignored);
      }
      if (again != kErrNone) {
        return Fail(std::to_string(earlier.size()) +
                    " records added before could not be written again after a failed ADD: " +
                    FileErrorMessage());
      }
      if (result == kErrFileSystem) SetFileError(code, text);
    }
    return result;
  }
  if (Groups().count(connection) != 0) {
    o->group.push_back(values);
    if (o->group.size() >= o->batch) {
      result = Settle(connection);
      if (result != kErrNone) return result;
    }
  }
  // The added row is the current one, in table order.
  o->current.values = values;
  o->current.order = identity;
  o->currentOrder = 0;
  o->hasCurrent = identity.size() == o->shape.identity.size() && !identity.empty();
  if (o->hasCurrent && o->order != 0) {
    // In a key order the current row's order values are its key's, then its identity.
    std::vector<Cell> order;
    for (size_t c : o->shape.keys[static_cast<size_t>(o->order - 1)].columns) {
      order.push_back(values[c]);
    }
    order.insert(order.end(), identity.begin(), identity.end());
    o->current.order = order;
    o->currentOrder = o->order;
  }
  return kErrNone;
}

int32_t OdbcDriver::Append(FileBlock* file) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (!Writes(o->access)) return kErrAccessDenied;
  Connection* connection = o->connection;
  auto group = Groups().find(connection);
  if (group != Groups().end() && (group->second != o || !o->groupOfAppends)) {
    int32_t result = Settle(connection);
    if (result != kErrNone) return result;
    group = Groups().end();
  }
  // Outside a frame, a run of APPENDs is one transaction, committed by the next other
  // statement or CLOSE.
  if (group == Groups().end() && !connection->inTransaction()) {
    int32_t result = connection->Begin();
    if (result != kErrNone) return result;
    Groups()[connection] = o;
    o->groupOfAppends = true;
  }
  std::vector<Cell> values;
  for (const Column& c : o->shape.columns) values.push_back(ValueOfColumn(*o, c, *file));
  o->appends.push_back(std::move(values));
  o->hasCurrent = false;
  Forget(o);
  if (o->appends.size() >= AppendRowsPerStatement(*o)) return FlushAppends(o);
  return kErrNone;
}

int32_t OdbcDriver::Put(FileBlock* file) {
  OpenTable* o = Mine(file);
  return o ? ChangeCurrent(o, file, false) : kErrFileNotOpen;
}

int32_t OdbcDriver::Delete(FileBlock* file) {
  OpenTable* o = Mine(file);
  return o ? ChangeCurrent(o, file, true) : kErrFileNotOpen;
}

namespace {

// Drops and makes an index again as one change of the table: both engines' DDL is
// transactional, so a CREATE that fails leaves the index that was there before. Inside a
// transaction of the connection (a frame) a savepoint takes the frame's place; the engine's
// driver rolls back only the failed statement, which would leave the DROP standing.
int32_t RemakeIndex(Connection* connection, const std::vector<std::string>& statements) {
  bool own = !connection->inTransaction();
  int32_t result = own ? connection->Begin() : connection->Execute("SAVEPOINT dynfile_build");
  if (result != kErrNone) return result;
  for (const std::string& sql : statements) {
    if (result == kErrNone) result = connection->Execute(sql);
  }
  if (result == kErrNone) {
    return own ? connection->End(true) : connection->Execute("RELEASE SAVEPOINT dynfile_build");
  }
  // The failure is what the caller learns, not how it was undone.
  int32_t code = FileErrorCode();
  std::string text = FileErrorMessage();
  if (own) {
    connection->End(false);
  } else {
    connection->Execute("ROLLBACK TO SAVEPOINT dynfile_build");
    connection->Execute("RELEASE SAVEPOINT dynfile_build");
  }
  SetFileError(code, text);
  return result;
}

}  // namespace

int32_t OdbcDriver::Build(FileBlock* file, KeyBlock* key, const std::string* components,
                          const std::string* filter) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = BeforeStatement(o);
  if (result != kErrNone) return result;
  int k = key ? KeyNumber(file, key) : 0;
  if (key != nullptr && k == 0) return Fail("the key does not belong to the file");
  bool dynamic = k != 0 && (file->keys[k - 1]->flags & kKeyIndexWithoutComponents) != 0;
  if (components != nullptr || dynamic) {
    if (!dynamic) {
      SetErrorWithText(kErrNotSupported,
                       "the ODBC driver keeps the components of a declared key; only a dynamic "
                       "index is built from components");
      return kErrNotSupported;
    }
    if (filter != nullptr && filter->find_first_not_of(' ') != std::string::npos) {
      SetErrorWithText(kErrNotSupported,
                       "the ODBC driver builds a dynamic index without a filter only: a filter "
                       "is not turned into SQL");
      return kErrNotSupported;
    }
    KeyShape& shape = o->shape.keys[static_cast<size_t>(k - 1)];
    if (components == nullptr && shape.columns.empty()) {
      SetErrorWithText(kErrNotSupported, "the dynamic index was not built with components yet");
      return kErrNotSupported;
    }
    if (components != nullptr) {
      KeyShape before = shape;
      result = ShapeDynamicKey(&o->shape, k, *components);
      if (result != kErrNone) return result;
      // The index of the table: the engine keeps it in order from now on.
      result = RemakeIndex(o->connection, IndexSql(o->shape, o->connection->dialect(), k));
      if (result != kErrNone) {
        o->shape.keys[static_cast<size_t>(k - 1)] = before;
        return result;
      }
      // A read in this order starts again from the start: its components changed.
      if (o->order == k) o->anchor.Set();
      Forget(o);
      return kErrNone;
    }
  }
  return o->connection->Execute(ReindexSql(o->shape, o->connection->dialect(), k));
}

int32_t OdbcDriver::Position(FileBlock* file, KeyBlock* key, std::string* position) {
  position->clear();
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (!o->hasCurrent) return kErrRecordNotAvailable;
  int k = key ? KeyNumber(file, key) : 0;
  if (key != nullptr && k == 0) return Fail("the key does not belong to the file");
  std::vector<Cell> cells;
  if (k != 0) {
    for (size_t c : o->shape.keys[static_cast<size_t>(k - 1)].columns) {
      cells.push_back(ValueOfColumn(*o, o->shape.columns[c], *file));
    }
  }
  std::vector<Cell> identity = CurrentIdentity(*o);
  cells.insert(cells.end(), identity.begin(), identity.end());
  *position = EncodeCells(cells);
  return kErrNone;
}

int32_t OdbcDriver::Reget(FileBlock* file, KeyBlock* key, const std::string& position) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  int k = key ? KeyNumber(file, key) : 0;
  std::vector<Cell> cells;
  if (!DecodeCells(position, OrderWidth(o->shape, k), &cells)) {
    return Fail("not a position of this table");
  }
  int32_t result = BeforeStatement(o);
  if (result != kErrNone) return result;
  std::vector<Cell> identity(cells.end() - static_cast<long>(o->shape.identity.size()),
                             cells.end());
  SelectStatement select = BuildByIdentity(o->shape, o->connection->dialect(), identity);
  std::vector<Cell> row;
  bool got = false;
  result = SelectOne(o, select, &row, &got);
  if (result != kErrNone) return result;
  if (!got) return kErrRecordNotFound;
  size_t width = o->shape.identity.size();
  o->current.order = identity;
  o->current.values.assign(row.begin() + static_cast<long>(width), row.end());
  o->currentOrder = 0;
  o->hasCurrent = true;
  Load(o, file, o->current);
  return kErrNone;
}

int32_t OdbcDriver::Reset(FileBlock* file, KeyBlock* key, const std::string& position) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  int k = key ? KeyNumber(file, key) : 0;
  std::vector<Cell> cells;
  if (!DecodeCells(position, OrderWidth(o->shape, k), &cells)) {
    return Fail("not a position of this table");
  }
  // Key values come from the record; in the order a NOCASE key compares its own form.
  o->order = k;
  Forget(o);
  o->anchor.ResetTo(0, OrderValuesOf(o->shape, o->connection->dialect(), k, cells));
  return kErrNone;
}

int32_t OdbcDriver::Records(FileBlock* file, int32_t* count) {
  *count = 0;
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = BeforeStatement(o);
  if (result != kErrNone) return result;
  Statement statement(o->connection);
  result = statement.Run("SELECT COUNT(*) FROM " + o->shape.table, {}, {});
  if (result != kErrNone) return result;
  std::vector<Cell> row;
  if (statement.Fetch(&row, &result) && !row.empty() && row[0]) {
    long long n = std::strtoll(row[0]->c_str(), nullptr, 10);
    *count = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  }
  return result;
}

int32_t OdbcDriver::BeginTransaction(FileBlock* file) {
  OpenTable* o = Mine(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (FrameParts().count(file) != 0) return kErrTransactionActive;
  int32_t result = BeforeStatement(o);
  if (result != kErrNone) return result;
  Connection* connection = o->connection;
  if (connection->frameMembers == 0) {
    result = connection->Begin();
    if (result != kErrNone) return result;
  }
  ++connection->frameMembers;
  Connection* kept = nullptr;
  Connection::Acquire(kit::TrimmedText(file->owner), &kept);  // the part's own reference
  FrameParts()[file] = kept ? kept : connection;
  o->inFrame = true;
  return kErrNone;
}

namespace {

int32_t EndPart(FileBlock* file, bool commit) {
  auto it = FrameParts().find(file);
  if (it == FrameParts().end()) return kErrNoTransaction;
  Connection* connection = it->second;
  FrameParts().erase(it);
  if (OpenTable* o = Mine(file)) {
    int32_t flushed = FlushAppends(o);
    if (flushed != kErrNone) commit = false;
    o->inFrame = false;
    Forget(o);
  }
  int32_t result = kErrNone;
  if (!commit) connection->frameFailed = true;
  if (--connection->frameMembers <= 0) {
    connection->frameMembers = 0;
    bool ok = commit && !connection->frameFailed;
    connection->frameFailed = false;
    result = connection->End(ok);
    if (result == kErrNone && commit && !ok) {
      result =
          Fail("the transaction was rolled back: another file of it failed or was rolled back");
    }
  }
  Connection::Release(connection);
  return result;
}

}  // namespace

int32_t OdbcDriver::CommitTransaction(FileBlock* file) { return EndPart(file, true); }
int32_t OdbcDriver::RollbackTransaction(FileBlock* file) { return EndPart(file, false); }

int32_t OdbcDriver::ReadFileDefinition(FileBlock* file, kit::FileDefinition* definition) {
  Connection* connection = nullptr;
  int32_t result = Connection::Acquire(kit::TrimmedText(file->owner), &connection);
  if (result != kErrNone) return result;
  result = Settle(connection);
  if (result == kErrNone)
    result = DescribeTable(connection, kit::TrimmedText(file->name), definition);
  Connection::Release(connection);
  return result;
}

void OdbcDriver::BlockGoingAway(FileBlock* file) {
  if (Mine(file) != nullptr) CloseOpen(file);
}

void OdbcDriver::CloseAll() {
  for (const FileBlock* block : Opens().Blocks()) CloseOpen(block);
  for (auto& [block, connection] : FrameParts()) {
    connection->frameMembers = 0;
    connection->End(false);
    Connection::Release(connection);
  }
  FrameParts().clear();
}

}  // namespace host::odbc
