#include "base/thread_start.h"

#include <atomic>
#include <cerrno>

namespace pellix {

namespace {

// Thread starts left before they are refused; negative while nothing refuses them.
std::atomic<int> starts_left{-1};

}  // namespace

Status thread_start_allowed() {
  int left = starts_left.load();
  while (left > 0) {
    if (starts_left.compare_exchange_weak(left, left - 1)) return ok_status();
  }
  if (left == 0) return fail(std::generic_category().message(EAGAIN));
  return ok_status();
}

RefuseThreadStarts::RefuseThreadStarts(int allowed) {
  starts_left.store(allowed < 0 ? 0 : allowed);
}

RefuseThreadStarts::~RefuseThreadStarts() {
  starts_left.store(-1);
}

}  // namespace pellix
