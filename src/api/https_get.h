// A GET over https whose body is handed over piece by piece as it arrives, for the updater's
// manifest and packages. Beside http_send, which keeps whole bodies in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

struct HttpsGetRequest {
  std::string url;                    // https only; redirects are followed to https addresses only
  std::chrono::milliseconds timeout;  // the whole transfer, redirects included
  std::uint64_t max_body_bytes;       // a longer body stops the transfer
  // A file of certificates trusted instead of the system's; empty: the system store.
  std::string ca_file;
};

struct HttpsGetSink {
  // Called once, before the first piece of a successful (2xx) answer, even when its body is
  // empty: the length the server announced, absent when it announced none.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // Each piece of a successful answer's body, in order; answering false stops the transfer.
  std::function<bool(std::string_view piece)> piece;
};

struct HttpsGetAnswer {
  long status = 0;         // of the last answer; only a 2xx answer's body reaches the sink
  bool too_large = false;  // the body was longer than allowed (announced or received)
  bool stopped = false;    // the sink asked to stop
};

// Fails with the client's own text for an address that is not https, a failed connection or
// certificate check, or the time limit; every status is an answer.
Result<HttpsGetAnswer> https_get(const HttpsGetRequest& request, const HttpsGetSink& sink);

}  // namespace pellix
