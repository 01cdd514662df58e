// What every libcurl user here shares: one global initialisation and an owning easy handle.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

// Initialises libcurl once for the whole program; later calls answer the first outcome.
Status init_curl_once();

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// The proxy rule of every transfer: the user's proxy settings (http_proxy, https_proxy,
// ALL_PROXY and their exceptions in NO_PROXY) apply, except that loopback addresses
// (127.0.0.0/8, ::1, localhost and its subdomains) are always reached directly, on every hop of
// a redirect chain too. A proxy must never see the local collector's token, nor the service
// token meant for a server on this machine. False when libcurl refuses the setting.
bool set_proxy_rule(CURL* curl);

// libcurl's sentence for `code`, then the error buffer's `detail` (without its line break) when
// there is one.
std::string curl_error_text(CURLcode code, std::string_view detail);

}  // namespace pellix
