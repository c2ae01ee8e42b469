// The worker thread of a driver.
#include "host/drivers/kit/worker_thread.h"

#include <system_error>
#include <utility>

namespace host::kit {

// Work passes from the owner to the worker through queued_, and the one condition wake_ serves
// both directions: given_ counts what goes in, ended_ what has finished. With depth 2, given_ 5
// and ended_ 3, Start waits until ended_ is 4; depth 0 counts as 1.
bool WorkerThread::Start(std::function<void()> work, size_t depth) {
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait(lock, [this, depth] { return given_ - ended_ < (depth == 0 ? 1 : depth); });
  if (!thread_.joinable()) {
    // An earlier Stop leaves this true, and a new thread would then end as soon as its queue is
    // empty.
    stop_ = false;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  queued_.push_back(std::move(work));
  ++given_;
  wake_.notify_all();
  return true;
}

void WorkerThread::Run() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    wake_.wait(held, [this] { return !queued_.empty() || stop_; });
    if (queued_.empty()) return;  // stopped, with no work left
    std::function<void()> job = std::move(queued_.front());
    queued_.pop_front();
    // Unlocked while the job runs, so that the owner can queue further pieces meanwhile.
    held.unlock();
    job();
    job = nullptr;  // what it holds goes before the owner has its things back
    held.lock();
    ++ended_;
    wake_.notify_all();
  }
}

void WorkerThread::WaitUntilEnded(uint64_t count) {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait(lock, [this, count] { return ended_ >= count; });
}

void WorkerThread::Wait() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait(lock, [this] { return ended_ == given_; });
}

void WorkerThread::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace host::kit
