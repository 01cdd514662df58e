// The origin of an address (scheme, host, port) as the HTTP client sees it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 addresses in brackets, numbers in their usual form
  std::string port;    // the scheme's default port when the address names none

  bool operator==(const UrlOrigin&) const = default;
};

// Parses an absolute address with the HTTP client's own parser (libcurl's; WinHTTP's on
// Windows), so the answer names the host the transfer will really reach. The error is the
// parser's text, or why libcurl could not be loaded (api/curl_easy.h).
Result<UrlOrigin> url_origin(const std::string& url);

// 127.0.0.0/8, ::1 and "localhost", as `url_origin` writes hosts.
bool is_loopback_host(std::string_view host);

}  // namespace pellix
