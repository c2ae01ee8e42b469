/*
 * Starts the program under test with fork and execve and collects its output and the way it ended
 * into a RunResult. RunProgram does this in one call, reading both output pipes while the program
 * works. BackgroundProgram splits the run: the constructor starts it, Write and Signal act on it,
 * and Finish closes its input, reaps it and reads its output files. Both use the environment from
 * ChildEnvironment and end an overlong run with SIGKILL.
 */
#include "tests/cli/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clitest {

std::vector<std::string> RunResult::ErrorLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

namespace {

// The environment of the child: this one, with the sanitizers' exit codes made distinct.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=exitcode=86";
  std::string ubsan = "UBSAN_OPTIONS=exitcode=87:print_stacktrace=1";
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      // The sanitizers let a later option override an earlier one, so the code goes last: an
      // inherited ASAN_OPTIONS=exitcode=1 becomes ASAN_OPTIONS=exitcode=1:exitcode=86.
      asan = entry + ":exitcode=86";
    } else if (entry.rfind("UBSAN_OPTIONS=", 0) == 0) {
      ubsan = entry + ":exitcode=87";
    } else {
      env.push_back(entry);
    }
  }
  env.push_back(asan);
  env.push_back(ubsan);
  return env;
}

// Makes a single read, so the caller gets back to poll and one busy stream cannot starve the
// other. End of file or a real error clears *open; an interrupted read leaves it set for another
// try.
void ReadAvailable(int fd, std::string* into, bool* open) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into->append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    *open = false;
  }
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& args, const std::string& dir, int timeoutMs,
                     const std::string& stdoutPath, const std::string& stdinPath,
                     const std::vector<std::string>& extraEnv) {
  std::string program = ProgramPath();
  std::vector<std::string> env = ChildEnvironment();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv{program.data()};
  // argv and envp point into the strings of argsCopy and env, so neither vector may change between
  // here and execve. Building them before fork spares the child from allocating.
  std::vector<std::string> argsCopy = args;
  for (std::string& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The redirections are opened before chdir, so a relative stdinPath or stdoutPath counts from
    // the test's working folder, not from dir. Exit codes 123 to 126 tell the failed setup steps
    // apart.
    int input = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    if (input < 0) _exit(123);
    dup2(input, STDIN_FILENO);
    if (stdoutPath.empty()) {
      dup2(outPipe[1], STDOUT_FILENO);
    } else {
      // Without O_CREAT the file must exist already.
      int out = open(stdoutPath.c_str(), O_WRONLY);
      if (out < 0) _exit(124);
      dup2(out, STDOUT_FILENO);
    }
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    if (chdir(dir.c_str()) != 0) _exit(125);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(126);
  }
  // The parent must drop its write ends, or its reads would never see end of file and the loop
  // would run until the deadline.
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // Computed anew on each pass, so a program that keeps writing cannot stretch the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // poll skips a negative descriptor and clears its revents, so a stream that has ended no
    // longer wakes the loop.
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (fds[0].revents) ReadAvailable(outPipe[0], &result.out, &outOpen);
    if (fds[1].revents) ReadAvailable(errPipe[0], &result.err, &errOpen);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args, const std::string& dir)
    : outPath_(dir + "/.background.out"), errPath_(dir + "/.background.err") {
  std::string program = ProgramPath();
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> argsCopy = args;
  for (std::string& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int inPipe[2];
  if (pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  signal(SIGPIPE, SIG_IGN);  // a program that stopped reading must not end the test
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(124);
    dup2(inPipe[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // If the child kept this write end, its standard input would never reach end of file when
    // Finish closes the parent's.
    close(inPipe[1]);
    if (chdir(dir.c_str()) != 0) _exit(125);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(126);
  }
  close(inPipe[0]);
  pid_ = pid;
  input_ = inPipe[1];
}

BackgroundProgram::~BackgroundProgram() {
  // Finish leaves pid_ at -1, so this ends and reaps a program whose test returned early, for
  // example at a failed ASSERT.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (input_ >= 0) close(input_);
}

bool BackgroundProgram::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A pipe may take only part of the bytes, so the loop resumes at done. With no reader left,
    // write fails with EPIPE, as SIGPIPE is ignored, and the result is false.
    ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void BackgroundProgram::Signal(int number) {
  // kill with -1 would signal every process the user may reach, hence the check once Finish has
  // reset pid_.
  if (pid_ > 0) kill(pid_, number);
}

RunResult BackgroundProgram::Finish(int timeoutMs) {
  RunResult result;
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (true) {
    // waitpid has no time limit of its own, so it is asked without blocking about every 10 ms.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFile(outPath_);
  result.err = ReadFile(errPath_);
  return result;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dynfile-cli.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string ExamplesDir() { return DYNFILE_EXAMPLES; }
std::string ProgramPath() { return DYNFILE_PROGRAM; }

}  // namespace clitest
