// Telling a page that crashed once from a page that keeps crashing: the first is loaded again,
// the second is given up so the window does not flicker through reloads forever.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace pellix {

class CrashLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` crashes that all fall within `window` of the last one make a loop.
  explicit CrashLoop(std::size_t limit = 3, Clock::duration window = std::chrono::minutes(1));

  // Notes a crash at `now` (never earlier than the one before); answers whether it completes a
  // loop.
  bool crashed(Clock::time_point now);

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace pellix
