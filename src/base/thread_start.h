// Starting threads without exceptions: when the system has no room for another thread, the
// caller gets the system's reason as an error and decides what to answer.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.h"

namespace pellix {

// Ok, or the reason the next thread may not start (only ever refused by RefuseThreadStarts).
Status thread_start_allowed();

// Starts `body` on a new thread, or answers why the system refused one (for instance "Resource
// temporarily unavailable"). When it fails, `body` never runs.
template <typename Body>
Result<std::thread> start_thread(Body&& body) {
  if (Status allowed = thread_start_allowed(); !allowed) return fail(allowed.error());
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  } catch (const std::bad_alloc&) {
    return fail(std::make_error_code(std::errc::not_enough_memory).message());
  }
}

// For tests: while one lives, the first `allowed` thread starts through start_thread succeed and
// every later one fails the way a system out of threads answers. Only one may live at a time.
class RefuseThreadStarts {
 public:
  explicit RefuseThreadStarts(int allowed);
  ~RefuseThreadStarts();
  RefuseThreadStarts(const RefuseThreadStarts&) = delete;
  RefuseThreadStarts& operator=(const RefuseThreadStarts&) = delete;
};

}  // namespace pellix
