#include <memory>
#include <string_view>

#include "api/http_chain.h"
#include "api/https_get.h"
#include "api/winhttp_hop_win32.h"

namespace pellix {
namespace {

bool is_success(long status) {
  return status >= 200 && status < 300;
}

// Hands a successful answer's body to the sink, within the limit.
Result<HttpsGetAnswer> deliver(WinHttpHop& exchange, std::uint64_t max_body_bytes,
                               const HttpsGetSink& sink) {
  HttpsGetAnswer answer;
  answer.status = exchange.head().status;
  // Stops before reading a body whose announced length is already too large.
  if (exchange.announced_too_large(max_body_bytes)) {
    answer.too_large = true;
    return answer;
  }
  if (sink.started) sink.started(exchange.head().content_length);
  Result<WinHttpHop::BodyEnd> end = exchange.read_body(
      max_body_bytes, [&](std::string_view piece) { return !sink.piece || sink.piece(piece); });
  if (!end) return fail(end.error());
  answer.too_large = *end == WinHttpHop::BodyEnd::TooLarge;
  answer.stopped = *end == WinHttpHop::BodyEnd::Stopped;
  return answer;
}

}  // namespace

Result<HttpsGetAnswer> https_get(const HttpsGetRequest& request, const HttpsGetSink& sink) {
  HttpRequest chain{};
  chain.method = "GET";
  chain.url = request.url;
  chain.timeout = request.timeout;
  Result<ChainStart> start = start_chain(chain);
  if (!start) return fail(start.error());
  if (start->origin.scheme != "https") return fail("only https addresses are allowed");
  // WinHTTP checks certificates against the system's store only; a file of other certificates
  // would have to be checked by hand after the handshake, which this build does not do.
  if (!request.ca_file.empty()) {
    return fail("a certificate file other than the system's store (" + request.ca_file +
                ") cannot be used in this Windows build");
  }

  Hop hop{"GET", request.url, {}, {}};
  UrlOrigin origin = start->origin;
  for (int redirects = 0;; ++redirects) {
    Result<std::unique_ptr<WinHttpHop>> sent = WinHttpHop::send(hop, origin, start->deadline);
    if (!sent) return fail(sent.error());
    WinHttpHop& exchange = **sent;
    const HopHead& head = exchange.head();
    if (is_success(head.status)) return deliver(exchange, request.max_body_bytes, sink);
    if (!is_redirect(head.status) || head.redirect_url.empty()) {
      // An error page is of no use; the status alone is the answer.
      HttpsGetAnswer answer;
      answer.status = head.status;
      return answer;
    }
    Result<UrlOrigin> next = redirect_origin(redirects, head.redirect_url, {"https"});
    if (!next) return fail(next.error());
    hop.url = head.redirect_url;
    origin = *std::move(next);
  }
}

}  // namespace pellix
