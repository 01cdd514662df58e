#include <memory>
#include <string_view>

#include "api/http_chain.h"
#include "api/http_client.h"
#include "api/url_origin.h"
#include "api/winhttp_hop_win32.h"

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;

struct HopAnswer {
  HttpResponse response;
  std::string redirect_url;  // empty when the answer names none
};

Result<HopAnswer> perform(const Hop& hop, const UrlOrigin& origin, Clock::time_point deadline,
                          std::size_t max_body_bytes) {
  Result<std::unique_ptr<WinHttpHop>> sent = WinHttpHop::send(hop, origin, deadline);
  if (!sent) return fail(sent.error());
  WinHttpHop& exchange = **sent;
  HopAnswer answer;
  answer.response.status = exchange.head().status;
  answer.response.content_type = exchange.head().content_type;
  answer.redirect_url = exchange.head().redirect_url;
  // Stops before reading a body whose announced length is already too large.
  if (exchange.announced_too_large(max_body_bytes)) {
    answer.response.body_too_large = true;
    return answer;
  }
  std::string body;
  Result<WinHttpHop::BodyEnd> end = exchange.read_body(max_body_bytes, [&](std::string_view piece) {
    body.append(piece);
    return true;
  });
  if (!end) return fail(end.error());
  if (*end == WinHttpHop::BodyEnd::TooLarge) {
    answer.response.body_too_large = true;
  } else {
    answer.response.body = std::move(body);
  }
  return answer;
}

}  // namespace

Status http_client_ready() {
  return ok_status();
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  Result<ChainStart> start = start_chain(request);
  if (!start) return fail(start.error());
  const Clock::time_point deadline = start->deadline;
  if (start->origin.scheme != "http" && start->origin.scheme != "https") {
    return fail("the address " + request.url + " is neither http nor https");
  }

  Hop hop{request.method, request.url, request.headers, request.body};
  UrlOrigin origin = start->origin;
  bool credentials_dropped = false;
  for (int redirects = 0;; ++redirects) {
    if (request.check_loopback_server && is_loopback_host(origin.host)) {
      return fail("this system cannot tell which account the server at " + origin.host +
                  " belongs to; nothing was sent to it");
    }
    Result<HopAnswer> answer = perform(hop, origin, deadline, request.max_body_bytes);
    if (!answer) return fail(answer.error());
    HopAnswer& hop_answer = answer.value();
    const long status = hop_answer.response.status;
    if (!request.follow_redirects || !is_redirect(status) || hop_answer.redirect_url.empty() ||
        hop_answer.response.body_too_large) {
      return std::move(hop_answer.response);
    }
    Result<UrlOrigin> next = redirect_origin(redirects, hop_answer.redirect_url, {"http", "https"});
    if (!next) return fail(next.error());
    // Credentials never come back once the chain has left the first origin, even if it returns.
    if (!credentials_dropped && !(*next == start->origin)) {
      remove_headers(hop.headers, {"Authorization", "Cookie"});
      credentials_dropped = true;
    }
    apply_redirect_method(status, hop);
    hop.url = std::move(hop_answer.redirect_url);
    origin = *next;
  }
}

}  // namespace pellix
