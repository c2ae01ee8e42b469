// The two engines the ODBC driver's tests run against, started once for the whole test program:
//   - a scratch PostgreSQL cluster: initdb into a temporary folder (as an unprivileged user
//     when the tests run as root, since the server refuses root), listening on a Unix socket
//     in that folder and on 127.0.0.1 at a free port, with the database "shop";
//   - SQLite through its ODBC driver, on a database file in the same folder.
// The ODBC configuration (ODBCSYSINI, ODBCINI) points into the folder too, with the data
// sources "shop" for the cluster and "shoplite" for the SQLite database. The cluster is stopped and
// the folder removed when the program ends, also when a test fails or the program dies (a watchdog
// process waits for it). A server that cannot be started fails the program's setup; no test is
// skipped.
#pragma once

#include <string>
#include <vector>

namespace odbctest {

struct Engine {
  const char* name;  // "PostgreSQL", "SQLite"
  bool postgres;
};

// The folder of the engines (ODBC configuration, SQLite database, the cluster).
const std::string& EngineFolder();
// The data source name of an engine.
inline const char* DataSource(bool postgres) { return postgres ? "shop" : "shoplite"; }
// The connection string of an engine, without a password.
std::string Connection(bool postgres);
// The port of the cluster on 127.0.0.1.
int PostgresPort();
// Runs SQL with the engine's own client and gives its output: psql -At for the cluster,
// sqlite3 for the SQLite database. *ok is false when the client failed.
std::string EngineSql(bool postgres, const std::string& sql, bool* ok = nullptr);

// Runs a program and gives its standard output; *status its exit status.
std::string Capture(const std::vector<std::string>& argv, int* status,
                    const std::vector<std::string>& environment = {});

}  // namespace odbctest
