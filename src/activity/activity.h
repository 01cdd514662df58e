// Work in flight and the deferred exit: a close or quit while work runs only hides the window,
// and the program leaves when the last piece of work ends.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

namespace pellix {

enum class ExitPending { None, WindowClosed, QuitRequested };

class Activity {
 public:
  // `request_exit` asks the application to exit with the given code. It is called without the
  // activity mutex held, from whichever thread ended the last piece of work.
  explicit Activity(std::function<void(int)> request_exit);

  void begin();
  void end();

  // Whether to hold back a quit (true) or window close (false) request. Holding it records
  // what was held back; a second quit, or a close while one is already held, is let go.
  bool exit_check(bool is_quit);

  void set_busy(bool busy);

  // The user chose to show the window again: nothing is pending any more.
  void reopen();

  struct Snapshot {
    std::size_t in_flight = 0;
    bool busy = false;
    ExitPending exit_pending = ExitPending::None;
  };
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::size_t in_flight_ = 0;
  bool busy_ = false;
  ExitPending exit_pending_ = ExitPending::None;
  std::function<void(int)> request_exit_;
};

// Marks one operation as in flight for as long as it lives.
class ActivityGuard {
 public:
  explicit ActivityGuard(Activity& activity) : activity_(&activity) { activity_->begin(); }
  ActivityGuard(ActivityGuard&& other) noexcept : activity_(other.activity_) {
    other.activity_ = nullptr;
  }
  ActivityGuard& operator=(ActivityGuard&& other) noexcept {
    if (this != &other) {
      release();
      activity_ = other.activity_;
      other.activity_ = nullptr;
    }
    return *this;
  }
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard() { release(); }

 private:
  void release() {
    if (activity_ != nullptr) activity_->end();
    activity_ = nullptr;
  }
  Activity* activity_;
};

}  // namespace pellix
