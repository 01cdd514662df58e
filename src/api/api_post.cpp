/*
 * Posts JSON with the stored bearer token to exactly two user routes and turns the answer into
 * ordered JSON or one error sentence. api_post reads the sign-in configuration and hands off to
 * api_post_with. api_post_with checks the route, the token, client readiness and the address
 * scheme before building the request for http_send. Loopback servers must pass require_own_server
 * on the actual connection. Every error text that could echo the token passes through
 * without_token first.
 */
#include "api/api_post.h"

#include <string>

#include "api/http_client.h"
#include "api/loopback_server.h"
#include "api/url_origin.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "state/json_file.h"

namespace pellix {
namespace {

// Passed as max_body_bytes. A 2xx answer larger than this fails instead of being parsed.
constexpr std::size_t kMaxAnswerBytes = 10 * 1024 * 1024;
constexpr std::size_t kStatusTextLength = 300;

bool is_user_route(std::string_view path) {
  return path == "/v1/user/organizations" || path == "/v1/user/workspaces";
}

Failure refuse_route(std::string_view path) {
  return fail(std::string(path) + " is not a user-scoped route");
}

// Text that came from the network or the client may quote the token back; the page never
// sees it.
std::string without_token(std::string text, const std::string& token) {
  constexpr std::string_view kHidden = "[redacted]";
  if (token.empty()) return text;
  // The search resumes after the inserted marker, so a marker that contained the token could not
  // loop forever. For example, "aTOKENbTOKEN" becomes "a[redacted]b[redacted]".
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + kHidden.size())) {
    text.replace(at, token.size(), kHidden);
  }
  return text;
}

}  // namespace

Result<nlohmann::ordered_json> api_post(std::string_view path, const nlohmann::json& body,
                                        std::chrono::milliseconds timeout) {
  // The route is checked before the configuration is read, so a refused route never reads the
  // stored token.
  if (!is_user_route(path)) return refuse_route(path);
  return api_post_with(read_sign_in_config(), path, body, timeout);
}

Result<nlohmann::ordered_json> api_post_with(const SignInConfig& config, std::string_view path,
                                             const nlohmann::json& body,
                                             std::chrono::milliseconds timeout) {
  if (!is_user_route(path)) return refuse_route(path);
  // A missing or empty token fails before any network or client work happens.
  if (!config.token || config.token->empty()) return fail("not signed in");
  const std::string& token = *config.token;

  // The address is read with the client's parser; a client that cannot start is not the
  // address's fault.
  if (Status ready = http_client_ready(); !ready) return fail(ready.error());
  const std::string url = config.api_url + std::string(path);
  Result<UrlOrigin> origin = url_origin(url);
  if (!origin) {
    return fail("the API address \"" + config.api_url + "\" is not usable: " + origin.error());
  }
  if (origin->scheme != "http" && origin->scheme != "https") {
    return fail("the API address \"" + config.api_url + "\" is not an http or https address");
  }
  // Plain http is accepted only for a loopback host. Any other host needs https before the token
  // is attached.
  if (origin->scheme == "http" && !is_loopback_host(origin->host)) {
    return fail("refusing to send the sign-in token over plain http to " + origin->host +
                "; use https");
  }

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + token},
                     {"User-Agent", "pellix-desktop"},
                     {"Content-Type", "application/json; charset=utf-8"}};
  request.body = dump_pretty(body);
  request.timeout = timeout;
  request.max_body_bytes = kMaxAnswerBytes;
  // http_send drops Authorization and Cookie once a redirect leaves the first origin, so following
  // redirects does not carry the token elsewhere.
  request.follow_redirects = true;
  // A loopback address (a stand-in service, a local gateway) may be any account's port.
  request.check_loopback_server = [](const TcpConnection& connection) {
    return require_own_server(connection);
  };

  Result<HttpResponse> sent = http_send(request);
  if (!sent) return fail(without_token(sent.error(), token));
  const HttpResponse& response = *sent;

  // Only a 2xx answer is parsed. A body that was cut off for size fails before parsing, and a
  // nesting fault gets its own "the answer ..." wording.
  if (response.status >= 200 && response.status <= 299) {
    if (response.body_too_large) return fail("the answer is larger than 10 MiB");
    JsonFault fault = JsonFault::None;
    Result<nlohmann::ordered_json> answer = parse_ordered_json_text(response.body, &fault);
    if (fault == JsonFault::TooDeep) return fail("the answer " + answer.error());
    if (!answer) return fail(without_token(answer.error(), token));
    return answer;
  }
  // A non-2xx status becomes "status: text". The text is the lossily decoded body with the token
  // removed, cut by first_scalar_values to 300 characters. An oversized body contributes no text.
  const std::string text = response.body_too_large
                               ? std::string()
                               : without_token(decode_utf8_lossy(response.body), token);
  return fail(std::to_string(response.status) + ": " +
              first_scalar_values(text, kStatusTextLength));
}

}  // namespace pellix
