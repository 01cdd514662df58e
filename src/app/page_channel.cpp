#include "app/page_channel.h"

#include <utility>
#include <vector>

#include "app/event_batch.h"
#include "app/main_thread.h"

namespace pellix {

PageChannel::PageChannel(std::string token, const std::atomic<std::uint64_t>& page_generation,
                         Deliver deliver)
    : token_(std::move(token)),
      page_generation_(page_generation),
      generation_(page_generation.load()),
      deliver_(std::move(deliver)) {}

bool PageChannel::send(const std::string& message) {
  if (!open()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(message);
  if (!flush_queued_ && in_page_ < kInPage) {
    flush_queued_ = true;
    run_on_main_thread([self = shared_from_this()] { self->flush(); });
  }
  return true;
}

void PageChannel::flush() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flush_queued_ = false;
  }
  while (send_batch()) {
  }
}

// Hands the next batch to the page, unless enough are with it already; whether it did.
bool PageChannel::send_batch() {
  std::vector<std::string> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (in_page_ >= kInPage) return false;  // delivered() sends the rest
    batch = take_batch(pending_, BatchLimits{});
    if (batch.empty()) return false;
    ++in_page_;
  }
  if (!open() || !deliver_(*this, batch_text(batch))) {
    std::lock_guard<std::mutex> lock(mutex_);
    --in_page_;
    return false;
  }
  return true;
}

// The page ran a batch: the next one goes, if anything waits.
void PageChannel::delivered() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (in_page_ > 0) --in_page_;
  }
  flush();
}

}  // namespace pellix
