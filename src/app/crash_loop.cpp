/*
 * Keeps the times of recent crashes, dropping those older than the window and those beyond the
 * limit; a full deque means a loop.
 */
#include "app/crash_loop.h"

namespace pellix {

CrashLoop::CrashLoop(std::size_t limit, Clock::duration window)
    : limit_(limit == 0 ? 1 : limit), window_(window) {}

bool CrashLoop::crashed(Clock::time_point now) {
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  while (recent_.size() > limit_) recent_.pop_front();
  return recent_.size() == limit_;
}

}  // namespace pellix
