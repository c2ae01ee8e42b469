// The ODBC driver against PostgreSQL's own bulk paths, on a scratch cluster the benchmark
// starts itself (initdb into a temporary folder, as an unprivileged user when run as root):
//   odbc_load  a CSV of the rows read line by line into records and APPENDed through the driver
//              into a table it created (two indexes: the unique id, the case-blind code)
//   psql_copy  psql -c "\copy ..." of the same CSV into the same table, made the same way
//   odbc_dump  the table read through the driver in table order, each record written as a CSV
//              line to a file (made in a buffer, one write a line)
//   psql_copy_out  psql -c "COPY (SELECT ... ORDER BY dynfile_row) TO STDOUT" into a file
// Both sides of a ratio run in turn for several rounds against the same server (fair.h); the
// loads start from an empty table each round. One more line holds the load through the
// command-line program (dynfile load, one ADD a row) against the same \copy.
//
//   DYNFILE_BENCH_RECORDS (default 200000), DYNFILE_BENCH_ROUNDS (default 3)
//   DYNFILE_BENCH_ONLY=dump  the table is filled once by \copy and only the dump is compared
//                            (for profiling the read path)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/fair.h"
#include "drivers/driver_library_cache.h"
#include "dynfile/file_block_builder.h"
#include "dynfile/library_entry.h"
#include "host/runtime/error_state.h"
#include "host/runtime/values/day_numbers.h"
#include "host/runtime/values/packed_decimal.h"
#include "runtime/class_descriptor.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"

namespace {

void StopCluster();
bool clusterStarted = false;

// Stops the cluster (once it was started) before the benchmark ends with the reason.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "bench_odbc: %s\n", why.c_str());
  if (clusterStarted) {
    clusterStarted = false;
    StopCluster();
  }
  std::exit(1);
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

std::string folder, bin, connection;
int port = 0;
std::vector<std::string> runAs;

int Run(std::vector<std::string> argv, const std::string& output = "/dev/null") {
  std::fflush(stdout);  // the child must not write what this process has buffered
  pid_t child = fork();
  if (child == 0) {
    if (std::freopen(output.c_str(), "w", stdout) == nullptr) _exit(126);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> As(std::vector<std::string> argv) {
  argv.insert(argv.begin(), runAs.begin(), runAs.end());
  return argv;
}

int Psql(const std::string& command, const std::string& output = "/dev/null") {
  return Run({bin + "/psql", "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(port), "-U",
              "dynfile", "-d", "bench", "-v", "ON_ERROR_STOP=1", "-c", command},
             output);
}

void StartCluster() {
  char pattern[] = "/tmp/bench-odbc-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
  folder = pattern;
  clusterStarted = true;  // from here on a failure removes the folder (and stops the server)
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", e)) {
    std::string candidate = entry.path().string() + "/bin";
    if (std::filesystem::exists(candidate + "/initdb") && candidate > bin) bin = candidate;
  }
  if (bin.empty()) Die("no PostgreSQL server under /usr/lib/postgresql");
  if (geteuid() == 0) {
    passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      Die("cannot hand the cluster's folder to an unprivileged user");
    }
    runAs = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
             "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
  }
  if (Run(As({bin + "/initdb", "-D", folder + "/data", "-U", "dynfile", "--auth=trust", "-E",
              "UTF8", "--locale=C", "-N"})) != 0) {
    Die("initdb failed");
  }
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  close(s);
  if (Run(As({bin + "/pg_ctl", "-D", folder + "/data", "-w", "-l", folder + "/server.log", "-o",
              "-k " + folder + " -p " + std::to_string(port) + " -c listen_addresses=127.0.0.1",
              "start"})) != 0) {
    Die("the server did not start");
  }
  Run({bin + "/psql", "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", "dynfile",
       "-d", "postgres", "-c", "CREATE DATABASE bench"});
  std::ofstream(folder + "/odbcinst.ini") << "";
  std::ofstream(folder + "/odbc.ini") << "";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
  connection = "Driver=/usr/lib/i386-linux-gnu/odbc/psqlodbcw.so;Servername=127.0.0.1;Port=" +
               std::to_string(port) + ";Database=bench;UID=dynfile";
}

void StopCluster() {
  Run(As({bin + "/pg_ctl", "-D", folder + "/data", "-m", "fast", "-w", "stop"}));
  std::error_code e;
  std::filesystem::remove_all(folder, e);
}

// Id LONG, Code STRING(10), Name STRING(30), City STRING(20), Qty LONG, Price DECIMAL(9,2),
// Day DATE; keys ById (primary) and ByCode (DUP, NOCASE).
struct Table {
  dynfile::FileBlockBuilder builder{1};
  FileBlock* block() { return builder.Block(); }
  Table() {
    builder.SetName("items");
    builder.SetOwner(connection.c_str());
    builder.StartGroup(nullptr, nullptr);
    builder.AddSimple(kTypeLong, "I:Id", nullptr);
    builder.AddField(kTypeString, 10, "I:Code", 0, nullptr, nullptr);
    builder.AddField(kTypeString, 30, "I:Name", 0, nullptr, nullptr);
    builder.AddField(kTypeString, 20, "I:City", 0, nullptr, nullptr);
    builder.AddSimple(kTypeLong, "I:Qty", nullptr);
    builder.AddField(kTypeDecimal, 5, "I:Price", 2, nullptr, nullptr);
    builder.AddSimple(kTypeDate, "I:Day", nullptr);
    builder.EndGroup();
    dynfile::KeyHandle* byId = builder.AddKey(kKeyPrimary);
    byId->SetLabel("I:ById");
    byId->AddComponent(1, 1);
    dynfile::KeyHandle* byCode = builder.AddKey(kKeyDup | kKeyNocase);
    byCode->SetLabel("I:ByCode");
    byCode->AddComponent(2, 1);
    builder.EndDeclaration();
    ClassDesc layout(block()->typeBlock, 1);
    builder.SetRecordSize(layout.FieldDesc(0)->size);
    builder.AllocateRecord();
    DriverRecord* driver = dynfile::LoadDriverRecord("V60odbX");
    if (driver == nullptr) Die("no ODBC driver");
    block()->driver = driver->entry;
  }
  ~Table() {
    VRK$FILE_DESTROY(block(), 0);
    std::free(block()->record);
    block()->record = nullptr;
  }
};

constexpr uint32_t kOffsets[] = {0, 4, 14, 44, 64, 68, 73};

void Check(const char* what) {
  if (Vrk$ERRORCODE() != kErrNone) Die(std::string(what) + ": " + host::FileErrorMessage());
}

void MakeEmptyTable() {
  Table t;
  Vrk$FILE_CREATE(t.block());
  Check("CREATE");
}

std::string csvPath;

void WriteCsv(uint32_t records) {
  csvPath = folder + "/items.csv";
  std::FILE* out = std::fopen(csvPath.c_str(), "w");
  if (out == nullptr) Die("cannot write the CSV");
  std::fprintf(out, "Id,Code,Name,City,Qty,Price,Day\n");
  const char* cities[] = {"Oslo", "Bergen", "Lima", "Kyoto", "Quito"};
  for (uint32_t i = 1; i <= records; ++i) {
    uint32_t mixed = (i * 2654435761u) % records;
    std::fprintf(out, "%u,C%07u,Name of item %u,%s,%u,%u.%02u,20%02u-%02u-%02u\n", i, mixed, i,
                 cities[i % 5], i % 1000, i % 100000, i % 100, i % 30, 1 + i % 12, 1 + i % 28);
  }
  std::fclose(out);
}

// Splits a CSV line without quotes into its values.
void Split(const std::string& line, std::vector<std::string>* values) {
  values->clear();
  size_t at = 0;
  for (;;) {
    size_t comma = line.find(',', at);
    values->push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return;
    at = comma + 1;
  }
}

void PutString(char* record, uint32_t offset, uint32_t size, const std::string& value) {
  std::memset(record + offset, ' ', size);
  std::memcpy(record + offset, value.data(), value.size() < size ? value.size() : size);
}

double LoadThroughDriver() {
  MakeEmptyTable();
  return benchfair::Seconds([] {
    Table t;
    Vrk$FILE_OPEN(t.block(), kAccessReadWrite | kShareDenyWrite);
    Check("OPEN");
    std::ifstream in(csvPath);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> v;
    char* r = t.block()->record;
    while (std::getline(in, line)) {
      Split(line, &v);
      int32_t id = std::atoi(v[0].c_str()), qty = std::atoi(v[4].c_str());
      std::memcpy(r + kOffsets[0], &id, 4);
      PutString(r, kOffsets[1], 10, v[1]);
      PutString(r, kOffsets[2], 30, v[2]);
      PutString(r, kOffsets[3], 20, v[3]);
      std::memcpy(r + kOffsets[4], &qty, 4);
      host::StorePacked(reinterpret_cast<uint8_t*>(r + kOffsets[5]), 5, 2,
                        host::PackedLayout::kLeadingSign, v[5]);
      host::CivilDate d{};
      std::sscanf(v[6].c_str(), "%d-%d-%d", &d.year, &d.month, &d.day);
      host::StoreDate(reinterpret_cast<uint8_t*>(r + kOffsets[6]), host::DayNumber(d));
      Vrk$FILE_APPEND(t.block());
      Check("APPEND");
    }
    Vrk$FILE_CLOSE(t.block());
    Check("CLOSE");
  });
}

double CopyWithPsql() {
  MakeEmptyTable();
  return benchfair::Seconds([] {
    if (Psql("\\copy items (\"Id\", \"Code\", \"Name\", \"City\", \"Qty\", \"Price\", \"Day\") "
             "FROM '" +
             csvPath + "' CSV HEADER") != 0) {
      Die("psql \\copy failed");
    }
  });
}

double LoadThroughProgram(const std::string& dictionary) {
  MakeEmptyTable();
  return benchfair::Seconds([&] {
    if (Run({DYNFILE_PROGRAM, "load", dictionary, "Item", csvPath}) != 0)
      Die("dynfile load failed");
  });
}

// A CSV line is made in a buffer and written with one call, the way a program that dumps many
// rows writes them (formatted output a value at a time would cost more than the reading).
class LineWriter {
 public:
  void Number(int32_t n) {
    auto [end, problem] = std::to_chars(at_, line_ + sizeof line_, n);
    (void)problem;
    at_ = end;
  }
  void Text(const char* text, uint32_t size) {  // blank padding left out
    while (size > 0 && text[size - 1] == ' ') --size;
    std::memcpy(at_, text, size);
    at_ += size;
  }
  // A decimal's plain text with its places filled out with zeros, as the engine writes it.
  void Decimal(const std::string& text, uint32_t places) {
    Text(text.data(), static_cast<uint32_t>(text.size()));
    size_t point = text.find('.');
    size_t have = point == std::string::npos ? 0 : text.size() - point - 1;
    if (places > 0 && point == std::string::npos) Put('.');
    for (size_t i = have; i < places; ++i) Put('0');
  }
  void Digits(int n, int width) {
    for (int i = width - 1; i >= 0; --i, n /= 10) at_[i] = static_cast<char>('0' + n % 10);
    at_ += width;
  }
  void Put(char c) { *at_++ = c; }
  void End(std::FILE* out) {
    *at_++ = '\n';
    std::fwrite(line_, 1, static_cast<size_t>(at_ - line_), out);
    at_ = line_;
  }

 private:
  char line_[256];  // room for the widest line of the table
  char* at_ = line_;
};

double DumpThroughDriver() {
  return benchfair::Seconds([] {
    Table t;
    Vrk$FILE_OPEN(t.block(), kAccessRead | kShareDenyNone);
    Check("OPEN");
    std::FILE* out = std::fopen((folder + "/dump.csv").c_str(), "w");
    Vrk$FILE_SET(t.block());
    const char* r = t.block()->record;
    LineWriter line;
    for (;;) {
      Vrk$FILE_NEXT(t.block());
      if (Vrk$ERRORCODE() == kErrRecordNotAvailable) break;
      Check("NEXT");
      int32_t id, qty;
      std::memcpy(&id, r + kOffsets[0], 4);
      std::memcpy(&qty, r + kOffsets[4], 4);
      host::CivilDate d{};
      host::DateOfDay(host::LoadDate(reinterpret_cast<const uint8_t*>(r + kOffsets[6])), &d);
      line.Number(id);
      line.Put(',');
      line.Text(r + kOffsets[1], 10);
      line.Put(',');
      line.Text(r + kOffsets[2], 30);
      line.Put(',');
      line.Text(r + kOffsets[3], 20);
      line.Put(',');
      line.Number(qty);
      line.Put(',');
      line.Decimal(host::LoadPacked(reinterpret_cast<const uint8_t*>(r + kOffsets[5]), 5, 2,
                                    host::PackedLayout::kLeadingSign),
                   2);
      line.Put(',');
      line.Digits(d.year, 4);
      line.Put('-');
      line.Digits(d.month, 2);
      line.Put('-');
      line.Digits(d.day, 2);
      line.End(out);
    }
    Vrk$clearerror();
    std::fclose(out);
    Vrk$FILE_CLOSE(t.block());
  });
}

double CopyOutWithPsql() {
  return benchfair::Seconds([] {
    if (Psql("COPY (SELECT \"Id\", \"Code\", \"Name\", \"City\", \"Qty\", \"Price\", \"Day\" "
             "FROM items ORDER BY dynfile_row) TO STDOUT WITH (FORMAT csv)",
             folder + "/copy.csv") != 0) {
      Die("psql COPY failed");
    }
  });
}

}  // namespace

int main() {
  uint32_t records = EnvNumber("DYNFILE_BENCH_RECORDS", 200000);
  int rounds = static_cast<int>(EnvNumber("DYNFILE_BENCH_ROUNDS", 3));
  StartCluster();
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  WriteCsv(records);
  std::printf("odbc: %u rows, %d rounds, PostgreSQL on 127.0.0.1:%d\n", records, rounds, port);

  const char* only = std::getenv("DYNFILE_BENCH_ONLY");
  bool dumpOnly = only != nullptr && std::strcmp(only, "dump") == 0;
  benchfair::Comparison load;
  if (dumpOnly) {
    CopyWithPsql();
  } else {
    load = benchfair::Compare(rounds, LoadThroughDriver, CopyWithPsql);
    std::printf("load: driver %.2f s, psql \\copy %.2f s\n", load.job.median,
                load.reference.median);
  }
  // The table holds the rows now (the last round of either side): dump it both ways.
  benchfair::Comparison dump = benchfair::Compare(rounds, DumpThroughDriver, CopyOutWithPsql);
  std::printf("dump: driver %.2f s, psql COPY TO STDOUT %.2f s\n", dump.job.median,
              dump.reference.median);
  // Both sides wrote the same bytes.
  std::ifstream a(folder + "/dump.csv", std::ios::binary),
      b(folder + "/copy.csv", std::ios::binary);
  std::string mine((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  std::string theirs((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  if (mine != theirs || mine.empty()) {
    size_t at = 0;
    while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
    Die("the driver's dump differs from psql's COPY output at byte " + std::to_string(at) + ": " +
        mine.substr(at > 40 ? at - 40 : 0, 80) + " | " + theirs.substr(at > 40 ? at - 40 : 0, 80));
  }

  if (dumpOnly) {
    benchfair::PrintRatio("odbc_dump", "psql_copy_out", dump);
    DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
    StopCluster();
    return 0;
  }
  // The program's load: one ADD a row, each waiting for the server.
  std::string dictionary = folder + "/items.txd";
  std::ofstream(dictionary)
      << "[FILES]\r\nItem FILE,PRE(ITM),DRIVER('ODBC'),NAME('items'),OWNER('" << connection
      << "'),CREATE\r\nById KEY(ITM:Id),PRIMARY\r\nByCode KEY(ITM:Code),DUP,NOCASE\r\n"
         "__Record RECORD\r\nId LONG\r\nCode STRING(10)\r\nName STRING(30)\r\nCity STRING(20)\r\n"
         "Qty LONG\r\nPrice DECIMAL(9,2)\r\nDay DATE\r\n END\r\n END\r\n";
  benchfair::Comparison program = benchfair::Compare(
      1, [&] { return LoadThroughProgram(dictionary); }, CopyWithPsql);

  benchfair::PrintRatio("odbc_load", "psql_copy", load);
  benchfair::PrintRatio("odbc_dump", "psql_copy_out", dump);
  benchfair::PrintRatio("odbc_program_load", "psql_copy", program);
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  StopCluster();
  return 0;
}
