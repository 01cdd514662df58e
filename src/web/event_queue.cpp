#include "web/event_queue.h"

#include <algorithm>
#include <utility>

#include "web/free_memory.h"

namespace pellix {

namespace {

// How many closed channels are remembered; tokens are never reused, so this only bounds memory.
constexpr std::size_t kClosedKept = 4096;

}  // namespace

std::string_view page_of_channel(std::string_view channel) {
  const std::size_t dash = channel.rfind('-');
  return dash == std::string_view::npos ? channel : channel.substr(0, dash);
}

EventQueue::EventQueue(EventQueueLimits limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)) {}

bool EventQueue::is_closed(const std::string& channel) const {
  return closed_.count(channel) > 0;
}

void EventQueue::open(const std::string& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_gone_pages_locked();
  if (is_closed(channel)) return;
  open_.insert(channel);
  // The page asked for the run that opens it, so it counts as asking now.
  pages_[std::string(page_of_channel(channel))].last_asked = clock_();
}

bool EventQueue::push(const std::string& channel, std::string message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_gone_pages_locked();
    if (open_.count(channel) == 0) return false;
    const std::uint64_t seq = ++last_seq_;
    pages_[std::string(page_of_channel(channel))].messages.push_back(
        QueuedMessage{seq, channel, std::move(message)});
  }
  arrived_.notify_all();
  return true;
}

void EventQueue::close(const std::string& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  close_locked(channel);
}

void EventQueue::close_locked(const std::string& channel) {
  open_.erase(channel);
  auto page = pages_.find(page_of_channel(channel));
  if (page != pages_.end()) {
    std::erase_if(page->second.messages,
                  [&](const QueuedMessage& queued) { return queued.channel == channel; });
  }
  if (!closed_.insert(channel).second) return;
  closed_order_.push_back(channel);
  if (closed_order_.size() > kClosedKept) {
    closed_.erase(closed_order_.front());
    closed_order_.pop_front();
  }
}

void EventQueue::drop_gone_pages_locked() {
  const auto now = clock_();
  if (now - last_sweep_ < std::chrono::seconds(1)) return;
  last_sweep_ = now;
  bool dropped = false;
  for (auto page = pages_.begin(); page != pages_.end();) {
    if (page->second.fetching > 0 || now - page->second.last_asked < limits_.page_gone_after) {
      ++page;
      continue;
    }
    std::vector<std::string> channels;
    for (const std::string& channel : open_) {
      if (page_of_channel(channel) == page->first) channels.push_back(channel);
    }
    for (const std::string& channel : channels) close_locked(channel);
    page = pages_.erase(page);
    dropped = true;
  }
  if (dropped) return_free_memory();
}

FetchedMessages EventQueue::fetch_after(const std::string& page, std::uint64_t after,
                                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  drop_gone_pages_locked();
  PageQueue& queue = pages_[page];
  queue.last_asked = clock_();
  while (!queue.messages.empty() && queue.messages.front().seq <= after) {
    queue.messages.pop_front();
  }
  const std::uint64_t round = ++queue.fetch_round;
  FetchedMessages fetched;
  if (queue.messages.empty() && !shut_down_ && timeout.count() > 0) {
    if (queue.fetching > 0) arrived_.notify_all();  // the earlier fetch of this page ends
    if (fetching_ >= limits_.waiting_fetches && queue.fetching == 0) {
      fetched.busy = true;
      return fetched;
    }
    ++fetching_;
    ++queue.fetching;
    arrived_.wait_for(lock, timeout, [&] {
      return shut_down_ || queue.fetch_round != round || !queue.messages.empty();
    });
    --queue.fetching;
    --fetching_;
    queue.last_asked = clock_();
  }
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (const QueuedMessage& queued : queue.messages) {
    if (count > 0 &&
        (count >= limits_.batch_limit || bytes + queued.message.size() > limits_.batch_bytes)) {
      break;
    }
    bytes += queued.message.size();
    ++count;
  }
  fetched.messages.assign(queue.messages.begin(),
                          queue.messages.begin() + static_cast<std::ptrdiff_t>(count));
  return fetched;
}

void EventQueue::shut_down() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
  }
  arrived_.notify_all();
}

std::size_t EventQueue::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t count = 0;
  for (const auto& [page, queue] : pages_) count += queue.messages.size();
  return count;
}

std::size_t EventQueue::fetches_waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetching_;
}

QueueChannel::QueueChannel(EventQueue& queue, std::string channel)
    : queue_(queue), channel_(std::move(channel)) {}

bool QueueChannel::send(const std::string& message) {
  return queue_.push(channel_, message);
}

}  // namespace pellix
