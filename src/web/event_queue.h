// The event channels of pellix-web's pages: every message a tool run (or any other channel
// user) sends gets the next sequence number and waits here until a page fetches it with a long
// poll. A channel's messages keep their order; they stay until the page closes the channel, so
// any number of pages can poll with their own position without taking messages from each other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sidecar/sidecar_event.h"

namespace pellix {

struct QueuedMessage {
  std::uint64_t seq;    // 1 for the first message of the process, then one more each time
  std::string channel;  // the page's token for the channel
  std::string message;  // one JSON value as its sender wrote it
};

class EventQueue {
 public:
  // `batch_limit`: the most messages one fetch answers.
  explicit EventQueue(std::size_t batch_limit = 1000);

  // Lets `channel` take messages. A channel that was closed is never opened again: its page
  // no longer listens.
  void open(const std::string& channel);

  // Queues a message behind every message before it. False when the channel is not open; the
  // message is then dropped.
  bool push(const std::string& channel, std::string message);

  // Drops the channel's waiting messages and refuses any later ones.
  void close(const std::string& channel);

  // The waiting messages numbered above `after`, in order, at most `batch_limit` of them. When
  // there is none, waits for the first for up to `timeout`; empty after that, or at once once
  // the queue has shut down.
  std::vector<QueuedMessage> fetch_after(std::uint64_t after, std::chrono::milliseconds timeout);

  // Wakes every waiting fetch; fetches no longer wait.
  void shut_down();

  // How many messages wait for their page, in every channel together.
  std::size_t waiting() const;

 private:
  bool is_closed(const std::string& channel) const;

  const std::size_t batch_limit_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint64_t last_seq_ = 0;
  std::map<std::uint64_t, QueuedMessage> messages_;
  std::set<std::string> open_;
  // The most recently closed channels, oldest first, so a run that starts after its page gave
  // up on it does not fill the queue.
  std::set<std::string> closed_;
  std::deque<std::string> closed_order_;
  bool shut_down_ = false;
};

// A tool run's channel: sends into the queue under the page's token.
class QueueChannel : public EventChannel {
 public:
  QueueChannel(EventQueue& queue, std::string channel);
  bool send(const std::string& message) override;

 private:
  EventQueue& queue_;
  std::string channel_;
};

}  // namespace pellix
