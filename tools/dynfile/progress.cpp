/*
 * Draws a one-line row counter on standard error by two routes: from the caller's own loop, or
 * from a thread that wakes once a second until it is told to stop. Both stay quiet unless asked
 * for or standard error is a terminal. The thread starts last in its constructor, after the
 * starting count and the diverted std::cerr buffer are in place.
 */
#include "tools/dynfile/progress.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "host/runtime/statement_counts.h"

namespace dynfile_cli {

namespace {

void Line(const char* what, unsigned long long rows, double seconds) {
  // The carriage return redraws the same line. Writing through stdio bypasses the buffer installed
  // in std::cerr, so drawing does not stop the progress.
  std::fprintf(stderr, "\r%s %llu rows, %.0f rows/s", what, rows,
               seconds > 0 ? static_cast<double>(rows) / seconds : 0.0);
  std::fflush(stderr);
}

}  // namespace

Progress::Progress(const char* what, bool asked) : what_(what) {
  enabled_ = asked || isatty(STDERR_FILENO) != 0;
  start_ = last_ = std::chrono::steady_clock::now();
}

void Progress::Show(long rows) {
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::seconds(1)) return;
  last_ = now;
  Line(what_, static_cast<unsigned long long>(rows),
       std::chrono::duration<double>(now - start_).count());
  shown_ = true;
}

void Progress::Done() {
  if (shown_) std::fputs("\n", stderr);
  shown_ = false;
}

WatchedProgress::WatchedProgress(const char* what, bool asked) : what_(what) {
  if (!asked && isatty(STDERR_FILENO) == 0) return;
  first_ = host::RecordsWritten();
  guard_ = std::make_unique<StopOnWrite>(this, std::cerr.rdbuf());
  std::cerr.rdbuf(guard_.get());
  thread_ = std::thread([this] {
    auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
      Line(what_, static_cast<unsigned long long>(host::RecordsWritten() - first_),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      shown_ = true;
    }
    if (shown_) std::fputs("\n", stderr);
  });
}

void WatchedProgress::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

WatchedProgress::~WatchedProgress() {
  // The thread ends before std::cerr gets its own buffer back and the guard is destroyed.
  Stop();
  if (guard_) std::cerr.rdbuf(guard_->next());
}

}  // namespace dynfile_cli
