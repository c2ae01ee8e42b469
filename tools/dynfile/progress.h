// Progress on standard error for jobs that take longer than a second: rows done and rows per
// second, once a second, on a terminal or when asked for. Progress counts rows as the job's own
// loop goes; WatchedProgress counts the records written by the file statements from a thread of
// its own, for work that runs inside one call of the library (a conversion).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>

namespace dynfile_cli {

class Progress {
 public:
  // what: the line's first word ("load:").
  Progress(const char* what, bool asked);
  // REQUIRES: rows grows by one per call (it is looked at every 1024 rows).
  void Tick(long rows) {
    if (enabled_ && (rows & 1023) == 0) Show(rows);
  }
  // Ends the line when one was shown.
  void Done();

 private:
  void Show(long rows);

  const char* what_;
  bool enabled_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

// While it lives, anything the job writes to std::cerr first stops the progress and ends its
// line, so that a closing message stands on a line of its own.
class WatchedProgress {
 public:
  WatchedProgress(const char* what, bool asked);
  ~WatchedProgress();
  WatchedProgress(const WatchedProgress&) = delete;
  WatchedProgress& operator=(const WatchedProgress&) = delete;
  // Stops the thread and ends a progress line that was shown.
  void Stop();

 private:
  class StopOnWrite : public std::streambuf {
   public:
    StopOnWrite(WatchedProgress* owner, std::streambuf* next) : owner_(owner), next_(next) {}
    std::streambuf* next() const { return next_; }

   protected:
    int overflow(int c) override {
      owner_->Stop();
      return c == EOF ? 0 : next_->sputc(static_cast<char>(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      owner_->Stop();
      return next_->sputn(s, n);
    }
    int sync() override { return next_->pubsync(); }

   private:
    WatchedProgress* owner_;
    std::streambuf* next_;
  };

  std::unique_ptr<StopOnWrite> guard_;
  const char* what_;
  uint64_t first_ = 0;
  bool shown_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace dynfile_cli
