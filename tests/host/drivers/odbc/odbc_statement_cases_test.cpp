// The shared table of file-statement cases, against PostgreSQL and against SQLite through ODBC.
// Damage, for tables, is a table that no longer has the definition's columns.
#include "tests/host/drivers/odbc/odbc_engines.h"
#include "tests/support/file_statement_cases.h"

namespace {

using host::kit::kCapImport;
using host::kit::kCapKeys;
using host::kit::kCapMemos;
using host::kit::kCapTransactions;
using testsupport::DriverUnderTest;
using testsupport::FileStatementCases;

std::string PostgresOwner() { return odbctest::Connection(true); }
std::string SqliteOwner() { return odbctest::Connection(false); }

void Damage(bool postgres, const std::string& table) {
  bool ok = false;
  odbctest::EngineSql(
      postgres, "DROP TABLE \"" + table + "\"; CREATE TABLE \"" + table + "\" (other INTEGER)",
      &ok);
  EXPECT_TRUE(ok);
}
void DamagePostgres(const std::string& table) { Damage(true, table); }
void DamageSqlite(const std::string& table) { Damage(false, table); }

constexpr uint32_t kCaps = kCapKeys | kCapMemos | kCapImport | kCapTransactions;

INSTANTIATE_TEST_SUITE_P(
    Odbc, FileStatementCases,
    testing::Values(DriverUnderTest{"V60odbX", kCaps, "", true, PostgresOwner, DamagePostgres},
                    DriverUnderTest{"V60odbX", kCaps, "", true, SqliteOwner, DamageSqlite}));

}  // namespace
