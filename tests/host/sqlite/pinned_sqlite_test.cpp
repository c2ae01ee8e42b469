// The SQLite that the host and its drivers link is the pinned amalgamation with its encryption
// extension, not the machine's own library: the version linked is the version of the header,
// and a file written with a key cannot be read without it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

TEST(PinnedSqliteTest, LinkedLibraryIsTheAmalgamationOfTheHeader) {
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
  EXPECT_STREQ(SQLITE_VERSION, "3.53.2");
  ASSERT_NE(sqlite3mc_version(), nullptr);
  EXPECT_NE(std::strstr(sqlite3mc_version(), "Multiple Ciphers"), nullptr);
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

TEST(PinnedSqliteTest, KeyedFileIsUnreadableWithoutItsKey) {
  namespace fs = std::filesystem;
  fs::path file =
      fs::temp_directory_path() / ("pinned-sqlite-" + std::to_string(std::random_device{}()));
  std::string path = file.string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_key(db, "k1", 2), SQLITE_OK);
  ASSERT_EQ(Exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES('plain words');"), SQLITE_OK);
  sqlite3_close(db);

  // The words are not in the file as written.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  EXPECT_EQ(bytes.find("plain words"), std::string::npos);

  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(Exec(db, "SELECT * FROM t"), SQLITE_NOTADB);
  sqlite3_close(db);

  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_key(db, "k1", 2), SQLITE_OK);
  EXPECT_EQ(Exec(db, "SELECT * FROM t"), SQLITE_OK);
  sqlite3_close(db);
  fs::remove(file);
}

}  // namespace
