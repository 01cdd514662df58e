// The event channels of pellix-web's pages: every message a tool run (or any other channel
// user) sends gets the next sequence number and waits here until its page fetches it with a long
// poll. A channel belongs to the page its token names: the token up to its last '-'
// ("web-3f9a-7" is page "web-3f9a"'s). A page's messages keep their order and stay until that
// page fetches past them, closes their channel, or stops asking; so a page that is closed
// without a word costs memory only for a while, and pages never take each other's messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/sidecar_event.h"

namespace pellix {

struct QueuedMessage {
  std::uint64_t seq;    // 1 for the first message of the process, then one more each time
  std::string channel;  // the page's token for the channel
  std::string message;  // one JSON value as its sender wrote it
};

struct EventQueueLimits {
  // The most messages one fetch answers, and the most bytes of them (a single message larger
  // than that still goes, alone). Large enough that a talkative tool's lines reach the page in
  // few round trips, small enough that the page parses an answer in a few milliseconds.
  std::size_t batch_limit = 5000;
  std::size_t batch_bytes = 512 * 1024;
  // The most fetches that wait at once. Each holds one of the server's workers, so more would
  // leave calls nobody to answer them; a fetch beyond this answers at once, as busy.
  std::size_t waiting_fetches = 16;
  // A page that has not asked for its messages for this long is gone: its channels close.
  std::chrono::steady_clock::duration page_gone_after = std::chrono::minutes(2);
};

struct FetchedMessages {
  std::vector<QueuedMessage> messages;
  // True when the fetch did not wait because too many others do: ask again after a pause.
  bool busy = false;
};

// The page a channel token belongs to: the token up to its last '-', or the whole token.
std::string_view page_of_channel(std::string_view channel);

class EventQueue {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit EventQueue(EventQueueLimits limits = {}, Clock clock = std::chrono::steady_clock::now);

  // Lets `channel` take messages. A channel that was closed is never opened again: its page
  // no longer listens.
  void open(const std::string& channel);

  // Queues a message behind every message before it. False when the channel is not open; the
  // message is then dropped.
  bool push(const std::string& channel, std::string message);

  // Drops the channel's waiting messages and refuses any later ones.
  void close(const std::string& channel);

  // For `page`: forgets its messages numbered up to `after`, which it has, and answers those
  // above, in order, at most `batch_limit` of them and `batch_bytes` of their text. When there is
  // none, waits for the first for up to `timeout`; empty after that, at once once the queue has
  // shut down, and at once when the same page asks again meanwhile (the later fetch is the one it
  // listens to).
  FetchedMessages fetch_after(const std::string& page, std::uint64_t after,
                              std::chrono::milliseconds timeout);

  // Wakes every waiting fetch; fetches no longer wait.
  void shut_down();

  // How many messages wait for their page, in every channel together.
  std::size_t waiting() const;
  // How many fetches wait for a message now.
  std::size_t fetches_waiting() const;

 private:
  struct PageQueue {
    std::deque<QueuedMessage> messages;  // ascending numbers
    std::chrono::steady_clock::time_point last_asked;
    std::size_t fetching = 0;       // fetches of this page that wait now
    std::uint64_t fetch_round = 0;  // one more for every fetch, so a later one ends the earlier
  };

  bool is_closed(const std::string& channel) const;
  void close_locked(const std::string& channel);
  // Closes the channels of pages that stopped asking; at most once a second.
  void drop_gone_pages_locked();

  const EventQueueLimits limits_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint64_t last_seq_ = 0;
  std::map<std::string, PageQueue, std::less<>> pages_;
  std::set<std::string> open_;
  // The most recently closed channels, oldest first, so a run that starts after its page gave
  // up on it does not fill the queue.
  std::set<std::string> closed_;
  std::deque<std::string> closed_order_;
  std::size_t fetching_ = 0;
  std::chrono::steady_clock::time_point last_sweep_{};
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
