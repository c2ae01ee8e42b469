// The BTRIEVE driver's layout record: the input is the record's bytes, put into an otherwise
// sound file (an LMDB environment with the databases of a file with three keys, the first unique,
// and one record of the size the bytes claim), which is then imported and read through the driver.
#include <lmdb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/driver_file.h"

namespace {

void Check(int rc) {
  if (rc != MDB_SUCCESS) {
    std::fprintf(stderr, "fuzz_btrieve_layout: %s\n", mdb_strerror(rc));
    std::abort();
  }
}

// The bytes of a file whose layout record is layout.
std::string FileWith(std::string_view layout) {
  std::string path = fuzzsupport::Path("made.DAT");
  std::remove(path.c_str());
  std::remove((path + "-lock").c_str());
  MDB_env* env = nullptr;
  Check(mdb_env_create(&env));
  mdb_env_set_maxdbs(env, 8);
  mdb_env_set_mapsize(env, 4u << 20);
  Check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644));
  MDB_txn* txn = nullptr;
  Check(mdb_txn_begin(env, nullptr, 0, &txn));
  MDB_dbi meta, records, memos, k1, k2, k3;
  Check(mdb_dbi_open(txn, "meta", MDB_CREATE, &meta));
  Check(mdb_dbi_open(txn, "records", MDB_CREATE, &records));
  Check(mdb_dbi_open(txn, "memos", MDB_CREATE, &memos));
  Check(mdb_dbi_open(txn, "k1", MDB_CREATE, &k1));
  Check(mdb_dbi_open(txn, "k2", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED, &k2));
  Check(mdb_dbi_open(txn, "k3", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED, &k3));
  MDB_val key{6, const_cast<char*>("layout")};
  MDB_val value{layout.size(), const_cast<char*>(layout.data())};
  Check(mdb_put(txn, meta, &key, &value, 0));
  char next[4] = {2, 0, 0, 0};
  MDB_val nextKey{4, const_cast<char*>("next")}, nextValue{4, next};
  Check(mdb_put(txn, meta, &nextKey, &nextValue, 0));
  // One record of the size the layout record gives (bytes 8 to 11), at most 4096.
  uint32_t size = 0;
  for (int i = 0; i < 4 && 8 + i < static_cast<int>(layout.size()); ++i) {
    size |= static_cast<uint32_t>(static_cast<uint8_t>(layout[8 + i])) << (8 * i);
  }
  std::string record(size > 4096 ? 4096 : size, 'x');
  if (!record.empty()) {
    char id[4] = {0, 0, 0, 1};
    MDB_val recordKey{4, id}, recordValue{record.size(), record.data()};
    Check(mdb_put(txn, records, &recordKey, &recordValue, 0));
  }
  Check(mdb_txn_commit(txn));
  mdb_env_close(env);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::BeginInput();
  std::string file = FileWith(std::string_view(reinterpret_cast<const char*>(data), size));
  std::remove(fuzzsupport::Path("input.DAT-lock").c_str());
  fuzzsupport::ReadThroughDriver(file, "input.DAT", "BTRIEVE");
  return 0;
}
