// One request of a chain over WinHTTP, with WinHTTP's own redirects off so the caller decides
// where the chain goes: what the HTTP client (http_client_win32.cpp) and the updater's downloads
// (https_get_win32.cpp) share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_chain.h"
#include "api/url_origin.h"
#include "base/result.h"

namespace pellix {

// What the answer's head says.
struct HopHead {
  long status = 0;
  std::string content_type;
  std::string redirect_url;  // the Location made absolute; empty when the answer names none
  // The Content-Length, absent when there is none or it is no plain number; the most a
  // std::uint64_t holds when it is larger.
  std::optional<std::uint64_t> content_length;
};

class WinHttpHop {
 public:
  // Sends the hop and reads its answer's head. Loopback addresses are reached without any proxy,
  // others through the automatic proxy. Fails with WinHTTP's own text, or its time-out text once
  // `deadline` has passed: the deadline covers everything, reading the body too.
  static Result<std::unique_ptr<WinHttpHop>> send(const Hop& hop, const UrlOrigin& origin,
                                                  std::chrono::steady_clock::time_point deadline);

  ~WinHttpHop();
  WinHttpHop(const WinHttpHop&) = delete;
  WinHttpHop& operator=(const WinHttpHop&) = delete;

  const HopHead& head() const { return head_; }

  // Whether the length the answer announced is already more than `max_bytes`.
  bool announced_too_large(std::uint64_t max_bytes) const {
    return head_.content_length.value_or(0) > max_bytes;
  }

  // Hands the body to `piece` a piece at a time, until its end, a piece that would take it past
  // `max_bytes` (which is not handed over), or `piece` answering false.
  enum class BodyEnd { Whole, TooLarge, Stopped };
  Result<BodyEnd> read_body(std::uint64_t max_bytes,
                            const std::function<bool(std::string_view)>& piece);

 private:
  struct Handles;
  explicit WinHttpHop(std::unique_ptr<Handles> handles);
  Failure failed();

  std::unique_ptr<Handles> handles_;
  HopHead head_;
};

}  // namespace pellix
