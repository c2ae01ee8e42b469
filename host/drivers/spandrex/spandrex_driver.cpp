// The SPANDREX driver's statements.
#include "host/drivers/spandrex/spandrex_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/drivers/kit/anchor.h"
#include "host/drivers/kit/block_states.h"
#include "host/drivers/kit/index_components.h"
#include "host/drivers/kit/library_lifetime.h"
#include "host/drivers/spandrex/key_columns.h"
#include "host/drivers/spandrex/order_sql.h"
#include "host/drivers/spandrex/record_filter.h"
#include "host/drivers/spandrex/spandrex_store.h"
#include "host/drivers/spandrex/sql.h"
#include "host/runtime/error_state.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace host::spandrex {

namespace {

const char kDriverName[] = "SPANDREX";

// ---- Per-block state ----

// Where the next NEXT or PREVIOUS reads from, in the current order; the id is the row's.
using Anchor = kit::Anchor<KeyValue>;

struct BlobState {
  bool loaded = true;  // contents hold the blob (else it is still in row)
  int64_t row = 0;
  std::string contents;
};

struct DynamicIndex {
  bool built = false;
  std::string table;  // the temporary table, unquoted
  std::vector<int32_t> components;
  bool filtered = false;
  std::string filter;
  KeyLayout layout;
  Statement lookup;
};

struct OpenFile {
  FileBlock* block = nullptr;
  Database* db = nullptr;
  TableState* table = nullptr;
  uint32_t access = 0;
  uint32_t batchSize = kDefaultBatchSize;
  int64_t current = 0;  // the record that PUT and DELETE act on (0: none)

  uint32_t order = 0;  // 0: file order; k: key k
  Anchor anchor;
  Statement* scan = nullptr;  // stepping, when the generation still matches
  bool scanForward = true;
  uint64_t scanGeneration = 0;
  std::map<uint32_t, Statement> scans;  // by order, start and direction
  std::map<uint32_t, OrderSql> orders;  // by order

  std::vector<BlobState> blobs;              // one per memo entry; used for blobs only
  std::map<uint32_t, DynamicIndex> dynamic;  // by key number
  std::vector<KeyValue> keyScratch;
  // The values of each key of the table while a row is bound, one vector per key, so that
  // keys of different widths do not resize one vector (and remake its texts) for every row.
  std::vector<std::vector<KeyValue>> rowKeys;
  std::string memoScratch;

  ~OpenFile() {
    // Statements go before the table state that they read.
    for (auto& [code, statement] : scans) {
      if (db) db->ScanEnded(&statement);
    }
  }
};

kit::BlockStates<OpenFile>& Opens() {
  static auto* opens = kit::KeepUntilUnload(new kit::BlockStates<OpenFile>);
  return *opens;
}

// The blocks in the run-time's transaction frame and the database each joined.
std::unordered_map<const FileBlock*, Database*>& FrameMembers() {
  static auto* members = kit::KeepUntilUnload(new std::unordered_map<const FileBlock*, Database*>);
  return *members;
}

uint32_t dynamicSerial = 0;

OpenFile* Find(const FileBlock* file) { return Opens().Find(file); }

std::string NameText(const CountedString& s) {
  std::string text = s.text && s.length ? std::string(s.text, s.length) : std::string();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

uint32_t AccessOf(uint32_t access) { return access & 0x0F; }
bool Reads(uint32_t access) { return AccessOf(access) != kAccessWrite; }
bool Writes(uint32_t access) { return AccessOf(access) != kAccessRead; }
bool DeniesRead(uint32_t access) {
  uint32_t share = access & 0xF0;
  return share == kShareDenyAll || share == kShareDenyRead;
}
bool DeniesWrite(uint32_t access) {
  uint32_t share = access & 0xF0;
  return share == kShareDenyAll || share == kShareDenyWrite || share == 0;
}

// "BATCH=n" in the driver string.
uint32_t BatchSizeOption(const std::string& options) {
  std::string upper(options);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  size_t at = upper.find("BATCH=");
  if (at == std::string::npos) return kDefaultBatchSize;
  long n = std::strtol(upper.c_str() + at + 6, nullptr, 10);
  return n >= 1 && n <= 100000000 ? static_cast<uint32_t>(n) : kDefaultBatchSize;
}

// "BUSY=ms" in the driver string: how long a statement waits for a file that another process
// holds before it fails with "File Is Locked" (0 fails at once; at most ten minutes).
int BusyTimeoutOption(const std::string& options) {
  std::string upper(options);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  size_t at = upper.find("BUSY=");
  if (at == std::string::npos) return kDefaultBusyTimeout;
  char* end = nullptr;
  long n = std::strtol(upper.c_str() + at + 5, &end, 10);
  if (end == upper.c_str() + at + 5) return kDefaultBusyTimeout;
  return n >= 0 && n <= 600000 ? static_cast<int>(n) : kDefaultBusyTimeout;
}

// The owner of a block and whether a file made for it is encrypted.
FileSecret SecretOf(const FileBlock& file) {
  FileSecret secret;
  secret.owner = NameText(file.owner);
  secret.encrypt = (file.flags & kFileEncrypt) != 0;
  return secret;
}

int32_t KeyNumber(const FileBlock* file, const KeyBlock* key) {
  if (key == nullptr || file->keys == nullptr) return 0;
  for (uint32_t i = 0; i < file->keyCount; ++i) {
    if (file->keys[i] == key) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

std::string Quoted(const std::string& name) { return QuoteIdentifier(name); }

// ---- Orders ----

std::string RecordSelect(const TableState& table, const char* alias) {
  std::string t = Quoted(alias);
  std::string select = t + ".\"id\", " + t + ".\"rec\"";
  for (size_t i : table.recordMemos) {
    select += ", " + t + "." + Quoted("m" + std::to_string(i + 1));
  }
  return select;
}

// The order of key k (0: file order) for this block.
bool MakeOrder(OpenFile* o, uint32_t k, OrderSql* out) {
  TableState* table = o->table;
  std::string data = "main." + Quoted(table->dataTable);
  *out = OrderSql();
  if (k == 0) {
    out->select = RecordSelect(*table, "T");
    out->from = "FROM " + data + " AS \"T\"";
    out->terms = {"\"T\".\"id\""};
    out->descending = {false};
    return true;
  }
  const KeyLayout* key = &table->keys[k - 1];
  std::string source = "\"T\"";
  if (table->definition.keys[k - 1].dynamic()) {
    auto it = o->dynamic.find(k);
    if (it == o->dynamic.end() || !it->second.built) return false;
    key = &it->second.layout;
    source = "\"D\"";
    out->from = "FROM temp." + Quoted(it->second.table) + " AS \"D\" JOIN " + data +
                " AS \"T\" ON \"T\".\"id\" = \"D\".\"id\"";
  } else {
    out->from = "FROM " + data + " AS \"T\"";
  }
  out->select = RecordSelect(*table, "T");
  for (const KeyColumn& c : key->columns) {
    out->terms.push_back(source + "." + Quoted(c.name));
    out->descending.push_back(c.descending);
    out->select += ", " + out->terms.back();
  }
  out->valueCount = key->columns.size();
  if (key->ordersById()) {
    out->terms.push_back(source + ".\"id\"");
    out->descending.push_back(false);
  }
  if (key->optional) out->partial = out->terms.front() + " IS NOT NULL";
  return true;
}

// The key layout that orders key k for this block (null for an unbuilt dynamic index).
const KeyLayout* LayoutOf(OpenFile* o, uint32_t k) {
  if (k == 0 || k > o->table->keys.size()) return nullptr;
  if (!o->table->definition.keys[k - 1].dynamic()) return &o->table->keys[k - 1];
  auto it = o->dynamic.find(k);
  return it == o->dynamic.end() || !it->second.built ? nullptr : &it->second.layout;
}

int32_t NotBuilt() { return DriverError("the index has not been built"); }

// The order of key k, made once per block (null for an unbuilt dynamic index).
const OrderSql* OrderFor(OpenFile* o, uint32_t k) {
  auto it = o->orders.find(k);
  if (it != o->orders.end()) return &it->second;
  OrderSql order;
  if (!MakeOrder(o, k, &order)) return nullptr;
  return &(o->orders[k] = std::move(order));
}

// ---- Reading rows ----

size_t RecordColumnCount(const TableState& table) { return 2 + table.recordMemos.size(); }

// Copies a row (id, record, memos) into the block; with values, the row becomes the anchor.
int32_t LoadRow(OpenFile* o, const Statement& s, size_t valueCount, bool anchor) {
  const TableDefinition& d = o->table->definition;
  std::string_view record = s.ColumnBytes(1);
  if (record.size() != d.recordSize) return DriverError("a record of the file is damaged");
  FileBlock* block = o->block;
  if (!record.empty()) std::memcpy(block->record, record.data(), record.size());
  int column = 2;
  for (size_t i : o->table->recordMemos) {
    MemoBlock* memo = block->memos ? block->memos[i] : nullptr;
    std::string_view bytes = s.ColumnBytes(column++);
    if (memo == nullptr || memo->buffer == nullptr) continue;
    size_t n = bytes.size() < memo->size ? bytes.size() : memo->size;
    if (n) std::memcpy(memo->buffer, bytes.data(), n);
    std::memset(memo->buffer + n, (memo->flags & kMemoBinary) ? 0 : ' ', memo->size - n);
  }
  o->current = s.ColumnInt(0);
  for (BlobState& b : o->blobs) {
    b.loaded = false;
    b.row = o->current;
    b.contents.clear();
  }
  if (anchor) {
    o->anchor.kind = Anchor::kRow;
    o->anchor.id = o->current;
    o->anchor.values.resize(valueCount);
    for (size_t i = 0; i < valueCount; ++i) {
      ColumnKeyValue(s, static_cast<int>(RecordColumnCount(*o->table) + i), &o->anchor.values[i]);
    }
  }
  return kErrNone;
}

Statement* PreparedById(OpenFile* o) {
  TableState* t = o->table;
  if (!t->byId.ready()) {
    std::string sql = "SELECT " + RecordSelect(*t, "T") + " FROM main." + Quoted(t->dataTable) +
                      " AS \"T\" WHERE \"T\".\"id\" = ?1";
    if (t->byId.Prepare(o->db->db(), sql, true) != SQLITE_OK) return nullptr;
  }
  return &t->byId;
}

// Reads the record with this id into a scratch buffer (not the block); false when it is gone.
int32_t FetchRecord(OpenFile* o, int64_t id, std::string* record) {
  Statement* s = PreparedById(o);
  if (s == nullptr) return ErrorFromSql(o->db->db(), sqlite3_errcode(o->db->db()));
  s->Reset();
  s->BindInt(1, id);
  int rc = s->Step();
  if (rc == SQLITE_ROW) record->assign(s->ColumnBytes(1));
  s->Reset();
  if (rc == SQLITE_DONE) return kErrRecordNotFound;
  if (rc != SQLITE_ROW) return ErrorFromSql(o->db->db(), rc);
  if (record->size() != o->table->definition.recordSize) {
    return DriverError("a record of the file is damaged");
  }
  return kErrNone;
}

int32_t ReadById(OpenFile* o, int64_t id) {
  Statement* s = PreparedById(o);
  if (s == nullptr) return ErrorFromSql(o->db->db(), sqlite3_errcode(o->db->db()));
  s->Reset();
  s->BindInt(1, id);
  int rc = s->Step();
  int32_t result = kErrNone;
  if (rc == SQLITE_ROW) {
    result = LoadRow(o, *s, 0, false);
  } else {
    result = rc == SQLITE_DONE ? kErrRecordNotFound : ErrorFromSql(o->db->db(), rc);
  }
  s->Reset();
  return result;
}

// ---- Scans ----

void EndScan(OpenFile* o) {
  if (o->scan != nullptr) {
    sqlite3_reset(o->scan->get());
    o->db->ScanEnded(o->scan);
  }
  o->scan = nullptr;
}

uint32_t ScanCode(uint32_t order, ScanStart start, bool forward) {
  return order * 8 + static_cast<uint32_t>(start) * 2 + (forward ? 1 : 0);
}

int32_t Step(OpenFile* o, bool forward) {
  sqlite3* db = o->db->db();
  bool fresh = !(o->scan != nullptr && o->scanForward == forward &&
                 o->scanGeneration == o->db->generation());
  const OrderSql* orderSql = OrderFor(o, o->order);
  if (orderSql == nullptr) return NotBuilt();
  const OrderSql& order = *orderSql;
  if (fresh) {
    EndScan(o);
    ScanStart start = ScanStart::kFirst;
    if (!o->anchor.StartOf(forward, &start)) return kErrRecordNotAvailable;
    Statement& s = o->scans[ScanCode(o->order, start, forward)];
    if (!s.ready()) {
      int rc = s.Prepare(db, ScanSql(order, start, forward), true);
      if (rc != SQLITE_OK) return ErrorFromSql(db, rc);
    }
    s.Reset();
    size_t n = ScanParameterCount(order, start);
    for (size_t i = 0; i < n; ++i) {
      if (i < order.valueCount) {
        if (i < o->anchor.values.size())
          BindKeyValue(s, static_cast<int>(i + 1), o->anchor.values[i]);
      } else {
        s.BindInt(static_cast<int>(i + 1), o->anchor.id);
      }
    }
    o->scan = &s;
    o->scanForward = forward;
    o->scanGeneration = o->db->generation();
    o->db->ScanStarted(&s);
  }
  int rc = o->scan->Step();
  if (rc == SQLITE_ROW) return LoadRow(o, *o->scan, order.valueCount, true);
  EndScan(o);
  if (rc == SQLITE_DONE) {
    o->anchor.RanOut(forward);
    return kErrRecordNotAvailable;
  }
  return ErrorFromSql(db, rc);
}

// ---- Writing rows ----

// A memo's contents without the padding that fills its buffer.
void MemoBytes(const MemoBlock* memo, std::string* bytes) {
  bytes->clear();
  if (memo == nullptr || memo->buffer == nullptr) return;
  bytes->assign(memo->buffer, memo->size);
  char pad = (memo->flags & kMemoBinary) ? '\0' : ' ';
  while (!bytes->empty() && bytes->back() == pad) bytes->pop_back();
}

int32_t LoadBlob(OpenFile* o, size_t i) {
  BlobState& b = o->blobs[i];
  if (b.loaded) return kErrNone;
  TableState* t = o->table;
  Statement& s = t->blobById[i];
  if (!s.ready()) {
    std::string sql = "SELECT " + Quoted("m" + std::to_string(i + 1)) + " FROM main." +
                      Quoted(t->dataTable) + " WHERE \"id\" = ?1";
    int rc = s.Prepare(o->db->db(), sql, true);
    if (rc != SQLITE_OK) return ErrorFromSql(o->db->db(), rc);
  }
  s.Reset();
  s.BindInt(1, b.row);
  int rc = s.Step();
  b.contents.clear();
  if (rc == SQLITE_ROW) b.contents.assign(s.ColumnBytes(0));
  s.Reset();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return ErrorFromSql(o->db->db(), rc);
  b.loaded = true;
  return kErrNone;
}

// Binds the record, memos and key columns of the block; blobs come from their states (with
// keepUnloaded, a blob not loaded keeps its stored contents).
int32_t BindRow(OpenFile* o, Statement& s, bool keepUnloaded) {
  TableState* t = o->table;
  const TableDefinition& d = t->definition;
  FileBlock* block = o->block;
  const char* record = block->record;
  int p = 1;
  s.BindBlobStatic(p++, record, d.recordSize);
  for (size_t i = 0; i < d.memos.size(); ++i) {
    if (!d.memos[i].blob()) {
      MemoBytes(block->memos ? block->memos[i] : nullptr, &o->memoScratch);
      s.BindBlob(p++, o->memoScratch.data(), o->memoScratch.size());
      continue;
    }
    BlobState& b = o->blobs[i];
    if (keepUnloaded) {
      s.BindInt(p++, b.loaded ? 1 : 0);
    } else if (!b.loaded) {
      int32_t loaded = LoadBlob(o, i);
      if (loaded != kErrNone) return loaded;
    }
    s.BindBlob(p++, b.contents.data(), b.contents.size());
  }
  if (o->rowKeys.size() < t->keys.size()) o->rowKeys.resize(t->keys.size());
  for (size_t k = 0; k < t->keys.size(); ++k) {
    const KeyLayout& key = t->keys[k];
    std::vector<KeyValue>& values = o->rowKeys[k];
    ExtractKey(key, record, &values);
    for (size_t i = 0; i < values.size(); ++i) BindKeyValue(s, p++, values[i]);
  }
  return kErrNone;
}

std::vector<std::string> RowColumns(const TableState& t) {
  std::vector<std::string> columns = {"rec"};
  for (size_t i = 0; i < t.definition.memos.size(); ++i)
    columns.push_back("m" + std::to_string(i + 1));
  for (const KeyLayout& key : t.keys) {
    for (const KeyColumn& c : key.columns) columns.push_back(c.name);
  }
  return columns;
}

Statement* PreparedInsert(OpenFile* o) {
  TableState* t = o->table;
  if (!t->insert.ready()) {
    std::vector<std::string> columns = RowColumns(*t);
    std::string names, values;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) {
        names += ", ";
        values += ", ";
      }
      names += Quoted(columns[i]);
      values += "?" + std::to_string(i + 1);
    }
    std::string sql =
        "INSERT INTO main." + Quoted(t->dataTable) + "(" + names + ") VALUES(" + values + ")";
    if (t->insert.Prepare(o->db->db(), sql, true) != SQLITE_OK) return nullptr;
  }
  return &t->insert;
}

// INSERT of up to kInsertRows rows (spandrex_store.h): rows whose parameters are left unbound
// (a NULL record) are passed over, so that the last part of a group can be written with fewer
// rows. SQLite gives the ids, one after the other from the last row's, as it does to rows
// inserted one by one.
Statement* PreparedGroupInsert(OpenFile* o) {
  TableState* t = o->table;
  if (!t->insertGroup.ready()) {
    std::vector<std::string> columns = RowColumns(*t);
    std::string names;
    for (const std::string& c : columns) names += (names.empty() ? "" : ", ") + Quoted(c);
    size_t width = columns.size();
    std::string values;
    for (uint32_t r = 0; r < kInsertRows; ++r) {
      values += r ? ",(" : "(";
      for (size_t c = 0; c < width; ++c) {
        if (c) values += ",";
        values += "?" + std::to_string(r * width + c + 1);
      }
      values += ")";
    }
    std::string sql = "INSERT INTO main." + Quoted(t->dataTable) + "(" + names +
                      ") SELECT * FROM (VALUES" + values + ") WHERE column1 IS NOT NULL";
    if (t->insertGroup.Prepare(o->db->db(), sql, true) != SQLITE_OK) return nullptr;
    t->groupWidth = static_cast<uint32_t>(width);
  }
  return &t->insertGroup;
}

// The largest record id of the table, 0 when it has none.
int32_t LastId(OpenFile* o, int64_t* last) {
  sqlite3* db = o->db->db();
  TableState* t = o->table;
  if (!t->lastId.ready()) {
    int rc = t->lastId.Prepare(
        db, "SELECT coalesce(max(\"id\"), 0) FROM main." + Quoted(t->dataTable), true);
    if (rc != SQLITE_OK) return ErrorFromSql(db, rc);
  }
  int rc = t->lastId.Step();
  *last = rc == SQLITE_ROW ? t->lastId.ColumnInt(0) : 0;
  t->lastId.Reset();
  return rc == SQLITE_ROW ? kErrNone : ErrorFromSql(db, rc);
}

// Sizes the ring of groups of fill mode's APPEND (spandrex_store.h) for the table's records.
void MakeGroups(TableState* t) {
  uint32_t size = t->definition.recordSize == 0 ? 1 : t->definition.recordSize;
  t->groupRows = std::clamp(kGroupBytes / size, kInsertRows, kGroupRows);
  uint64_t groupBytes = uint64_t{t->groupRows} * size;
  uint64_t count = std::clamp<uint64_t>(kGroupsBytes / groupBytes, 2, kMostGroups);
  t->groups.resize(static_cast<size_t>(count));
  t->filling = 0;
}

// APPEND in fill mode: the row joins a group; a full group goes to the writer. false in
// *grouped when the row cannot wait (its id would not follow from the last one's).
int32_t GroupAppend(OpenFile* o, bool* grouped) {
  sqlite3* db = o->db->db();
  TableState* t = o->table;
  *grouped = true;
  if (PreparedGroupInsert(o) == nullptr) return ErrorFromSql(db, sqlite3_errcode(db));
  if (t->groups.empty()) MakeGroups(t);
  TableState::AppendGroup& g = t->groups[t->filling];
  if (g.rows == 0) {
    if (!t->idsFollow) {
      int64_t last = 0;
      int32_t result = LastId(o, &last);
      if (result != kErrNone) return result;
      t->nextId = last + 1;
    }
    // Past the largest id SQLite picks ids at random: such rows go one by one.
    if (t->nextId - 1 > INT64_MAX - static_cast<int64_t>(t->groupRows)) {
      int32_t flushed = o->db->FlushAppends();
      if (flushed == kErrNone) *grouped = false;
      return flushed;
    }
    size_t bytes = size_t{t->groupRows} * t->definition.recordSize;
    if (g.records.size() != bytes) g.records.assign(bytes, 0);
  }
  std::memcpy(g.records.data() + size_t{g.rows} * t->definition.recordSize, o->block->record,
              t->definition.recordSize);
  o->db->GroupStarted(t);
  o->current = t->nextId++;
  if (++g.rows == t->groupRows) return o->db->WriteGroupBehind(t);
  return kErrNone;
}

Statement* PreparedUpdate(OpenFile* o) {
  TableState* t = o->table;
  if (!t->update.ready()) {
    const TableDefinition& d = t->definition;
    int p = 1;
    std::string sql =
        "UPDATE main." + Quoted(t->dataTable) + " SET \"rec\" = ?" + std::to_string(p++);
    for (size_t i = 0; i < d.memos.size(); ++i) {
      std::string column = Quoted("m" + std::to_string(i + 1));
      if (d.memos[i].blob()) {
        // A blob that was not loaded keeps what it holds.
        std::string flag = "?" + std::to_string(p++);
        std::string value = "?" + std::to_string(p++);
        sql +=
            ", " + column + " = CASE WHEN " + flag + " THEN " + value + " ELSE " + column + " END";
      } else {
        sql += ", " + column + " = ?" + std::to_string(p++);
      }
    }
    for (const KeyLayout& key : t->keys) {
      for (const KeyColumn& c : key.columns) {
        sql += ", " + Quoted(c.name) + " = ?" + std::to_string(p++);
      }
    }
    sql += " WHERE \"id\" = ?" + std::to_string(p);
    if (t->update.Prepare(o->db->db(), sql, true) != SQLITE_OK) return nullptr;
  }
  return &t->update;
}

int32_t CheckWrite(OpenFile* o) {
  if (!Writes(o->access) || o->db->readOnly()) return kErrAccessDenied;
  return kErrNone;
}

int32_t CheckRead(OpenFile* o) { return Reads(o->access) ? kErrNone : kErrAccessDenied; }

// Before a write that keeps the keys: the APPEND batch is committed, so that the write is
// atomic on its own, and (for writes that can duplicate a unique key) missing indexes are
// built, so that unique keys are enforced. A DELETE needs no indexes: it is how a duplicate
// that stops BUILD is taken away.
int32_t PrepareWrite(OpenFile* o, bool enforceKeys) {
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  result = o->db->CommitBatch();
  if (result != kErrNone) return result;
  // Rows that ADD and PUT write need not come in a kept index's order; the indexes are made
  // whole for them below. A DELETE leaves every kept index in order.
  if (enforceKeys) o->db->StopKeepingOrder(o->table, false);
  if (enforceKeys && !o->table->indexesPresent) {
    result = o->db->CreateIndexes(o->table, 0);
    if (result != kErrNone) return result;
  }
  o->db->Wrote();
  return kErrNone;
}

// The open file of a PUT or DELETE: open, standing on a record, and ready for the write.
int32_t CurrentForWrite(FileBlock* file, bool enforceKeys, OpenFile** out) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  if (o->current == 0) return kErrRecordNotAvailable;
  *out = o;
  return PrepareWrite(o, enforceKeys);
}

int32_t Insert(OpenFile* o) {
  sqlite3* db = o->db->db();
  Statement* s = PreparedInsert(o);
  if (s == nullptr) return ErrorFromSql(db, sqlite3_errcode(db));
  s->Reset();
  int32_t bound = BindRow(o, *s, false);
  if (bound != kErrNone) {
    s->Reset();
    return bound;
  }
  int rc = s->Step();
  s->Reset();
  if (rc != SQLITE_DONE) return ErrorFromSql(db, rc);
  o->current = sqlite3_last_insert_rowid(db);
  for (BlobState& b : o->blobs) b.row = o->current;
  return kErrNone;
}

// ---- Dynamic indexes ----

void DropDynamic(OpenFile* o, uint32_t k, DynamicIndex* index) {
  if (index->table.empty()) return;
  index->lookup.Finalize();
  o->db->ResetScans();
  o->orders.erase(k);
  for (auto it = o->scans.begin(); it != o->scans.end();) {
    if (it->first / 8 == k) {
      o->db->ScanEnded(&it->second);
      if (o->scan == &it->second) o->scan = nullptr;
      it = o->scans.erase(it);
    } else {
      ++it;
    }
  }
  std::string sql = "DROP TABLE IF EXISTS temp." + Quoted(index->table);
  Exec(o->db->db(), sql.c_str());
  index->built = false;
}

int32_t BuildDynamic(OpenFile* o, uint32_t k, const std::vector<int32_t>& components,
                     const std::string* filterText) {
  TableState* t = o->table;
  sqlite3* db = o->db->db();
  RecordFilter filter;
  // A filter of blanks filters nothing.
  if (filterText != nullptr && filterText->find_first_not_of(' ') == std::string::npos) {
    filterText = nullptr;
  }
  if (filterText != nullptr) {
    int32_t compiled = filter.Compile(*filterText, t->definition);
    if (compiled != kErrNone) return compiled;
  }
  DynamicIndex& index = o->dynamic[k];
  EndScan(o);
  DropDynamic(o, k, &index);
  index.components = components;
  index.filtered = filterText != nullptr;
  index.filter = filterText ? *filterText : std::string();
  index.table = "spx_dyn_" + std::to_string(++dynamicSerial);
  index.layout = MakeKeyLayout(t->definition, k, components, index.table);
  index.layout.unique = false;

  std::string create = "CREATE TEMP TABLE " + Quoted(index.table) + "(\"id\" INTEGER PRIMARY KEY";
  std::string names = "\"id\"", values = "?1";
  int p = 2;
  for (const KeyColumn& c : index.layout.columns) {
    create += ", " + ColumnDeclaration(index.layout, c);
    names += ", " + Quoted(c.name);
    values += ", ?" + std::to_string(p++);
  }
  create += ")";
  int rc = Exec(db, create.c_str());
  if (rc != SQLITE_OK) return ErrorFromSql(db, rc);

  bool ownTransaction = sqlite3_get_autocommit(db) != 0;
  if (ownTransaction && (rc = Exec(db, "BEGIN")) != SQLITE_OK) return ErrorFromSql(db, rc);
  Statement all, insert;
  rc = all.Prepare(db, "SELECT \"id\", \"rec\" FROM main." + Quoted(t->dataTable));
  if (rc == SQLITE_OK) {
    rc = insert.Prepare(
        db, "INSERT INTO temp." + Quoted(index.table) + "(" + names + ") VALUES(" + values + ")");
  }
  std::vector<KeyValue> key;
  while (rc == SQLITE_OK && (rc = all.Step()) == SQLITE_ROW) {
    std::string_view record = all.ColumnBytes(1);
    if (record.size() != t->definition.recordSize) {
      all.Finalize();
      insert.Finalize();
      if (ownTransaction) Exec(db, "ROLLBACK");
      return DriverError("a record of the file is damaged");
    }
    if (!filter.Matches(record.data())) {
      rc = SQLITE_OK;
      continue;
    }
    if (!ExtractKey(index.layout, record.data(), &key)) {
      rc = SQLITE_OK;
      continue;
    }
    insert.Reset();
    insert.BindInt(1, all.ColumnInt(0));
    for (size_t i = 0; i < key.size(); ++i) BindKeyValue(insert, static_cast<int>(i + 2), key[i]);
    rc = insert.Step();
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  all.Finalize();
  insert.Finalize();
  if (rc != SQLITE_DONE) {
    int32_t error = ErrorFromSql(db, rc);
    if (ownTransaction) Exec(db, "ROLLBACK");
    return error;
  }
  TableState shape;
  shape.dataTable = index.table;
  std::string indexSql = IndexSql(shape, index.layout);
  // A temporary table's index lives in the temporary schema: name it there.
  indexSql.replace(indexSql.find("IF NOT EXISTS ") + 14, 0, "temp.");
  rc = Exec(db, indexSql.c_str());
  if (rc != SQLITE_OK) {
    int32_t error = ErrorFromSql(db, rc);
    if (ownTransaction) Exec(db, "ROLLBACK");
    return error;
  }
  if (ownTransaction && (rc = Exec(db, "COMMIT")) != SQLITE_OK) {
    int32_t error = ErrorFromSql(db, rc);
    Exec(db, "ROLLBACK");
    return error;
  }
  index.built = true;
  o->db->Wrote();
  return kErrNone;
}

// ---- Positions ----

constexpr char kFilePosition = 'F';
constexpr char kKeyPosition = 'K';

void PutId(std::string* out, int64_t id) {
  for (int i = 0; i < 8; ++i)
    out->push_back(static_cast<char>(static_cast<uint64_t>(id) >> (8 * i)));
}

bool GetId(const std::string& bytes, size_t at, int64_t* id) {
  if (bytes.size() < at + 8) return false;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  *id = static_cast<int64_t>(v);
  return true;
}

struct DecodedPosition {
  uint32_t key = 0;
  int64_t id = 0;
  std::vector<KeyValue> values;
};

int32_t BadPosition() { return DriverError("not a position of this file"); }

int32_t DecodePosition(OpenFile* o, const std::string& bytes, DecodedPosition* out) {
  if (bytes.empty()) return BadPosition();
  if (bytes[0] == kFilePosition) {
    if (bytes.size() != 9 || !GetId(bytes, 1, &out->id)) return BadPosition();
    return kErrNone;
  }
  if (bytes[0] != kKeyPosition || bytes.size() < 10) return BadPosition();
  out->key = static_cast<uint8_t>(bytes[1]);
  const KeyLayout* layout = LayoutOf(o, out->key);
  if (layout == nullptr || !GetId(bytes, 2, &out->id)) return BadPosition();
  size_t at = 10;
  if (!DecodeKeyValues(bytes, &at, layout->columns.size(), &out->values) || at != bytes.size()) {
    return BadPosition();
  }
  return kErrNone;
}

// ---- Opening and closing ----

int32_t CloseOpen(FileBlock* file) {
  std::unique_ptr<OpenFile> o = Opens().Take(file);
  if (o == nullptr) return kErrFileNotOpen;
  EndScan(o.get());
  for (auto& [k, index] : o->dynamic) DropDynamic(o.get(), k, &index);
  int32_t result = o->db->CommitBatch();
  Database* db = o->db;
  TableState* table = o->table;
  for (auto& [code, statement] : o->scans) db->ScanEnded(&statement);
  o->scans.clear();
  o->dynamic.clear();
  o->db = nullptr;
  o.reset();
  // The last close of a file that was being filled makes it durable.
  if (db->filling() && table->users == 1 && db->users() == 1) {
    int32_t ended = db->EndFill();
    if (result == kErrNone) result = ended;
  }
  db->ReleaseTable(table);
  return result;
}

bool ShareConflict(const OpenFile& other, uint32_t access) {
  if (Reads(access) && DeniesRead(other.access)) return true;
  if (Writes(access) && DeniesWrite(other.access)) return true;
  if (Reads(other.access) && DeniesRead(access)) return true;
  if (Writes(other.access) && DeniesWrite(access)) return true;
  return false;
}

}  // namespace

const char* DriverName() { return kDriverName; }

SpandrexDriver& TheSpandrexDriver() {
  static auto* driver = kit::KeepUntilUnload(new SpandrexDriver);
  return *driver;
}

SpandrexDriver::SpandrexDriver()
    : kit::Driver(kDriverName, kit::kCapKeys | kit::kCapMemos | kit::kCapBlobs | kit::kCapImport |
                                   kit::kCapTransactions) {}

int32_t SpandrexDriver::Open(FileBlock* file, uint32_t access) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  if (AccessOf(access) > kAccessReadWrite || (access & 0xF0) > kShareDenyNone) {
    return kErrAccessDenied;
  }
  FileName name;
  int32_t result = ParseFileName(file->name, &name);
  if (result != kErrNone) return result;
  // The first open of a file that CREATE has just made here may fill it (spandrex_store.h).
  bool madeHere = TakeMadeHere(name.path);
  Database* db = nullptr;
  result = AcquireDatabase(name.path, false, &db, SecretOf(*file));
  if (result != kErrNone) return result;
  result = db->CheckOwner(name.table, NameText(file->owner));
  if (result != kErrNone) {
    ReleaseDatabase(db);
    return result;
  }
  TableState* table = nullptr;
  result = db->AcquireTable(name.table, &table);
  ReleaseDatabase(db);  // the table state holds the database now
  if (result != kErrNone) return result;

  TableDefinition declared;
  result = DefinitionFromBlock(*file, &declared);
  if (result == kErrNone && !SameStructure(declared, table->definition)) {
    result = kErrInvalidRecordDeclaration;
  }
  if (result == kErrNone && (file->record == nullptr || file->recordSize < declared.recordSize)) {
    result = kErrInvalidRecordDeclaration;
  }
  if (result == kErrNone && Writes(access) && db->readOnly()) result = kErrAccessDenied;
  if (result == kErrNone) {
    for (auto& [block, other] : Opens()) {
      if (other->table == table && ShareConflict(*other, access)) result = kErrAccessDenied;
    }
  }
  if (result != kErrNone) {
    db->ReleaseTable(table);
    return result;
  }
  auto o = std::make_unique<OpenFile>();
  o->block = file;
  o->db = db;
  o->table = table;
  o->access = access;
  o->batchSize = BatchSizeOption(NameText(file->driverString));
  // The file's connection is shared: the last block opened sets its wait.
  sqlite3_busy_timeout(db->db(), BusyTimeoutOption(NameText(file->driverString)));
  o->blobs.resize(table->definition.memos.size());
  // Filled alone: this open writes, denies every other one, and is the file's only user.
  if (madeHere && Writes(access) && (access & 0xF0) == kShareDenyAll && table->users == 1 &&
      db->users() == 1) {
    db->BeginFill(name.table);
  }
  Opens().Put(file, std::move(o));
  return kErrNone;
}

int32_t SpandrexDriver::Create(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  FileName name;
  int32_t result = ParseFileName(file->name, &name);
  if (result != kErrNone) return result;
  TableDefinition definition;
  result = DefinitionFromBlock(*file, &definition);
  if (result != kErrNone) return result;
  // A physical file that this create makes and cannot finish (a full disk, say) is removed
  // again, so that no file that is no SPANDREX file is left under the name.
  std::error_code ignored;
  bool existed = std::filesystem::exists(name.path, ignored);
  Database* db = nullptr;
  result = AcquireDatabase(name.path, true, &db, SecretOf(*file));
  if (result == kErrNone) {
    if (db->readOnly()) {
      result = kErrAccessDenied;
    } else if (db->TableInUse(name.table)) {
      result = kErrAccessDenied;  // another block has the table open
    } else if (SecretOf(*file).encrypt && !NameText(file->owner).empty() && !db->encrypted()) {
      // A file is encrypted as a whole, from its start.
      result =
          DriverError("an encrypted file cannot be made inside a file that is not: " + name.path);
    } else {
      result = db->CommitBatch();
      if (result == kErrNone) result = db->CreateTable(name.table, definition);
      if (result == kErrNone && !db->encrypted()) {
        result = db->SetOwner(name.table, NameText(file->owner));
      }
    }
    ReleaseDatabase(db);
  }
  if (result != kErrNone && !existed && OpenDatabaseFor(name.path) == nullptr) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::filesystem::remove(name.path + suffix, ignored);
    }
  }
  if (result == kErrNone && !existed && OpenDatabaseFor(name.path) == nullptr) {
    NoteMadeHere(name.path);
  }
  return result;
}

int32_t SpandrexDriver::Close(FileBlock* file) { return CloseOpen(file); }

int32_t SpandrexDriver::SetFileOrder(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  EndScan(o);
  o->order = 0;
  o->anchor = Anchor();
  return kErrNone;
}

int32_t SpandrexDriver::SetKeyOrder(FileBlock* file, KeyBlock* key, bool fromRecordValue) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  int32_t k = KeyNumber(file, key);
  if (k == 0) return DriverError("the key does not belong to the file");
  const KeyLayout* layout = LayoutOf(o, static_cast<uint32_t>(k));
  if (layout == nullptr) return NotBuilt();
  EndScan(o);
  o->order = static_cast<uint32_t>(k);
  o->anchor = Anchor();
  if (fromRecordValue && ExtractKey(*layout, file->record, &o->anchor.values)) {
    o->anchor.kind = Anchor::kValue;
  } else {
    o->anchor.values.clear();  // a value an OPT key leaves out lies before every other
  }
  return kErrNone;
}

int32_t SpandrexDriver::Next(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  int32_t result = CheckRead(o);
  return result != kErrNone ? result : Step(o, true);
}

int32_t SpandrexDriver::Previous(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  int32_t result = CheckRead(o);
  return result != kErrNone ? result : Step(o, false);
}

int32_t SpandrexDriver::Get(FileBlock* file, KeyBlock* key) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  int32_t k = KeyNumber(file, key);
  if (k == 0) return DriverError("the key does not belong to the file");
  const KeyLayout* layout = LayoutOf(o, static_cast<uint32_t>(k));
  if (layout == nullptr) return NotBuilt();
  std::vector<KeyValue>& values = o->keyScratch;
  if (!ExtractKey(*layout, file->record, &values)) return kErrRecordNotFound;

  sqlite3* db = o->db->db();
  bool dynamic = o->table->definition.keys[k - 1].dynamic();
  Statement& s = dynamic ? o->dynamic[k].lookup : o->table->getByKey[k - 1];
  if (!s.ready()) {
    const OrderSql* order = OrderFor(o, static_cast<uint32_t>(k));
    if (order == nullptr) return NotBuilt();
    int rc = s.Prepare(db, LookupSql(*order), true);
    if (rc != SQLITE_OK) return ErrorFromSql(db, rc);
  }
  s.Reset();
  for (size_t i = 0; i < values.size(); ++i) BindKeyValue(s, static_cast<int>(i + 1), values[i]);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    result = LoadRow(o, s, 0, false);
  } else {
    result = rc == SQLITE_DONE ? kErrRecordNotFound : ErrorFromSql(db, rc);
  }
  s.Reset();
  return result;
}

int32_t SpandrexDriver::Add(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  int32_t result = PrepareWrite(o, true);
  return result != kErrNone ? result : Insert(o);
}

int32_t SpandrexDriver::Append(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  Database* db = o->db;
  if (!db->batchOpen()) {
    result = db->BeginBatch();
    if (result != kErrNone) return result;
  }
  TableState* t = o->table;
  // While rows wait in groups, the state of the indexes is the writer's (it checks their order
  // as it writes the rows); it was set up at the first row.
  bool behind = db->Grouping(t);
  if (!behind && t->indexesPresent && !t->keepsOrder) {
    // A file filled alone keeps the indexes that its rows arrive in the order of, from the
    // first row on (spandrex_store.h).
    bool keepOrder = false;
    if (db->filling()) {
      int64_t last = 0;
      result = LastId(o, &last);
      if (result != kErrNone) return result;
      keepOrder = last == 0;
    }
    result = db->DropIndexes(t, keepOrder);
    if (result != kErrNone) return result;
  }
  db->Wrote();
  // Filled alone, without memos or blobs: the row waits in a group, whose writing checks the
  // order of the kept indexes.
  bool group = db->filling() && !db->frameOpen() && t->definition.memos.empty();
  if (group) {
    result = GroupAppend(o, &group);
    if (result != kErrNone) return result;
  }
  if (!group) {
    if (t->keepsOrder) {
      result = db->KeepOrder(t, o->block->record);
      if (result != kErrNone) return result;
    }
    result = Insert(o);
    if (result != kErrNone) return result;
  }
  if (++db->batchRows < o->batchSize) return kErrNone;
  // A fill's batch is committed behind it, by the writer of its groups.
  return group ? db->CommitBehind(t) : db->CommitBatch();
}

int32_t SpandrexDriver::Put(FileBlock* file) {
  OpenFile* o = nullptr;
  int32_t result = CurrentForWrite(file, true, &o);
  if (result != kErrNone) return result;
  sqlite3* db = o->db->db();
  Statement* s = PreparedUpdate(o);
  if (s == nullptr) return ErrorFromSql(db, sqlite3_errcode(db));
  s->Reset();
  result = BindRow(o, *s, true);
  if (result != kErrNone) {
    s->Reset();
    return result;
  }
  s->BindInt(sqlite3_bind_parameter_count(s->get()), o->current);
  int rc = s->Step();
  s->Reset();
  if (rc != SQLITE_DONE) return ErrorFromSql(db, rc);
  if (sqlite3_changes(db) == 0) return kErrRecordNotAvailable;  // deleted meanwhile
  return kErrNone;
}

int32_t SpandrexDriver::Delete(FileBlock* file) {
  OpenFile* o = nullptr;
  int32_t result = CurrentForWrite(file, false, &o);
  if (result != kErrNone) return result;
  sqlite3* db = o->db->db();
  TableState* t = o->table;
  if (!t->remove.ready()) {
    std::string sql = "DELETE FROM main." + Quoted(t->dataTable) + " WHERE \"id\" = ?1";
    int rc = t->remove.Prepare(db, sql, true);
    if (rc != SQLITE_OK) return ErrorFromSql(db, rc);
  }
  t->remove.Reset();
  t->remove.BindInt(1, o->current);
  int rc = t->remove.Step();
  t->remove.Reset();
  if (rc != SQLITE_DONE) return ErrorFromSql(db, rc);
  if (sqlite3_changes(db) == 0) return kErrRecordNotAvailable;
  o->current = 0;
  return kErrNone;
}

int32_t SpandrexDriver::Build(FileBlock* file, KeyBlock* key, const std::string* components,
                              const std::string* filter) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  int32_t result = CheckWrite(o);
  if (result != kErrNone) return result;
  EndScan(o);
  Database* db = o->db;
  int32_t k = 0;
  if (key != nullptr) {
    k = KeyNumber(file, key);
    if (k == 0) return DriverError("the key does not belong to the file");
  }
  const TableDefinition& d = o->table->definition;
  if (k != 0 && d.keys[k - 1].dynamic()) {
    if (components != nullptr) {
      std::vector<int32_t> fields;
      result = kit::ParseIndexComponents(
          *components, [&d](const std::string& label) { return FieldNumberByLabel(d, label); },
          &fields);
      if (result != kErrNone) return result;
      return BuildDynamic(o, static_cast<uint32_t>(k), fields, filter);
    }
    // Built again from the components and filter it was last built with.
    auto it = o->dynamic.find(static_cast<uint32_t>(k));
    if (it == o->dynamic.end() || it->second.components.empty()) return NotBuilt();
    std::vector<int32_t> fields = it->second.components;
    std::string lastFilter = it->second.filter;
    return BuildDynamic(o, static_cast<uint32_t>(k), fields,
                        it->second.filtered ? &lastFilter : nullptr);
  }
  if (components != nullptr) return kErrNotSupported;  // a declared key keeps its components

  // The declared keys' indexes, inside the APPEND batch when one is open, which BUILD commits.
  // A build that fails keeps its own error and message; the batch is still committed unless
  // the failure took it with it (SQLite rolls back a transaction that a full disk stops).
  // One key built alone leaves the others as APPEND leaves them: dropped.
  if (k != 0) result = db->StopKeepingOrder(o->table, true);
  if (result == kErrNone) result = db->CreateIndexes(o->table, k);
  if (result != kErrNone) {
    if (sqlite3_get_autocommit(db->db())) {
      db->BatchRolledBack();
    } else {
      db->CommitBatch();
    }
    return result;
  }
  result = db->CommitBatch();
  if (result != kErrNone || k != 0) return result;
  // BUILD of the whole file brings its dynamic indexes up to date as well.
  for (auto& [number, index] : o->dynamic) {
    if (!index.built) continue;
    std::vector<int32_t> fields = index.components;
    std::string lastFilter = index.filter;
    result = BuildDynamic(o, number, fields, index.filtered ? &lastFilter : nullptr);
    if (result != kErrNone) return result;
  }
  return kErrNone;
}

int32_t SpandrexDriver::Position(FileBlock* file, KeyBlock* key, std::string* position) {
  position->clear();
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  if (o->current == 0) return kErrRecordNotAvailable;
  if (key == nullptr) {
    position->push_back(kFilePosition);
    PutId(position, o->current);
    return kErrNone;
  }
  int32_t k = KeyNumber(file, key);
  if (k == 0) return DriverError("the key does not belong to the file");
  const KeyLayout* layout = LayoutOf(o, static_cast<uint32_t>(k));
  if (layout == nullptr) return NotBuilt();
  std::string record;
  int32_t result = FetchRecord(o, o->current, &record);
  if (result != kErrNone) return result;
  std::vector<KeyValue> values;
  ExtractKey(*layout, record.data(), &values);
  position->push_back(kKeyPosition);
  position->push_back(static_cast<char>(k));
  PutId(position, o->current);
  EncodeKeyValues(values, position);
  return kErrNone;
}

int32_t SpandrexDriver::Reget(FileBlock* file, KeyBlock*, const std::string& position) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  int32_t result = CheckRead(o);
  if (result != kErrNone) return result;
  DecodedPosition p;
  result = DecodePosition(o, position, &p);
  if (result != kErrNone) return result;
  return ReadById(o, p.id);
}

int32_t SpandrexDriver::Reset(FileBlock* file, KeyBlock* key, const std::string& position) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  DecodedPosition p;
  int32_t result = DecodePosition(o, position, &p);
  if (result != kErrNone) return result;
  uint32_t k = 0;
  if (key != nullptr) {
    int32_t number = KeyNumber(file, key);
    if (number == 0) return DriverError("the key does not belong to the file");
    k = static_cast<uint32_t>(number);
    const KeyLayout* layout = LayoutOf(o, k);
    if (layout == nullptr) return NotBuilt();
    if (p.key == 0) {
      // A position in file order: the record gives the key's values.
      std::string record;
      result = FetchRecord(o, p.id, &record);
      if (result != kErrNone) return result;
      ExtractKey(*layout, record.data(), &p.values);
    } else if (p.key != k) {
      return BadPosition();
    }
  } else {
    p.values.clear();
  }
  EndScan(o);
  o->order = k;
  o->anchor.ResetTo(p.id, std::move(p.values));
  return kErrNone;
}

int32_t SpandrexDriver::Records(FileBlock* file, int32_t* count) {
  *count = 0;
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  TableState* t = o->table;
  sqlite3* db = o->db->db();
  if (!t->count.ready()) {
    int rc = t->count.Prepare(db, "SELECT count(*) FROM main." + Quoted(t->dataTable), true);
    if (rc != SQLITE_OK) return ErrorFromSql(db, rc);
  }
  t->count.Reset();
  int rc = t->count.Step();
  int64_t n = rc == SQLITE_ROW ? t->count.ColumnInt(0) : 0;
  t->count.Reset();
  if (rc != SQLITE_ROW) return ErrorFromSql(db, rc);
  *count = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  return kErrNone;
}

namespace {

// True when the file starts with an SQLite header that carries the SPANDREX application id.
bool HasSpandrexHeader(const std::string& path) {
  unsigned char header[100];
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got != sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  uint32_t id = (uint32_t(header[68]) << 24) | (uint32_t(header[69]) << 16) |
                (uint32_t(header[70]) << 8) | uint32_t(header[71]);
  return id == static_cast<uint32_t>(kApplicationId);
}

}  // namespace

int32_t SpandrexDriver::Rename(FileBlock* file, const std::string& newName) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  FileName from, to;
  int32_t result = ParseFileName(file->name, &from);
  if (result == kErrNone) result = ParseFileName(newName, &to);
  if (result != kErrNone) return result;

  if (CanonicalPath(from.path) == CanonicalPath(to.path)) {
    // A table of the file gets a new name.
    Database* db = nullptr;
    result = AcquireDatabase(from.path, false, &db, SecretOf(*file));
    if (result != kErrNone) return result;
    if (db->TableInUse(from.table)) {
      result = kErrAccessDenied;
    } else if (db->readOnly()) {
      result = kErrAccessDenied;
    } else {
      result = db->RenameTable(from.table, to.table);
    }
    ReleaseDatabase(db);
    return result;
  }
  // The physical file gets a new name; a table cannot move between files.
  if (from.hasTable || to.hasTable) return kErrNotSupported;
  if (OpenDatabaseFor(from.path) != nullptr) return kErrAccessDenied;
  struct stat st;
  if (::stat(to.path.c_str(), &st) == 0) return kErrAccessDenied;
  // Opening and closing the file folds a log left by a killed process back into it, so that
  // the file is whole under its new name. A file without a log and with a SPANDREX header is
  // whole already: it is moved without opening it, which also works while opens or writes fail
  // (a failed conversion puts the old file back that way).
  bool hasLog = (::stat((from.path + "-wal").c_str(), &st) == 0 && st.st_size > 0) ||
                (::stat((from.path + "-journal").c_str(), &st) == 0 && st.st_size > 0);
  if (hasLog || !HasSpandrexHeader(from.path)) {
    Database* db = nullptr;
    result = AcquireDatabase(from.path, false, &db, SecretOf(*file));
    if (result != kErrNone) return result;
    ReleaseDatabase(db);
  }
  // A log that could not be folded in (a full disk) still holds committed records: the file
  // alone is not whole, and moving it without them would lose them.
  if (::stat((from.path + "-wal").c_str(), &st) == 0 && st.st_size > 0) {
    SetFileError(ENOSPC, "the file's write-ahead log could not be folded into it");
    return kErrFileSystem;
  }
  if (::stat((from.path + "-journal").c_str(), &st) == 0 && st.st_size > 0) {
    SetFileError(EIO, "the file's rollback journal could not be rolled back into it");
    return kErrFileSystem;
  }
  if (std::rename(from.path.c_str(), to.path.c_str()) != 0) {
    if (errno == ENOENT) return kErrPathNotFound;
    if (errno == EACCES || errno == EPERM) return kErrAccessDenied;
    SetFileError(errno, std::strerror(errno));
    return kErrFileSystem;
  }
  return kErrNone;
}

int32_t SpandrexDriver::Remove(FileBlock* file) {
  if (Find(file) != nullptr) return kErrFileAlreadyOpen;
  FileName name;
  int32_t result = ParseFileName(file->name, &name);
  if (result != kErrNone) return result;
  if (RemoveUnfinished(name.path, name.table)) return kErrNone;
  Database* db = nullptr;
  result = AcquireDatabase(name.path, false, &db, SecretOf(*file));
  if (result != kErrNone) return result;
  if (db->TableInUse(name.table) || db->readOnly()) {
    ReleaseDatabase(db);
    return kErrAccessDenied;
  }
  // The only table of a file goes with the whole file, without writing to it first: removing
  // it works on a full disk too.
  int64_t tables = 0, foreign = 0;
  TableDefinition existing;
  int64_t serial = 0;
  bool last = db->users() == 1 && db->CountTables(&tables, &foreign) == kErrNone && tables == 1 &&
              foreign == 0 && db->ReadDefinition(name.table, &existing, &serial) == kErrNone;
  if (!last) {
    result = db->CommitBatch();
    if (result == kErrNone) result = db->DropTable(name.table);
    if (result == kErrNone) result = db->CountTables(&tables, &foreign);
    last = result == kErrNone && tables == 0 && foreign == 0 && db->users() == 1;
  }
  std::string path = db->path();
  ReleaseDatabase(db);
  if (last) {
    // The file held nothing else: it goes with its last table.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      if (std::remove((path + suffix).c_str()) != 0 && errno != ENOENT && *suffix == '\0') {
        if (errno == EACCES || errno == EPERM) return kErrAccessDenied;
        SetFileError(errno, std::strerror(errno));
        return kErrFileSystem;
      }
    }
  }
  return result;
}

int32_t SpandrexDriver::ReadFileDefinition(FileBlock* file, TableDefinition* definition) {
  FileName name;
  int32_t result = ParseFileName(file->name, &name);
  if (result != kErrNone) return result;
  Database* db = nullptr;
  result = AcquireDatabase(name.path, false, &db, SecretOf(*file));
  if (result != kErrNone) return result;
  int64_t serial = 0;
  result = db->CheckOwner(name.table, NameText(file->owner));
  if (result == kErrNone) result = db->ReadDefinition(name.table, definition, &serial);
  ReleaseDatabase(db);
  return result;
}

void SpandrexDriver::BlockGoingAway(FileBlock* file) {
  if (Find(file) != nullptr) CloseOpen(file);
}

namespace {

// The blob at a 1-based position of the block's memo array, for an open block.
int32_t BlobAt(FileBlock* file, uint32_t position, OpenFile** open, size_t* index) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  const TableDefinition& d = o->table->definition;
  if (position == 0 || position > d.memos.size() || !d.memos[position - 1].blob()) {
    return kErrNotSupported;
  }
  *open = o;
  *index = position - 1;
  return LoadBlob(o, position - 1);
}

}  // namespace

int32_t SpandrexDriver::LocateBlob(FileBlock* file, uint32_t position, bool forTake,
                                   std::string** contents) {
  OpenFile* o;
  size_t i;
  int32_t result = BlobAt(file, position, &o, &i);
  if (result != kErrNone) return result;
  if (forTake) o->blobs[i].loaded = true;
  *contents = &o->blobs[i].contents;
  return kErrNone;
}

int32_t SpandrexDriver::BeginTransaction(FileBlock* file) {
  OpenFile* o = Find(file);
  if (o == nullptr) return kErrFileNotOpen;
  if (int32_t flushed = o->db->FlushAppends(); flushed != kErrNone) return flushed;
  if (FrameMembers().count(file)) return kErrTransactionActive;
  int32_t result = CheckWrite(o);
  if (result == kErrNone) result = o->db->JoinFrame();
  if (result != kErrNone) return result;
  EndScan(o);
  FrameMembers()[file] = o->db;
  return kErrNone;
}

namespace {

int32_t LeaveFrame(FileBlock* file, bool commit) {
  auto it = FrameMembers().find(file);
  if (it == FrameMembers().end()) return kErrNoTransaction;
  Database* db = it->second;
  FrameMembers().erase(it);
  return db->LeaveFrame(commit);
}

}  // namespace

int32_t SpandrexDriver::CommitTransaction(FileBlock* file) { return LeaveFrame(file, true); }

int32_t SpandrexDriver::RollbackTransaction(FileBlock* file) { return LeaveFrame(file, false); }

void SpandrexDriver::CloseAll() {
  FrameMembers().clear();  // the connections close, and with them any open frame
  for (const FileBlock* block : Opens().Blocks()) CloseOpen(const_cast<FileBlock*>(block));
}

}  // namespace host::spandrex
