// A small blocking HTTP client over libcurl (loaded on the first request) that follows redirects
// itself, so it decides which headers travel to which origin.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/socket_owner.h"

namespace pellix {

struct HttpRequest {
  std::string method;  // "POST", "GET"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout;  // whole request, all redirects included
  std::size_t max_body_bytes;         // reading more than this fails the read
  bool follow_redirects = true;
  // For every request of the chain to a loopback host (is_loopback_host), which never goes
  // through a proxy: called once the connection is made and before anything is sent on it, with
  // that very connection; a failure stops the request with its sentence. Windows cannot show the
  // connection first, so there such a request fails unsent.
  std::function<Status(const TcpConnection&)> check_loopback_server;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool body_too_large = false;  // the body is then empty
  std::string content_type;
};

// Most redirects one request follows before it fails.
inline constexpr int kMaxHttpRedirects = 10;

// Sends the request and answers whatever status comes back; only transport failures are errors,
// as the client's own text. Redirects (301, 302, 303, 307, 308) are followed to http and https
// addresses only: 307 and 308 keep the method and body, 303 and a POST answered with 301 or 302
// go on as a GET without body. Once a redirect leaves the first address's origin, the
// Authorization and Cookie headers are no longer sent.
Result<HttpResponse> http_send(const HttpRequest& request);

// Whether requests can be sent at all, for a caller that checks an address before sending: on
// Linux, the first call loads libcurl and a failure is why it could not be loaded; WinHTTP is
// always there.
Status http_client_ready();

}  // namespace pellix
