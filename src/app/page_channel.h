// A run's event channel to the page, whichever window carries it: messages are gathered and
// handed to the page in order, in batches of bounded size, from the main loop; the next batch
// goes once the page has taken the one before, so the page draws and answers clicks between
// them however much a tool prints.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sidecar/sidecar_event.h"

namespace pellix {

class PageChannel : public EventChannel, public std::enable_shared_from_this<PageChannel> {
 public:
  // Hands one batch of `channel`, the text of a JSON array, to the page; runs on the main loop.
  // Answers false when there is no page to take it. The window calls delivered() once the page
  // has run a batch it took.
  using Deliver = std::function<bool(PageChannel& channel, std::string batch)>;

  // `page_generation` counts the pages loaded so far and outlives the channel; a channel of a
  // page that another one replaced is closed, since the new page may hand out the same token.
  PageChannel(std::string token, const std::atomic<std::uint64_t>& page_generation,
              Deliver deliver);

  bool send(const std::string& message) override;
  void delivered();
  const std::string& token() const { return token_; }
  bool open() const { return page_generation_.load() == generation_; }

 private:
  void flush();
  bool send_batch();

  std::string token_;
  const std::atomic<std::uint64_t>& page_generation_;
  std::uint64_t generation_;
  Deliver deliver_;
  std::mutex mutex_;
  std::deque<std::string> pending_;
  bool flush_queued_ = false;
  // Batches of this channel's that are with the page and have not run yet. One: with more, the
  // page runs them back to back and draws nothing in between.
  static constexpr int kInPage = 1;
  int in_page_ = 0;
};

}  // namespace pellix
