// A thread that runs pieces of work for its owner, one after the other in the order given,
// while the owner goes on: a read ahead of rows, or a write of rows the owner has already
// reported done. The thread is started with the first piece and kept for the next (starting a
// thread per piece would cost more than many pieces take); it ends with Stop or with the
// object.
//
// The owner hands work over and later waits for it; what the work touches (a connection, its
// statements) is the worker's alone until Wait returns, and the owner's again after it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace host::kit {

class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() { Stop(); }

  // Queues work once fewer than depth pieces are queued or running (depth 1: once the work
  // before has ended). False (work not queued) when no thread can be started.
  bool Start(std::function<void()> work, size_t depth = 1);
  // Waits until every piece given has ended.
  void Wait();
  // The number of pieces given so far (the last one given is piece given()), and a wait until
  // the first count of them have ended.
  uint64_t given() const { return given_; }
  void WaitUntilEnded(uint64_t count);
  // Waits for the work, then ends the thread; the next Start starts a new one.
  void Stop();
  // True on the worker's own thread.
  bool OnWorker() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  void Run();

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queued_;
  uint64_t given_ = 0;  // pieces queued so far (changed by the owner only)
  uint64_t ended_ = 0;  // pieces ended so far: given_ - ended_ are queued or running
  bool stop_ = false;
};

}  // namespace host::kit
