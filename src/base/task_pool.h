// The async run time of the command table: tasks run on worker threads that are reused when
// idle and added when all are busy, so a slow request never holds up another command.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/result.h"

namespace pellix {

class TaskPool {
 public:
  TaskPool() = default;
  // Lets every queued and running task finish, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task for an idle worker, or starts a new one. When no thread can be started the
  // task is dropped unrun and the system's reason is answered.
  Status spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pellix
