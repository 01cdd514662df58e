// What every HTTP client here shares about a chain of requests: the header rules and how a
// redirect changes the next request.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http_client.h"
#include "api/url_origin.h"
#include "base/result.h"

namespace pellix {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request of the chain, without following its redirect.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};

// Header names compare without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

void remove_headers(Headers& headers, std::initializer_list<std::string_view> names);

// A header name that is empty or holds a colon or line break, or a value holding a line break,
// fails: a header may not end early or carry a second one.
Status check_headers(const Headers& headers);

// What a request must pass before its first hop (a method, headers that pass check_headers, an
// address with an origin), and the time the whole chain must end by: a limit beyond a year is no
// limit, and capping it keeps the clock arithmetic in range.
struct ChainStart {
  std::chrono::steady_clock::time_point deadline;
  UrlOrigin origin;
};
Result<ChainStart> start_chain(const HttpRequest& request);

// 301, 302, 303, 307 and 308.
bool is_redirect(long status);

// Where the next redirect of a chain that has followed `followed` leads: fails once
// kMaxHttpRedirects have been followed, for an invalid address, or for one whose scheme is not
// among `schemes`.
Result<UrlOrigin> redirect_origin(int followed, const std::string& url,
                                  std::initializer_list<std::string_view> schemes);

// Browsers' rule: 303 turns everything but HEAD into GET, 301 and 302 turn POST into GET; the
// body and the headers describing it go.
void apply_redirect_method(long status, Hop& hop);

}  // namespace pellix
