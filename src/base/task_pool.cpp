#include "base/task_pool.h"

#include "base/thread_start.h"

namespace pellix {

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

Status TaskPool::spawn(std::function<void()> task) {
  // A refused task is released outside the lock: what it holds may call back into the program.
  std::function<void()> refused;
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
      return ok_status();
    }
    Result<std::thread> worker = start_thread([this] { work(); });
    if (worker) {
      workers_.push_back(std::move(worker).value());
      return ok_status();
    }
    reason = worker.error();
    refused = std::move(queue_.back());
    queue_.pop_back();
  }
  return fail(reason);
}

void TaskPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace pellix
