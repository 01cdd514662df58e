/*
 * Counts the operations in flight and a busy flag under one mutex, and holds back a window close
 * or quit while either is set. exit_check records the held request and reopen() clears it.
 * Whichever of end() or set_busy(false) leaves nothing running while a request is held calls
 * request_exit_(0) after unlocking.
 */
#include "activity/activity.h"

#include <utility>

namespace pellix {

Activity::Activity(std::function<void(int)> request_exit)
    : request_exit_(std::move(request_exit)) {}

void Activity::begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++in_flight_;
}

void Activity::end() {
  bool leave = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unmatched end() cannot wrap the count below zero.
    if (in_flight_ > 0) --in_flight_;
    leave = in_flight_ == 0 && exit_pending_ != ExitPending::None && !busy_;
  }
  if (leave) request_exit_(0);
}

bool Activity::exit_check(bool is_quit) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool working = in_flight_ > 0 || busy_;
  const bool nothing_held = exit_pending_ == ExitPending::None;
  const bool quit_after_close = is_quit && exit_pending_ == ExitPending::WindowClosed;
  // While working with nothing held, a close is held as WindowClosed. A later quit is held again
  // and upgrades it to QuitRequested. A second quit, or a close while a close is held, returns
  // false and is let go.
  if (working && (nothing_held || quit_after_close)) {
    exit_pending_ = is_quit ? ExitPending::QuitRequested : ExitPending::WindowClosed;
    return true;
  }
  return false;
}

void Activity::set_busy(bool busy) {
  bool leave = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = busy;
    leave = exit_pending_ != ExitPending::None && in_flight_ == 0 && !busy;
  }
  if (leave) request_exit_(0);
}

void Activity::reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  exit_pending_ = ExitPending::None;
}

Activity::Snapshot Activity::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {in_flight_, busy_, exit_pending_};
}

}  // namespace pellix
