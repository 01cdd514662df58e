#include "web/event_queue.h"

#include <algorithm>
#include <utility>

namespace pellix {

namespace {

// How many closed channels are remembered; tokens are never reused, so this only bounds memory.
constexpr std::size_t kClosedKept = 4096;

}  // namespace

EventQueue::EventQueue(std::size_t batch_limit)
    : batch_limit_(std::max<std::size_t>(batch_limit, 1)) {}

bool EventQueue::is_closed(const std::string& channel) const {
  return closed_.count(channel) > 0;
}

void EventQueue::open(const std::string& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!is_closed(channel)) open_.insert(channel);
}

bool EventQueue::push(const std::string& channel, std::string message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_.count(channel) == 0) return false;
    const std::uint64_t seq = ++last_seq_;
    messages_.emplace(seq, QueuedMessage{seq, channel, std::move(message)});
  }
  arrived_.notify_all();
  return true;
}

void EventQueue::close(const std::string& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(channel);
  std::erase_if(messages_, [&](const auto& entry) { return entry.second.channel == channel; });
  if (!closed_.insert(channel).second) return;
  closed_order_.push_back(channel);
  if (closed_order_.size() > kClosedKept) {
    closed_.erase(closed_order_.front());
    closed_order_.pop_front();
  }
}

std::vector<QueuedMessage> EventQueue::fetch_after(std::uint64_t after,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, timeout,
                    [&] { return shut_down_ || messages_.upper_bound(after) != messages_.end(); });
  std::vector<QueuedMessage> batch;
  for (auto it = messages_.upper_bound(after); it != messages_.end() && batch.size() < batch_limit_;
       ++it) {
    batch.push_back(it->second);
  }
  return batch;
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
  return messages_.size();
}

QueueChannel::QueueChannel(EventQueue& queue, std::string channel)
    : queue_(queue), channel_(std::move(channel)) {}

bool QueueChannel::send(const std::string& message) {
  return queue_.push(channel_, message);
}

}  // namespace pellix
