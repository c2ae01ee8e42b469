// The scratch PostgreSQL cluster and the SQLite database of the ODBC driver's tests.
#include "tests/host/drivers/odbc/odbc_engines.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace odbctest {
namespace {

// Starts both engines once for the whole test program and gives the tests what they need to reach
// them. A global test environment makes a temporary folder, sets up and starts the cluster, forks
// the watchdog, creates the database and points the ODBC variables at the folder; after the tests
// it stops the server and deletes the folder. The state lies in file-level variables that SetUp
// fills, so the accessors give useful values from then on. Capture runs the client and server
// programs, and EngineSql builds on it.
constexpr char kPostgresDriver[] = "/usr/lib/i386-linux-gnu/odbc/psqlodbcw.so";
constexpr char kSqliteDriver[] = "/usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so";

std::string folder;
std::string bin;  // the server's programs
int port = 0;
std::vector<std::string> runAs;  // prefix that runs a server program as an unprivileged user

// Binds to port 0 so that the system picks a free port, reads the number back and lets it go; 0
// means that failed. Another process can take the port before the server does, hence the repeated
// starts in SetUp.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int found = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    found = ntohs(a.sin_port);
  }
  close(s);
  return found;
}

// Takes the greatest path by text comparison among those with an initdb, so .../15/bin wins over
// .../14/bin. A missing directory sets the error code instead of throwing, and the result is
// empty.
std::string ServerBin() {
  std::string best;
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", e)) {
    std::string candidate = entry.path().string() + "/bin";
    if (std::filesystem::exists(candidate + "/initdb") && candidate > best) best = candidate;
  }
  return best;
}

std::vector<std::string> As(std::vector<std::string> argv) {
  argv.insert(argv.begin(), runAs.begin(), runAs.end());
  return argv;
}

class Engines : public testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/dynfile-odbc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    bin = ServerBin();
    ASSERT_FALSE(bin.empty()) << "no PostgreSQL server programs under /usr/lib/postgresql";
    if (geteuid() == 0) {
      // The server refuses to run as root: its folder belongs to an unprivileged user.
      passwd* nobody = getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      runAs = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    }
    int status = 0;
    std::string out = Capture(As({bin + "/initdb", "-D", folder + "/data", "-U", "dynfile",
                                  "--auth=trust", "-E", "UTF8", "--locale=C", "-N"}),
                              &status);
    ASSERT_EQ(status, 0) << "initdb failed: " << out;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = FreePort();
      // -w waits until the server is up, and -l sends its output to a log: with the pipe of
      // Capture as its output, the server would hold it open and Capture would never see the end.
      out = Capture(As({bin + "/pg_ctl", "-D", folder + "/data", "-w", "-t", "60", "-l",
                        folder + "/server.log", "-o",
                        "-k " + folder + " -p " + std::to_string(port) +
                            " -c listen_addresses=127.0.0.1 -c fsync=off"
                            " -c max_connections=40",
                        "start"}),
                    &status);
      if (status == 0) break;
    }
    ASSERT_EQ(status, 0) << "the PostgreSQL server did not start: " << out;
    // Whatever becomes of this program, the cluster goes with it.
    std::string watchdog =
        "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; ";
    // The stop command goes through As because pg_ctl refuses root as well; each part is quoted so
    // that the shell keeps it whole.
    for (const std::string& part :
         As({bin + "/pg_ctl", "-D", folder + "/data", "-m", "immediate", "stop"})) {
      watchdog += "'" + part + "' ";
    }
    watchdog += ">/dev/null 2>&1; rm -rf '" + folder + "'";
    if (fork() == 0) {
      // A session of its own keeps a Ctrl-C at the terminal from ending the watchdog with the
      // tests, and the null streams keep it from holding their output open.
      setsid();
      freopen("/dev/null", "r", stdin);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl("/bin/sh", "sh", "-c", watchdog.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    bool ok = false;
    out = Capture({bin + "/psql", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", "dynfile",
                   "-d", "postgres", "-At", "-c", "CREATE DATABASE shop"},
                  &status);
    ASSERT_EQ(status, 0) << "cannot create the database: " << out;
    // The ODBC configuration of the tests only: no driver is registered, the data sources
    // "shop" (the cluster) and "shoplite" (the SQLite database) name their drivers by file.
    std::ofstream(folder + "/odbcinst.ini") << "";
    std::ofstream(folder + "/odbc.ini")
        << "[shop]\nDriver = " << kPostgresDriver << "\nServername = 127.0.0.1\nPort = " << port
        << "\nDatabase = shop\nUsername = dynfile\n"
        << "[shoplite]\nDriver = " << kSqliteDriver << "\nDatabase = " << folder << "/shop.db\n";
    setenv("ODBCSYSINI", folder.c_str(), 1);
    setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
    EngineSql(false, "SELECT 1", &ok);
    ASSERT_TRUE(ok) << "the sqlite3 program does not run";
  }

  // Runs after a failed SetUp too: a port other than 0 means that a start was tried. The stop
  // waits for the server to be down before its folder is removed.
  void TearDown() override {
    int status = 0;
    if (port != 0) {
      Capture(As({bin + "/pg_ctl", "-D", folder + "/data", "-m", "fast", "-w", "stop"}), &status);
    }
    std::error_code e;
    std::filesystem::remove_all(folder, e);
  }
};

testing::Environment* const engines = testing::AddGlobalTestEnvironment(new Engines);

}  // namespace

const std::string& EngineFolder() { return folder; }
int PostgresPort() { return port; }

std::string Connection(bool postgres) {
  if (postgres) {
    return std::string("Driver=") + kPostgresDriver +
           ";Servername=127.0.0.1;Port=" + std::to_string(port) + ";Database=shop;UID=dynfile";
  }
  return std::string("Driver=") + kSqliteDriver + ";Database=" + folder + "/shop.db";
}

// Both clients stop at the first error and then exit with a status other than 0, which is what ok
// reports; the text holds their error messages too, with the newlines at its end cut off.
std::string EngineSql(bool postgres, const std::string& sql, bool* ok) {
  int status = 0;
  std::string out;
  if (postgres) {
    out = Capture({bin + "/psql", "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(port), "-U",
                   "dynfile", "-d", "shop", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql},
                  &status);
  } else {
    out = Capture({"sqlite3", "-bail", folder + "/shop.db", sql}, &status);
  }
  if (ok != nullptr) *ok = status == 0;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Sends both output streams of the child into one pipe and reads it to the end before waiting,
// since a child facing a full pipe would never exit. The status is 127 when the program cannot be
// run and -1 after a signal or without a pipe.
std::string Capture(const std::vector<std::string>& argv, int* status,
                    const std::vector<std::string>& environment) {
  int pipeEnds[2];
  *status = -1;
  if (pipe(pipeEnds) != 0) return std::string();
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // With this end still open in the parent, read would never report the end of the output.
  close(pipeEnds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int raw = 0;
  waitpid(child, &raw, 0);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

}  // namespace odbctest
