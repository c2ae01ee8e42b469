// Running the command-line program as a process in a scratch folder: its exit code, standard
// output and standard error, with a time limit so that a hang fails the test instead of
// stopping the suite.
#pragma once

#include <string>
#include <vector>

namespace clitest {

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  int signal = 0;     // the signal that ended it, or 0
  bool timedOut = false;
  std::string out;
  std::string err;

  // Every line on standard error, without its line end.
  std::vector<std::string> ErrorLines() const;
};

// Runs the program with args in folder dir; killed after timeoutMs. Standard input is empty;
// standard output goes to the file stdoutPath when one is given. A sanitizer report makes the
// program exit with 86 (or 87 for undefined behaviour), so that it cannot pass for an ordinary
// failure.
// With stdinPath, standard input is that file; extraEnv entries ("NAME=value") are added to the
// environment.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& dir,
                     int timeoutMs = 20000, const std::string& stdoutPath = "",
                     const std::string& stdinPath = "",
                     const std::vector<std::string>& extraEnv = {});

// A program left running: its standard input is a pipe the test writes to, its standard
// output and error go to files. Finish closes the input and waits for it (killing it after the
// time limit).
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& args, const std::string& dir);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  // Writes to its standard input; false when it cannot take it.
  bool Write(const std::string& bytes);
  void Signal(int signal);
  RunResult Finish(int timeoutMs = 20000);

 private:
  int pid_ = -1;
  int input_ = -1;
  std::string outPath_, errPath_;
};

// A folder made with mkdtemp and removed with everything in it at scope end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// The example shop's folder and the program under test.
std::string ExamplesDir();
std::string ProgramPath();

}  // namespace clitest
